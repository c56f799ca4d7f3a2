// The fixtures the page's tests draw are what the application writes: each
// is recorded again from `lardera --headless` (LARDERA_BINARY) and must be
// the committed file to the byte. When the application's snapshot changes,
// `node tests/e2e/make-fixtures.mjs` records them anew.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { FIXTURES, FIXTURES_DIR, fixtureFile, record } from './make-fixtures.mjs';
import { fixtureNames } from './mock-server.mjs';

test('every committed fixture is one the script records, and only those', () => {
  assert.deepEqual(fixtureNames(), Object.keys(FIXTURES).sort(), `the .json files in ${FIXTURES_DIR}`);
});

test('each fixture is what the application writes after its events', async (t) => {
  for (const [name, events] of Object.entries(FIXTURES)) {
    await t.test(name, () => {
      const recorded = record(events);
      const committed = fs.readFileSync(fixtureFile(name), 'utf8');
      if (recorded === committed) return;
      // name the first field that differs, not a diff of two whole snapshots
      assert.deepEqual(JSON.parse(committed), JSON.parse(recorded), `fixtures/${name}.json differs from what the application writes: node tests/e2e/make-fixtures.mjs records it again`);
      assert.equal(committed, recorded, `fixtures/${name}.json is not written as the script writes it`);
    });
  }
});

test('a fixture whose events the application refuses fails with the application’s reason', () => {
  assert.throws(() => record([{ type: 'tap', target: 'noSuchButton' }]), /refused: unknown target "noSuchButton"/);
});
