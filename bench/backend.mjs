#!/usr/bin/env node
// lardera-backend's figures, as `name value unit` lines for bench/run:
//   - installation saves and app opens per second from 64 keep-alive clients
//     (wrk), with their p99, on SQLite and on a durable PostgreSQL;
//   - two instances on that PostgreSQL, 64 clients each at once (twice the phones), against one with 64;
//   - a push fanned out to 100,000 Web Push subscriptions on the loopback push
//     service over HTTPS: deliveries per second and the backend's peak memory;
//   - the same fan-out sent by the npm package web-push, for comparison.
//
//   node bench/backend.mjs [--binary build/lardera-backend] [--subscriptions N]
//        [--parts load,fanout,webpush] [--keep]
//   LARDERA_BENCH_QUICK=1: 3 s per load run instead of 10.
//
// Progress goes to standard error; standard output has the figures only.

import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const { values: options } = parseArgs({
  options: {
    binary: { type: 'string', default: path.join(root, 'build/lardera-backend') },
    subscriptions: { type: 'string', default: '100000' },
    // What to measure: load (the phones' requests), fanout (the backend's),
    // webpush (the same fan-out by web-push).
    parts: { type: 'string', default: 'load,fanout,webpush' },
    // Leaves the backends' folders (their databases) behind, to look into.
    keep: { type: 'boolean', default: false },
  },
});
process.env.LARDERA_BACKEND_BINARY = path.resolve(options.binary);
const { startBackend, settingsFor, tempDir, call, operatorHeaders, MASTER_KEY } = await import(
  '../tests/service/support/backend.mjs'
);

const quick = process.env.LARDERA_BENCH_QUICK === '1';
const loadSeconds = quick ? 3 : 10;
const subscriptionCount = Number(options.subscriptions);
const parts = new Set(options.parts.split(','));
const cores = os.availableParallelism?.() ?? os.cpus().length;
// One wrk thread drives far more than the goal; more of them would only take
// cores from the service on a small machine.
const wrkThreads = Math.max(1, Math.min(4, Math.floor(cores / 2)));
const ALERT = 'Zola has leftover food';
// As the backend's deliveries are kept: the peer sends with the same TTL.
const TTL = 12 * 3600;
const WEB_PUSH_IN_FLIGHT = 256;

// The phones' keys, as the app's settings hold them.
const config = JSON.parse(fs.readFileSync(path.join(root, 'config/backend.json'), 'utf8'));
const appId = config.applicationId;
const clientKey = config.clientKey;

