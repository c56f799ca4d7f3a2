// The page in a real browser, against the mock display server: every fixture
// screen is drawn, readable by a screen reader (axe), and every control sends
// the event the protocol names. Screenshots land in tests/e2e/artifacts/.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startMockServer, fixtureNames, readFixture, findView } from './mock-server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const artifacts = path.join(here, 'artifacts');
const axeSource = fs.readFileSync(path.join(here, '..', '..', 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  if (fs.existsSync('/usr/bin/chromium')) return '/usr/bin/chromium';
  return execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
}

let server;
let browser;
let context;
let page;
const problems = [];

before(async () => {
  fs.mkdirSync(artifacts, { recursive: true });
  server = await startMockServer({ fixture: 'home' });
  browser = await chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  context = await browser.newContext({ viewport: { width: 520, height: 960 }, reducedMotion: 'reduce' });
  page = await context.newPage();
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (/Content Security Policy|Refused to/i.test(m.text())) problems.push(`CSP: ${m.text()}`);
  });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__lardera?.version > 0);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

beforeEach(() => {
  server.events.length = 0;
});

// Shows a fixture (or a snapshot) through the server and waits until it is drawn.
async function show(nameOrSnapshot) {
  // past whatever the page drew on its own (tests that apply snapshots locally)
  const drawn = await page.evaluate(() => window.__lardera.version);
  const snap = server.load(nameOrSnapshot, drawn + 1);
  await page.waitForFunction((v) => window.__lardera.version >= v, snap.version);
  return snap;
}

async function lastEvent(count = 1) {
  const deadline = Date.now() + 5000;
  while (server.events.length < count && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
  return server.events[server.events.length - 1];
}

async function axe() {
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(axeSource); // past the page's CSP, which forbids inline scripts
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => `${v.id}: ${v.help} — ${v.nodes.map((n) => n.target.join(' ')).slice(0, 4).join(' | ')}`);
  });
}

const texts = (selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));
const visible = (selector) => page.locator(selector).filter({ visible: true }).count();
// Markers drawn on the map: pins on their own and those counted in a group.
const drawnMarkers = () => page.$$eval('.pin, .pin-count', (els) => els.reduce((n, e) => n + (e.classList.contains('pin') ? 1 : Number(e.textContent)), 0));
// A marker's pin, spreading its group apart first when it is in one.
async function pinOf(title) {
  const pin = page.locator(`.pin[aria-label="${title}"]`);
  if (!(await pin.isVisible())) {
    await page.click('.pin-group');
    await pin.waitFor({ state: 'visible' });
  }
  return pin;
}

