// Tap to paint in Chromium: from a click on the page to the first frame that
// shows the application's answer, against the same tap answered in the page
// itself, no server: the change set the application answered with applied
// by the page to the same screen (window.__lardera.applyChanges), or with
// --whole the whole snapshot (applySnapshot). One run, one line per figure:
//   node bench/tap-to-paint.mjs [--binary build/lardera] [--taps 200] [--idle-compositor]
//   node bench/tap-to-paint.mjs --phone build-phone [--taps 200]
// Prints `tap_to_paint_median 3.10 ms`, ... and `tap_to_paint_ratio_p95 1.2 x`;
// with --phone the same figures for the phone build (the application in the
// page as WebAssembly, at a phone's viewport), named `phone_tap_to_paint_...`.

import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { BUILDS, startLardera, startPhoneBuild, chromiumPath } from '../tests/e2e/support/lardera.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}
const binary = path.resolve(option('binary', path.join(root, 'build', 'lardera')));
const taps = Number(option('taps', '200'));
// --idle-compositor: measure without the frame clock below (every figure then
// carries the headless compositor's 60 Hz hold).
const idleCompositor = process.argv.includes('--idle-compositor');
const phone = option('phone', null);
const whole = process.argv.includes('--whole');
const prefix = `${phone ? 'phone_' : ''}${whole ? 'whole_' : ''}`;

// Frames come as soon as they are due, not on a 60 Hz clock: otherwise every
// figure carries up to 16.7 ms of waiting for the next vsync, on both sides.
const chromiumArgs = [
  '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-gpu-vsync', '--disable-frame-rate-limit',
  // The page's document is answered by the bench below (for the headers that
  // isolate it), which Chromium then counts as not from this machine, and
  // would refuse it the socket to 127.0.0.1.
  '--disable-features=LocalNetworkAccessChecks',
];


const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const summary = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return { median: quantile(s, 0.5), p95: quantile(s, 0.95) };
};

