// The phone build's module in node: the same application as the native
// binary, event for event, and no input that makes it trap.
//   LARDERA_BINARY (the native binary, build/lardera unless told) and
//   LARDERA_MODULE_DIR (build-wasm unless told)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const moduleDir = path.resolve(root, process.env.LARDERA_MODULE_DIR || 'build-wasm');
const binary = path.resolve(root, process.env.LARDERA_BINARY || path.join('build', 'lardera'));
const shippedSettings = fs.readFileSync(path.join(root, 'config', 'settings.json'), 'utf8');
const { default: createLardera } = await import(pathToFileURL(path.join(moduleDir, 'lardera.js')).href);
const wasmBinary = fs.readFileSync(path.join(moduleDir, 'lardera.wasm'));

// A fresh module: each holds one application, as a page does.
async function load() {
  const lines = { out: [], err: [] };
  const module = await createLardera({ wasmBinary, print: (l) => lines.out.push(l), printErr: (l) => lines.err.push(l) });
  return { module, lines };
}

async function started(settings = shippedSettings) {
  const loaded = await load();
  assert.equal(loaded.module.start(settings), '');
  return loaded;
}

function eventsOf(file) {
  return fs.readFileSync(file, 'utf8').split('\n').filter((l) => l.trim() !== '');
}

function headless(events, settingsFile) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lardera-phone-'));
  const snapshot = path.join(dir, 'snapshot.json');
  const args = ['--headless', '--snapshot', snapshot];
  if (settingsFile) args.push('--settings', settingsFile);
  const run = spawnSync(binary, args, { input: events.join('\n') + '\n', encoding: 'utf8' });
  const out = { status: run.status, stdout: run.stdout, stderr: run.stderr };
  if (fs.existsSync(snapshot)) out.snapshot = fs.readFileSync(snapshot, 'utf8').trim();
  fs.rmSync(dir, { recursive: true, force: true });
  return out;
}

test('the pickup road ends on the same screen as the native binary, with the same console', async () => {
  const road = eventsOf(path.join(root, 'bench', 'road.jsonl'));
  const { module, lines } = await started();
  for (const event of road) {
    const answer = JSON.parse(module.apply(event));
    assert.equal(answer.status, 200, `${event}: ${JSON.stringify(answer.body)}`);
  }
  const native = headless(road);
  assert.equal(native.status, 0, native.stderr);
  assert.equal(module.screen(), native.snapshot);
  assert.deepEqual(lines.out, native.stdout.split('\n').filter(Boolean));
  const all = JSON.parse(module.console(0));
  assert.deepEqual(all.lines, lines.out);
  assert.equal(all.total, lines.out.length);
  assert.deepEqual(JSON.parse(module.console(lines.out.length - 1)).lines, lines.out.slice(-1));
});

test('a settings error is the native one-line message, and nothing starts', async () => {
  const shipped = JSON.parse(shippedSettings);
  const cases = [
    { name: 'not JSON', text: '{"backendApplicationId": ' },
    { name: 'unknown key', text: JSON.stringify({ ...shipped, colour: 'red' }) },
    { name: 'bad position', text: JSON.stringify({ ...shipped, device: { ...shipped.device, location: { lat: 'north' } } }) },
    { name: 'bad scheme list', text: JSON.stringify({ ...shipped, device: { ...shipped.device, urlSchemes: 'tel' } }) },
    // the text ends where its length says, not at a NUL
    { name: 'NUL after the object', text: `${shippedSettings}\0{}` },
    { name: 'over 64 KiB', text: `${shippedSettings}${' '.repeat(64 * 1024)}` },
  ];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lardera-phone-settings-'));
  for (const c of cases) {
    const { module } = await load();
    const line = module.start(c.text);
    const file = path.join(dir, 'settings.json');
    fs.writeFileSync(file, c.text);
    const native = headless([], file);
    assert.equal(native.status, 2, c.name);
    // lardera: settings FILE: WHAT  <->  settings.json: WHAT
    const what = native.stderr.trim().replace(/^lardera: settings [^:]*: /, '');
    assert.equal(line, `settings.json: ${what}`, c.name);
    assert.equal(JSON.parse(module.apply('{"type":"tap","target":"menuButton"}')).status, 503, c.name);
  }
  fs.rmSync(dir, { recursive: true, force: true });
});