// What each fixture must show, beyond what axe checks.
const SCREENS = {
  async home() {
    // Zola, Darbar and Buca di Beppo lie too close to tell apart at this zoom
    assert.equal(await drawnMarkers(), 4);
    assert.deepEqual(await texts('.pin-group .pin-count'), ['3']);
    const countShows = await page.$eval('.pin-count', (c) => {
      const r = c.getBoundingClientRect();
      return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === c;
    });
    assert.equal(countShows, true, 'the count is drawn over its pin');
    assert.equal(await page.getAttribute('.pin-group', 'aria-label'), '3 places here, spread them apart');
    assert.equal(await page.locator('.info-window .info-disclosure svg').count(), 1);
    assert.equal(await page.getAttribute('.leaflet-container', 'aria-label'), 'Restaurant map');
    assert.equal(await visible('.offline-note'), 1);
    assert.equal(await visible('.leaflet-control-zoom-in'), 1);
    assert.deepEqual(await texts('.info-window .info-title'), ['Zola']);
    const lines = await texts('.info-window .info-line');
    assert.equal(lines.length, 2);
    assert.match(lines[0], /^Cool, intimate locale/);
    assert.equal(lines[1], '3 bags to pick up');
    assert.deepEqual(await texts('.step .step-title'), ['Select your restaurant', 'Commit to pick up leftover food', 'Find and deliver to shelter']);
    assert.equal(await page.getAttribute('.step-current .step-number', 'aria-hidden'), 'true');
    assert.equal(await page.locator('.step').nth(0).getAttribute('aria-current'), 'step');
    assert.equal(await page.getAttribute('.navbar-title-image', 'src'), '/assets/whiteLogo');
    assert.equal(await page.getAttribute('.search-input', 'placeholder'), 'Search restaurants');
    assert.equal(await visible('.my-location-dot'), 1);
    assert.equal(await page.locator('.offline-tiles canvas').count() > 0, true);
  },
  async 'home-menu'() {
    assert.match(await page.$eval('.front-layer', (e) => e.style.transform), /translateX\(260px\)/);
    assert.equal(await page.$eval('.front-layer', (e) => e.style.transition), '', 'no slide: the person asked for less motion');
    assert.deepEqual(await texts('.menu-layer .cell'), ['Home', 'Recent', 'Rewards', 'Plates Served', 'Favorites']);
    assert.deepEqual(await texts('.menu-layer .cell.selected'), [], 'no row is selected until one is chosen');
    assert.equal(await visible('.front-shield'), 1);
  },
  async 'home-search'() {
    assert.equal(await page.inputValue('.search-input'), 'an');
    assert.equal(await page.locator('.pin').count(), 2);
    assert.equal(await page.locator('.keyboard.keyboard-up').count(), 1);
  },
  async detail() {
    assert.equal(await page.textContent('.label:has-text("Zola")'), 'Zola');
    assert.equal(await page.locator('button.btn', { hasText: 'Pick Up' }).count(), 1);
    assert.equal(await page.locator('button.btn', { hasText: 'Favorite' }).count(), 1);
    assert.equal(await page.getAttribute('img[alt="Restaurant photo"]', 'src'), '/assets/zola-wide');
  },
  async 'detail-alert'() {
    const dialog = page.locator('[role="alertdialog"][aria-modal="true"]');
    assert.equal(await dialog.count(), 1);
    assert.equal(await page.textContent('.alert-title'), 'Confirm Pick Up?');
    assert.deepEqual(await texts('.alert-actions-row .alert-action'), ['Cancel', 'Confirm']);
    assert.equal(await page.evaluate(() => !!document.activeElement.closest('[role="alertdialog"]')), true);
    assert.equal(await page.$eval('.front-layer', (e) => e.inert), true);
  },
  async 'detail-hud'() {
    assert.equal(await page.textContent('.hud .hud-label'), 'Zola is confirming pickup');
    assert.equal(await page.getAttribute('.hud', 'aria-label'), 'Zola is confirming pickup');
    assert.equal(await page.$eval('.hud .hud-hint', (e) => getComputedStyle(e, '::after').content), '"Tap to continue"');
  },
  async shelters() {
    assert.equal(await visible('.pin'), 3);
    assert.deepEqual(await texts('.info-window .info-title'), ['South Palo Alto Food Closet']);
    assert.equal(await page.locator('.info-window .info-line').count(), 0);
    assert.equal(await page.locator('.step').nth(2).getAttribute('aria-current'), 'step');
  },
  async 'shelters-reward'() {
    assert.deepEqual(await texts('.alert-action'), ['OK']);
    assert.equal(await page.locator('.alert-actions-row').count(), 0);
  },
  async rewards() {
    assert.equal(await page.textContent('.label:has-text("50% off wine pairing")'), '50% off wine pairing');
    // QRView was brought to the front: it is what a tap in its middle hits
    const onTop = await page.evaluate(() => {
      const qr = [...document.querySelectorAll('.label')].find((e) => e.textContent === 'Show this code at the restaurant').parentElement;
      const box = qr.getBoundingClientRect();
      return qr.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
    });
    assert.equal(onTop, true);
    assert.deepEqual(await texts('.seg-item[aria-pressed="true"]'), ['Active']);
    assert.equal(await page.textContent('.navbar-title-text'), 'Rewards');
  },
  async 'rewards-list'() {
    const hit = await page.evaluate(() => {
      const e = document.elementFromPoint(document.querySelector('.screen').getBoundingClientRect().left + 200, document.querySelector('.screen').getBoundingClientRect().top + 160);
      return e.closest('.cell')?.innerText.replace(/\s+/g, ' ');
    });
    assert.equal(hit, 'Scoop Free Single Scoop Cone Expires: Dec 12');
  },
  async favorites() {
    assert.equal(await page.textContent('.label:has-text("Notifications")'), 'Notifications');
    assert.equal(await page.$eval('.label:has-text("Notifications")', (e) => e.style.textAlign), 'right');
    assert.equal(await page.locator('.front-layer .table .cell').count(), 5);
    // a chosen row is deselected at once; one the snapshot marks selected is drawn so
    assert.deepEqual(await texts('.front-layer .cell.selected'), []);
    const selected = readFixture('favorites');
    findView(selected, 'tableView').rows[2].selected = true;
    await show(selected);
    assert.deepEqual(await texts('.front-layer .cell.selected'), ['Zola']);
  },
  async recent() {
    assert.deepEqual(await page.$$eval('.front-layer .cell', (els) => els.map((e) => e.getBoundingClientRect().height)), [180, 180, 180]);
    assert.equal(await page.getAttribute('.front-layer .cell img', 'src'), '/assets/Screen%20Shot%202015-11-29%20at%209.23.17%20PM');
  },
  async plates() {
    assert.deepEqual(await texts('.seg-item[aria-pressed="true"]'), ['Personal']);
    assert.equal(await page.locator('img[alt="Personal Graph"]').count(), 1);
  },
  async 'url-web'() {
    const link = page.locator('a.sheet-primary');
    assert.equal(await link.getAttribute('href'), 'https://www.zolapaloalto.com');
    assert.equal(await link.getAttribute('target'), '_blank');
    assert.match(await link.getAttribute('rel'), /noopener/);
    assert.equal(await page.locator('button', { hasText: 'Back to Lardera' }).count(), 1);
  },
  async 'url-call'() {
    assert.equal(await page.textContent('.call-number'), '(650) 555-0141');
    assert.equal(await page.locator('button[aria-label="End call"]').count(), 1);
  },
  async 'url-navigation'() {
    assert.equal(await page.textContent('.nav-destination'), '565 Bryant St, Palo Alto, CA 94301');
    assert.equal(await page.textContent('.nav-app'), 'Navigation');
    assert.doesNotMatch(await page.textContent('.system-layer'), /google/i);
  },
};