const log = (text) => process.stderr.write(`bench/backend: ${text}\n`);
const figure = (name, value, unit) => process.stdout.write(`${name} ${Number.isInteger(value) ? value : value.toFixed(3)} ${unit}\n`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const cleanups = [];
const cleanup = async () => {
  while (cleanups.length) {
    try {
      await cleanups.pop()();
    } catch (err) {
      log(`cleaning up: ${err.message}`);
    }
  }
};
process.on('SIGINT', () => cleanup().then(() => process.exit(130)));
process.on('SIGTERM', () => cleanup().then(() => process.exit(143)));

async function backend(name, overrides) {
  const settings = settingsFor({
    applicationId: appId,
    clientKey,
    // The load is many phones at once from one address; each phone's own
    // limit is not what is measured.
    rateLimits: { perInstallation: null },
    ...overrides,
  });
  const b = await startBackend({ dir: tempDir(`bench-${name}`), settings });
  cleanups.push(async () => {
    await b.stop();
    if (options.keep) log(`${name}: ${b.dir} kept`);
    else fs.rmSync(b.dir, { recursive: true, force: true });
  });
  return b;
}

// ---------------------------------------------------------------------------
// Requests from phones, by wrk

function wrk(url, connections, seed) {
  const threads = Math.min(wrkThreads, connections);
  const args = ['-t', String(threads), '-c', String(connections), '-d', `${loadSeconds}s`, '--timeout', '5s', '--latency',
    '-s', path.join(here, 'backend-load.lua'), url];
  return new Promise((resolve, reject) => {
    const child = spawn('wrk', args, {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, LARDERA_BENCH_APP_ID: appId, LARDERA_BENCH_CLIENT_KEY: clientKey, LARDERA_BENCH_SEED: String(seed) },
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (c) => (out += c));
    child.stderr.on('data', (c) => (err += c));
    child.on('error', reject);
    child.on('exit', (code) => {
      const line = out.split('\n').reverse().find((l) => l.startsWith('{'));
      if (code !== 0 || !line) return reject(new Error(`wrk ${args.join(' ')} ended with ${code}: ${out}${err}`));
      const r = JSON.parse(line);
      const failed = r.connect + r.read + r.write + r.status + r.timeout;
      const seconds = r.durationUs / 1e6;
      resolve({
        ...r,
        failed,
        // Answers that were not 2xx are not counted as done.
        rate: (r.requests - r.status) / seconds,
        p99: r.p99Us / 1000,
        text: out,
      });
    });
  });
}

function report(prefix, r) {
  figure(`${prefix}_rate`, r.rate, 'per_s');
  figure(`${prefix}_p50`, r.p50Us / 1000, 'ms');
  figure(`${prefix}_p99`, r.p99, 'ms');
  figure(`${prefix}_errors`, r.failed, 'count');
  if (r.failed) log(`${prefix}: ${r.failed} requests failed or were refused:\n${r.text}`);
}

async function phoneLoad(postgresUrl) {
  log(`installation saves and app opens, SQLite, 64 clients, ${loadSeconds} s...`);
  {
    const b = await backend('sqlite', { database: '' });
    report('backend_sqlite', await wrk(b.url, 64, 1));
    await b.stop();
  }
  if (!postgresUrl) return;

  log(`the same on PostgreSQL (durable), 64 clients, ${loadSeconds} s...`);
  const one = await backend('postgres', { database: postgresUrl });
  const single = await wrk(one.url, 64, 2);
  report('backend_postgres', single);

  log(`two instances on that PostgreSQL, 64 clients each at once, ${loadSeconds} s...`);
  const two = await backend('postgres-2', { database: postgresUrl });
  const [a, b] = await Promise.all([wrk(one.url, 64, 3), wrk(two.url, 64, 4)]);
  figure('backend_pair_rate_first', a.rate, 'per_s');
  figure('backend_pair_rate_second', b.rate, 'per_s');
  figure('backend_pair_rate', a.rate + b.rate, 'per_s');
  figure('backend_pair_p99', Math.max(a.p99, b.p99), 'ms');
  figure('backend_pair_errors', a.failed + b.failed, 'count');
  figure('backend_pair_ratio', (a.rate + b.rate) / single.rate, 'x');
  if (a.failed + b.failed) log(`pair: requests failed:\n${a.text}\n${b.text}`);
  await one.stop();
  await two.stop();
}

// ---------------------------------------------------------------------------
// The fan-out

function startPushService() {
  const child = spawn(process.execPath, [path.join(root, 'tests/push-service/push-service.mjs'), '--port', '0', '--tls',
    '--workers', '4', '--verify', 'sample'], { stdio: ['ignore', 'pipe', 'inherit'] });
  cleanups.push(async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await new Promise((r) => child.once('exit', r));
    }
  });
  return new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`the push service stopped (${code})`)));
    readline.createInterface({ input: child.stdout }).once('line', (line) => {
      const info = JSON.parse(line);
      const ca = fs.readFileSync(info.ca);
      const agent = new https.Agent({ keepAlive: true, ca });
      const control = (method, op, body) =>
        new Promise((res, rej) => {
          const req = https.request(`${info.url}/control/${op}`, {
            method, agent, headers: { authorization: `Bearer ${info.controlToken}`, 'content-type': 'application/json' },
          }, (answer) => {
            const chunks = [];
            answer.on('data', (c) => chunks.push(c));
            answer.on('end', () => {
              const text = Buffer.concat(chunks).toString('utf8');
              if (answer.statusCode !== 200) rej(new Error(`push service ${op}: ${answer.statusCode} ${text}`));
              else res(JSON.parse(text));
            });
          });
          req.on('error', rej);
          req.end(body === undefined ? undefined : JSON.stringify(body));
        });
      resolve({ ...info, pid: child.pid, control, close: () => agent.destroy() });
    });
  });
}

