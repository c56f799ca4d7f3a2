// Starts lardera-backend for a test: settings written to a folder of the
// test's own, a data folder beside them, a free port; answers its address and
// the calls the tests make, and stops it (or kills it) when told.

import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const binary = process.env.LARDERA_BACKEND_BINARY ?? path.join(root, 'build/lardera-backend');
export const APP_ID = 'LrdAppId0000000000000000000000000000demo';
export const CLIENT_KEY = 'LrdClientKey000000000000000000000000demo';
export const MASTER_KEY = 'M'.repeat(40);

export function tempDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `lardera-${name}-`));
}

export function settingsFor(overrides = {}) {
  return {
    applicationId: APP_ID,
    clientKey: CLIENT_KEY,
    masterKey: MASTER_KEY,
    allowedOrigins: ['http://127.0.0.1:8090'],
    database: '',
    vapidSubject: 'mailto:ops@lardera.invalid',
    ...overrides,
  };
}

// Resolves once the service listens; `exited` resolves with its status.
export async function startBackend({ dir = tempDir('backend'), settings = settingsFor(), env = {}, args = [] } = {}) {
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, 'backend.json');
  fs.writeFileSync(file, JSON.stringify(settings));
  const child = spawn(binary, ['--settings', file, '--data', path.join(dir, 'data'), '--port', '0', ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ...env },
  });
  let stderr = '';
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));
  const url = await new Promise((resolve, reject) => {
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
      const m = /^Lardera backend: (http:\/\/\S+)$/m.exec(stderr);
      if (m) resolve(m[1]);
    });
    exited.then((status) => reject(new Error(`lardera-backend stopped (${status}): ${stderr}`)));
  });
  return {
    url,
    dir,
    child,
    exited,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return exited;
    },
    kill() {
      child.kill('SIGKILL');
      return exited;
    },
  };
}

export const clientHeaders = { 'Content-Type': 'application/json', 'X-Application-Id': APP_ID, 'X-Client-Key': CLIENT_KEY };
export const operatorHeaders = { 'Content-Type': 'application/json', Authorization: `Bearer ${MASTER_KEY}` };

export async function call(base, method, target, { body, headers = {} } = {}) {
  const res = await fetch(base + target, {
    method,
    headers,
    body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
  });
  const text = await res.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {}
  return { status: res.status, headers: res.headers, text, json };
}

export function uuid() {
  return crypto.randomUUID();
}

// Polls a push until nothing of it is pending.
export async function settled(base, id, { timeout = 60000 } = {}) {
  const until = Date.now() + timeout;
  for (;;) {
    const { json } = await call(base, 'GET', `/push/${id}`, { headers: operatorHeaders });
    if (json && json.pending === 0) return json;
    if (Date.now() > until) throw new Error(`push ${id} still pending: ${JSON.stringify(json)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A throwaway PostgreSQL through the project's script.
export function startPostgres() {
  const script = path.join(root, 'tests/service/test-postgres');
  const url = execFileSync(script, ['start'], { encoding: 'utf8' }).trim();
  const dir = /host=([^&]+)/.exec(url)?.[1];
  return { url, stop: () => execFileSync(script, ['stop', decodeURIComponent(dir)]) };
}