test('every fixture screen is drawn, passes axe, and is photographed', async (t) => {
  const names = fixtureNames();
  assert.deepEqual(names.filter((n) => !SCREENS[n]), [], 'each fixture has its checks');
  for (const name of names) {
    await t.test(name, async () => {
      await show(name);
      await page.waitForTimeout(250); // tiles and images settle
      await page.screenshot({ path: path.join(artifacts, `${name}.png`) });
      await SCREENS[name]();
      assert.deepEqual(await axe(), []);
    });
  }
  assert.deepEqual(problems, []);
});

// ---------- what the person does ----------

// Home with no information window open: a window stands over the pins around its own.
function homeWithoutWindow() {
  const s = readFixture('home');
  findView(s, 'mapView').selectedMarker = null;
  return s;
}

const EVENTS = [
  ['the menu button', 'home', () => page.click('.bar-item[aria-label="Menu"]'), { type: 'tap', target: 'menuButton' }],
  ['a titled bar button', 'home', () => page.click('.bar-item:has-text("Problem?")'), { type: 'tap', target: 'barItem' }],
  ['a button', 'detail', () => page.click('button:has-text("Pick Up")'), { type: 'tap', target: 'pickUpIconButton' }],
  ['a button by keyboard', 'detail', async () => {
    await page.focus('button:has-text("Website")');
    await page.keyboard.press('Enter');
  }, { type: 'tap', target: 'openWebsite' }],
  ['a segment', 'rewards-list', () => page.click('.seg-item:has-text("Redeemed")'), { type: 'segment', target: 'ActiveOrRedeemSegControl', index: 1 }],
  ['a table row', 'favorites', () => page.click('.cell:has-text("In-n-Out")'), { type: 'selectRow', target: 'tableView', row: 3 }],
  ['a table row by keyboard', 'favorites', async () => {
    await page.focus('.cell:has-text("Scoop")');
    await page.keyboard.press(' ');
  }, { type: 'selectRow', target: 'tableView', row: 0 }],
  ['a marker', homeWithoutWindow(), async () => (await pinOf('Darbar Indian Cuisine')).click(), { type: 'markerTap', target: 'mapView', marker: 'Darbar Indian Cuisine' }],
  ['a marker by keyboard, through its group', homeWithoutWindow(), async () => {
    // Home opened anew finds its pins grouped again (a group spread apart
    // has no pin of its own to focus while it stays spread)
    await show('detail');
    await show(homeWithoutWindow());
    await page.focus('.pin-group');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.classList.contains('pin'));
    await page.keyboard.press('Enter');
  }, { type: 'markerTap', target: 'mapView', marker: 'Zola' }],
  ['a marker by keyboard', homeWithoutWindow(), async () => {
    await pinOf('Buca di Beppo');
    await page.focus('.pin[aria-label="Buca di Beppo"]');
    await page.keyboard.press('Enter');
  }, { type: 'markerTap', target: 'mapView', marker: 'Buca di Beppo' }],
  ['the information window', 'home', () => page.click('.info-window'), { type: 'infoWindowTap', target: 'mapView', marker: 'Zola' }],
  ['the information window by keyboard', 'shelters', async () => {
    await page.focus('.info-window');
    await page.keyboard.press('Enter');
  }, { type: 'infoWindowTap', target: 'mapView', marker: 'South Palo Alto Food Closet' }],
  ['an alert action', 'detail-alert', () => page.click('.alert-action:has-text("Confirm")'), { type: 'alertAction', title: 'Confirm' }],
  ['the progress overlay', 'detail-hud', () => page.click('.hud'), { type: 'tap', target: 'hud' }],
  ['the search key', 'home-search', async () => {
    await page.focus('.search-input');
    await page.keyboard.press('Enter');
  }, { type: 'searchButton', target: 'searchBar' }],
  ['the keyboard panel', 'home-search', () => page.click('.kb-key:text-is("d")'), { type: 'text', target: 'searchBar', text: 'and' }],
  ["the keyboard panel's search key", 'home-search', () => page.click('.kb-search'), { type: 'searchButton', target: 'searchBar' }],
  ['a menu row, which names the menu as its scope', 'home-menu', () => page.click('.menu-layer .cell:has-text("Rewards")'), { type: 'selectRow', target: 'tableView', row: 2, scope: 'menu' }],
  ['a tap on the front screen while the menu is open', 'home-menu', () => page.click('.front-shield'), { type: 'tap', target: 'view' }],
  ['the website sheet', 'url-web', () => page.click('button:has-text("Back to Lardera")'), { type: 'appState', state: 'active' }],
  ['the call screen', 'url-call', () => page.click('button[aria-label="End call"]'), { type: 'appState', state: 'active' }],
  ['the navigation screen', 'url-navigation', () => page.click('button:has-text("Return to Lardera")'), { type: 'openURL', url: 'sourceapp://?resume=true' }],
];

