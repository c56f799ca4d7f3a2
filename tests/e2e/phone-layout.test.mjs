// The page as a phone application, against the mock display server: on a
// phone-sized viewport it fills the display (no frame, no drawn status bar),
// on a desktop it keeps the frame; on both, every control is big enough for a
// finger, no text is cut off, axe finds nothing, the Tab key never scrolls
// the phone sideways, each pin is hit by a tap on its head, and the controls
// carry the names the layout gives them. Every screen is photographed at
// both sizes into tests/e2e/artifacts/{phone,desktop}/.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startMockServer, fixtureNames, readFixture, findView } from './mock-server.mjs';
import { chromiumPath, chromiumArgs } from './support/lardera.mjs';
import { axe, smallControls, clippedTexts, scrolledSideways, overlappingTexts } from './support/checks.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const artifacts = path.join(here, 'artifacts');

const VIEWPORTS = {
  phone: { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true },
  landscape: { viewport: { width: 844, height: 390 }, isMobile: true, hasTouch: true },
  desktop: { viewport: { width: 1280, height: 800 } },
};

let server;
let browser;
const problems = [];

before(async () => {
  server = await startMockServer({ fixture: 'home' });
  browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: chromiumArgs });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function open(kind, { init = null, ...options } = {}) {
  const context = await browser.newContext({ ...VIEWPORTS[kind], reducedMotion: 'reduce', ...options });
  const page = await context.newPage();
  if (init) await page.addInitScript(init);
  page.on('pageerror', (e) => problems.push(`${kind}: page error: ${e.message}`));
  await page.goto(server.url);
  await page.waitForFunction(() => window.__lardera?.version > 0);
  return page;
}

async function show(page, nameOrSnapshot) {
  const drawn = await page.evaluate(() => window.__lardera.version);
  const snap = server.load(nameOrSnapshot, drawn + 1);
  await page.waitForFunction((v) => window.__lardera.version >= v, snap.version);
  return snap;
}

const box = (page, selector) => page.locator(selector).first().boundingBox();

test('a phone is filled by the application; a desktop shows the device with its panel beside it', async (t) => {
  await t.test('phone, upright', async () => {
    const page = await open('phone');
    await show(page, 'home');
    assert.deepEqual(await box(page, '.screen'), { x: 0, y: 0, width: 390, height: 844 });
    assert.equal(await page.locator('.statusbar').isVisible(), false, 'the phone draws its own status bar');
    assert.equal(await page.locator('.device-controls').isVisible(), false);
    assert.equal(await page.locator('.device-speaker').isVisible(), false);
    // the bar starts at the top; the map reaches the bottom
    assert.equal((await box(page, '.navbar-bar')).y, 0);
    // typing uses the phone's own keyboard, not a drawn one
    await show(page, 'home-search');
    assert.equal(await page.locator('.keyboard').isVisible(), false);
    const map = await box(page, '.map-box');
    assert.equal(map.y + map.height, 844);
    assert.equal(map.width, 390);
    await page.context().close();
  });
  await t.test('phone, on its side: the map stays usable', async () => {
    const page = await open('landscape');
    await show(page, 'home');
    const map = await box(page, '.map-box');
    assert.equal(map.y + map.height, 390);
    assert.ok(map.height >= 120, `${map.height}px of map`);
    assert.equal(map.width, 844);
    assert.deepEqual(await scrolledSideways(page), []);
    // a screen taller than the display scrolls to its last control
    await show(page, 'detail');
    const last = page.getByRole('button', { name: 'Choose another restaurant' });
    await last.scrollIntoViewIfNeeded();
    const b = await last.boundingBox();
    assert.ok(b.y >= 0 && b.y + b.height <= 390, JSON.stringify(b));
    await last.click();
    assert.deepEqual(server.events.at(-1), { type: 'tap', target: 'cancelWasPressed' });
    await page.context().close();
  });
  await t.test('a touch screen of a desktop window\'s size is filled', async () => {
    const page = await open('desktop', { viewport: { width: 1000, height: 700 }, isMobile: true, hasTouch: true });
    await show(page, 'home');
    assert.deepEqual(await box(page, '.screen'), { x: 0, y: 0, width: 1000, height: 700 });
    await page.context().close();
  });
  await t.test("the phone build's packaged page on a desktop window: the phone in its frame, without the device's panel", async () => {
    const context = await browser.newContext({ viewport: { width: 1000, height: 700 }, reducedMotion: 'reduce' });
    const page = await context.newPage();
    await page.route((url) => url.pathname === '/', async (route) => {
      const answer = await route.fetch();
      route.fulfill({ response: answer, body: (await answer.text()).replace('<body>', '<body class="phone-build">') });
    });
    await page.goto(server.url);
    await page.waitForFunction(() => window.__lardera?.version > 0);
    const screen = await box(page, '.screen');
    assert.deepEqual([screen.width, screen.height], [375, 667]);
    assert.ok(Math.abs(screen.x + screen.width / 2 - 500) <= 1, 'in the middle');
    assert.equal(await page.locator('.device-controls').isVisible(), false);
    await context.close();
  });
  await t.test('desktop', async () => {
    const page = await open('desktop');
    await show(page, 'home');
    const screen = await box(page, '.screen');
    assert.equal(screen.width, 375);
    assert.equal(screen.height, 667);
    assert.equal(await page.locator('.statusbar').isVisible(), true);
    assert.equal(await page.locator('.device-speaker').isVisible(), true, 'the frame');
    const panel = await box(page, '.device-controls');
    const device = await box(page, '.device');
    assert.ok(panel.x >= device.x + device.width, 'the developer panel stands beside the device');
    assert.equal(await page.getByRole('region', { name: 'Simulated device' }).count(), 1);
    await page.context().close();
  });
});

