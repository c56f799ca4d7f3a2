// The phone build's own figures, one line each (`name value unit`):
//   node bench/phone.mjs [--build build-phone] [--roads "1 10 100 1000"] [--starts 5]
// - the transfer size of the application (lardera.wasm and lardera.js) and
//   of the whole build, raw and gzip-compressed (as a web host sends it);
// - the first screen from the navigation's start, the build coming from the
//   service worker's cache, with the CPU slowed 4× through the DevTools
//   protocol, the median of several starts (and, of the same starts, when
//   the module was instantiated and when the application had started);
// - the module's memory after K pickup roads (bench/road.jsonl) in one page:
//   its linear memory (it only grows, so it is the peak) and the page's
//   JavaScript heap after a collection (what the page and the module's glue keep).

import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { BUILDS, startPhoneBuild, chromiumPath, chromiumArgs, phoneFromItsCache } from '../tests/e2e/support/lardera.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}
const dir = path.resolve(option('build', path.join(here, '..', 'build-phone')));
const roads = option('roads', '1 10 100 1000').split(/\s+/).filter(Boolean).map(Number);
const starts = Number(option('starts', '5'));
const line = (name, value, unit) => console.log(`${name} ${value.toFixed(2)} ${unit}`);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Sizes.
const gzip = (data) => zlib.gzipSync(data, { level: 9 }).length;
const sizes = (files) => files.reduce((t, f) => {
  const data = fs.readFileSync(f);
  return { raw: t.raw + data.length, gzip: t.gzip + gzip(data) };
}, { raw: 0, gzip: 0 });
const all = [];
const walk = (d) => {
  for (const e of fs.readdirSync(d, { withFileTypes: true })) {
    if (e.isDirectory()) walk(path.join(d, e.name));
    else all.push(path.join(d, e.name));
  }
};
walk(dir);
const module = sizes(['lardera.wasm', 'lardera.js'].map((f) => path.join(dir, f)));
const build = sizes(all);
line('phone_module_raw', module.raw / 1024, 'KiB');
line('phone_module_gzip', module.gzip / 1024, 'KiB');
line('phone_build_raw', build.raw / 1024, 'KiB');
line('phone_build_gzip', build.gzip / 1024, 'KiB');

const app = await startPhoneBuild({ dir });
const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: chromiumArgs });
try {
  // First screen from the worker's cache with the CPU slowed 4×.
  {
    const { context, page, cdp } = await phoneFromItsCache(browser, app.url);
    const times = [];
    const phases = { loaded: [], started: [] };
    for (let i = 0; i < starts; i++) {
      const answer = await page.goto(app.url);
      if (!answer.fromServiceWorker()) throw new Error('the page did not come from the service worker');
      await page.waitForFunction(() => window.__lardera?.firstScreenMs > 0, null, { timeout: 20000 });
      times.push(await page.evaluate(() => window.__lardera.firstScreenMs));
      // where the start stood on the way (the module transport's marks), for a reader of the figure
      const marks = await page.evaluate(() => ['lardera:module-loaded', 'lardera:module-started'].map((n) => performance.getEntriesByName(n)[0]?.startTime ?? null));
      if (marks[0] != null) phases.loaded.push(marks[0]);
      if (marks[1] != null) phases.started.push(marks[1]);
    }
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
    line('phone_first_screen_cached_cpu4_median', median(times), 'ms');
    line('phone_first_screen_cached_cpu4_max', Math.max(...times), 'ms');
    // the same starts: the module instantiated, then the application started (its first snapshot made)
    if (phases.loaded.length) line('phone_start_module_loaded_cpu4_median', median(phases.loaded), 'ms');
    if (phases.started.length) line('phone_start_app_started_cpu4_median', median(phases.started), 'ms');
    await context.close();
  }

  // The module's memory through the pickup road, again and again in one page.
  {
    const road = fs.readFileSync(path.join(here, 'road.jsonl'), 'utf8').split('\n').filter(Boolean);
    const context = await browser.newContext({ viewport: BUILDS.phone.viewport, reducedMotion: 'reduce' });
    const page = await context.newPage();
    await page.goto(app.url);
    await page.waitForFunction(() => window.__lardera?.version > 0);
    const cdp = await context.newCDPSession(page);
    let done = 0;
    for (const k of roads) {
      const failed = await page.evaluate(([lines, n]) => {
        const t = window.__lardera.transport;
        for (let i = 0; i < n; i++) {
          for (const l of lines) {
            const answer = t.sendText(l);
            if (answer.status !== 200) return `${l}: ${JSON.stringify(answer.body)}`;
          }
        }
        return '';
      }, [road, k - done]);
      if (failed) throw new Error(`the road was refused: ${failed}`);
      done = k;
      const bytes = await page.evaluate(() => window.__lardera.transport.memoryBytes());
      if (bytes != null) line(`phone_memory_roads_${k}`, bytes / (1024 * 1024), 'MB');
      await cdp.send('HeapProfiler.collectGarbage');
      const { usedSize } = await cdp.send('Runtime.getHeapUsage');
      line(`phone_js_heap_roads_${k}`, usedSize / (1024 * 1024), 'MB');
    }
    await context.close();
  }
} finally {
  await browser.close();
  await app.stop();
}