// A VAPID key pair both senders sign with, so that the subscriptions can be
// bound to it as a browser binds them to its applicationServerKey.
function vapidKeys() {
  for (;;) {
    const ecdh = crypto.createECDH('prime256v1');
    ecdh.generateKeys();
    const privateKey = ecdh.getPrivateKey();
    if (privateKey.length === 32) return { privateKey: privateKey.toString('base64url'), publicKey: ecdh.getPublicKey().toString('base64url') };
  }
}

// Saves every subscription as a phone would, 64 at once over keep-alive connections.
async function register(url, subscriptions) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 64 });
  const target = new URL('/installations', url);
  let next = 0;
  const failures = [];
  const post = (body) =>
    new Promise((resolve, reject) => {
      const req = http.request(target, {
        method: 'POST', agent,
        headers: { 'content-type': 'application/json', 'x-application-id': appId, 'x-client-key': clientKey, 'content-length': Buffer.byteLength(body) },
      }, (res) => {
        let text = '';
        res.on('data', (c) => (text += c));
        res.on('end', () => resolve({ status: res.statusCode, text }));
      });
      req.on('error', reject);
      req.end(body);
    });
  const lane = async () => {
    while (next < subscriptions.length) {
      const s = subscriptions[next++];
      const body = JSON.stringify({
        installationId: crypto.randomUUID(),
        webPush: { endpoint: s.endpoint, expirationTime: null, keys: s.keys },
        channels: ['Zola'],
      });
      const { status, text } = await post(body);
      if (status !== 200) failures.push(`${status} ${text}`);
    }
  };
  await Promise.all(Array.from({ length: 64 }, lane));
  agent.destroy();
  if (failures.length) throw new Error(`${failures.length} installations not saved, the first: ${failures[0]}`);
}

const memoryOf = (pid, field) => {
  const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) / 1024 : NaN;
};

async function fanOut(service, vapid, subscriptions) {
  const b = await backend('fanout', {
    database: '',
    testPushService: service.url,
    testPushCA: service.ca,
    vapidPrivateKey: vapid.privateKey,
  });
  const key = await call(b.url, 'GET', '/web-push/public-key');
  if (key.json?.publicKey !== vapid.publicKey) throw new Error(`the backend's VAPID key is not the one it was given: ${key.text}`);

  log(`registering ${subscriptions.length.toLocaleString('en-US')} installations with Web Push subscriptions...`);
  const registerStart = performance.now();
  await register(b.url, subscriptions);
  figure('backend_fanout_register_rate', subscriptions.length / ((performance.now() - registerStart) / 1000), 'per_s');

  await service.control('POST', 'reset');
  const pid = b.child.pid;
  // VmHWM back to the present RSS: the peak that follows is the fan-out's own.
  let rssBefore = memoryOf(pid, 'VmRSS');
  let reset = true;
  try {
    fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
  } catch {
    reset = false;
    log('could not reset VmHWM: the peak reported includes the registration');
  }
  let sampled = 0;

  log('fanning out...');
  const start = performance.now();
  const posted = await call(b.url, 'POST', '/push', { headers: operatorHeaders, body: { alert: ALERT } });
  if (posted.status !== 202) throw new Error(`POST /push: ${posted.status} ${posted.text}`);
  if (posted.json.recipients !== subscriptions.length)
    throw new Error(`POST /push: ${posted.json.recipients} recipients for ${subscriptions.length} installations`);
  let state;
  for (;;) {
    sampled = Math.max(sampled, memoryOf(pid, 'VmRSS'));
    state = (await call(b.url, 'GET', `/push/${posted.json.push}`, { headers: operatorHeaders })).json;
    if (state && state.pending === 0) break;
    if (performance.now() - start > 600_000) throw new Error(`the push is still pending after 10 minutes: ${JSON.stringify(state)}`);
    await sleep(50);
  }
  const seconds = (performance.now() - start) / 1000;
  const peak = Math.max(memoryOf(pid, 'VmHWM'), sampled);
  const stats = await service.control('GET', 'stats');

  figure('backend_fanout_subscriptions', subscriptions.length, 'count');
  figure('backend_fanout_seconds', seconds, 's');
  figure('backend_fanout_sent', state.sent, 'count');
  figure('backend_fanout_failed', state.failed + state.gone + state.noProvider + state.unreachable, 'count');
  figure('backend_fanout_rate', state.sent / seconds, 'per_s');
  figure('backend_fanout_accepted', stats.accepted, 'count');
  figure('backend_fanout_refused', stats.refused.total, 'count');
  figure('backend_fanout_peak_rss', peak, 'MB');
  figure('backend_fanout_rss_before', rssBefore, 'MB');
  figure('backend_fanout_peak_reset', reset ? 1 : 0, 'flag');
  if (stats.refused.total) log(`the push service refused: ${JSON.stringify(stats.refused.byReason)}`);
  if (state.sent !== subscriptions.length) log(`the push: ${JSON.stringify(state)}`);
  await b.stop();
  return state.sent / seconds;
}

