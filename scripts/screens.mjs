#!/usr/bin/env node
// Photographs every screen of the running application in the page, on a
// phone (390 × 844) and on a desktop (1280 × 800), and with --readme puts
// the phone's main screens side by side into docs/screens.png.
//
//   node scripts/screens.mjs [--binary build/lardera] [--out DIR] [--readme]
//
// The application is started on a free port with a fresh token and driven
// through the display's own events, as a test client would.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startLardera, chromiumPath, chromiumArgs } from '../tests/e2e/support/lardera.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export const VIEWPORTS = {
  phone: { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 },
  desktop: { viewport: { width: 1280, height: 800 }, deviceScaleFactor: 1 },
};

// The tour: each step's events, then the name of the screen they lead to.
export const TOUR = [
  ['home', []],
  ['menu', [{ type: 'tap', target: 'menuButton' }]],
  ['detail', [{ type: 'tap', target: 'menuButton' }, { type: 'markerTap', target: 'mapView', marker: 'Zola' }, { type: 'infoWindowTap', target: 'mapView', marker: 'Zola' }]],
  ['added-to-favorites', [{ type: 'tap', target: 'addToFavs' }]],
  ['call', [{ type: 'alertAction', title: 'OK' }, { type: 'tap', target: 'makeCall' }]],
  ['confirm-pickup', [{ type: 'appState', state: 'active' }, { type: 'tap', target: 'pickUpWasPressed' }]],
  ['confirming-pickup', [{ type: 'alertAction', title: 'Confirm' }, { type: 'alertAction', title: 'No' }]],
  ['shelters', [{ type: 'tap', target: 'hud' }, { type: 'markerTap', target: 'mapView', marker: 'South Palo Alto Food Closet' }]],
  ['claim-reward', [
    { type: 'infoWindowTap', target: 'mapView', marker: 'South Palo Alto Food Closet' },
    { type: 'alertAction', title: 'Confirm' },
    { type: 'alertAction', title: 'No' },
    { type: 'tap', target: 'hud' },
  ]],
  ['rewards', [{ type: 'alertAction', title: 'OK' }]],
  ['code-panel', [{ type: 'selectRow', target: 'activeTableView', row: 2 }, { type: 'alertAction', title: 'OK' }]],
  ['favorites', [{ type: 'tap', target: 'DonePressed' }, { type: 'tap', target: 'menuButton' }, { type: 'selectRow', target: 'tableView', row: 4, scope: 'menu' }]],
  ['recent', [{ type: 'tap', target: 'menuButton' }, { type: 'selectRow', target: 'tableView', row: 1, scope: 'menu' }]],
  ['plates-served', [{ type: 'tap', target: 'menuButton' }, { type: 'selectRow', target: 'tableView', row: 3, scope: 'menu' }]],
];

// The screens of the README's picture, in its order.
const README = ['home', 'detail', 'confirming-pickup', 'rewards', 'menu', 'favorites'];

async function post(app, event) {
  const answer = await fetch(`${app.origin}/api/events`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${app.token}` },
    body: JSON.stringify(event),
  });
  if (answer.status !== 200) throw new Error(`${JSON.stringify(event)}: ${answer.status} ${await answer.text()}`);
  return (await answer.json()).version;
}

// Runs the tour in a fresh application for one viewport; answers {name: file}.
export async function photograph({ browser, binary, kind, out, onScreen = async () => {} }) {
  const app = await startLardera({ binary });
  const context = await browser.newContext({ ...VIEWPORTS[kind], reducedMotion: 'reduce' });
  const page = await context.newPage();
  const files = {};
  try {
    await page.goto(app.url);
    await page.waitForFunction(() => window.__lardera?.version > 0);
    for (const [name, events] of TOUR) {
      let version = 0;
      for (const e of events) version = await post(app, e);
      await page.waitForFunction((v) => window.__lardera.version >= v, version);
      await page.waitForTimeout(350); // tiles, images and the pins' pop settle
      const file = path.join(out, `${kind}-${name}.png`);
      await page.screenshot({ path: file });
      files[name] = file;
      await onScreen(page, name);
    }
  } finally {
    await context.close();
    await app.stop();
  }
  return files;
}

// Lays the phone screens out in a row, on the page's own background.
async function composeReadme(browser, files, target) {
  const page = await browser.newPage({ viewport: { width: 1200, height: 460 }, deviceScaleFactor: 1 });
  const shots = README.map((name) => `<figure><img src="data:image/png;base64,${fs.readFileSync(files[name]).toString('base64')}"><figcaption>${name.replace(/-/g, ' ')}</figcaption></figure>`);
  await page.setContent(`<!doctype html><style>
    body { margin: 0; padding: 16px; display: flex; gap: 14px; background: #1d2530; font: 13px sans-serif; color: #d7dde5; }
    figure { margin: 0; text-align: center; }
    img { display: block; width: 183px; height: 396px; border-radius: 14px; box-shadow: 0 6px 18px rgba(0,0,0,.45); }
    figcaption { margin-top: 8px; text-transform: capitalize; }
  </style>${shots.join('')}`);
  await page.waitForFunction(() => [...document.images].every((i) => i.complete));
  const box = await page.evaluate(() => ({ width: document.body.scrollWidth, height: document.body.scrollHeight }));
  await page.setViewportSize(box);
  fs.mkdirSync(path.dirname(target), { recursive: true });
  await page.screenshot({ path: target });
  await page.close();
}

async function main() {
  const args = process.argv.slice(2);
  const opt = (name, fallback) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : fallback;
  };
  const binary = opt('--binary', process.env.LARDERA_BINARY || path.join(root, 'build', 'lardera'));
  const out = opt('--out', path.join(root, 'tests', 'e2e', 'artifacts', 'screens'));
  fs.mkdirSync(out, { recursive: true });
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: chromiumArgs });
  try {
    const phone = await photograph({ browser, binary, kind: 'phone', out });
    await photograph({ browser, binary, kind: 'desktop', out });
    if (args.includes('--readme')) await composeReadme(browser, phone, path.join(root, 'docs', 'screens.png'));
    console.log(`screens of ${Object.keys(phone).length} steps in ${out}`);
  } finally {
    await browser.close();
  }
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    console.error(e.message);
    process.exit(1);
  });
}
