// Records the snapshots in fixtures/ from the application itself: each
// fixture is what `lardera --headless` writes after a few of the protocol's
// events, from its start with the shipped settings. The page's tests draw
// them against the mock server, so what they draw is what the application
// sends; fixtures.test.mjs records them again and fails when they differ.
//
//   node tests/e2e/make-fixtures.mjs [--binary FILE]     writes fixtures/
//   node tests/e2e/make-fixtures.mjs --check [--binary FILE]
//
// The binary is LARDERA_BINARY, else build/lardera. A fixture is a screen
// the page's tests look at: to add one, give its name and the events that
// lead to it here, run this, and give it its checks in page.test.mjs.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { binaryPath, testSettings } from './support/lardera.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const FIXTURES_DIR = path.join(here, 'fixtures');

const tap = (target) => ({ type: 'tap', target });
const alertAction = (title) => ({ type: 'alertAction', title });
const markerTap = (marker) => ({ type: 'markerTap', target: 'mapView', marker });
const infoWindowTap = (marker) => ({ type: 'infoWindowTap', target: 'mapView', marker });
const menuRow = (row) => [tap('menuButton'), { type: 'selectRow', target: 'tableView', row, scope: 'menu' }];
const back = { type: 'appState', state: 'active' };

const DETAIL = [markerTap('Zola'), infoWindowTap('Zola')];
// Pick-up confirmed, no directions: the overlay waits for the restaurant.
const WAITING = [...DETAIL, tap('pickUpWasPressed'), alertAction('Confirm'), alertAction('No')];
const SHELTERS = [...WAITING, tap('hud')];
const SHELTER = 'South Palo Alto Food Closet';
// Delivered, no directions: the overlay waits for the shelter, then the reward.
const REWARD = [...SHELTERS, infoWindowTap(SHELTER), alertAction('Confirm'), alertAction('No'), tap('hud')];
const REWARDS = [...REWARD, alertAction('OK')];

// Each fixture's events, from the application's start.
export const FIXTURES = {
  home: [markerTap('Zola')],
  'home-menu': [tap('menuButton')],
  'home-search': [{ type: 'text', target: 'searchBar', text: 'an' }],
  detail: DETAIL,
  'detail-alert': [...DETAIL, tap('pickUpWasPressed')],
  'detail-hud': WAITING,
  shelters: [...SHELTERS, markerTap(SHELTER)],
  'shelters-reward': REWARD,
  // Zola's reward redeemed: its code is shown
  rewards: [...REWARDS, { type: 'selectRow', target: 'activeTableView', row: 2 }, alertAction('OK')],
  'rewards-list': REWARDS,
  favorites: menuRow(4),
  recent: menuRow(1),
  plates: [...menuRow(3), { type: 'segment', target: 'segment', index: 1 }],
  'url-web': [...DETAIL, tap('openWebsite')],
  'url-call': [...DETAIL, tap('openWebsite'), back, tap('makeCall')],
  'url-navigation': [...DETAIL, tap('pickUpWasPressed'), alertAction('Confirm'), alertAction('Yes')],
};

// The snapshot the application writes after `events`, as the text a fixture
// file holds. Run in a folder of its own, so that nothing it writes lands
// in the checkout. Throws with the application's own words when it refuses
// an event or fails.
export function record(events, binary = binaryPath()) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lardera-fixture-'));
  try {
    const settings = path.join(dir, 'settings.json');
    fs.writeFileSync(settings, JSON.stringify(testSettings()));
    const snapshot = path.join(dir, 'snapshot.json');
    const run = spawnSync(path.resolve(binary), ['--headless', '--settings', settings, '--snapshot', snapshot], {
      cwd: dir,
      input: events.map((e) => JSON.stringify(e)).join('\n') + '\n',
      encoding: 'utf8',
      timeout: 60000,
    });
    if (run.error) throw run.error;
    if (run.status !== 0) throw new Error(`${binary} exited with ${run.status}: ${run.stderr.trim()}`);
    if (run.stderr.trim()) throw new Error(`${binary} refused or warned: ${run.stderr.trim()}`);
    return `${JSON.stringify(JSON.parse(fs.readFileSync(snapshot, 'utf8')), null, 1)}\n`;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

export function fixtureFile(name) {
  return path.join(FIXTURES_DIR, `${name}.json`);
}

function main(argv) {
  const check = argv.includes('--check');
  const at = argv.indexOf('--binary');
  const binary = at >= 0 ? argv[at + 1] : binaryPath();
  const differ = [];
  for (const [name, events] of Object.entries(FIXTURES)) {
    const text = record(events, binary);
    if (check) {
      if (!fs.existsSync(fixtureFile(name)) || fs.readFileSync(fixtureFile(name), 'utf8') !== text) differ.push(name);
    } else {
      fs.mkdirSync(FIXTURES_DIR, { recursive: true });
      fs.writeFileSync(fixtureFile(name), text);
    }
  }
  const extra = fs.readdirSync(FIXTURES_DIR).filter((f) => f.endsWith('.json') && !(f.slice(0, -5) in FIXTURES));
  if (check) {
    if (differ.length || extra.length) {
      process.stderr.write(`fixtures differ from what ${binary} writes: ${[...differ, ...extra.map((f) => `${f} (not recorded)`)].join(', ')}\n`);
      return 1;
    }
    process.stderr.write(`the ${Object.keys(FIXTURES).length} fixtures are what ${binary} writes\n`);
    return 0;
  }
  for (const f of extra) fs.rmSync(path.join(FIXTURES_DIR, f));
  process.stderr.write(`recorded ${Object.keys(FIXTURES).length} fixtures from ${binary} in ${FIXTURES_DIR}\n`);
  return 0;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) process.exitCode = main(process.argv.slice(2));
