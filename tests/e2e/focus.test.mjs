// The keyboard reaches only what a finger reaches, against the real
// application: Tab never lands on a control the snapshot marks covered (the
// waiting overlay, the code panel, the open menu, an alert), focus moves to
// the new screen after each change and back to what opened an alert, and
// Escape closes the menu and cancels an alert. Each case runs on each build
// (the served process, and the phone build when it is built).

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { buildsToTest, chromiumPath, chromiumArgs } from './support/lardera.mjs';

let build; // the build the running case is on
let app;
let browser;
let context;
let page;
const problems = [];

before(async () => {
  browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: chromiumArgs });
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

// Registers a case once per build.
function both(name, fn) {
  for (const b of buildsToTest()) {
    test(b.name === 'served' ? name : `${name} (${b.name} build)`, async () => {
      build = b;
      await fn();
    });
  }
}

// A fresh application and page for each test.
async function fresh() {
  await context?.close();
  await app?.stop();
  app = await build.start();
  context = await browser.newContext({ viewport: build.viewport, reducedMotion: 'reduce', ...build.context });
  page = await context.newPage();
  if (build.initScript) await page.addInitScript(build.initScript);
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.goto(app.url);
  await page.waitForFunction((link) => window.__lardera?.version > 0 && window.__lardera.link === link, build.name === 'served' ? 'socket' : 'module');
}

const drawn = () => page.evaluate(() => window.__lardera.version);

// Sends events as another client would and waits until the page has drawn the
// answer. The phone build has no other client: the events go into its module
// past the page, and the page is handed the screen they led to, as it is
// handed a screen its run loop made.
async function sendOne(event) {
  if (build.name === 'served') {
    const answer = await fetch(`${app.origin}/api/events`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${app.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(event),
    });
    return { status: answer.status, body: await answer.json() };
  }
  return page.evaluate((e) => {
    const answer = window.__lardera.transport.sendText(JSON.stringify(e));
    if (answer.status === 200) window.__lardera.applySnapshot(answer.body);
    return answer;
  }, event);
}

async function send(...events) {
  let version = 0;
  for (const event of events) {
    const { status, body } = await sendOne(event);
    assert.equal(status, 200, `${JSON.stringify(event)}: ${JSON.stringify(body)}`);
    version = body.version;
  }
  await page.waitForFunction((v) => window.__lardera.version >= v, version, { timeout: 5000 });
  await page.waitForTimeout(50);
}

// Does something in the page and waits until the application's answer is drawn.
async function act(what) {
  const v = await drawn();
  await what();
  await page.waitForFunction((x) => window.__lardera.version > x, v, { timeout: 5000 });
  await page.waitForTimeout(50);
}

// What the application holds, through the page's own transport.
const snapshot = () => page.evaluate(() => window.__lardera.screen());

// Presses Tab n times and reports, for each stop, its name and whether it lies in covered content.
async function tabStops(n = 40) {
  const stops = [];
  for (let i = 0; i < n; i++) {
    await page.keyboard.press('Tab');
    stops.push(
      await page.evaluate(() => {
        const e = document.activeElement;
        if (!e || e === document.body) return { name: 'BODY', covered: false, inMenu: false, inAlert: false };
        const name = e.getAttribute('aria-label') || e.getAttribute('placeholder') || e.innerText?.replace(/\s+/g, ' ').trim() || e.tagName;
        return { name, covered: !!e.closest('[inert]'), inMenu: !!e.closest('.menu-layer'), inAlert: !!e.closest('.alert-layer') };
      }),
    );
  }
  return stops;
}

const names = (stops) => stops.map((s) => s.name);
const focused = () =>
  page.evaluate(() => {
    const e = document.activeElement;
    return { name: e.getAttribute('aria-label') || e.innerText?.replace(/\s+/g, ' ').trim(), heading: e.classList.contains('screen-heading') };
  });

const toDetail = [{ type: 'infoWindowTap', target: 'mapView', marker: 'Zola' }];
const toWaiting = [...toDetail, { type: 'tap', target: 'pickUpWasPressed' }, { type: 'alertAction', title: 'Confirm' }, { type: 'alertAction', title: 'No' }];
const toRewards = [
  { type: 'tap', target: 'menuButton' },
  { type: 'selectRow', target: 'tableView', row: 2, scope: 'menu' },
];

both('Tab never reaches what the waiting overlay covers', async () => {
  await fresh();
  await send(...toWaiting);
  const stops = await tabStops();
  assert.deepEqual(stops.filter((s) => s.covered), []);
  for (const covered of ['Pick Up', 'Website', 'Call', 'Favorite', 'Choose another restaurant']) {
    assert.ok(!names(stops).includes(covered), `${covered} reached under the overlay: ${names(stops).join(' / ')}`);
  }
  assert.ok(names(stops).includes('Zola is confirming pickup'), 'the overlay itself');
  assert.ok(names(stops).includes('Menu'), 'the bar above the overlay');
});

