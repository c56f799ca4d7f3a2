// A fan-out through the real backend to the loopback push service over HTTPS,
// watched on the wire: every subscription gets its message once, and the
// sender resets no HTTP/2 stream. Push services take a burst of client resets
// for a rapid-reset attack and answer it with GOAWAY and refused streams,
// which a sender then sends again although the service already took them.
//
// Between the backend and the push service sits a TLS relay with the push
// service's own certificate: it passes the bytes on unchanged, and reads the
// HTTP/2 frames the backend sends on the way.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import tls from 'node:tls';
import { startPushService, ensureTestCertificates } from '../push-service/push-service.mjs';
import { startBackend, settingsFor, call, clientHeaders, operatorHeaders, uuid, settled } from './support/backend.mjs';

const PREFACE = Buffer.from('PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n');
const RST_STREAM = 0x3;
const GOAWAY = 0x7;

// Reads a client's HTTP/2 frames as they pass; tells each frame's type,
// stream and, for RST_STREAM and GOAWAY, the error code.
function frameReader(onFrame) {
  let pending = Buffer.alloc(0);
  let prefaceSeen = false;
  return (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    if (!prefaceSeen) {
      if (pending.length < PREFACE.length) return;
      if (!pending.subarray(0, PREFACE.length).equals(PREFACE)) throw new Error('not an HTTP/2 client preface');
      pending = pending.subarray(PREFACE.length);
      prefaceSeen = true;
    }
    while (pending.length >= 9) {
      const length = pending.readUIntBE(0, 3);
      if (pending.length < 9 + length) return;
      const type = pending[3];
      const stream = pending.readUInt32BE(5) & 0x7fffffff;
      const payload = pending.subarray(9, 9 + length);
      const code = type === RST_STREAM ? payload.readUInt32BE(0) : type === GOAWAY ? payload.readUInt32BE(4) : null;
      onFrame({ type, stream, code });
      pending = pending.subarray(9 + length);
    }
  };
}

// Terminates TLS with the push service's certificate and opens a connection of
// its own to the service for each one, speaking what the client chose (h2 or
// http/1.1).
async function startRelay(target) {
  const certs = await ensureTestCertificates();
  const seen = { connections: 0, h2Connections: 0, resets: [], goaways: [] };
  const { hostname, port } = new URL(target.url);
  const server = tls.createServer({
    key: fs.readFileSync(certs.key),
    cert: fs.readFileSync(certs.cert),
    ALPNProtocols: ['h2', 'http/1.1'],
  });
  const sockets = new Set();
  server.on('secureConnection', (client) => {
    seen.connections++;
    sockets.add(client);
    const protocol = client.alpnProtocol || 'http/1.1';
    const upstream = tls.connect({ host: hostname, port: Number(port), ca: fs.readFileSync(certs.ca), ALPNProtocols: [protocol], servername: 'localhost' });
    sockets.add(upstream);
    if (protocol === 'h2') {
      seen.h2Connections++;
      const read = frameReader(({ type, stream, code }) => {
        if (type === RST_STREAM) seen.resets.push({ stream, code });
        if (type === GOAWAY) seen.goaways.push({ code });
      });
      client.on('data', (chunk) => {
        try {
          read(chunk);
        } catch (err) {
          seen.resets.push({ error: err.message });
        }
      });
    }
    client.pipe(upstream);
    upstream.pipe(client);
    const close = () => {
      client.destroy();
      upstream.destroy();
      sockets.delete(client);
      sockets.delete(upstream);
    };
    client.on('error', close);
    upstream.on('error', close);
    client.on('close', close);
    upstream.on('close', close);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `https://127.0.0.1:${server.address().port}`;
  return {
    url,
    ca: certs.ca,
    seen,
    // An endpoint of the push service, reached through the relay.
    through: (endpoint) => url + new URL(endpoint).pathname,
    close: () => {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

let pushes;
let relay;
let backend;
before(async () => {
  pushes = await startPushService({ tls: true, verify: 'all' });
  relay = await startRelay(pushes);
  backend = await startBackend({ settings: settingsFor({ testPushService: relay.url, testPushCA: relay.ca }) });
});
after(async () => {
  assert.equal(await backend?.stop(), 0, backend?.stderr());
  await relay?.close();
  await pushes?.close();
});

test('a fan-out over HTTPS sends each message once and resets no stream', async () => {
  const key = (await call(backend.url, 'GET', '/web-push/public-key')).json.publicKey;
  // More than the backend has on the wire at once, so connections carry many
  // requests one after another, as in a real fan-out.
  const subscriptions = await pushes.subscribeMany(2500, { applicationServerKey: key });
  for (let i = 0; i < subscriptions.length; i += 64) {
    await Promise.all(subscriptions.slice(i, i + 64).map(async (s) => {
      const res = await call(backend.url, 'POST', '/installations', {
        headers: clientHeaders,
        body: { installationId: uuid(), deviceToken: '', webPush: { endpoint: relay.through(s.endpoint), expirationTime: null, keys: s.keys }, channels: ['Zola'] },
      });
      assert.equal(res.status, 200, res.text);
    }));
  }

  const sent = await call(backend.url, 'POST', '/push', { headers: operatorHeaders, body: { alert: 'Zola has leftover food' } });
  assert.equal(sent.status, 202, sent.text);
  const counts = await settled(backend.url, sent.json.push);
  assert.deepEqual({ sent: counts.sent, failed: counts.failed, unreachable: counts.unreachable }, { sent: subscriptions.length, failed: 0, unreachable: 0 });

  // Nothing sent twice: not accepted twice, nor refused as a repeat.
  const stats = await pushes.stats();
  assert.deepEqual(stats.refused.byReason, {});
  assert.equal(stats.received, subscriptions.length);
  const perSubscription = new Map();
  for (const m of await pushes.messages()) perSubscription.set(m.subscription, (perSubscription.get(m.subscription) ?? 0) + 1);
  const twice = [...perSubscription].filter(([, n]) => n !== 1);
  assert.deepEqual(twice, []);
  assert.equal(perSubscription.size, subscriptions.length);

  // Every stream ended normally: the sender reset none and never went away.
  const { resets, goaways, h2Connections, connections } = relay.seen;
  assert.deepEqual(resets.slice(0, 5), [], `${resets.length} streams reset by the sender over ${h2Connections} of ${connections} connections`);
  assert.deepEqual(goaways, []);
});