async function webPushPeer(service, vapid, subscriptions) {
  await service.control('POST', 'reset');
  const dir = tempDir('bench-web-push');
  cleanups.push(() => fs.rmSync(dir, { recursive: true, force: true }));
  const jobFile = path.join(dir, 'job.json');
  fs.writeFileSync(jobFile, JSON.stringify({
    subscriptions: subscriptions.map((s) => ({ endpoint: s.endpoint, keys: s.keys })),
    subject: settingsFor().vapidSubject,
    publicKey: vapid.publicKey,
    privateKey: vapid.privateKey,
    // What the backend puts in every message: the notification dictionary.
    payload: JSON.stringify({ aps: { alert: ALERT } }),
    ttl: TTL,
    inFlight: WEB_PUSH_IN_FLIGHT,
  }));
  log(`the same fan-out by web-push, ${WEB_PUSH_IN_FLIGHT} in flight...`);
  const out = execFileSync(process.execPath, [path.join(here, 'backend-web-push.mjs'), jobFile], {
    env: { ...process.env, NODE_EXTRA_CA_CERTS: service.ca },
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'inherit'],
    maxBuffer: 1 << 20,
  });
  const r = JSON.parse(out.trim().split('\n').pop());
  const stats = await service.control('GET', 'stats');
  figure('webpush_seconds', r.seconds, 's');
  figure('webpush_sent', r.sent, 'count');
  figure('webpush_failed', r.failed, 'count');
  figure('webpush_rate', r.sent / r.seconds, 'per_s');
  figure('webpush_accepted', stats.accepted, 'count');
  figure('webpush_in_flight', WEB_PUSH_IN_FLIGHT, 'count');
  if (r.failed) log(`web-push failures: ${JSON.stringify(r.failures)}`);
  const version = JSON.parse(fs.readFileSync(path.join(root, 'node_modules/web-push/package.json'), 'utf8')).version;
  log(`web-push ${version}`);
  return r.sent / r.seconds;
}

// ---------------------------------------------------------------------------

let failed = false;
const section = async (what, run) => {
  try {
    return await run();
  } catch (err) {
    failed = true;
    log(`${what} not measured: ${err.stack ?? err}`);
    return undefined;
  }
};

try {
  figure('backend_nproc', cores, 'count');
  const postgres = parts.has('load') && await section('PostgreSQL', async () => {
    const url = execFileSync(path.join(root, 'tests/service/test-postgres'), ['start', '--durable', '--stop-with', String(process.pid)], {
      encoding: 'utf8',
    }).trim();
    const dir = decodeURIComponent(/host=([^&]+)/.exec(url)[1]);
    cleanups.push(() => execFileSync(path.join(root, 'tests/service/test-postgres'), ['stop', dir]));
    return url;
  });
  if (parts.has('load')) await section('the phones\' requests', () => phoneLoad(postgres));

  if (parts.has('fanout') || parts.has('webpush')) await section('the fan-out', async () => {
    const service = await startPushService();
    cleanups.push(() => service.close());
    const vapid = vapidKeys();
    const subscriptions = await service.control('POST', 'subscribe-many', { n: subscriptionCount, applicationServerKey: vapid.publicKey });
    const ours = parts.has('fanout') && await section('the backend\'s fan-out', () => fanOut(service, vapid, subscriptions));
    const theirs = parts.has('webpush') && await section('web-push\'s fan-out', () => webPushPeer(service, vapid, subscriptions));
    if (ours && theirs) figure('backend_vs_webpush_ratio', ours / theirs, 'x');
  });
} finally {
  await cleanup();
}
process.exit(failed ? 1 : 0);