both('Tab never reaches the rows under the code panel, and the panel takes the focus', async () => {
  await fresh();
  await send(...toRewards);
  await page.focus('.front-layer .cell:has-text("Scoop")');
  await act(() => page.keyboard.press('Enter'));
  await act(() => page.click('.alert-action:has-text("OK")'));
  assert.deepEqual(await focused(), { name: 'Done', heading: false });
  const stops = await tabStops(20);
  assert.deepEqual(stops.filter((s) => s.covered), []);
  assert.ok(!stops.some((s) => /Free Dessert with Meal|Free fries/.test(s.name)), `a row under the panel: ${names(stops).join(' / ')}`);
  assert.ok(names(stops).includes('Done'));
  // Done sends the panel back; the focus goes to a row of the list again, never to the panel's button.
  await page.focus('button:has-text("Done")');
  await act(() => page.keyboard.press('Enter'));
  const after = await focused();
  assert.notEqual(after.name, 'Done');
  assert.equal(await page.evaluate(() => !document.activeElement.closest('[inert]') && document.activeElement !== document.body), true);
});

both('with the menu open Tab stays off the front screen, and Escape closes the menu', async () => {
  await fresh();
  await send(...toDetail);
  await page.focus('.bar-item[aria-label="Menu"]');
  await act(() => page.keyboard.press('Enter'));
  assert.equal((await snapshot()).sideMenu.open, true);
  const stops = await tabStops(30);
  assert.deepEqual(stops.filter((s) => s.covered), []);
  for (const covered of ['Pick Up', 'Website', 'Favorite', 'Choose another restaurant']) assert.ok(!names(stops).includes(covered), covered);
  assert.ok(stops.some((s) => s.inMenu && s.name.includes('Rewards')), `the menu's rows: ${names(stops).join(' / ')}`);
  assert.ok(names(stops).includes('Close menu'));

  await page.focus('.menu-layer .cell:has-text("Recent")');
  await act(() => page.keyboard.press('Escape'));
  assert.equal((await snapshot()).sideMenu.open, false);
  // The rows are covered again: the focus goes back to the button that opened the menu.
  assert.deepEqual(await focused(), { name: 'Menu', heading: false });
  const closed = await tabStops(30);
  assert.ok(!closed.some((s) => s.inMenu), 'a row of the closed menu was reached');
});

both('an alert keeps Tab to itself, Escape cancels it and the focus goes back to what opened it', async () => {
  await fresh();
  await send(...toDetail);
  await page.focus('button:has-text("Pick Up")');
  await act(() => page.keyboard.press('Enter'));
  assert.equal((await snapshot()).alert.title, 'Confirm Pick Up?');
  const stops = await tabStops(6);
  assert.ok(stops.every((s) => s.inAlert && !s.covered), names(stops).join(' / '));
  await act(() => page.keyboard.press('Escape'));
  const s = await snapshot();
  assert.equal(s.alert, null);
  assert.equal(s.front.child.view.children.some((c) => c.class === 'ProgressHUD'), false, 'Escape chose Cancel, nothing else');
  assert.deepEqual(await focused(), { name: 'Pick Up', heading: false });

  // "Get directions?" asks for a real choice: Escape leaves it up.
  await act(() => page.keyboard.press('Enter'));
  await act(() => page.click('.alert-action:has-text("Confirm")'));
  assert.equal((await snapshot()).alert.title, 'Get directions?');
  const before = (await snapshot()).version;
  await page.keyboard.press('Escape');
  await page.waitForTimeout(200);
  assert.equal((await snapshot()).version, before);
});

both('a drawing that takes nothing from the person leaves the focus where it is', async () => {
  await fresh();
  assert.equal(await page.evaluate(() => document.activeElement === document.body), true, 'the first screen takes no focus');
  await page.focus('.search-input');
  await act(() => page.keyboard.type('Z'));
  await act(() => page.keyboard.type('o'));
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('search-input')), true);
  // Another client's change to the same screen does not move it either.
  await send({ type: 'location', lat: 37.43, lng: -122.14 }, { type: 'tap', target: 'menuButton' }, { type: 'tap', target: 'menuButton' });
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('search-input')), true);
});

both('focus lands on the new screen after each change', async () => {
  await fresh();
  const headingAfter = async (what, expected) => {
    await what();
    await page.waitForFunction((t) => document.activeElement?.classList.contains('screen-heading') && document.activeElement.textContent === t, expected, {
      timeout: 5000,
    });
  };
  // Zola's pin is in the downtown group: Enter spreads the group and goes on to Zola
  await page.focus('.pin-group');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Zola');
  await act(() => page.keyboard.press('Enter'));
  await headingAfter(() => page.click('.info-window'), 'Step 2 of 3: Commit to pick up leftover food');
  await headingAfter(() => page.click('button:has-text("Choose another restaurant")'), 'Step 1 of 3: Select your restaurant');
  await headingAfter(() => send(...toDetail), 'Step 2 of 3: Commit to pick up leftover food');
  // The overlay is no new screen: it takes the focus itself.
  await send(...toWaiting.slice(1));
  assert.deepEqual(await focused(), { name: 'Zola is confirming pickup', heading: false });
  await headingAfter(() => page.click('.hud'), 'Step 3 of 3: Find and deliver to shelter');
  await act(() => page.click('.bar-item[aria-label="Menu"]'));
  await headingAfter(() => page.click('.menu-layer .cell:has-text("Rewards")'), 'Rewards');
  await act(() => page.click('.bar-item[aria-label="Menu"]'));
  await headingAfter(() => page.click('.menu-layer .cell:has-text("Favorites")'), 'Favorites');
  assert.deepEqual(problems, []);
});
