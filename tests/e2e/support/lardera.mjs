// Starts the real `lardera` display server for browser tests and stops it.

import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

export function binaryPath() {
  return process.env.LARDERA_BINARY || path.join(root, 'build', 'lardera');
}

export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  if (fs.existsSync('/usr/bin/chromium')) return '/usr/bin/chromium';
  return execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
}

export const chromiumArgs = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Settings: the shipped file with `device` merged into its device section.
// The page's address once the process writes it on standard error.
export function pageAddress(child) {
  return new Promise((resolve, reject) => {
    let err = '';
    const timer = setTimeout(() => reject(new Error(`lardera did not start: ${err}`)), 15000);
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (d) => {
      err += d;
      const m = err.match(/Lardera display: (\S+)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code) => reject(new Error(`lardera exited with ${code}: ${err}`)));
  });
}

export async function startLardera({ device = {}, settings: overrides = {}, binary = binaryPath() } = {}) {
  const shipped = testSettings({ device, ...overrides });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lardera-e2e-'));
  const settings = path.join(dir, 'settings.json');
  fs.writeFileSync(settings, JSON.stringify(shipped));
  const token = crypto.randomBytes(16).toString('hex');
  const child = spawn(binary, ['--settings', settings, '--port', '0', '--no-browser', '--token', token], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const console = [];
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => console.push(...d.split('\n').filter(Boolean)));
  const url = await pageAddress(child);
  const origin = new URL(url).origin;
  return {
    url,
    origin,
    token,
    port: Number(new URL(url).port),
    console,
    async stop() {
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The phone build (a folder of static files, `make phone`), or null when it
// was not built. LARDERA_PHONE_BUILD names it and must then exist: `make
// test` sets it, so a missing build fails there instead of being skipped.
export function phoneBuildPath() {
  const named = process.env.LARDERA_PHONE_BUILD;
  const dir = path.resolve(root, named || 'build-phone');
  if (fs.existsSync(path.join(dir, 'index.html'))) return dir;
  if (named) throw new Error(`LARDERA_PHONE_BUILD=${named}: ${dir}/index.html is missing (make phone)`);
  return null;
}

// The shipped settings with `device` merged into its device section and the
// other keys of `settings` over the top.
export function testSettings({ device = {}, ...settings } = {}) {
  const shipped = JSON.parse(fs.readFileSync(path.join(root, 'config', 'settings.json'), 'utf8'));
  return { ...shipped, ...settings, device: { ...shipped.device, ...device } };
}

// Serves the phone build on a free loopback port as a static host would,
// with the test's own settings.json (`settingsText` as given, for bad ones).
export async function startPhoneBuild({ device = {}, settings = {}, settingsText = null, dir = phoneBuildPath() } = {}) {
  if (!dir) throw new Error('the phone build is missing: make phone');
  const { serveStatic } = await import('../../../scripts/serve-static.mjs');
  const text = settingsText ?? JSON.stringify(testSettings({ device, ...settings }));
  const server = await serveStatic(dir, { files: { '/settings.json': text } });
  return {
    url: server.url,
    origin: new URL(server.url).origin,
    port: server.port,
    server,
    stop: () => server.close(),
  };
}

// A phone on the phone build at `url` whose service worker keeps the build
// and answers the page, with the CPU slowed `cpuSlowdown` times: each
// page.goto after this starts the build from the worker's cache, as a
// phone's later visits do. The benchmarks time and trace such starts.
export async function phoneFromItsCache(browser, url, { cpuSlowdown = 4 } = {}) {
  const context = await browser.newContext({ viewport: BUILDS.phone.viewport, reducedMotion: 'reduce' });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.__lardera?.version > 0);
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
    if (!navigator.serviceWorker.controller) await new Promise((r) => navigator.serviceWorker.addEventListener('controllerchange', r, { once: true }));
  });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: cpuSlowdown });
  return { context, page, cdp };
}

// The two builds the browser tests run the real application in: the
// served process at a desktop window, the phone build at a phone's viewport.
// `context`: the browser context's options. The phone build takes its
// position from the browser: granted, at the shipped settings' position, so
// that both builds see the same. `handsOff`: how a URL for another
// application leaves the application: the served page shows the phone's
// own screen for it ('sheet'), the phone build gives it to the browser.
// `initScript`: run in each page before its own scripts.
const shippedPosition = testSettingsPosition();
export const BUILDS = {
  served: {
    name: 'served',
    viewport: { width: 520, height: 900 },
    context: {},
    handsOff: 'sheet',
    start: (options) => startLardera(options),
  },
  phone: {
    name: 'phone',
    viewport: { width: 390, height: 844 },
    context: { permissions: ['geolocation'], geolocation: { latitude: shippedPosition.lat, longitude: shippedPosition.lng } },
    handsOff: 'browser',
    initScript: recordHandOffs,
    start: (options) => startPhoneBuild(options),
  },
};

// The phone build hands a URL for another application (tel:, the navigation
// application's scheme) to the browser through a link. Headless Chromium has
// no application for those schemes, and after trying one it routes no more
// input to the page; a phone would open the other application. Here the
// link is kept in window.__handedOff instead, as that application would get it.
export function recordHandOffs() {
  window.__handedOff = [];
  const click = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function () {
    if (/^(https?|blob|data):/i.test(this.href)) return click.call(this);
    window.__handedOff.push(this.href);
    return undefined;
  };
}

function testSettingsPosition() {
  return JSON.parse(fs.readFileSync(path.join(root, 'config', 'settings.json'), 'utf8')).device.location;
}

// The builds there are to test: the phone build only once it is built.
export function buildsToTest() {
  return phoneBuildPath() ? [BUILDS.served, BUILDS.phone] : [BUILDS.served];
}
