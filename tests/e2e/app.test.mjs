// The real application in a real browser: what a person does on the phone
// screen, from Home through a pickup, a delivery, a redemption and every
// screen of the menu. Each screen is photographed and checked with axe.
// The same cases run on each build: the served process, and the phone build
// (the application in the page as WebAssembly) at a phone's viewport.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { buildsToTest, chromiumPath, chromiumArgs } from './support/lardera.mjs';
import { smallControls, clippedTexts, axe as axeOn } from './support/checks.mjs';
import { tapMarker as tapMarkerOn } from './support/road.mjs';
import { photograph } from '../../scripts/screens.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const axeSource = fs.readFileSync(path.join(here, '..', '..', 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

for (const build of buildsToTest()) {
  describe(`${build.name} build`, () => {
    const artifacts = path.join(here, 'artifacts', build.name === 'served' ? 'app' : `app-${build.name}`);
    let app;
    let browser;
    let page;
    const problems = [];

    before(async () => {
      fs.mkdirSync(artifacts, { recursive: true });
      app = await build.start();
      browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: chromiumArgs });
      const context = await browser.newContext({ viewport: build.viewport, reducedMotion: 'reduce', ...build.context });
      page = await context.newPage();
      if (build.initScript) await page.addInitScript(build.initScript);
      page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
      page.on('console', (m) => {
        if (/Content Security Policy|Refused to/i.test(m.text())) problems.push(`CSP: ${m.text()}`);
      });
      await page.goto(app.url);
      await page.waitForFunction(() => window.__lardera?.version > 0);
    });

    after(async () => {
      await browser?.close();
      await app?.stop();
    });

    const version = () => page.evaluate(() => window.__lardera.version);

    // Does something and waits until the page has drawn the application's answer.
    async function act(what) {
      const before = await version();
      await what();
      await page.waitForFunction((v) => window.__lardera.version > v, before, { timeout: 5000 });
    }

    async function axe() {
      if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(axeSource);
      return page.evaluate(async () => {
        const result = await window.axe.run(document, { resultTypes: ['violations'] });
        return result.violations.map((v) => `${v.id}: ${v.help} — ${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(' | ')}`);
      });
    }

    // Photographs the screen and checks it with axe.
    async function check(name) {
      await page.waitForTimeout(150);
      await page.screenshot({ path: path.join(artifacts, `${name}.png`) });
      assert.deepEqual(await axe(), [], `axe on ${name}`);
    }

    // What the application holds, through the page's own transport.
    const snapshot = () => page.evaluate(() => window.__lardera.screen());
    const consoleLines = async () => (await page.evaluate(() => window.__lardera.console(0))).lines;
    const innermost = (s) => {
      let c = s.front;
      while (c.child) c = c.child;
      return c;
    };
    const alertTitle = () => page.textContent('.alert-title');
    const tapMarker = (title) => tapMarkerOn(page, title);

    async function openFromMenu(label) {
      await act(() => page.click('.bar-item[aria-label="Menu"]'));
      await act(() => page.click(`.menu-layer .cell:has-text("${label}")`));
    }

    test('the whole road of one pickup, from Home to the rewards screen', async () => {
      await check('01-home');
      // names from the storyboard's accessibility labels
      for (const [role, name] of [['button', 'Menu'], ['img', 'Lardera'], ['region', 'Restaurant map'], ['searchbox', 'Search restaurants']]) {
        assert.ok((await page.getByRole(role, { name, exact: true }).count()) >= 1, `${role} "${name}"`); // the logo is in the menu too
      }
      await act(() => tapMarker('Zola'));
      await act(() => page.click('.info-window'));
      assert.equal(innermost(await snapshot()).class, 'DetailViewController');
      assert.equal(await page.locator('.label', { hasText: '565 Bryant St, Palo Alto, CA 94301' }).count(), 1);
      assert.equal(await page.getByRole('heading', { name: 'Zola', exact: true }).count(), 1, 'the restaurant name is a heading');
      assert.equal(await page.getByRole('img', { name: 'Restaurant photo', exact: true }).count(), 1);
      await check('02-detail');

      await act(() => page.click('button:has-text("Pick Up")'));
      assert.equal(await alertTitle(), 'Confirm Pick Up?');
      await check('03-confirm-pickup');
      await act(() => page.click('.alert-action:has-text("Confirm")'));
      assert.equal(await alertTitle(), 'Get directions?');
      await act(() => page.click('.alert-action:has-text("Yes")'));
      if (build.handsOff === 'sheet') {
        // The navigation application is in front until the person comes back.
        await page.waitForSelector('.nav-destination');
        assert.equal(await page.textContent('.nav-destination'), '565 Bryant St, Palo Alto, CA 94301');
        await check('04-navigation-hand-off');
        await act(() => page.click('button:has-text("Return to Lardera")'));
      } else {
        // The hand-off went to the browser, which gives it to the phone's navigation application.
        await page.waitForSelector('.hud');
        assert.deepEqual(await page.evaluate(() => window.__handedOff), [
          'comgooglemaps-x-callback://?daddr=565+Bryant+St,+Palo+Alto,+CA+94301&x-success=sourceapp://?resume=true&x-source=VavUro',
        ]);
      }
      assert.equal((await snapshot()).appState, 'active');
      assert.equal(await page.textContent('.hud .hud-label'), 'Zola is confirming pickup');
      await check('05-confirming-pickup');

      await act(() => page.click('.hud'));
      assert.equal(innermost(await snapshot()).class, 'SheltersViewController');
      await check('06-shelters');
      await act(() => tapMarker('Second Harvest Food Bank'));
      await act(() => page.click('.info-window'));
      assert.equal(await alertTitle(), 'Confirm delivery?');
      await act(() => page.click('.alert-action:has-text("Confirm")'));
      await act(() => page.click('.alert-action:has-text("No")'));
      assert.equal(await page.textContent('.hud .hud-label'), 'Waiting for delivery confirmation');
      await act(() => page.click('.hud'));
      assert.equal(await alertTitle(), 'Claim Reward');
      await check('07-claim-reward');
      await act(() => page.click('.alert-action:has-text("OK")'));

      const s = await snapshot();
      assert.equal(s.front.class, 'RewardsViewController');
      assert.equal(await page.textContent('.navbar-title-text'), 'Rewards');
      // Without a backend the phone build's registration writes its failure line first (push.test.mjs).
      const roadLines = (await consoleLines()).filter((l) => !l.startsWith('application:didFailToRegisterForRemoteNotificationsWithError: '));
      assert.deepEqual(roadLines, [
        'got dat location doe',
        'clicked window',
        'tryna go to google maps with navigation',
        'my addr is 565+Bryant+St,+Palo+Alto,+CA+94301',
        'No directions requested',
      ]);
      assert.deepEqual(s.openedURLs, [
        'comgooglemaps-x-callback://?daddr=565+Bryant+St,+Palo+Alto,+CA+94301&x-success=sourceapp://?resume=true&x-source=VavUro',
      ]);
      await check('08-rewards');
    });

    test('a redemption shows the code panel until Done', async () => {
      await act(() => page.click('.front-layer .cell:has-text("Zola")'));
      assert.equal(await page.textContent('.alert-message'), 'Click OK to claim your 50% off wine pairing from Zola');
      await act(() => page.click('.alert-action:has-text("OK")'));
      assert.equal(await page.locator('.label', { hasText: '50% off wine pairing' }).count() >= 1, true);
      await check('09-code-panel');
      await act(() => page.click('button:has-text("Done")'));
      await act(() => page.click('.seg-item:has-text("Redeemed")'));
      const rows = await page.$$eval('.front-layer .table', (tables) => tables.map((t) => t.innerText));
      assert.equal(rows.some((t) => t.includes('Zola') && t.includes('50% off wine pairing')), true);
      await check('10-redeemed');
    });

    test('a favourite added on the detail screen is listed by the next favourites screen', async () => {
      await openFromMenu('Home');
      await act(() => tapMarker('Darbar Indian Cuisine'));
      await act(() => page.click('.info-window'));
      await act(() => page.click('button:has-text("Favorite")'));
      assert.equal(await page.textContent('.alert-message'), 'You will now recieve notifications when Darbar Indian Cuisine has leftover food');
      await act(() => page.click('.alert-action:has-text("OK")'));
      await openFromMenu('Favorites');
      const cells = await page.$$eval('.front-layer .cell', (els) => els.map((e) => e.innerText.trim()));
      assert.equal(cells.length, 6);
      assert.match(cells[5], /Darbar Indian Cuisine/);
      // the wide cover keeps its shape in the square, as the storyboard's content mode says
      const fit = await page.$$eval('.front-layer .cell .image img', (imgs) => imgs.map((i) => [i.getAttribute('src'), getComputedStyle(i).objectFit]));
      assert.deepEqual(fit.at(-1)[1], 'contain');
      assert.match(fit.at(-1)[0], /darbar-wide/);
      await check('11-favorites');
    });

    test('the menu leads to every screen', async () => {
      const screens = [
        ['Recent', 'RecentViewController', 'Recent Pickups'],
        ['Plates Served', 'PlatesServedViewController', 'Plates Served'],
        ['Rewards', 'RewardsViewController', 'Rewards'],
        ['Favorites', 'FavoritesViewController', 'Favorites'],
        ['Home', 'MyStepsViewController', null],
      ];
      for (const [label, cls, title] of screens) {
        await openFromMenu(label);
        assert.equal((await snapshot()).front.class, cls);
        if (title) assert.equal(await page.textContent('.navbar-title-text'), title);
        await check(`12-menu-${label.toLowerCase().replace(' ', '-')}`);
      }
      await act(() => page.click('.bar-item[aria-label="Menu"]'));
      await check('13-menu-open');
      await act(() => page.click('.front-shield'));
      assert.equal((await snapshot()).sideMenu.open, false);
      await openFromMenu('Plates Served');
      await act(() => page.click('.seg-item:has-text("Personal")'));
      assert.equal(await page.locator('img[alt="Personal Graph"]').count(), 1);
      await check('14-personal-graph');
      assert.deepEqual(problems, []);
    });
  });
}

test('every screen of the served build on a phone and on a desktop: controls a finger can hit, texts whole, axe clean', async (t) => {
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: chromiumArgs });
  try {
    for (const kind of ['phone', 'desktop']) {
      const out = path.join(here, 'artifacts', 'app', kind);
      fs.mkdirSync(out, { recursive: true });
      await t.test(kind, async () => {
        const found = [];
        await photograph({
          browser,
          kind,
          out,
          onScreen: async (p, name) => {
            for (const problem of [...(await smallControls(p)), ...(await clippedTexts(p)), ...(await axeOn(p))]) found.push(`${name}: ${problem}`);
          },
        });
        assert.deepEqual(found, []);
      });
    }
  } finally {
    await browser.close();
  }
});
