// The phone build on every shape of screen a person brings: small and large
// phones either way up, larger text, a zoomed page and a desktop window.
// Each shape walks every screen by touch (the whole road of a pickup,
// rewards with the code panel, an alert, the menu to every screen): no text
// cut off, no control or overlay where the person cannot reach it, touch
// targets of a finger's size, axe clean. Screenshots of each go to
// tests/e2e/artifacts/layouts/SHAPE/.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { BUILDS, chromiumPath, chromiumArgs, phoneBuildPath, startPhoneBuild } from './support/lardera.mjs';
import { axe, smallControls, clippedTexts, scrolledSideways, overlappingTexts, outOfReach } from './support/checks.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const artifacts = path.join(here, 'artifacts', 'layouts');
const built = !!phoneBuildPath();

// name, viewport, text size (the browser's default font size, in pixels), a phone (touch) or a desktop
const SHAPES = [
  ['320x568', { width: 320, height: 568 }, 16, true],
  ['390x844', { width: 390, height: 844 }, 16, true],
  ['568x320', { width: 568, height: 320 }, 16, true],
  ['844x390', { width: 844, height: 390 }, 16, true],
  ['1280x800', { width: 1280, height: 800 }, 16, false],
  ['320x568-text-200', { width: 320, height: 568 }, 32, true],
  ['568x320-text-200', { width: 568, height: 320 }, 32, true],
];

let app;
let browser;

before(async () => {
  if (!built) return;
  app = await startPhoneBuild();
  browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: chromiumArgs });
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

async function open({ viewport, text = 16, touch = true, deviceScaleFactor = 1 }) {
  const context = await browser.newContext({
    viewport,
    deviceScaleFactor,
    isMobile: touch,
    hasTouch: touch,
    reducedMotion: 'reduce',
    ...BUILDS.phone.context,
  });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.addInitScript(BUILDS.phone.initScript);
  if (text !== 16) {
    // as a phone's text-size setting: the browser's default font size
    const cdp = await context.newCDPSession(page);
    await cdp.send('Page.enable');
    await cdp.send('Page.setFontSizes', { fontSizes: { standard: text } });
  }
  await page.goto(app.url);
  await page.waitForFunction(() => window.__lardera?.version > 0);
  return { page, context, problems };
}

// Does something and waits until the page has drawn the application's answer.
async function act(page, what) {
  const before = await page.evaluate(() => window.__lardera.version);
  await what();
  await page.waitForFunction((v) => window.__lardera.version > v, before, { timeout: 5000 });
}

const press = (page, touch, locator) => (touch ? locator.tap() : locator.click());

// A pin by touch: its group first, when it is drawn in one.
async function pressPin(page, touch, title) {
  const pin = page.locator(`.pin[aria-label="${title}"]`);
  await pin.or(page.locator('.pin-group')).first().waitFor({ state: 'visible' });
  if (!(await pin.isVisible())) {
    await press(page, touch, page.locator('.pin-group').first());
    await pin.waitFor({ state: 'visible' });
    // the group's own pin is gone while its pins stand spread around its place
    assert.equal(await page.locator('.pin-group').first().isVisible(), false, 'the spread group still shows its pin');
    await page.waitForTimeout(350); // not a double tap
  }
  await press(page, touch, pin);
}

// Pins a finger can hit: every pin or group drawn inside the map's box is
// hit at its head (nothing drawn over it), and (with `focus`) a pin outside
// the box that the keyboard reaches brings itself into view, which moves
// the map.
function pinProblems(page, focus = false) {
  return page.evaluate((focus) => {
    const out = [];
    const map = document.querySelector('.front-layer .map-box');
    if (!map) return out;
    const box = map.getBoundingClientRect();
    const inside = (r) => r.left >= box.left - 1 && r.right <= box.right + 1 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
    for (const e of map.querySelectorAll('.pin, .pin-group')) {
      const r = e.getBoundingClientRect();
      const shown = r.width > 0 && getComputedStyle(e).visibility !== 'hidden';
      const label = e.getAttribute('aria-label');
      const head = { x: r.left + r.width / 2, y: r.bottom - 40 + 14 };
      if (!shown || head.y < box.top || head.y > box.bottom || head.x < box.left || head.x > box.right) continue;
      const hit = document.elementFromPoint(head.x, head.y);
      if (!hit || !e.contains(hit)) out.push(`the head of "${label}" is under ${hit?.className || 'nothing'}`);
    }
    for (const e of focus ? map.querySelectorAll('.pin') : []) {
      const r = e.getBoundingClientRect();
      if (r.width === 0 || inside(r)) continue;
      e.focus();
      if (!inside(e.getBoundingClientRect())) out.push(`"${e.getAttribute('aria-label')}" is reached by Tab outside the map in view`);
      e.blur();
    }
    return out;
  }, focus);
}

