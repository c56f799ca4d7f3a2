// lardera-backend as a process: its HTTP rules, and pushes delivered through a
// loopback push service that checks what a browser's push service checks.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startPushService } from '../push-service/push-service.mjs';
import {
  startBackend, settingsFor, call, clientHeaders, operatorHeaders, uuid, settled, startPostgres, tempDir,
} from './support/backend.mjs';

const alert = 'Zola has leftover food';
const notification = JSON.stringify({ aps: { alert } });

// Saves one installation per subscription, on the given channels.
async function register(base, subscriptions, channels = ['Zola']) {
  const ids = [];
  const batch = 64;
  for (let i = 0; i < subscriptions.length; i += batch) {
    await Promise.all(subscriptions.slice(i, i + batch).map(async (s) => {
      const installationId = uuid();
      ids.push(installationId);
      const res = await call(base, 'POST', '/installations', {
        headers: clientHeaders,
        body: { installationId, deviceToken: '', webPush: { endpoint: s.endpoint, expirationTime: null, keys: s.keys }, channels },
      });
      assert.equal(res.status, 200, res.text);
    }));
  }
  return ids;
}

// One raw request, for what fetch will not send (another Host, a body that lies).
function raw(base, { method = 'GET', path = '/', headers = {}, body } = {}) {
  const { hostname, port } = new URL(base);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: hostname, port, method, path, headers, setHost: !headers.Host }, (res) => {
      let text = '';
      res.on('data', (c) => (text += c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

let pushes;
let backend;
before(async () => {
  pushes = await startPushService({ tls: true });
  backend = await startBackend({
    settings: settingsFor({ testPushService: new URL(pushes.url).origin, testPushCA: pushes.ca }),
  });
});
after(async () => {
  // A clean stop: everything answered was stored, nothing left running or leaked.
  assert.equal(await backend?.stop(), 0, backend?.stderr());
  await pushes?.close();
});

test('the HTTP rules: any Host, CORS for the allowed origins only, bodies within 16 KiB', async () => {
  const id = uuid();
  const cases = [
    // Behind a load balancer the service is reached by a public name.
    [{ method: 'GET', path: '/health', headers: { Host: 'backend.lardera.example' } }, 200],
    [{ method: 'OPTIONS', path: '/installations', headers: { Origin: 'http://127.0.0.1:8090', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type, x-application-id, x-client-key' } }, 204],
    [{ method: 'OPTIONS', path: '/installations', headers: { Origin: 'https://evil.example', 'Access-Control-Request-Method': 'POST' } }, 403],
    [{ method: 'POST', path: '/installations', headers: { ...clientHeaders, Origin: 'https://evil.example' }, body: JSON.stringify({ installationId: id }) }, 403],
    [{ method: 'POST', path: '/installations', headers: clientHeaders, body: JSON.stringify({ installationId: id, channels: ['x'.repeat(17000)] }) }, 413],
    [{ method: 'POST', path: '/installations', headers: { 'Content-Type': 'application/json' }, body: '{}' }, 401],
  ];
  for (const [request, status] of cases) {
    const res = await raw(backend.url, request);
    assert.equal(res.status, status, `${request.method} ${request.path} ${JSON.stringify(request.headers)}: ${res.text}`);
  }
  const preflight = await raw(backend.url, cases[1][0]);
  assert.equal(preflight.headers['access-control-allow-origin'], 'http://127.0.0.1:8090');
  assert.match(preflight.headers['access-control-allow-headers'].toLowerCase(), /x-client-key/);
  const allowed = await raw(backend.url, { method: 'POST', path: '/installations', headers: { ...clientHeaders, Origin: 'http://127.0.0.1:8090' }, body: JSON.stringify({ installationId: id }) });
  assert.equal(allowed.status, 200, allowed.text);
  assert.equal(allowed.headers['access-control-allow-origin'], 'http://127.0.0.1:8090');
  // The refused ones stored nothing; the last one did.
  const listed = await call(backend.url, 'GET', '/installations', { headers: operatorHeaders });
  assert.deepEqual(listed.json.installations.filter((i) => i.installationId === id).length, 1);
  const key = await call(backend.url, 'GET', '/web-push/public-key');
  assert.match(key.json.publicKey, /^B[A-Za-z0-9_-]{86}$/);
});

test('a push reaches every subscriber once, encrypted, and each outcome is counted', async () => {
  const key = (await call(backend.url, 'GET', '/web-push/public-key')).json.publicKey;
  const subscriptions = [];
  for (let i = 0; i < 20; i++) subscriptions.push(await pushes.subscribe({ applicationServerKey: key }));
  await register(backend.url, subscriptions);
  const [gone, throttled] = subscriptions;
  await pushes.respondNext(gone.id, { status: 410, times: 'always' });
  await pushes.respondNext(throttled.id, { status: 429, retryAfter: '1', times: 1 });
  // Not on the channel: not told.
  const other = await pushes.subscribe({ applicationServerKey: key });
  await register(backend.url, [other], ['Buca di Beppo']);

  const sent = await call(backend.url, 'POST', '/push', { headers: operatorHeaders, body: { alert, channel: 'Zola' } });
  assert.equal(sent.status, 202, sent.text);
  assert.equal(sent.json.recipients, 20);
  const counts = await settled(backend.url, sent.json.push);
  assert.deepEqual(
    { sent: counts.sent, gone: counts.gone, failed: counts.failed, noProvider: counts.noProvider, unreachable: counts.unreachable },
    { sent: 19, gone: 1, failed: 0, noProvider: 0, unreachable: 0 });

  for (const s of subscriptions.slice(1)) {
    const got = await pushes.messages(s.id);
    assert.equal(got.length, 1, `${s.id} got ${got.length}`);
    assert.equal(got[0].plaintext, notification);
    assert.equal(got[0].headers.urgency, 'high');
    assert.ok(Number(got[0].headers.ttl) > 0);
  }
  assert.equal((await pushes.messages(other.id)).length, 0);
  const stats = await pushes.stats();
  assert.equal(stats.refused.byReason['salt-reused'] ?? 0, 0);
  // The gone subscription is deleted: its installation is kept, without a way to reach it.
  const zola = await call(backend.url, 'GET', '/installations?channel=Zola', { headers: operatorHeaders });
  assert.equal(zola.json.installations.filter((i) => !i.webPush).length, 1);
});

test('a kill in the middle of a fan-out loses no delivery; the restart finishes it', async () => {
  const service = await startPushService({});
  const dir = tempDir('restart');
  const settings = settingsFor({ testPushService: new URL(service.url).origin });
  let first = await startBackend({ dir, settings });
  const subscriptions = await service.subscribeMany(3000);
  await register(first.url, subscriptions);
  let received = 0;
  let killed;
  const reached = new Promise((resolve) => service.onMessage(() => { if (++received === 600) resolve(); }));
  const sent = await call(first.url, 'POST', '/push', { headers: operatorHeaders, body: { alert } });
  assert.equal(sent.json.recipients, 3000);
  await reached;
  // Saves answered just before the kill are kept too.
  const late = await register(first.url, await service.subscribeMany(50), ['Scoop']);
  killed = await first.kill();
  assert.equal(killed, 'SIGKILL');
  const second = await startBackend({ dir, settings });
  try {
    const scoop = await call(second.url, 'GET', '/installations?channel=Scoop', { headers: operatorHeaders });
    assert.deepEqual(scoop.json.installations.map((i) => i.installationId).sort(), [...late].sort());
    const counts = await settled(second.url, sent.json.push);
    assert.equal(counts.sent, 3000, JSON.stringify(counts));
    const ids = new Set((await service.messages()).map((m) => m.subscription));
    assert.equal(ids.size, 3000);
    // Only what was on the wire or answered and not yet recorded may go
    // twice: per delivery loop (two) 256 requests and 128 answers.
    assert.ok(received - 3000 <= 2 * (256 + 128), `${received - 3000} sent twice`);
  } finally {
    assert.equal(await second.stop(), 0, second.stderr());
    await service.close();
  }
});

test('two instances on one PostgreSQL share a fan-out: every recipient reached exactly once', async () => {
  const pg = startPostgres();
  const service = await startPushService({});
  const settings = settingsFor({ database: pg.url, testPushService: new URL(service.url).origin });
  const [a, b] = await Promise.all([startBackend({ settings }), startBackend({ settings })]);
  try {
    // Both agree on one VAPID key: subscriptions are bound to it.
    const keyA = (await call(a.url, 'GET', '/web-push/public-key')).json.publicKey;
    const keyB = (await call(b.url, 'GET', '/web-push/public-key')).json.publicKey;
    assert.equal(keyA, keyB);
    const subscriptions = await service.subscribeMany(4000);
    await register(a.url, subscriptions.slice(0, 2000));
    await register(b.url, subscriptions.slice(2000));
    let count = 0;
    service.onMessage(() => count++);
    const sent = await call(a.url, 'POST', '/push', { headers: operatorHeaders, body: { alert, channel: 'Zola' } });
    assert.equal(sent.json.recipients, 4000);
    const counts = await settled(b.url, sent.json.push);
    assert.equal(counts.sent, 4000, JSON.stringify(counts));
    assert.equal(count, 4000);
    const perId = new Map();
    for (const m of await service.messages()) perId.set(m.subscription, (perId.get(m.subscription) ?? 0) + 1);
    assert.equal(perId.size, 4000);
    assert.ok([...perId.values()].every((n) => n === 1));
  } finally {
    await Promise.all([a.stop(), b.stop()]);
    await service.close();
    pg.stop();
  }
});
