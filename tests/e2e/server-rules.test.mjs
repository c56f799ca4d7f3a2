// The display's rules, tried against the running application: whatever a
// request gets wrong, it is refused and the application stays as it was.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import WebSocket from 'ws';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startLardera, binaryPath, testSettings, pageAddress } from './support/lardera.mjs';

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

test('the console answers the lines after the count the snapshot carries', async () => {
  const tap = JSON.stringify({ type: 'mapTap', target: 'mapView', lat: 37.43, lng: -122.14 });
  const seen = JSON.parse((await request({ headers: auth() })).body).console;
  assert.equal((await request({ method: 'POST', path: '/api/events', headers: auth(), body: tap })).status, 200);
  const after = JSON.parse((await request({ path: `/api/console?since=${seen}`, headers: auth() })).body);
  assert.deepEqual(after, { total: seen + 1, first: seen + 1, dropped: 0, lines: ['You tapped at 37.43, -122.14'] });
  const all = JSON.parse((await request({ path: '/api/console', headers: auth() })).body);
  assert.equal(all.lines.length, seen + 1);
  assert.equal(all.first, 1);
  assert.equal((await request({ path: '/api/console?since=-1', headers: auth() })).status, 400);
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

// A socket as the page opens it: the answers come in order, and each carries
// what POST /api/events would have answered.
function openSocket({ token = app.token, origin = `http://127.0.0.1:${app.port}` } = {}) {
  const ws = new WebSocket(`ws://127.0.0.1:${app.port}/api/socket?token=${token}`, { origin });
  const messages = [];
  const waiters = [];
  ws.on('message', (data) => {
    messages.push(JSON.parse(data.toString('utf8')));
    for (const w of waiters.splice(0)) w();
  });
  const next = async (pick) => {
    for (;;) {
      const at = messages.findIndex(pick);
      if (at >= 0) return messages.splice(0, at + 1).pop();
      await new Promise((resolve, reject) => {
        waiters.push(resolve);
        ws.once('close', () => reject(new Error('the socket closed')));
      });
    }
  };
  const opened = new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('unexpected-response', (req, res) => reject(Object.assign(new Error('refused'), { status: res.statusCode })));
    ws.once('error', reject);
  });
  return { ws, opened, next };
}

test('the socket answers each event in order and pushes the screen it led to', async () => {
  const socket = openSocket();
  await socket.opened;
  try {
    const first = await socket.next((m) => m.screen);
    assert.equal(first.screen.version, await version());
    socket.ws.send(JSON.stringify({ type: 'tap', target: 'menuButton' }));
    socket.ws.send('{"type":"tap","target":"nowhere"}');
    socket.ws.send(JSON.stringify({ type: 'tap', target: 'menuButton' }));
    const answers = [await socket.next((m) => m.answer), await socket.next((m) => m.answer), await socket.next((m) => m.answer)];
    assert.deepEqual(answers.map((a) => [a.answer, a.status]), [[1, 200], [2, 400], [3, 200]]);
    assert.equal(answers[0].body.sideMenu.open, true);
    assert.match(answers[1].body.error, /nowhere/);
    assert.equal(answers[2].body.sideMenu.open, false);
    assert.ok(answers[2].body.version > answers[0].body.version);
    assert.equal(await version(), answers[2].body.version);
  } finally {
    socket.ws.close();
  }
});

test('a socket that breaks a rule is refused before it opens', async (t) => {
  const cases = [
    ['no token', { token: '' }, 401],
    ['a wrong token', { token: '0'.repeat(32) }, 401],
    ['a foreign Origin', { origin: 'http://attacker.example' }, 403],
  ];
  for (const [what, options, status] of cases) {
    await t.test(what, async () => {
      const before = await version();
      const socket = openSocket(options);
      await assert.rejects(socket.opened, (e) => e.status === status);
      assert.equal(await version(), before);
    });
  }
});

// Any local user reads a process's command line: the token comes from a file,
// and the browser is started on a file only the user reads, which sends it on
// to the page's address and is gone once the page has been asked for.
test('with --token-file and a browser to start, the token is on no command line', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lardera-token-file-'));
  const settings = path.join(dir, 'settings.json');
  fs.writeFileSync(settings, JSON.stringify(testSettings()));
  const token = '0123456789abcdef'.repeat(2);
  const tokenFile = path.join(dir, 'token');
  fs.writeFileSync(tokenFile, token + '\n', { mode: 0o600 });
  const seen = path.join(dir, 'seen');
  const browser = path.join(dir, 'browser');
  // Records its arguments, and the mode and text of the file it was given.
  fs.writeFileSync(browser, `#!/bin/sh\nf=\${1#file://}\n{ printf '%s\\n' "$*"; stat -c %a "$f"; cat "$f"; } > '${seen}.tmp' && mv '${seen}.tmp' '${seen}'\n`, { mode: 0o700 });
  const child = spawn(binaryPath(), ['--settings', settings, '--port', '0', '--token-file', tokenFile], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...process.env, BROWSER: browser, XDG_RUNTIME_DIR: dir },
  });
  try {
    const url = await pageAddress(child);
    assert.ok(url.endsWith(`#token=${token}`), url);
    const commandLine = fs.readFileSync(`/proc/${child.pid}/cmdline`, 'latin1');
    assert.ok(commandLine.includes('--token-file'), commandLine);
    assert.ok(!commandLine.includes(token), 'the token is on the server\'s command line');

    const deadline = Date.now() + 5000;
    while (!fs.existsSync(seen) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    const [args, mode, ...page] = fs.readFileSync(seen, 'utf8').split('\n');
    assert.match(args, /^file:\/\/.*\/lardera-open-[^/]*\.html$/);
    assert.ok(!args.includes(token), 'the token is on the browser\'s command line');
    const opener = args.slice('file://'.length);
    assert.equal(path.dirname(opener), dir);
    assert.equal(mode, '600');
    assert.ok(page.join('\n').includes(`url=${url}"`), page.join('\n'));
    assert.ok(fs.existsSync(opener), 'the file went before the page was asked for');

    const port = new URL(url).port;
    const answer = await new Promise((resolve, reject) => {
      http.get({ host: '127.0.0.1', port, path: '/', headers: { Host: `127.0.0.1:${port}` } }, (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode));
      }).on('error', reject);
    });
    assert.equal(answer, 200);
    const gone = Date.now() + 3000;
    while (fs.existsSync(opener) && Date.now() < gone) await new Promise((r) => setTimeout(r, 20));
    assert.ok(!fs.existsSync(opener), 'the file stayed after the page was served');
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('--token-file refuses a file it cannot read or that holds no token', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lardera-token-file-'));
  try {
    const short = path.join(dir, 'short');
    fs.writeFileSync(short, 'abc\n');
    for (const [file, expected] of [[path.join(dir, 'missing'), /cannot be read/], [short, /at least 16 hex digits/]]) {
      const child = spawn(binaryPath(), ['--port', '0', '--no-browser', '--token-file', file], { stdio: ['ignore', 'ignore', 'pipe'] });
      let err = '';
      child.stderr.setEncoding('utf8');
      child.stderr.on('data', (d) => (err += d));
      const code = await new Promise((r) => child.on('exit', r));
      assert.notEqual(code, 0, file);
      assert.match(err, expected);
      assert.ok(!/Lardera display:/.test(err), err);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