// The waiting overlay covers the whole screen, the hidden points of the
// status bar and the part under the bars too: its box stands in the middle
// of the overlay in view (just under the bars when the middle would put it
// under them or against them), never under a bar or outside the window, and its texts can be read
// and reached, by scrolling the overlay when the box is taller than the room.
function hudProblems(page) {
  return page.evaluate(() => {
    const out = [];
    const hud = document.querySelector('.hud');
    const h = hud.getBoundingClientRect();
    const b = document.querySelector('.hud-box').getBoundingClientRect();
    // a phone's own status bar, not the page, shows over the drawn one's points, above the window's top
    const top = Math.max(h.top, 0);
    const bottom = Math.min(h.bottom, window.innerHeight);
    let bars = top;
    for (const bar of document.querySelectorAll('.front-layer :is(.navbar-bar, .stepbar)')) {
      const r = bar.getBoundingClientRect();
      if (r.height > 0) bars = Math.max(bars, r.bottom);
    }
    const off = (b.top + b.bottom) / 2 - (top + bottom) / 2;
    // (a box kept a few pixels clear of the bars is moved down as far)
    const pushed = (top + bottom) / 2 - b.height / 2 < bars + 12 && b.top >= bars - 0.5 && b.top <= bars + 12;
    if (Math.abs(off) > 1.5 && !pushed) out.push(`the overlay's box is ${Math.round(off)}px off the middle of the overlay in view`);
    if (b.top < bars - 0.5) out.push(`the overlay's box starts ${Math.round(bars - b.top)}px under the bars`);
    const scrolls = hud.scrollHeight > hud.clientHeight + 1 && ['auto', 'scroll'].includes(getComputedStyle(hud).overflowY);
    if (b.bottom > bottom + 0.5 && !scrolls) out.push('the overlay\'s box reaches below the screen and the overlay does not scroll');
    const was = hud.scrollTop;
    for (const [sel, words] of [['.hud-label', 'is confirming pickup'], ['.hud-hint', 'Tap to continue']]) {
      const e = document.querySelector(sel);
      const said = sel === '.hud-hint' ? getComputedStyle(e, '::after').content : e.textContent;
      if (!said.includes(words)) out.push(`the overlay says "${said}", not "${words}"`);
      let r = e.getBoundingClientRect();
      if (r.bottom > bottom) hud.scrollTop += r.bottom - bottom;
      if (r.top < bars) hud.scrollTop -= bars - r.top;
      r = e.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (r.top < bars - 0.5 || r.bottom > bottom + 0.5 || !e.contains(hit)) out.push(`"${words}" cannot be read and reached: at ${Math.round(r.top)}-${Math.round(r.bottom)}, under ${hit?.className || 'nothing'}, with the bars down to ${Math.round(bars)}`);
      hud.scrollTop = was;
    }
    return out;
  });
}

// With the menu open the front screen is moved aside by the menu's 260
// points at one CSS pixel each, on every shape (a screen too narrow for that
// keeps 60 pixels of the front screen in view), and the menu's rows fill
// just that: a phone on its side does not stretch the menu across.
function menuProblems(page) {
  return page.evaluate(() => {
    const out = [];
    const screen = document.querySelector('.screen').getBoundingClientRect();
    const front = document.querySelector('.front-layer').getBoundingClientRect();
    const reveal = front.left - screen.left;
    const want = Math.min(260, screen.width - 60);
    if (Math.abs(reveal - want) > 1) out.push(`the front screen is moved aside by ${Math.round(reveal)}px, not ${want}px`);
    for (const cell of document.querySelectorAll('.menu-layer .cell')) {
      const r = cell.getBoundingClientRect();
      if (Math.abs(r.right - front.left) > 1) out.push(`the menu's row "${cell.textContent.trim()}" ends at ${Math.round(r.right - screen.left)}px, the front screen at ${Math.round(reveal)}px`);
    }
    return out;
  });
}