test('controls send the events the protocol names', async (t) => {
  for (const [what, fixture, act, expected] of EVENTS) {
    await t.test(what, async () => {
      await show(fixture);
      server.events.length = 0;
      await act();
      assert.deepEqual(await lastEvent(), expected);
    });
  }
});

test('typing sends one text event per change, in order, and the answer does not fight the typing', async () => {
  await show('home');
  await page.click('.search-input');
  await page.keyboard.type('Taq', { delay: 5 });
  await lastEvent(3);
  assert.deepEqual(server.events, [
    { type: 'text', target: 'searchBar', text: 'T' },
    { type: 'text', target: 'searchBar', text: 'Ta' },
    { type: 'text', target: 'searchBar', text: 'Taq' },
  ]);
  await page.waitForFunction(() => window.__lardera.version >= 0 && document.querySelector('.keyboard-up'));
  assert.equal(await page.inputValue('.search-input'), 'Taq');
  // the application ends editing (a tap on the map): the keyboard goes down
  await page.mouse.click(...(await mapPoint(0.15, 0.45)));
  const ev = await lastEvent(4);
  assert.equal(ev.type, 'mapTap');
  await page.waitForFunction(() => !document.querySelector('.keyboard-up'));
});

async function mapPoint(fx, fy) {
  const box = await page.locator('.map-box').first().boundingBox();
  return [box.x + box.width * fx, box.y + box.height * fy];
}

test('a tap on the map sends its coordinate; drags pan it without a tap', async () => {
  const snap = await show('home');
  const cam = findView(snap, 'mapView').camera;
  await page.mouse.click(...(await mapPoint(0.5, 0.5)));
  const ev = await lastEvent();
  assert.equal(ev.type, 'mapTap');
  assert.equal(ev.target, 'mapView');
  // the middle of the map is near the camera's centre, moved by the window's own panning
  assert.ok(Math.abs(ev.lat - cam.lat) < 0.05 && Math.abs(ev.lng - cam.lng) < 0.05, JSON.stringify(ev));
  server.events.length = 0;
  const [x, y] = await mapPoint(0.3, 0.7);
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 60, y + 40, { steps: 6 });
  await page.mouse.up();
  await page.waitForTimeout(100);
  assert.deepEqual(server.events, []);
});

