// Map tiles from a tile server over plain http on this machine, as the
// settings allow: the page's content security policy lets them in, and
// only them.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { chromium } from 'playwright-core';
import { startLardera, chromiumPath, chromiumArgs } from './support/lardera.mjs';

// A 1×1 grey PNG.
const TILE = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNoAAAAggCBd81ytgAAAABJRU5ErkJggg==', 'base64');

let tiles;
let tilePort;
const requested = [];
let app;
let browser;

before(async () => {
  tiles = http.createServer((req, res) => {
    requested.push(req.url);
    res.writeHead(200, { 'Content-Type': 'image/png' });
    res.end(TILE);
  });
  await new Promise((resolve) => tiles.listen(0, '127.0.0.1', resolve));
  tilePort = tiles.address().port;
  app = await startLardera({ settings: { mapTileUrl: `http://127.0.0.1:${tilePort}/{z}/{x}/{y}.png?key={key}` } });
  browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: chromiumArgs });
});

after(async () => {
  await browser?.close();
  await app?.stop();
  await new Promise((resolve) => (tiles ? tiles.close(resolve) : resolve()));
});

test('tiles over http on loopback reach the map, and the policy names only their origin', async () => {
  const page = await browser.newPage();
  const refused = [];
  page.on('console', (m) => {
    if (/Content Security Policy|Refused to/i.test(m.text())) refused.push(m.text());
  });
  const answer = await page.goto(app.url);
  const policy = answer.headers()['content-security-policy'];
  assert.match(policy, new RegExp(`img-src [^;]*http://127\\.0\\.0\\.1:${tilePort}(;| )`));
  assert.doesNotMatch(policy, /img-src [^;]*http:(;| )/, 'every http origin allowed');
  await page.waitForFunction(() => window.__lardera?.version > 0);
  const deadline = Date.now() + 10000;
  while (requested.length === 0 && Date.now() < deadline) await page.waitForTimeout(50);
  assert.ok(requested.length > 0, `no tile was asked for; the page said: ${refused.join(' | ')}`);
  assert.match(requested[0], /^\/\d+\/\d+\/\d+\.png\?key=/);
  assert.deepEqual(refused, []);
  await page.close();
});

test('the map key is percent-encoded in the tile address, so no character of it changes the address', async () => {
  // 39 printable characters, among them what ends a query value, starts a fragment, or reads as a placeholder
  const mapApiKey = 'Lrd{s}Key#&=?/%+~0000000000000000000000';
  assert.equal(mapApiKey.length, 39);
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(req.url);
    res.writeHead(200, { 'Content-Type': 'image/png' }).end(TILE);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const keyed = await startLardera({ settings: { mapApiKey, mapTileUrl: `http://127.0.0.1:${server.address().port}/{z}/{x}/{y}.png?key={key}&v=1` } });
  const page = await browser.newPage();
  try {
    await page.goto(keyed.url);
    await page.waitForFunction(() => window.__lardera?.version > 0);
    const deadline = Date.now() + 10000;
    while (seen.length === 0 && Date.now() < deadline) await page.waitForTimeout(50);
    assert.ok(seen.length > 0, 'no tile was asked for');
    for (const url of seen) {
      assert.match(url, /^\/\d+\/\d+\/\d+\.png\?key=[^&]+&v=1$/, url);
      assert.equal(new URL(url, 'http://x').searchParams.get('key'), mapApiKey);
    }
    assert.equal(await page.locator('.banner:has-text("Could not draw")').count(), 0);
  } finally {
    await page.close();
    await keyed.stop();
    await new Promise((resolve) => server.close(resolve));
  }
});
