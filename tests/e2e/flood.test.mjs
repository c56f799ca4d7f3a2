// The page loads while another local process floods the server with
// connections that have not shown the token: silent ones, ones that stall
// halfway through a page file's request header, and ones used the way a
// browser uses a preconnect (idle a while, then a whole request, then idle on
// the kept-alive connection), each reopened the moment the server closes it.
// A real Chromium must draw the first screen within 2 s in every try, and a
// client with the token must be answered within 100 ms throughout
// (display/PROTOCOL.md, "Connections without the token").

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { Worker } from 'node:worker_threads';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { startLardera, chromiumPath, chromiumArgs } from './support/lardera.mjs';

const TRIES = 20;
const FIRST_SCREEN_MS = 2000;
const TOKEN_ANSWER_MS = 100;

// Runs in a thread of its own, so that the test's own requests are not
// queued behind the flood's. Holds `count` connections of each kind in
// `kinds`, reopening each as soon as it closes.
const flooder = `
const net = require('node:net');
const { workerData, parentPort } = require('node:worker_threads');
const { port, count, kinds } = workerData;
const host = '127.0.0.1:' + port;
const pageFile = 'GET /static/app.js HTTP/1.1\\r\\nHost: ' + host + '\\r\\nAccept: */*\\r\\nUser-Agent: flood\\r\\nAccept-Language: en\\r\\n\\r\\n';
let stopping = false;
let opened = 0;
function open(kind) {
  if (stopping) return;
  const socket = net.connect(port, '127.0.0.1');
  ++opened;
  let timer = null;
  socket.on('connect', () => {
    if (kind === 'body') socket.write('GET / HTTP/1.1\\r\\nHost: ' + host + '\\r\\nContent-Length: 65536\\r\\n\\r\\n');
    if (kind === 'halfway') socket.write(pageFile.slice(0, pageFile.length >> 1));
    if (kind === 'preconnect') timer = setTimeout(() => socket.write(pageFile), Math.random() * 1500);
  });
  socket.on('data', () => {});
  socket.on('error', () => {});
  socket.on('close', () => {
    clearTimeout(timer);
    setImmediate(() => open(kind));
  });
}
for (const kind of kinds) for (let i = 0; i < count; ++i) open(kind);
parentPort.on('message', () => {
  stopping = true;
  parentPort.postMessage(opened);
});
`;

function startFlood(port, count, kinds) {
  const worker = new Worker(flooder, { eval: true, workerData: { port, count, kinds } });
  return {
    async stop() {
      const opened = new Promise((resolve) => worker.once('message', resolve));
      worker.postMessage('stop');
      const total = await opened;
      await worker.terminate();
      return total;
    },
  };
}

// GET /api/screen with the token on a new connection every 25 ms, timed in
// a thread of its own: the browser's driving on this one would otherwise be
// counted in the answers' times.
const asker = `
const { parentPort, workerData } = require('node:worker_threads');
const net = require('node:net');
const { port, token } = workerData;
let asking = true;
const answers = [];
function ask() {
  return new Promise((resolve) => {
    const start = performance.now();
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.write('GET /api/screen HTTP/1.1\\r\\nHost: 127.0.0.1:' + port + '\\r\\nAuthorization: Bearer ' + token + '\\r\\nConnection: close\\r\\n\\r\\n');
    });
    let data = '';
    socket.setEncoding('latin1');
    socket.on('data', (d) => (data += d));
    socket.on('close', () => {
      const ms = performance.now() - start;
      resolve(data.startsWith('HTTP/1.1 200') && data.endsWith('}') ? { ms } : { ms, failed: data.slice(0, 40) || 'no answer' });
    });
    socket.on('error', () => {});
  });
}
parentPort.on('message', () => (asking = false));
(async () => {
  while (asking) {
    answers.push(await ask());
    await new Promise((r) => setTimeout(r, 25));
  }
  parentPort.postMessage(answers);
})();
`;

function startAsking(app) {
  const worker = new Worker(asker, { eval: true, workerData: { port: app.port, token: app.token } });
  return {
    async stop() {
      const answers = new Promise((resolve) => worker.once('message', resolve));
      worker.postMessage('stop');
      const all = await answers;
      await worker.terminate();
      return all;
    },
  };
}

let app;
let browser;
before(async () => {
  app = await startLardera();
  browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: chromiumArgs });
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

