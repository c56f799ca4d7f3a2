// Tap to paint in Chromium: from a click on the page to the first frame that
// shows the application's answer, against drawing the same snapshots
// locally with window.__lardera.applySnapshot. One run, one line per figure:
//   node bench/tap-to-paint.mjs [--binary build/lardera] [--taps 60] [--idle-compositor]
// Prints `tap_to_paint_median 3.10 ms`, ... and `tap_to_paint_ratio_p95 1.2 x`.

import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startLardera, chromiumPath } from '../tests/e2e/support/lardera.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}
const binary = path.resolve(option('binary', path.join(root, 'build', 'lardera')));
const taps = Number(option('taps', '60'));
// --idle-compositor: measure without the frame clock below (every figure then
// carries the headless compositor's 60 Hz hold).
const idleCompositor = process.argv.includes('--idle-compositor');

// Frames come as soon as they are due, not on a 60 Hz clock: otherwise every
// figure carries up to 16.7 ms of waiting for the next vsync, on both sides.
const chromiumArgs = [
  '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-gpu-vsync', '--disable-frame-rate-limit',
];


const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const summary = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return { median: quantile(s, 0.5), p95: quantile(s, 0.95) };
};

const app = await startLardera({ binary });
const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: chromiumArgs });
try {
  const page = await (await browser.newContext({ viewport: { width: 520, height: 900 }, reducedMotion: 'reduce' })).newPage();
  await page.goto(app.url);
  await page.waitForFunction(() => window.__lardera?.version > 0);
  if (!idleCompositor) {
    // Without a refresh limit, headless Chromium draws back to back only while
    // something changes; once nothing has, it holds the next frame until 16.7 ms
    // after the last, and the answer to a tap lands in that hold. A pixel the
    // compositor keeps fading (no script, no layout) keeps the frames coming
    // as a display that is always drawing would, on both sides of the comparison.
    await page.addStyleTag({
      content: '#frame-clock{position:fixed;left:0;bottom:0;width:1px;height:1px;background:#000;pointer-events:none;animation:frame-clock 1s linear infinite alternate}@keyframes frame-clock{from{opacity:.4}to{opacity:.5}}',
    });
    await page.evaluate(() => document.body.append(Object.assign(document.createElement('div'), { id: 'frame-clock' })));
  }

  // In the page: the time stamp of the release that makes the tap, then the
  // frame after the DOM shows the new version.
  await page.evaluate(() => {
    const probe = { clickAt: 0, paintedAt: 0, version: window.__lardera.version };
    window.__probe = probe;
    document.addEventListener('pointerup', (e) => { probe.clickAt = e.timeStamp; probe.paintedAt = 0; }, true);
    new MutationObserver(() => {
      const v = window.__lardera.version;
      requestAnimationFrame(() => {
        if (v > probe.version) {
          probe.version = v;
          probe.paintedAt = performance.now();
        }
      });
    }).observe(document.documentElement, { attributes: true, attributeFilter: ['data-version'] });
  });

  const snapshotNow = () =>
    page.evaluate(async (token) => (await fetch('/api/screen', { headers: { Authorization: `Bearer ${token}` } })).json(), app.token);

  async function tap(selector) {
    const before = await page.evaluate(() => window.__probe.version);
    // A plain trusted press and release: page.click's own checks would run
    // in the browser while it answers and weigh on the figure.
    const box = await page.locator(selector).first().boundingBox();
    await page.mouse.click(box.x + Math.min(20, box.width / 2), box.y + box.height / 2);
    await page.waitForFunction((v) => window.__probe.version > v && window.__probe.paintedAt > 0, before, { timeout: 10000 });
    const ms = await page.evaluate(() => window.__probe.paintedAt - window.__probe.clickAt);
    return { ms, snapshot: await snapshotNow() };
  }

  // To the rewards screen, then taps that each change what is shown: the
  // two segments in turn, and the menu opened and closed.
  await tap('.bar-item[aria-label="Menu button"]');
  await tap('.menu-layer .cell:has-text("Rewards")');
  const remote = [];
  const drawn = [];
  for (let i = 0; i < taps; i++) {
    let selector;
    if (i % 4 === 0) selector = '.seg-item:not(.on)';
    else if (i % 4 === 1) selector = '.seg-item:not(.on)';
    else if (i % 4 === 2) selector = '.bar-item[aria-label="Menu button"]';
    else selector = '.front-shield';
    const { ms, snapshot } = await tap(selector);
    if (i >= 4) remote.push(ms); // the first round warms the page's code paths up
    drawn.push(snapshot);
  }

  // The same snapshots drawn straight from the page's own code, each with a
  // version above everything before.
  const local = await page.evaluate(async (snapshots) => {
    const out = [];
    let version = window.__lardera.version + 1;
    for (const s of snapshots) {
      const t0 = performance.now();
      window.__lardera.applySnapshot({ ...s, version: version++ });
      await new Promise((r) => requestAnimationFrame(r));
      out.push(performance.now() - t0);
    }
    return out;
  }, drawn);

  const r = summary(remote);
  const l = summary(local.slice(4));
  const line = (name, value, unit) => console.log(`${name} ${value.toFixed(2)} ${unit}`);
  line('tap_to_paint_median', r.median, 'ms');
  line('tap_to_paint_p95', r.p95, 'ms');
  line('local_paint_median', l.median, 'ms');
  line('local_paint_p95', l.p95, 'ms');
  line('tap_to_paint_ratio_median', r.median / l.median, 'x');
  line('tap_to_paint_ratio_p95', r.p95 / l.p95, 'x');
} finally {
  await browser.close();
  await app.stop();
}