test('dragging the front screen sends a pan, by points', async (t) => {
  await t.test('open menu, drag left', async () => {
    await show('home-menu');
    server.events.length = 0;
    const box = await page.locator('.front-shield').boundingBox();
    await page.mouse.move(box.x + 50, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(box.x - 70, box.y + 210, { steps: 8 });
    await page.mouse.up();
    const ev = await lastEvent();
    assert.equal(ev.type, 'pan');
    assert.equal(ev.dx, -120);
  });
  await t.test('closed menu, drag from the left edge', async () => {
    await show('home');
    server.events.length = 0;
    const box = await page.locator('.edge-pan').boundingBox();
    await page.mouse.move(box.x + 4, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(box.x + 154, box.y + 200, { steps: 8 });
    await page.mouse.up();
    const ev = await lastEvent();
    assert.deepEqual(ev, { type: 'pan', dx: 150 });
  });
});

test('the device position is sent only after the person asks', async () => {
  await show('home');
  await context.grantPermissions(['geolocation'], { origin: server.origin });
  await context.setGeolocation({ latitude: 37.4419, longitude: -122.143 });
  await page.waitForTimeout(100);
  assert.deepEqual(server.events, []);
  await page.click('#locate');
  assert.deepEqual(await lastEvent(), { type: 'location', lat: 37.4419, lng: -122.143 });
});

test('every control is reachable with the Tab key', async () => {
  await show('home');
  await page.focus('body');
  const seen = new Set();
  for (let i = 0; i < 30; i++) {
    await page.keyboard.press('Tab');
    seen.add(await page.evaluate(() => {
      const e = document.activeElement;
      return e.getAttribute('aria-label') || e.getAttribute('placeholder') || e.innerText.replace(/\s+/g, ' ').trim();
    }));
  }
  for (const name of ['Menu', 'Problem?', 'Search restaurants', 'Sancho Taqueria', '3 places here, spread them apart', 'Zoom in', 'Zoom out', 'Use my location']) {
    assert.ok(seen.has(name), `${name} in ${[...seen].join(' / ')}`);
  }
  assert.ok([...seen].some((n) => n.startsWith('Zola Cool, intimate')), 'the information window');
});

// ---------- answers, the stream and the drawing ----------

test('a refused event shows its error in the banner', async () => {
  const snap = readFixture('detail');
  snap.version = server.snapshot.version + 100;
  snap.front.child.view.children.push({ id: 'ghostButton', class: 'UIButton', frame: [16, 500, 200, 40], alpha: 1, hidden: false, title: 'Ghost', image: null, children: [] });
  await page.evaluate((s) => window.__lardera.applySnapshot(s), snap); // drawn here only: the server has no such button
  await page.click('button:has-text("Ghost")');
  await page.waitForSelector('#banner:not([hidden])');
  assert.equal(await page.textContent('#banner'), 'unknown target "ghostButton"');
});

test('snapshots that are not newer than the one drawn are ignored', async () => {
  const snap = await show('detail');
  const older = readFixture('favorites');
  older.version = snap.version;
  assert.equal(await page.evaluate((s) => window.__lardera.applySnapshot(s), older), false);
  older.version = snap.version - 5;
  assert.equal(await page.evaluate((s) => window.__lardera.applySnapshot(s), older), false);
  assert.equal(await page.locator('.label:has-text("Notifications")').count(), 0);
  assert.equal(await page.locator('button:has-text("Pick Up")').count(), 1);
});

test('a dropped connection is reported and the page reconnects to the newest screen', async () => {
  await show('detail');
  assert.equal(await page.evaluate(() => window.__lardera.link), 'socket');
  assert.equal(server.streamCount(), 0, 'the socket carries the screens: no event stream beside it');
  await page.waitForSelector('#banner', { state: 'hidden' }).catch(() => {});
  server.dropStreams();
  await page.waitForFunction(() => /lost/.test(document.getElementById('banner').textContent));
  const next = server.load('favorites');
  await page.waitForFunction((v) => window.__lardera.version >= v, next.version, { timeout: 10000 });
  await page.waitForSelector('#banner', { state: 'hidden' });
  await page.waitForFunction(() => window.__lardera.link === 'socket');
});

test('a server without the socket is used through the event stream and a POST per event', async () => {
  const older = await startMockServer({ fixture: 'home', sockets: false });
  const other = await context.newPage();
  try {
    await other.goto(older.url);
    await other.waitForFunction(() => window.__lardera?.version > 0 && window.__lardera.link === 'stream');
    const drawn = await other.evaluate(() => window.__lardera.version);
    await other.click('.bar-item[aria-label="Menu"]');
    await other.waitForFunction((v) => window.__lardera.version > v, drawn);
    assert.deepEqual(older.events, [{ type: 'tap', target: 'menuButton' }]);
    assert.equal(older.socketCount(), 0);
    const next = older.load('favorites');
    await other.waitForFunction((v) => window.__lardera.version >= v, next.version);
    assert.equal(await other.locator('#banner').isHidden(), true);
  } finally {
    await other.close();
    await older.close();
  }
});

test('a changed snapshot updates the drawn nodes in place', async () => {
  const snap = await show('home');
  await page.evaluate(() => {
    window.__kept = {
      map: document.querySelector('.leaflet-container'),
      search: document.querySelector('.search-input'),
      step: document.querySelector('.stepbar'),
    };
  });
  const next = structuredClone(snap);
  next.version = snap.version + 1;
  const map = findView(next, 'mapView');
  map.markers[1].attached = false;
  findView(next, 'searchBar').placeholder = 'Find a restaurant';
  const count = await page.evaluate(() => window.__lardera.renderCount);
  await page.evaluate((s) => window.__lardera.applySnapshot(s), next);
  assert.equal(await page.evaluate(() => window.__lardera.renderCount), count + 1);
  assert.equal(await page.evaluate(() => window.__kept.map === document.querySelector('.leaflet-container')), true);
  assert.equal(await page.evaluate(() => window.__kept.search === document.querySelector('.search-input')), true);
  assert.equal(await page.evaluate(() => window.__kept.step === document.querySelector('.stepbar')), true);
  assert.equal(await page.getAttribute('.search-input', 'placeholder'), 'Find a restaurant');
  assert.equal(await drawnMarkers(), 3);
  assert.equal(await page.locator('.pin[aria-label="Sancho Taqueria"]').count(), 0);
});

test('the camera is set only when the snapshot moves it', async () => {
  const snap = await show('home');
  const center = () => page.evaluate(() => {
    const m = document.querySelector('.leaflet-container');
    const r = m.getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];
  });
  // the person pans the map
  const [x, y] = await center();
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x - 120, y - 80, { steps: 8 });
  await page.mouse.up();
  await page.waitForTimeout(800); // the map coasts to a stop
  const tapLat = async () => {
    server.events.length = 0;
    await page.mouse.click(...(await center()));
    return (await lastEvent()).lat;
  };
  const panned = await tapLat();
  // a new snapshot with the same camera leaves the person's view alone
  const same = structuredClone(server.snapshot);
  same.version += 1;
  findView(same, 'searchBar').text = 'x';
  await show(same);
  assert.equal(await tapLat(), panned);
  // a moved camera is applied
  const moved = structuredClone(server.snapshot);
  findView(moved, 'mapView').camera = { lat: 37.5, lng: -122.2, zoom: 14 };
  await show(moved);
  assert.ok(Math.abs((await tapLat()) - 37.5) < 0.001);
  void snap;
});

