// Both pages' content security policies hold what the pages use and no
// more: the whole road of a pickup, with map tiles from a tile server,
// draws without one violation report, and what the policies leave out
// (inline style, an image from an origin the settings do not name on the
// served page) is refused.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { chromium } from 'playwright-core';
import { BUILDS, buildsToTest, chromiumPath, chromiumArgs } from './support/lardera.mjs';
import { walkPickupRoad } from './support/road.mjs';

// A 1×1 grey PNG.
const TILE = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNoAAAAggCBd81ytgAAAABJRU5ErkJggg==', 'base64');

// Every report the page's policy makes, kept in the page before its own scripts run.
function recordViolations() {
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) =>
    window.__violations.push(`${e.effectiveDirective} refused ${e.blockedURI || '(inline)'}`));
}

describe('content security policy', () => {
  let browser;
  let tiles;
  const requested = [];

  before(async () => {
    tiles = http.createServer((req, res) => {
      requested.push(req.url);
      res.writeHead(200, { 'Content-Type': 'image/png', 'Cache-Control': 'no-store' }).end(TILE);
    });
    await new Promise((r) => tiles.listen(0, '127.0.0.1', r));
    browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: chromiumArgs });
  });
  after(async () => {
    await browser?.close();
    await new Promise((r) => (tiles ? tiles.close(r) : r()));
  });

  for (const build of buildsToTest()) {
    test(`${build.name} build: the road with map tiles draws without a violation, and what the policy leaves out is refused`, async () => {
      const tileOrigin = `http://127.0.0.1:${tiles.address().port}`;
      const app = await build.start({ settings: { mapTileUrl: `${tileOrigin}/{z}/{x}/{y}.png?key={key}` } });
      const context = await browser.newContext({ viewport: build.viewport, reducedMotion: 'reduce', ...build.context });
      const page = await context.newPage();
      const said = [];
      page.on('console', (m) => {
        if (/Content Security Policy|Refused to/i.test(m.text())) said.push(m.text());
      });
      page.on('pageerror', (e) => said.push(`page error: ${e.message}`));
      if (build.initScript) await page.addInitScript(build.initScript);
      await page.addInitScript(recordViolations);
      try {
        const answer = await page.goto(app.url);
        const policy = answer.headers()['content-security-policy'] ?? (await page.getAttribute('meta[http-equiv="Content-Security-Policy"]', 'content'));
        assert.doesNotMatch(policy, /unsafe-inline/);
        if (build === BUILDS.served) {
          // made for this run: the tiles' origin, and no https: or http: at large
          assert.match(policy, new RegExp(`img-src 'self' data: blob: ${tileOrigin.replace(/\./g, '\\.')};`));
          assert.doesNotMatch(policy, /https:|http:(?!\/\/127\.0\.0\.1:\d)/);
        } else {
          // fixed at build time for any settings.json its host may put beside it
          assert.match(policy, /img-src 'self' data: blob: https: http:\/\/127\.0\.0\.1:\* http:\/\/localhost:\*/);
          assert.match(policy, /connect-src 'self' https: http:\/\/127\.0\.0\.1:\* http:\/\/localhost:\*/);
        }
        await page.waitForFunction(() => window.__lardera?.version > 0);
        const before = requested.length;
        const end = await walkPickupRoad(page);
        assert.equal(end.front.class, 'RewardsViewController');
        for (const deadline = Date.now() + 10000; requested.length === before && Date.now() < deadline;) await page.waitForTimeout(50);
        assert.ok(requested.length > before, 'no tile was asked for');
        assert.deepEqual(await page.evaluate(() => window.__violations), []);
        assert.deepEqual(said, []);

        // What the policy leaves out is refused, and reported: the record above sees reports.
        const refused = await page.evaluate(async (served) => {
          const marked = document.createElement('div');
          marked.setAttribute('style', 'color: red');
          document.body.append(marked);
          if (served) {
            const image = new Image();
            image.src = 'https://images.elsewhere.example/pixel.png';
            document.body.append(image);
          }
          await new Promise((r) => setTimeout(r, 200));
          return window.__violations.map((v) => v.split(' ')[0]).sort();
        }, build === BUILDS.served);
        assert.deepEqual(refused, build === BUILDS.served ? ['img-src', 'style-src-attr'] : ['style-src-attr']);
      } finally {
        await context.close();
        await app.stop();
      }
    });
  }
});