test('every screen at both sizes: controls a finger can hit, no text cut off, axe clean, photographed', async (t) => {
  for (const kind of ['phone', 'desktop']) {
    const page = await open(kind);
    fs.mkdirSync(path.join(artifacts, kind), { recursive: true });
    for (const name of fixtureNames()) {
      await t.test(`${kind}: ${name}`, async () => {
        await show(page, name);
        await page.waitForTimeout(200); // tiles and images settle
        await page.screenshot({ path: path.join(artifacts, kind, `${name}.png`) });
        assert.deepEqual(await smallControls(page), [], 'controls under 44 × 44');
        assert.deepEqual(await clippedTexts(page), [], 'texts cut off');
        assert.deepEqual(await axe(page), [], 'axe');
      });
    }
    await page.context().close();
  }
  assert.deepEqual(problems, []);
});

test('the Tab key never scrolls the phone sideways, on any screen', async () => {
  const page = await open('phone');
  for (const name of fixtureNames()) {
    await show(page, name);
    await page.focus('body');
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press(i % 7 === 6 ? 'Shift+Tab' : 'Tab');
      const sideways = await scrolledSideways(page);
      assert.deepEqual(sideways, [], `${name}, after ${i + 1} presses`);
    }
  }
  await page.context().close();
});

test('each pin is reached by a tap on its head at the start zoom', async (t) => {
  // the head of a pin: the middle of its round top, 14 px under the top of the drawn pin
  const head = async (page, selector) => {
    const b = await box(page, selector);
    return { x: b.x + b.width / 2, y: b.y + b.height - 40 + 14 };
  };
  for (const kind of ['phone', 'desktop']) {
    for (const fixture of ['home', 'shelters']) {
      await t.test(`${kind}: ${fixture}`, async () => {
        const snap = readFixture(fixture);
        const map = findView(snap, 'mapView');
        map.selectedMarker = null;
        let reached = 0;
        for (const { title } of map.markers) {
          // each pin from the start: the camera as the screen opens, no window open
          const page = await open(kind);
          await show(page, snap);
          await page.waitForTimeout(300);
          const mapBox = await box(page, '.map-box');
          const inView = (p) => p.x > mapBox.x && p.x < mapBox.x + mapBox.width && p.y > mapBox.y && p.y < mapBox.y + mapBox.height;
          const pin = `.pin[aria-label="${title.replace(/"/g, '\\"')}"]`;
          if (!(await page.locator(pin).isVisible())) {
            // in a group: a tap on the group's head spreads it apart
            const group = await head(page, '.pin-group');
            assert.ok(inView(group));
            await page.mouse.click(group.x, group.y);
            await page.locator(pin).waitFor({ state: 'visible' });
            await page.waitForTimeout(400); // not a double tap
          }
          const at = await head(page, pin);
          if (inView(at)) {
            server.events.length = 0;
            await page.mouse.click(at.x, at.y);
            const deadline = Date.now() + 3000;
            while (!server.events.length && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
            assert.deepEqual(server.events, [{ type: 'markerTap', target: 'mapView', marker: title }], `a tap on the head of ${title}`);
            reached++;
          }
          await page.context().close();
        }
        // the start camera shows at least the three downtown restaurants (drawn as one group) and a shelter
        assert.ok(reached >= (fixture === 'home' ? 3 : 1), `${reached} pins in view`);
      });
    }
  }
});

// What a screen reader says for each control: the layout's accessibility
// labels, never an outlet's name.
const NAMES = [
  ['home', 'button', 'Menu'],
  ['home', 'img', 'Lardera', 2], // the bar's logo and the menu's
  ['home', 'searchbox', 'Search restaurants'],
  ['home', 'region', 'Restaurant map'],
  ['home', 'button', '3 places here, spread them apart'],
  ['home', 'button', 'Sancho Taqueria'],
  ['home', 'button', 'Zoom in'],
  ['detail', 'heading', 'Zola'],
  ['detail', 'button', 'Favorite'],
  ['detail', 'button', 'Pick Up'],
  ['detail-hud', 'button', 'Zola is confirming pickup'],
  ['shelters', 'region', 'Shelter map'],
  ['rewards-list', 'group', 'Rewards to show'],
  ['rewards-list', 'button', 'Redeemed'],
  ['plates', 'group', 'Plates served by'],
  ['detail-alert', 'alertdialog', 'Confirm Pick Up?'],
];
const NEVER = ['Menu button', 'Active or redeem seg control', 'Add to favs', 'whiteLogo', 'ic list 2x', 'Segment', 'Map'];

test('controls are named by the layout, not by outlets', async () => {
  const page = await open('phone');
  for (const [fixture, role, name, count = 1] of NAMES) {
    await show(page, fixture);
    assert.equal(await page.getByRole(role, { name, exact: true }).count(), count, `${fixture}: ${role} "${name}"`);
    for (const wrong of NEVER) assert.equal(await page.getByRole(role, { name: wrong, exact: true }).count(), 0, `${fixture}: ${role} "${wrong}"`);
  }
  await page.context().close();
});

test('an overlay that appears takes the focus, so that a screen reader says it, and shows that a tap goes on', async () => {
  const page = await open('phone');
  await show(page, 'detail');
  await show(page, 'detail-hud');
  await page.waitForFunction(() => document.activeElement?.classList.contains('hud'));
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Zola is confirming pickup');
  const hint = await box(page, '.hud-hint');
  const label = await box(page, '.hud-label');
  assert.ok(hint.height > 0 && hint.y >= label.y + label.height - 1, 'the hint stands under the label');
  await page.context().close();
});

test('an image is drawn by its content mode', async () => {
  const page = await open('phone');
  await show(page, 'favorites');
  const fits = await page.$$eval('.front-layer .cell .image img', (imgs) => imgs.map((i) => getComputedStyle(i).objectFit));
  assert.deepEqual([...new Set(fits)], ['contain'], 'the fixture rows fit their pictures in their frames');
  const snap = readFixture('favorites');
  for (const row of findView(snap, 'tableView').rows) row.children[0].contentMode = 'scaleAspectFill';
  await show(page, snap);
  const filled = await page.$$eval('.front-layer .cell .image img', (imgs) => imgs.map((i) => getComputedStyle(i).objectFit));
  assert.deepEqual([...new Set(filled)], ['cover']);
  await page.context().close();
});

test('the search field draws one focus ring', async () => {
  const page = await open('desktop');
  await show(page, 'home');
  await page.focus('.search-input');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Tab'); // focus from the keyboard: the visible ring
  const rings = await page.evaluate(() => {
    const input = document.querySelector('.search-input');
    const field = input.closest('.search-field');
    const drawn = (style) => (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== 'none';
    return [drawn(getComputedStyle(input)), drawn(getComputedStyle(field)), drawn(getComputedStyle(field, '::before'))];
  });
  assert.deepEqual(rings, [false, false, true]);
  await page.context().close();
});

test('one-action alerts give their action a full row', async () => {
  const page = await open('phone');
  await show(page, 'shelters-reward');
  const ok = await box(page, '.alert-action');
  const alert = await box(page, '.alert');
  assert.ok(ok.height >= 44, `${ok.height}`);
  assert.equal(Math.round(ok.width), Math.round(alert.width));
  await page.context().close();
});

test('at twice the text size, texts grow and do not overlap', async () => {
  const page = await open('phone');
  await page.evaluate(() => { document.documentElement.style.fontSize = '200%'; });
  for (const name of ['detail', 'rewards-list', 'favorites', 'home-menu']) {
    await show(page, name);
    await page.waitForTimeout(100);
    await page.screenshot({ path: path.join(artifacts, 'phone', `text-200-${name}.png`) });
    const size = await page.$eval('.screen .label-text', (e) => parseFloat(getComputedStyle(e).fontSize));
    assert.ok(size >= 26, `${name}: text of ${size}px`);
    assert.deepEqual(await overlappingTexts(page), [], name);
    assert.deepEqual(await clippedTexts(page), [], name);
    assert.deepEqual(await scrolledSideways(page), [], name);
  }
  await page.context().close();
});