test('order, opacity, hiding and animation follow the snapshot', async () => {
  const snap = await show('rewards-list');
  const root = (s) => s.front.view;
  const qrIndex = () => page.evaluate(() => {
    const qr = [...document.querySelectorAll('.label')].find((e) => e.textContent === 'Show this code at the restaurant').parentElement;
    window.__qr ??= qr;
    return [[...qr.parentNode.children].filter((e) => e.classList.contains('v')).indexOf(qr), window.__qr === qr];
  });
  assert.deepEqual(await qrIndex(), [0, true]);
  const next = structuredClone(snap);
  next.version += 1;
  const kids = root(next).children;
  const qr = kids.shift();
  for (const k of kids) Object.assign(k, { alpha: 0.8, animationDuration: 0.3 });
  kids.push(qr);
  kids.find((k) => k.id === 'ActiveOrRedeemSegControl').hidden = true;
  await show(next);
  assert.deepEqual(await qrIndex(), [3, true]);
  const table = page.locator('.front-layer .table').first();
  assert.equal(await table.evaluate((e) => e.style.opacity), '0.8');
  assert.equal(await table.evaluate((e) => e.style.transition), '', 'the change is not animated under reduced motion');
  assert.equal(await page.locator('.seg').isVisible(), false);
});

test('a view brought to the front keeps the list in place and moves the lighter view', async () => {
  const snap = await show('rewards-list');
  // what leaves its place in the DOM, by the rows it holds
  const moved = async (next) => {
    await page.evaluate(() => {
      window.__moved = [];
      window.__watch = new MutationObserver((records) => {
        for (const r of records) for (const n of r.removedNodes) if (n.nodeType === 1) window.__moved.push(n.querySelectorAll('.cell').length);
      });
      window.__watch.observe(document.querySelector('.front-layer'), { childList: true, subtree: true });
    });
    await show(next);
    return page.evaluate(() => {
      window.__watch.disconnect();
      return window.__moved;
    });
  };
  const toFront = (from, id) => {
    const next = structuredClone(from);
    next.version += 1;
    const kids = next.front.view.children;
    kids.push(...kids.splice(kids.findIndex((k) => k.id === id), 1));
    return next;
  };
  const emptyInFront = toFront(snap, 'redeemedTableView');
  assert.deepEqual(await moved(emptyInFront), [0], 'the empty list moves, the one with rows stays');
  assert.deepEqual(await moved(toFront(emptyInFront, 'activeTableView')), [0], 'and back: the empty one moves again');
  const drawn = await page.evaluate(() =>
    [...document.querySelector('.front-layer .table').parentNode.children].map((e) => e.querySelectorAll('.cell').length));
  assert.deepEqual(drawn.slice(-2), [0, 5], 'the list with rows is drawn last, in front');
});

