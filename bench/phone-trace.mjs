// Where the phone build's first screen spends its time: starts made as
// bench/phone.mjs makes them (from the service worker's cache, the CPU 4×
// slower), each traced, and its page's main thread shown task by task.
//   node bench/phone-trace.mjs [--build build-phone] [--starts 3] [--out trace.json]
// Per start: the first screen, the module transport's marks, the files the
// page asked for, and every task over 8 ms up to the first screen with what
// took the time inside it. --out writes each start's trace (trace-N.json),
// which Chromium's DevTools can open. A diagnostic, not a figure: tracing
// slows the page down.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startPhoneBuild, chromiumPath, chromiumArgs, phoneFromItsCache } from '../tests/e2e/support/lardera.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}
const dir = path.resolve(option('build', path.join(here, '..', 'build-phone')));
const out = option('out', null);
const starts = Number(option('starts', '3'));
const ms = (us) => (us / 1000).toFixed(1);

function report(trace, first) {
  const ev = trace.traceEvents;
  const nav = ev.findLast((e) => e.name === 'navigationStart' && e.args?.data?.documentLoaderURL?.startsWith('http'));
  if (!nav) return console.log('  (no navigation in the trace)');
  const main = new Set(ev.filter((e) => e.name === 'thread_name' && e.args.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  const slices = ev.filter((e) => main.has(`${e.pid}:${e.tid}`) && e.ph === 'X' && e.dur).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const end = nav.ts + first * 1000;
  const tasks = slices.filter((e) => e.name === 'RunTask' && e.ts + e.dur > nav.ts && e.ts < end);
  console.log(`  main thread busy ${ms(tasks.reduce((t, e) => t + e.dur, 0))} ms in ${tasks.length} tasks`);
  for (const task of tasks.filter((t) => t.dur > 8000)) {
    const inner = slices.filter((e) => e !== task && e.ts >= task.ts && e.ts + e.dur <= task.ts + task.dur && e.dur > 2000 && e.name !== 'RunTask');
    // the outermost slices inside the task
    const outer = inner.filter((e) => !inner.some((p) => p !== e && p.ts <= e.ts && p.ts + p.dur >= e.ts + e.dur && p.dur > e.dur));
    const what = outer.slice(0, 8).map((e) => {
      const d = e.args?.data ?? {};
      const where = d.url ? ` ${d.url.split('/').pop()}` : d.functionName ? ` ${d.functionName}` : '';
      return `${e.name}${where} ${ms(e.dur)}`;
    });
    console.log(`  @${ms(task.ts - nav.ts).padStart(7)} ${ms(task.dur).padStart(6)} ms  ${what.join(', ')}`);
  }
}

const app = await startPhoneBuild({ dir });
const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: chromiumArgs });
try {
  const { context, page } = await phoneFromItsCache(browser, app.url);
  for (let s = 0; s < starts; s++) {
    await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8', 'v8.wasm', 'blink.user_timing', 'loading'] });
    await page.goto(app.url);
    await page.waitForFunction(() => window.__lardera?.firstScreenMs > 0, null, { timeout: 20000 });
    const first = await page.evaluate(() => window.__lardera.firstScreenMs);
    const marks = await page.evaluate(() => performance.getEntriesByType('mark').map((m) => [m.name, m.startTime]));
    const files = await page.evaluate(() => performance.getEntriesByType('resource').map((r) => [r.name.replace(location.origin, ''), r.startTime, r.responseEnd]));
    const trace = JSON.parse((await browser.stopTracing()).toString());
    if (out) fs.writeFileSync(out.replace(/(\.json)?$/, `-${s}.json`), JSON.stringify(trace));
    console.log(`start ${s}: first screen at ${first.toFixed(0)} ms`);
    for (const [name, t] of marks) console.log(`  mark ${name} at ${t.toFixed(0)} ms`);
    console.log(`  ${files.length} files: ${files.map(([n, a, b]) => `${n} ${a.toFixed(0)}-${b.toFixed(0)}`).join(', ')}`);
    report(trace, first);
  }
  await context.close();
} finally {
  await browser.close();
  await app.stop();
}
