// The display's rules, tried against the running application: whatever a
// request gets wrong, it is refused and the application stays as it was.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { startLardera } from './support/lardera.mjs';

let app;
before(async () => {
  app = await startLardera();
});
after(async () => app?.stop());

function request({ method = 'GET', path = '/api/screen', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: app.port, method, path, headers: { Host: `127.0.0.1:${app.port}`, ...headers } }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (data += d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

const auth = () => ({ Authorization: `Bearer ${app.token}` });
const version = async () => JSON.parse((await request({ headers: auth() })).body).version;

test('requests that break a rule are refused and change nothing', async (t) => {
  const tap = JSON.stringify({ type: 'tap', target: 'menuButton' });
  const cases = [
    ['no token', { method: 'POST', path: '/api/events', body: tap }, 401],
    ['a wrong token', { method: 'POST', path: '/api/events', headers: { Authorization: 'Bearer 00' }, body: tap }, 401],
    ['a foreign Host', { method: 'POST', path: '/api/events', headers: { ...auth(), Host: 'attacker.example:80' }, body: tap }, 403],
    ['a foreign Origin', { method: 'POST', path: '/api/events', headers: { ...auth(), Origin: 'http://attacker.example' }, body: tap }, 403],
    ['a body over 64 KiB', { method: 'POST', path: '/api/events', headers: auth(), body: JSON.stringify({ type: 'text', target: 'searchBar', text: 'x'.repeat(70000) }) }, 413],
    ['a bad event', { method: 'POST', path: '/api/events', headers: auth(), body: '{"type":"tap","target":"nowhere"}' }, 400],
    ['a wrong method', { method: 'GET', path: '/api/events', headers: auth() }, 405],
  ];
  for (const [what, req, status] of cases) {
    await t.test(what, async () => {
      const before = await version();
      const res = await request(req);
      assert.equal(res.status, status);
      assert.equal(res.headers['x-content-type-options'], 'nosniff');
      assert.equal(await version(), before);
    });
  }
});

test('a chunked body that grows past the limit is refused without being read whole', async () => {
  const before = await version();
  const answer = await new Promise((resolve) => {
    const socket = net.connect(app.port, '127.0.0.1', () => {
      socket.write(`POST /api/events HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\nAuthorization: Bearer ${app.token}\r\nTransfer-Encoding: chunked\r\n\r\n`);
      const chunk = 'x'.repeat(16 * 1024);
      for (let i = 0; i < 8; i++) socket.write(`${chunk.length.toString(16)}\r\n${chunk}\r\n`);
    });
    let data = '';
    socket.on('data', (d) => (data += d));
    socket.on('close', () => resolve(data));
    socket.on('error', () => resolve(data));
  });
  assert.match(answer, /^HTTP\/1\.1 413/);
  assert.equal(await version(), before);
});

test('the token works as a query parameter, and the page and its assets are served', async () => {
  assert.equal((await request({ path: `/api/console?token=${app.token}` })).status, 200);
  const page = await request({ path: '/' });
  assert.equal(page.status, 200);
  assert.match(page.headers['content-type'], /text\/html/);
  const asset = await request({ path: '/assets/Screen%20Shot%202015-11-29%20at%209.23.17%20PM' });
  assert.equal(asset.status, 200);
  assert.match(asset.headers['content-type'], /image\/svg\+xml/);
  assert.equal((await request({ path: '/assets/nothing-by-this-name' })).status, 404);
  assert.equal((await request({ path: '/static/..%2f..%2fconfig/settings.json' })).status, 404);
});