for (const [name, viewport, text, touch] of SHAPES) {
  test(`every screen at ${name}: texts whole, everything within reach, fingers' targets, axe clean`, { skip: !built && 'the phone build is missing (make phone)' }, async () => {
    const { page, context, problems } = await open({ viewport, text, touch });
    const dir = path.join(artifacts, name);
    fs.mkdirSync(dir, { recursive: true });
    const found = [];
    let n = 0;
    const check = async (screen) => {
      await page.waitForTimeout(150); // images, tiles and the pins settle
      await page.screenshot({ path: path.join(dir, `${String(++n).padStart(2, '0')}-${screen}.png`) });
      const lists = [await clippedTexts(page), await outOfReach(page), await scrolledSideways(page), await axe(page)];
      if (touch) lists.push(await smallControls(page));
      for (const problem of lists.flat()) found.push(`${screen}: ${problem}`);
    };
    const tap = (locator) => act(page, () => press(page, touch, locator));
    const alertAction = (title) => tap(page.locator(`.alert-action:has-text("${title}")`));
    try {
      await check('home');
      for (const problem of await pinProblems(page)) found.push(`home: ${problem}`);
      await act(page, () => pressPin(page, touch, 'Zola'));
      await tap(page.locator('.info-window'));
      await check('detail');
      await tap(page.locator('button:has-text("Favorite")'));
      await check('alert-favorite');
      await alertAction('OK');
      await tap(page.locator('.bar-item:has-text("Problem?")'));
      await check('alert-problem');
      await alertAction('Cancel');
      await tap(page.locator('button:has-text("Pick Up")'));
      await check('alert-confirm-pickup');
      await alertAction('Confirm');
      await alertAction('No');
      await page.waitForSelector('.hud');
      await check('waiting');
      for (const problem of await hudProblems(page)) found.push(`waiting: ${problem}`);
      await tap(page.locator('.hud'));
      await check('shelters');
      for (const problem of await pinProblems(page)) found.push(`shelters: ${problem}`);
      await act(page, () => pressPin(page, touch, 'South Palo Alto Food Closet'));
      await tap(page.locator('.info-window'));
      await alertAction('Confirm');
      await alertAction('No');
      await tap(page.locator('.hud'));
      await check('alert-claim-reward');
      await alertAction('OK');
      await check('rewards');
      await tap(page.locator('.front-layer .cell:has-text("Zola")'));
      await alertAction('OK');
      await check('code-panel');
      await tap(page.locator('button:has-text("Done")'));
      await tap(page.locator('.bar-item[aria-label="Menu"]'));
      await check('menu');
      for (const problem of await menuProblems(page)) found.push(`menu: ${problem}`);
      for (const row of ['Recent', 'Plates Served', 'Favorites', 'Rewards', 'Home']) {
        if (row !== 'Recent') await tap(page.locator('.bar-item[aria-label="Menu"]'));
        await tap(page.locator(`.menu-layer .cell:has-text("${row}")`));
        await check(row.toLowerCase().replace(' ', '-'));
      }
      for (const problem of await pinProblems(page, true)) found.push(`home again: ${problem}`);
      assert.deepEqual(found, []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
}

test('the rule of each shape: bars at their height, the whole width used, the frame on a desktop, text at the person\'s size', { skip: !built && 'the phone build is missing (make phone)' }, async (t) => {
  const bars = (page) => page.evaluate(() => ({
    screen: document.querySelector('.screen').getBoundingClientRect().toJSON(),
    nav: document.querySelector('.front-layer .navbar-bar').getBoundingClientRect().height,
    steps: document.querySelector('.front-layer .stepbar').getBoundingClientRect().height,
    stepTitle: parseFloat(getComputedStyle(document.querySelector('.step-title')).fontSize),
    map: document.querySelector('.front-layer .map-box').getBoundingClientRect().toJSON(),
    frame: getComputedStyle(document.querySelector('.device-speaker')).display !== 'none',
  }));
  for (const [shape, viewport, touch] of [['upright', { width: 390, height: 844 }, true], ['on its side', { width: 844, height: 390 }, true], ['small, on its side', { width: 568, height: 320 }, true]]) {
    await t.test(`a phone ${shape} is filled, its bars at their points' height`, async () => {
      const { page, context } = await open({ viewport, touch });
      const b = await bars(page);
      assert.deepEqual([b.screen.width, b.screen.height], [viewport.width, viewport.height]);
      assert.equal(b.frame, false);
      assert.equal(b.nav, 44);
      assert.equal(b.steps, 44);
      assert.equal(b.map.width, viewport.width, 'the map takes the whole width');
      assert.equal(Math.round(b.map.y + b.map.height), viewport.height);
      await context.close();
    });
  }
  await t.test('a touch screen of a desktop\'s size is filled too', async () => {
    const { page, context } = await open({ viewport: { width: 1024, height: 768 }, touch: true });
    assert.deepEqual((await bars(page)).screen, { x: 0, y: 0, width: 1024, height: 768, top: 0, left: 0, right: 1024, bottom: 768 });
    await context.close();
  });
  await t.test('a desktop window shows the phone in its frame, in the middle', async () => {
    const { page, context } = await open({ viewport: { width: 1280, height: 800 }, touch: false });
    const b = await bars(page);
    assert.deepEqual([b.screen.width, b.screen.height], [375, 667]);
    assert.equal(b.frame, true);
    assert.ok(Math.abs(b.screen.x + b.screen.width / 2 - 640) <= 1, `the screen's middle at ${b.screen.x + b.screen.width / 2}`);
    assert.equal(await page.locator('.device-controls').isVisible(), false, 'the browser gives the position: no panel stands in for it');
    await context.close();
  });
  await t.test('with the text at 200 % the bars grow with their texts and nothing under them is covered', async () => {
    const { page, context } = await open({ viewport: { width: 568, height: 320 }, text: 32 });
    const b = await bars(page);
    assert.equal(b.stepTitle, 22, 'the step titles follow the text size');
    assert.ok(b.steps > 44, `a step bar of ${b.steps}px`);
    const under = await page.evaluate(() => {
      const bar = document.querySelector('.front-layer .stepbar').getBoundingClientRect();
      return document.querySelector('.front-layer .search').getBoundingClientRect().top - bar.bottom;
    });
    assert.ok(under >= -0.5, `the search bar starts ${-under}px under the step bar`);
    await context.close();
  });
});

test('at 200 % page zoom nothing overlaps: the bar\'s title, its items and the texts of each screen', { skip: !built && 'the phone build is missing (make phone)' }, async () => {
  // a page zoomed to 200 % on a 390 × 844 phone: half the CSS pixels, each twice as dense
  const { page, context, problems } = await open({ viewport: { width: 195, height: 422 }, deviceScaleFactor: 2 });
  const dir = path.join(artifacts, 'zoom-200');
  fs.mkdirSync(dir, { recursive: true });
  const barOverlaps = () => page.evaluate(() => {
    const out = [];
    for (const bar of document.querySelectorAll('.front-layer .navbar-bar')) {
      const title = bar.querySelector('.navbar-title > *')?.getBoundingClientRect();
      if (!title) continue;
      for (const item of bar.querySelectorAll('.bar-item:not(.is-hidden)')) {
        const r = item.getBoundingClientRect();
        if (r.left < title.right - 1 && title.left < r.right - 1) out.push(`"${item.textContent.trim() || item.getAttribute('aria-label')}" overlaps the title`);
      }
    }
    return out;
  });
  const send = (event) => act(page, () => page.evaluate((e) => window.__lardera.transport.send(e).then((a) => window.__lardera.applySnapshot(a.body)), event));
  const screens = [
    ['home', []],
    ['detail', [{ type: 'markerTap', target: 'mapView', marker: 'Zola' }, { type: 'infoWindowTap', target: 'mapView', marker: 'Zola' }]],
    ['rewards', [{ type: 'tap', target: 'menuButton' }, { type: 'selectRow', target: 'tableView', row: 2, scope: 'menu' }]],
    ['recent', [{ type: 'tap', target: 'menuButton' }, { type: 'selectRow', target: 'tableView', row: 1, scope: 'menu' }]],
  ];
  const found = [];
  try {
    for (const [name, events] of screens) {
      for (const e of events) await send(e);
      await page.waitForTimeout(150);
      await page.screenshot({ path: path.join(dir, `${name}.png`) });
      for (const problem of [...(await barOverlaps()), ...(await overlappingTexts(page)), ...(await clippedTexts(page))]) found.push(`${name}: ${problem}`);
    }
    assert.deepEqual(found, []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a waiting overlay whose box is taller than the room under the bars keeps it there, its texts reached by scrolling the overlay', { skip: !built && 'the phone build is missing (make phone)' }, async () => {
  // a small phone on its side with the browser's own bars shown, the text at 200 %
  const { page, context, problems } = await open({ viewport: { width: 568, height: 230 }, text: 32 });
  const dir = path.join(artifacts, 'short');
  fs.mkdirSync(dir, { recursive: true });
  const send = (event) => act(page, () => page.evaluate((e) => window.__lardera.transport.send(e).then((a) => window.__lardera.applySnapshot(a.body)), event));
  try {
    for (const e of [
      { type: 'markerTap', target: 'mapView', marker: 'Zola' },
      { type: 'infoWindowTap', target: 'mapView', marker: 'Zola' },
      { type: 'tap', target: 'pickUpWasPressed' },
      { type: 'alertAction', title: 'Confirm' },
      { type: 'alertAction', title: 'No' },
    ]) await send(e);
    await page.waitForSelector('.hud');
    await page.waitForTimeout(150);
    await page.screenshot({ path: path.join(dir, 'waiting.png') });
    assert.deepEqual(await hudProblems(page), []);
    assert.deepEqual(await clippedTexts(page), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
