// Change sets in the page (PROTOCOL.md, version 3), in each build: after
// every step a person takes, the snapshot the page made from change sets is
// the application's whole snapshot, and the screen drawn from it is the
// screen the whole snapshot draws.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { buildsToTest, chromiumPath, chromiumArgs } from './support/lardera.mjs';
import { tapMarker } from './support/road.mjs';

for (const build of buildsToTest()) {
  describe(`${build.name} build`, () => {
    let app;
    let browser;
    let page;
    const problems = [];

    before(async () => {
      app = await build.start();
      browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: chromiumArgs });
      const context = await browser.newContext({ viewport: build.viewport, reducedMotion: 'reduce', ...build.context });
      page = await context.newPage();
      if (build.initScript) await page.addInitScript(build.initScript);
      page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
      await page.goto(app.url);
      await page.waitForFunction(() => window.__lardera?.version > 0);
    });

    after(async () => {
      await browser?.close();
      await app?.stop();
    });

    async function act(what) {
      const before = await page.evaluate(() => window.__lardera.version);
      await what();
      await page.waitForFunction((v) => window.__lardera.version > v, before, { timeout: 5000 });
    }

    // The screen's DOM without the map library's own tiles and panes,
    // which follow the library's timing rather than the snapshot.
    const screenDOM = () =>
      page.evaluate(async () => {
        await new Promise((r) => requestAnimationFrame(r));
        const clone = document.getElementById('screen').cloneNode(true);
        for (const map of clone.querySelectorAll('.leaflet-container')) map.replaceChildren();
        return clone.outerHTML;
      });

    // What the page drew from change sets against the application's whole
    // snapshot, then the whole snapshot drawn anew (as freshly parsed
    // objects, at a version between the application's) against that.
    async function same(step) {
      const { drawn, whole } = await page.evaluate(async () => ({
        drawn: window.__lardera.drawn,
        whole: await window.__lardera.screen(),
      }));
      assert.deepEqual(drawn, whole, `${step}: the snapshot made from change sets`);
      const fromSets = await screenDOM();
      await page.evaluate((s) => window.__lardera.applySnapshot({ ...s, version: s.version + 0.5 }), whole);
      assert.equal(await screenDOM(), fromSets, `${step}: the screen drawn from change sets`);
    }

    test('every step of a pickup and the rewards ends at the whole snapshot, drawn the same', async () => {
      assert.equal(await page.evaluate(() => window.__lardera.link), build.name === 'phone' ? 'module' : 'socket');
      await same('start');
      await act(() => tapMarker(page, 'Zola'));
      await same('marker');
      await act(() => page.click('.info-window'));
      await same('detail');
      await act(() => page.click('button:has-text("Pick Up")'));
      await same('alert');
      await act(() => page.click('.alert-action:has-text("Confirm")'));
      await same('second alert');
      await act(() => page.click('.alert-action:has-text("No")'));
      await same('waiting');
      await act(() => page.click('.hud'));
      await same('next step');
      await act(() => page.click('.bar-item[aria-label="Menu"]'));
      await same('menu open');
      await act(() => page.click('.menu-layer .cell:has-text("Rewards")'));
      await same('rewards');
      for (let i = 0; i < 3; i++) {
        await act(() => page.click('.seg-item:not(.on)'));
        await same(`segment ${i}`);
      }
      assert.deepEqual(problems, []);
    });
  });
}