const app = phone ? await startPhoneBuild({ dir: path.resolve(phone) }) : await startLardera({ binary });
const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: chromiumArgs });
try {
  const viewport = phone ? BUILDS.phone.viewport : BUILDS.served.viewport;
  const page = await (await browser.newContext({ viewport, reducedMotion: 'reduce' })).newPage();
  // The page cross-origin isolated, for its clocks: elsewhere Chromium
  // rounds performance.now() and event time stamps to 100 µs, which at taps
  // of about 2 ms is a step of 5% in every figure; isolated, to 5 µs. Only the
  // page's own document is answered with the headers, and only while it
  // loads; "credentialless" still lets it load from other origins (without
  // their cookies), so it loads what it did.
  const address = new URL(app.url);
  const documentURL = (url) => url.origin === address.origin && url.pathname === address.pathname;
  await page.route(documentURL, async (route) => {
    const response = await route.fetch();
    const headers = { ...response.headers(), 'cross-origin-opener-policy': 'same-origin', 'cross-origin-embedder-policy': 'credentialless' };
    await route.fulfill({ response, headers });
  });
  // --whole: the page takes whole snapshots, as before change sets
  await page.goto(whole ? `${app.url}${app.url.includes('#') ? '&' : '#'}snapshots=whole` : app.url);
  await page.waitForFunction((link) => window.__lardera?.version > 0 && window.__lardera.link === link, phone ? 'module' : 'socket');
  await page.unroute(documentURL);
  if (!(await page.evaluate(() => crossOriginIsolated))) throw new Error('the page is not cross-origin isolated: its clocks are rounded to 100 µs');
  if (!idleCompositor) {
    // Without a refresh limit, headless Chromium draws back to back only while
    // something changes; once nothing has, it holds the next frame until 16.7 ms
    // after the last, and the answer to a tap lands in that hold. A pixel the
    // compositor keeps fading (no script, no layout) keeps the frames coming
    // as a display that is always drawing would, on both sides of the comparison.
    // Styled through the object model and animated by the page's own
    // animations: both pages' policies refuse a style element.
    await page.evaluate(() => {
      const clock = document.createElement('div');
      clock.id = 'frame-clock';
      Object.assign(clock.style, { position: 'fixed', left: '0', bottom: '0', width: '1px', height: '1px', background: '#000', pointerEvents: 'none' });
      document.body.append(clock);
      clock.animate([{ opacity: 0.4 }, { opacity: 0.5 }], { duration: 1000, iterations: Infinity, direction: 'alternate' });
    });
  }

  // In the page: the time stamp of the release that makes the tap, then the
  // frame after the DOM shows the new version. The wait is one promise, not
  // a poll: Playwright's waitForFunction would run every frame in the page
  // while it answers. With `local` set, the page never sees the tap: the
  // probe takes it and draws the given snapshot itself.
  await page.evaluate(() => {
    const probe = { clickAt: 0, version: window.__lardera.version, painted: null, resolve: null, local: null };
    probe.arm = (local) => {
      probe.local = local;
      probe.painted = new Promise((resolve) => (probe.resolve = resolve));
    };
    window.__probe = probe;
    for (const type of ['pointerdown', 'pointerup', 'click']) {
      window.addEventListener(type, (e) => {
        if (type === 'pointerup') probe.clickAt = e.timeStamp;
        if (!probe.local) return;
        e.stopImmediatePropagation();
        // made where the page makes its own changes to a tap: on the click
        if (type === 'click') {
          if (probe.local.changes) window.__lardera.applyChanges(probe.local);
          else window.__lardera.applySnapshot(probe.local);
          probe.local = null;
        }
      }, true);
    }
    new MutationObserver(() => {
      const v = window.__lardera.version;
      requestAnimationFrame(() => {
        if (v > probe.version) {
          probe.version = v;
          probe.resolve?.(performance.now() - probe.clickAt);
          probe.resolve = null;
        }
      });
    }).observe(document.documentElement, { attributes: true, attributeFilter: ['data-version'] });
  });

  const snapshotNow = () => page.evaluate(() => window.__lardera.screen());

  // One tap, answered by the application, or with `local` by the page itself.
  async function tap(selector, local = null) {
    // A plain trusted press and release: page.click's own checks would run
    // in the browser while it answers and weigh on the figure.
    const box = await page.locator(selector).first().boundingBox();
    await page.evaluate((l) => window.__probe.arm(l), local);
    await page.mouse.click(box.x + Math.min(20, box.width / 2), box.y + box.height / 2);
    return page.evaluate(() =>
      Promise.race([window.__probe.painted, new Promise((_, reject) => setTimeout(() => reject(new Error('no paint within 10 s')), 10000))]));
  }

  // The screen shown again without the server, at a version between the
  // server's so that its next answer is still drawn.
  const showLocally = (snapshot, version) =>
    page.evaluate(async ([s, v]) => {
      window.__lardera.applySnapshot({ ...s, version: v });
      await new Promise((r) => requestAnimationFrame(r));
      await new Promise((r) => setTimeout(r, 20));
    }, [snapshot, version]);

  // To the rewards screen, then taps that each change what is shown: the
  // two segments in turn, and the menu opened and closed. Each tap is made
  // twice in a row, so that both meet the same machine: answered by the
  // application, then, from the same screen, answered in the page.
  await tap('.bar-item[aria-label="Menu"]');
  await tap('.menu-layer .cell:has-text("Rewards")');
  let shown = await snapshotNow();
  const remote = [];
  const local = [];
  const script = []; // the page's script time for each answer from the application
  for (let i = 0; i < taps; i++) {
    let selector;
    if (i % 4 === 0) selector = '.seg-item:not(.on)';
    else if (i % 4 === 1) selector = '.seg-item:not(.on)';
    else if (i % 4 === 2) selector = '.bar-item[aria-label="Menu"]';
    else selector = '.front-shield';
    const ms = await tap(selector);
    const [scriptMs, set] = await page.evaluate(() => [window.__lardera.lastScriptMs, window.__lardera.lastChanges]);
    const after = await snapshotNow();
    await showLocally(shown, after.version + 0.25);
    // the same change, made by the page: the same change set, or the whole snapshot
    const made = set && !whole ? { ...set, base: after.version + 0.25, version: after.version + 0.5 } : { ...after, version: after.version + 0.5 };
    const here = await tap(selector, made);
    // the application's next change set goes on from the snapshot it last sent
    if (set && !whole) await page.evaluate(() => window.__lardera.drawHeld());
    shown = after;
    // the first round warms the page's code paths up
    if (i >= 4) {
      remote.push(ms);
      script.push(scriptMs);
      local.push(here);
    }
  }

  const r = summary(remote);
  const l = summary(local);
  const line = (name, value, unit) => console.log(`${prefix}${name} ${value.toFixed(2)} ${unit}`);
  line('page_script_median', summary(script).median, 'ms');
  line('page_script_p95', summary(script).p95, 'ms');
  // the taps' own figures come from the page that takes change sets
  if (!whole) {
    line('tap_to_paint_median', r.median, 'ms');
    line('tap_to_paint_p95', r.p95, 'ms');
    line('local_paint_median', l.median, 'ms');
    line('local_paint_p95', l.p95, 'ms');
    line('tap_to_paint_ratio_median', r.median / l.median, 'x');
    line('tap_to_paint_ratio_p95', r.p95 / l.p95, 'x');
  }
} finally {
  await browser.close();
  await app.stop();
}