for (const count of [64, 200, 1000]) {
  test(`the page draws its first screen within 2 s in ${TRIES} of ${TRIES} tries beside ${count} connections of each kind`, async () => {
    const flood = startFlood(app.port, count, ['silent', 'halfway', 'preconnect']);
    const times = [];
    const failures = [];
    let tokenTimes = [];
    let tokenFailures = [];
    let opened = 0;
    const asking = startAsking(app);
    try {
      // The flood is in full swing before the first try.
      await new Promise((r) => setTimeout(r, 500));
      const context = await browser.newContext();
      const page = await context.newPage();
      let refused = [];
      page.on('requestfailed', (r) => refused.push(`${new URL(r.url()).pathname}: ${r.failure()?.errorText}`));
      for (let i = 0; i < TRIES; ++i) {
        refused = [];
        const start = performance.now();
        try {
          if (i === 0) await page.goto(app.url, { waitUntil: 'commit', timeout: FIRST_SCREEN_MS });
          else await page.reload({ waitUntil: 'commit', timeout: FIRST_SCREEN_MS });
          await page.waitForFunction(() => window.__lardera?.version > 0, null, { timeout: Math.max(1, FIRST_SCREEN_MS - (performance.now() - start)), polling: 10 });
          times.push(performance.now() - start);
        } catch (e) {
          failures.push(`try ${i + 1}: ${e.message.split('\n')[0]}; ${refused.slice(0, 3).join(', ')}`);
        }
      }
      await context.close();
    } finally {
      const answers = await asking.stop();
      tokenTimes = answers.map((a) => a.ms);
      tokenFailures = answers.filter((a) => a.failed || a.ms >= TOKEN_ANSWER_MS).map((a) => a.failed ?? `${Math.round(a.ms)} ms`);
      opened = await flood.stop();
    }
    const slowest = Math.round(Math.max(0, ...times));
    const slowestToken = Math.round(Math.max(0, ...tokenTimes));
    console.log(`  ${count} of each: ${times.length} of ${TRIES} drawn, the slowest in ${slowest} ms; ` +
      `${tokenTimes.length} token requests, the slowest ${slowestToken} ms; ${opened} flood connections opened`);
    assert.deepEqual(failures, [], `${failures.length} of ${TRIES} tries did not draw the first screen within ${FIRST_SCREEN_MS} ms`);
    assert.deepEqual(tokenFailures, [], `token requests failed or took ${TOKEN_ANSWER_MS} ms or more`);
    // The crowd was there all along: the server kept closing and the flood kept reopening.
    assert.ok(opened > 3 * count, `the flood opened only ${opened} connections`);
  });
}

// Under a small descriptor limit, a crowd of GETs that each announce a body
// and send none is refused at once (400) instead of being waited for, and
// the server keeps descriptors in reserve: a client with the token is
// answered throughout.
test('under ulimit -n 256, GETs announcing a body leave the requests with the token answered', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lardera-ulimit-'));
  const wrapper = path.join(dir, 'lardera');
  fs.writeFileSync(wrapper, `#!/bin/sh\nulimit -n 256 || exit 3\nexec '${path.resolve(process.env.LARDERA_BINARY || 'build/lardera')}' "$@"\n`, { mode: 0o700 });
  const small = await startLardera({ binary: wrapper });
  const flood = startFlood(small.port, 400, ['body']);
  const problems = [];
  const times = [];
  try {
    await new Promise((r) => setTimeout(r, 300));
    const asking = startAsking(small);
    // Long enough for TRIES of them, asked 25 ms apart.
    await new Promise((r) => setTimeout(r, TRIES * 40));
    const answers = (await asking.stop()).slice(0, TRIES);
    answers.forEach((answer, i) => {
      times.push(answer.ms);
      if (answer.failed || answer.ms >= TOKEN_ANSWER_MS) problems.push(`ask ${i + 1}: ${answer.failed ?? `${Math.round(answer.ms)} ms`}`);
    });
    if (answers.length < TRIES) problems.push(`only ${answers.length} asked`);
  } finally {
    await flood.stop();
    await small.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  console.log(`  ulimit -n 256: ${TRIES - problems.length} of ${TRIES} token requests answered in time, the slowest ${Math.round(Math.max(...times))} ms`);
  assert.deepEqual(problems, []);
});