test('a bad event answers 400 with the error and changes nothing', async () => {
  const { module } = await started();
  const before = module.screen();
  for (const event of ['', 'not json', '[]', '{"type":"tap"}', '{"type":"tap","target":"noSuchThing"}', 'x'.repeat(70000)]) {
    const answer = JSON.parse(module.apply(event));
    assert.ok(answer.status === 400 || answer.status === 413, event.slice(0, 40));
    assert.equal(typeof answer.body.error, 'string');
    assert.equal(module.screen(), before);
  }
});

test('an event ends where its text ends: a NUL in it is refused with its place, as natively', async () => {
  const tap = '{"type":"tap","target":"menuButton"}';
  const { module } = await started();
  const before = module.screen();
  for (const event of [`${tap}\0`, `${tap}\0{"type":"fly"}`, `${tap} \0 `]) {
    const answer = JSON.parse(module.apply(event));
    assert.equal(answer.status, 400, JSON.stringify(event));
    assert.equal(answer.body.error, `the body is not JSON: unexpected NUL character; expected end of input at offset ${event.indexOf('\0')}`);
    assert.equal(module.screen(), before);
  }
  // the native binary's words for the same line
  const native = headless([`${tap}\0{"type":"fly"}`]);
  assert.equal(native.status, 1);
  assert.equal(native.stderr, `lardera: event on line 1 refused: ${JSON.parse(module.apply(`${tap}\0{"type":"fly"}`)).body.error}\n`);
});

test('texts over 64 KiB are refused before they enter the module: its memory does not grow', async () => {
  const { module } = await started();
  const memory = () => module.HEAPU8.byteLength;
  const before = memory();
  const screen = module.screen();
  const big = 'x'.repeat(32 * 1024 * 1024);
  const event = JSON.parse(module.apply(`{"type":"text","target":"searchBar","text":"${big}"}`));
  assert.equal(event.status, 413);
  assert.equal(event.body.error, 'the event is larger than 64 KiB');
  // three bytes of UTF-8 for each of these: past the limit in bytes, not in characters
  assert.equal(JSON.parse(module.apply(`{"type":"text","target":"searchBar","text":"${'\u20ac'.repeat(22 * 1024)}"}`)).status, 413);
  assert.equal(module.screen(), screen);
  const { module: fresh } = await load();
  const freshBefore = fresh.HEAPU8.byteLength;
  assert.equal(fresh.start(`${shippedSettings}${' '.repeat(32 * 1024 * 1024)}`), 'settings.json: the file must be at most 64 KiB');
  assert.ok(fresh.HEAPU8.byteLength - freshBefore < 1024 * 1024, `${fresh.HEAPU8.byteLength - freshBefore} bytes more`);
  assert.ok(memory() - before < 1024 * 1024, `${memory() - before} bytes more`);
  // one just under the limit is read as any other
  assert.equal(JSON.parse(module.apply(`{"type":"text","target":"searchBar","text":"${'a'.repeat(60 * 1024)}"}`)).status, 200);
});

test('the fuzz corpora never trap the module', async () => {
  const corpus = path.join(root, 'tests', 'fuzz', 'corpus');
  const { module } = await started();
  for (const name of fs.readdirSync(path.join(corpus, 'events'))) {
    for (const event of eventsOf(path.join(corpus, 'events', name))) {
      const answer = JSON.parse(module.apply(event));
      assert.ok([200, 400, 413].includes(answer.status), `${name}: ${answer.status}`);
      JSON.parse(module.screen());
    }
  }
  for (const name of fs.readdirSync(path.join(corpus, 'settings'))) {
    const { module: fresh } = await load();
    const line = fresh.start(fs.readFileSync(path.join(corpus, 'settings', name), 'utf8'));
    assert.equal(typeof line, 'string');
    JSON.parse(fresh.screen());
  }
});

test('the page visibility moves the application to the background and back', async () => {
  const { module } = await started();
  const seen = [];
  module.onScreen((snapshot) => seen.push(JSON.parse(snapshot).appState));
  module.setVisible(false);
  assert.equal(JSON.parse(module.screen()).appState, 'background');
  module.setVisible(true);
  assert.equal(JSON.parse(module.screen()).appState, 'active');
  assert.deepEqual(seen, ['background', 'active']);
});