test('animated changes move only for a person who did not ask for less motion', async () => {
  try {
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    await show('home-menu');
    assert.match(await page.$eval('.front-layer', (e) => e.style.transition), /transform 0\.25s/);
    const snap = structuredClone(await show('rewards-list'));
    snap.version += 1;
    for (const k of snap.front.view.children) Object.assign(k, { animationDuration: 0.3 });
    await show(snap);
    assert.match(await page.locator('.front-layer .table').first().evaluate((e) => e.style.transition), /opacity 0\.3s/);
    // a step change and a new front screen come in, within 300 ms
    const moves = () => page.evaluate(() => document.getAnimations().filter((a) => a.effect?.target?.classList?.contains('ctrl')).map((a) => a.effect.getComputedTiming().duration));
    await show('home');
    await page.waitForTimeout(350); // the front screen's own fade is over
    await show('detail');
    const step = await moves();
    assert.equal(step.length, 1, 'the new step slides in');
    assert.ok(step[0] > 0 && step[0] <= 300, `${step[0]} ms`);
    await page.waitForTimeout(350);
    await show('favorites');
    const front = await moves();
    assert.equal(front.length, 1, 'the new front screen fades in');
    assert.ok(front[0] <= 300);
    await show('home');
    await show(await poppingPin());
    assert.equal(await pinMoves(), 1, 'a pin that appears pops in');
  } finally {
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.waitForTimeout(350); // what moved above has come to rest
  }
  await show('home-menu');
  assert.equal(await page.$eval('.front-layer', (e) => e.style.transition), '');
  await show('detail');
  await show('favorites');
  assert.equal(await page.evaluate(() => document.getAnimations().filter((a) => a.effect?.target?.classList?.contains('ctrl')).length), 0);
  // and a pin that appears is there at its size in the frame that draws it
  await show('home');
  await show(await poppingPin());
  assert.equal(await pinMoves(), 0);
  assert.deepEqual(await page.$eval('.pin[aria-label="Sancho Taqueria"]', (p) => [p.getBoundingClientRect().width, p.getBoundingClientRect().height]), [44, 48]);
});

// The home screen once more, its loose pin appearing animated.
async function poppingPin() {
  const snap = structuredClone(await page.evaluate(() => window.__lardera.screen()));
  const mapOf = (v) => (v?.markers ? v : (v?.children ?? []).map(mapOf).find(Boolean));
  let c = snap.front;
  while (c.child) c = c.child;
  const marker = mapOf(c.view).markers.find((m) => m.title === 'Sancho Taqueria');
  marker.appearAnimated = true;
  return snap;
}
const pinMoves = () => page.evaluate(() => document.getAnimations().filter((a) => a.effect?.target?.classList?.contains('pin')).length);
