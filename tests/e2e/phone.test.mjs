// The phone build in a real browser at a phone's viewport: the application
// as WebAssembly in the page, served as static files. What only this build
// does: it installs and works offline, a new build replaces the cached one,
// the backend is reached with fetch, the position comes from the browser,
// the page's visibility moves the application between background and
// active, a settings file it cannot use is said in the page, and no event
// traps the module. The cases it shares with the served build are in
// app.test.mjs.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { BUILDS, chromiumPath, chromiumArgs, phoneBuildPath, startPhoneBuild, testSettings } from './support/lardera.mjs';
import { act, walkPickupRoad } from './support/road.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const corpus = path.join(here, '..', 'fuzz', 'corpus', 'events');
const dir = phoneBuildPath();

const innermost = (s) => {
  let c = s.front;
  while (c.child) c = c.child;
  return c;
};
const findView = (v, id) => {
  if (!v) return null;
  if (v.id === id) return v;
  for (const c of [...(v.children ?? []), ...(v.rows ?? []), v.header]) {
    const found = findView(c, id);
    if (found) return found;
  }
  return null;
};

// A backend on loopback that records every request and answers `status`,
// with the CORS answers a browser asks for before it sends the client's headers.
async function startCaptureBackend(status = 200) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const cors = {
      'Access-Control-Allow-Origin': req.headers.origin ?? '*',
      'Access-Control-Allow-Methods': 'POST',
      'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '',
      'Access-Control-Max-Age': '600',
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors).end();
      return;
    }
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      let json = null;
      try {
        json = JSON.parse(body);
      } catch {
        /* recorded as it came */
      }
      requests.push({ method: req.method, path: req.url, headers: req.headers, body: json ?? body });
      res.writeHead(status, { ...cors, 'Content-Type': 'application/json' }).end('{}');
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    async until(count, timeout = 5000) {
      const deadline = Date.now() + timeout;
      while (requests.length < count && Date.now() < deadline) await new Promise((r) => setTimeout(r, 25));
      return requests;
    },
    close: () => new Promise((r) => {
      server.closeAllConnections();
      server.close(r);
    }),
  };
}

describe('phone build', { skip: !dir && 'the phone build is not built (make phone)' }, () => {
  let browser;
  const problems = [];

  before(async () => {
    browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: chromiumArgs });
  });
  after(async () => {
    await browser?.close();
  });

  // A fresh phone (its own caches and permissions) on the build at `url`.
  async function open(url, { permissions = [], geolocation, wait = true } = {}) {
    const context = await browser.newContext({ viewport: BUILDS.phone.viewport, reducedMotion: 'reduce', permissions, geolocation });
    const page = await context.newPage();
    await page.addInitScript(BUILDS.phone.initScript);
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    page.on('console', (m) => {
      if (/Content Security Policy|Refused to/i.test(m.text())) problems.push(`CSP: ${m.text()}`);
    });
    await page.goto(url);
    if (wait) await page.waitForFunction(() => window.__lardera?.version > 0);
    return { context, page };
  }
  const snapshot = (page) => page.evaluate(() => window.__lardera.screen());
  // Waits until the application has written a console line that matches.
  async function consoleLine(page, pattern, timeout = 5000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const { lines } = await page.evaluate(() => window.__lardera.console(0));
      if (lines.some((l) => pattern.test(l))) return lines;
      if (Date.now() > deadline) throw new Error(`no console line matches ${pattern}: ${JSON.stringify(lines)}`);
      await new Promise((r) => setTimeout(r, 25));
    }
  }
  // Waits until the service worker is ready, and no longer: a person may go
  // offline at any moment after it, and the worker has kept what a start
  // needs (the build, and settings.json) by the time it is ready.
  const installed = (page) => page.evaluate(() => navigator.serviceWorker.ready.then(() => undefined));
  // The worker's copy of settings.json, or null.
  const keptSettings = (page) =>
    page.evaluate(async () => (await (await caches.open('lardera-settings')).match(new URL('settings.json', document.baseURI).href))?.text() ?? null);
  // A start of the page at `url` (a reload by default): null once it shows a screen, else the line it says instead.
  async function startOf(page, url = null) {
    if (url) await page.goto(url);
    else await page.reload();
    await page.waitForFunction(() => window.__lardera?.version > 0 || document.documentElement.dataset.startError);
    return page.evaluate(() => document.documentElement.dataset.startError ?? null);
  }
  async function until(what, want, timeout = 5000) {
    const deadline = Date.now() + timeout;
    let seen;
    while ((seen = await what()) !== want && Date.now() < deadline) await new Promise((r) => setTimeout(r, 25));
    assert.equal(seen, want);
  }
  const cachedURLs = (page) =>
    page.evaluate(async () => {
      const urls = [];
      for (const name of await caches.keys()) for (const req of await (await caches.open(name)).keys()) urls.push(decodeURI(new URL(req.url).pathname));
      return urls.sort();
    });

  test('installs: a manifest with icons drawn from the logo, and a worker that keeps every file of the build', async () => {
    const app = await startPhoneBuild();
    const { context, page } = await open(app.url);
    try {
      assert.equal(await page.evaluate(() => window.__lardera.link), 'module');
      assert.equal(await page.$eval('body', (b) => b.classList.contains('phone-build')), true);
      const manifest = await page.evaluate(async () => (await fetch(document.querySelector('link[rel=manifest]').href)).json());
      assert.equal(manifest.display, 'standalone');
      assert.equal(manifest.start_url, './');
      for (const icon of manifest.icons.filter((i) => i.type === 'image/png')) {
        const size = await page.evaluate(async (src) => {
          const img = new Image();
          img.src = src;
          await img.decode();
          return `${img.naturalWidth}x${img.naturalHeight}`;
        }, icon.src);
        assert.equal(size, icon.sizes, icon.src);
      }
      await installed(page);
      const files = [];
      const walk = (d, rel) => {
        for (const e of fs.readdirSync(d, { withFileTypes: true })) {
          if (e.isDirectory()) walk(path.join(d, e.name), `${rel}${e.name}/`);
          else files.push(`/${rel}${e.name}`);
        }
      };
      walk(dir, '');
      const cached = new Set((await cachedURLs(page)));
      // all but the worker itself, the settings (kept by the worker apart) and the licence texts
      for (const f of files.filter((f) => !['/sw.js', '/settings.json'].includes(f) && !f.startsWith('/licenses/'))) assert.equal(cached.has(f), true, `${f} is kept offline`);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await app.stop();
    }
  });

  test('with the network off after the first visit, a reload shows Home and the whole pickup road works', async () => {
    const app = await startPhoneBuild();
    const { context, page } = await open(app.url);
    try {
      await installed(page);
      await context.setOffline(true);
      app.server.offline(true);
      await page.reload();
      await page.waitForFunction(() => window.__lardera?.version > 0);
      const home = await snapshot(page);
      assert.equal(home.front.class, 'MyStepsViewController');
      assert.equal(innermost(home).class, 'LandingViewController');
      const end = await walkPickupRoad(page);
      assert.equal(end.front.class, 'RewardsViewController');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await app.stop();
    }
  });

  test('an updated build replaces the cached one on the next visit, and its old files leave the cache', async () => {
    // A copy of the build, changed and its worker written anew as `make phone` would.
    const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'lardera-phone-'));
    fs.cpSync(dir, copy, { recursive: true });
    const app = await startPhoneBuild({ dir: copy });
    const { context, page } = await open(app.url);
    try {
      await installed(page);
      assert.equal(await page.$('meta[name="lardera-build-mark"]'), null);
      const index = path.join(copy, 'index.html');
      fs.writeFileSync(index, fs.readFileSync(index, 'utf8').replace('<head>', '<head>\n<meta name="lardera-build-mark" content="2">'));
      fs.appendFileSync(path.join(copy, 'static', 'style.css'), '\n.lardera-build-mark { color: inherit; }\n');
      const { writeServiceWorker } = await import('../../scripts/build-phone.mjs');
      await writeServiceWorker(copy);

      // The next visit: the new worker takes over, the page starts again on the new build.
      await page.goto(app.url);
      await page.waitForSelector('meta[name="lardera-build-mark"]', { state: 'attached', timeout: 15000 });
      await page.waitForFunction(() => window.__lardera?.version > 0);
      const css = await page.evaluate(async () => (await caches.match('static/style.css', { ignoreSearch: true }))?.text());
      assert.match(css ?? '', /lardera-build-mark/);
      // every file is still kept once, the old revisions gone
      const cached = await cachedURLs(page);
      assert.equal(cached.filter((u) => u === '/static/style.css').length, 1);
      assert.equal(cached.filter((u) => u === '/index.html').length, 1);
      // and the new build is the one that starts with no network
      await context.setOffline(true);
      app.server.offline(true);
      await page.reload();
      await page.waitForFunction(() => window.__lardera?.version > 0);
      assert.equal(await page.$eval('meta[name="lardera-build-mark"]', (m) => m.content), '2');
    } finally {
      await context.close();
      await app.stop();
      fs.rmSync(copy, { recursive: true, force: true });
    }
  });

  test('a settings file the application cannot use is said in the page, naming the key and its form', async () => {
    const cases = [
      [JSON.stringify(testSettings({ mapApiKey: 'short' })), /mapApiKey/, /39/],
      [JSON.stringify(testSettings({ backendUrl: 'http://backend.example' })), /backendUrl/, /https/],
      ['{"backendApplicationId": ', /settings|JSON/i, /./],
      [JSON.stringify(testSettings({ mapTileUrl: 'https://tiles.example/{z}/{x}/{y}.png?v={foo}' })), /mapTileUrl/, /other than \{z\}, \{x\}, \{y\} and \{key\}/],
      [`${JSON.stringify(testSettings())}\0{}`, /settings\.json: not valid JSON/, /unexpected NUL character; expected end of input/],
      // refused before it is read in: the page reads no more of it than the limit
      [`${JSON.stringify(testSettings())}${' '.repeat(16 * 1024 * 1024)}`, /^settings\.json: the file must be at most 64 KiB$/, /./],
    ];
    for (const [settingsText, key, form] of cases) {
      const app = await startPhoneBuild({ settingsText });
      const { context, page } = await open(app.url, { wait: false });
      try {
        await page.waitForSelector('.start-error[role="alert"]');
        const text = await page.textContent('.start-error-text');
        assert.match(text, key);
        assert.match(text, form);
        assert.equal(await page.evaluate(() => window.__lardera.version), -1);
      } finally {
        await context.close();
        await app.stop();
      }
    }
  });

  test('a module that fails as it starts says so in the page, which is never left blank', async () => {
    const app = await startPhoneBuild();
    // no worker, so that the page's own request for the module can be changed on its way
    const context = await browser.newContext({ viewport: BUILDS.phone.viewport, serviceWorkers: 'block' });
    await context.route('**/lardera.js', async (route) => {
      const response = await route.fetch();
      const body = (await response.text()).replace('export default createLardera;',
        'export default (o) => createLardera(o).then((m) => { m.start = () => { throw new RangeError("Array buffer allocation failed"); }; return m; });');
      await route.fulfill({ response, body });
    });
    const page = await context.newPage();
    try {
      await page.goto(app.url);
      await page.waitForSelector('.start-error[role="alert"]');
      assert.equal(await page.textContent('.start-error-text'), 'Lardera stopped: Array buffer allocation failed');
    } finally {
      await context.close();
      await app.stop();
    }
  });

  test("the worker answers only the build's own address: other pages of the same host stay the host's", async () => {
    const { serveStatic } = await import('../../scripts/serve-static.mjs');
    const other = '<!doctype html><html><head><title>Another application</title></head><body><p>another application</p></body></html>';
    const server = await serveStatic(dir, { files: { '/settings.json': JSON.stringify(testSettings()), '/other-app/index.html': other } });
    const { context, page } = await open(server.url);
    const isLardera = () => page.evaluate(() => document.querySelector('meta[name="lardera-build"]') !== null);
    try {
      await installed(page);
      await page.goto(`${server.url}other-app/index.html`);
      assert.equal(await page.title(), 'Another application');
      for (const address of ['other-app/', 'some/deep/path', 'index', 'static/']) {
        await page.goto(`${server.url}${address}`);
        assert.equal(await isLardera(), false, address);
        assert.equal(await page.textContent('body'), 'not found', address);
      }
      // its own address, with any query (a tapped notification's reference), starts with no network
      await context.setOffline(true);
      server.offline(true);
      for (const address of ['', '?from=home-screen', 'index.html', 'index.html?notification=gone']) assert.equal(await startOf(page, `${server.url}${address}`), null, address);
      await assert.rejects(page.goto(`${server.url}other-app/index.html`), /ERR_INTERNET_DISCONNECTED|ERR_FAILED/);
    } finally {
      await context.close();
      await server.close();
    }
  });

  test('settings.json: a file the host withdrew or the application refuses is not started from again; a failing or unreachable host leaves the kept copy', async () => {
    const { serveStatic } = await import('../../scripts/serve-static.mjs');
    const good = JSON.stringify(testSettings());
    const refused = JSON.stringify(testSettings({ mapApiKey: 'short' }));
    const files = { '/settings.json': good };
    const server = await serveStatic(dir, { files });
    const { context, page } = await open(server.url);
    const offline = async (value) => {
      await context.setOffline(value);
      server.offline(value);
    };
    try {
      await installed(page);
      assert.equal(await keptSettings(page), good);
      // failing, then unreachable: the kept copy starts the application, and stays
      files['/settings.json'] = { status: 503 };
      assert.equal(await startOf(page), null);
      await page.waitForTimeout(300);
      assert.equal(await keptSettings(page), good);
      await offline(true);
      assert.equal(await startOf(page), null);
      await offline(false);
      // replaced with one the application refuses: this start has the kept copy, the next is refused,
      // and once the host has mended it, the start after that is the host's again
      files['/settings.json'] = refused;
      assert.equal(await startOf(page), null);
      await until(() => keptSettings(page), refused);
      assert.match(await startOf(page), /^settings\.json: mapApiKey must be/);
      files['/settings.json'] = good;
      assert.equal(await startOf(page), null);
      // withdrawn (404): this start has the kept copy, the next one has none
      files['/settings.json'] = { status: 404 };
      assert.equal(await startOf(page), null);
      await until(() => keptSettings(page), null);
      assert.equal(await startOf(page), 'settings.json beside this page could not be read (HTTP 404)');
    } finally {
      await context.close();
      await server.close();
    }
  });

  test("inside another site's frame the page says so in one line and runs nothing", async () => {
    const app = await startPhoneBuild();
    const framer = http.createServer((req, res) =>
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(`<!doctype html><title>Elsewhere</title><iframe src="${app.url}" width="390" height="600"></iframe>`));
    await new Promise((r) => framer.listen(0, '127.0.0.1', r));
    const context = await browser.newContext({ viewport: BUILDS.phone.viewport });
    const page = await context.newPage();
    try {
      await page.goto(`http://127.0.0.1:${framer.address().port}/`);
      const frame = await (await page.waitForSelector('iframe')).contentFrame();
      await frame.waitForSelector('p');
      await page.waitForTimeout(500);
      assert.equal(await frame.evaluate(() => document.body.innerText.trim()), 'Lardera runs only in a page of its own: open it outside this site.');
      assert.equal(await frame.evaluate(() => document.body.children.length), 1);
      assert.equal(await frame.evaluate(() => window.__lardera), undefined);
      assert.deepEqual(await frame.evaluate(async () => (await navigator.serviceWorker.getRegistrations()).length), 0);
    } finally {
      await context.close();
      await new Promise((r) => framer.close(r));
      await app.stop();
    }
  });

  // (The installation is saved once the browser gives a push subscription: push.test.mjs.)
  test('the backend is reached with fetch: the app open with its headers and the kept installation id; a failing one changes nothing on screen', async () => {
    const shown = [];
    for (const status of [200, 503]) {
      const backend = await startCaptureBackend(status);
      const app = await startPhoneBuild({ settings: { backendUrl: backend.url } });
      const { context, page } = await open(app.url);
      try {
        const settings = testSettings();
        const requests = status === 200 ? await backend.until(1) : await backend.until(3, 4000);
        const paths = requests.map((r) => r.path);
        assert.equal(paths.includes('/events/app-open'), true, paths.join(' '));
        for (const r of requests) {
          assert.equal(r.method, 'POST');
          assert.match(r.headers['content-type'], /^application\/json/);
          assert.equal(r.headers['x-application-id'], settings.backendApplicationId);
          assert.equal(r.headers['x-client-key'], settings.backendClientKey);
        }
        const open = requests.find((r) => r.path === '/events/app-open');
        assert.deepEqual(Object.keys(open.body), ['installationId']);
        assert.match(open.body.installationId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
        if (status === 200) assert.equal(paths.filter((p) => p === '/events/app-open').length, 1);
        // the client key is never written to the console
        const lines = (await page.evaluate(() => window.__lardera.console(0))).lines;
        assert.equal(lines.some((l) => l.includes(settings.backendClientKey)), false);
        const s = await snapshot(page);
        shown.push({ front: innermost(s).class, alert: s.alert, banner: await page.locator('#banner').isVisible() });
      } finally {
        await context.close();
        await app.stop();
        await backend.close();
      }
    }
    assert.deepEqual(shown[1], shown[0]);
    assert.deepEqual(shown[0], { front: 'LandingViewController', alert: null, banner: false });
  });

  test('the position comes from the browser: granted as the served build with that position, denied as the served build refused', async () => {
    const position = { lat: 37.4275, lng: -122.1697 };
    const cases = [
      ['granted', { permissions: ['geolocation'], geolocation: { latitude: position.lat, longitude: position.lng } }, position],
      ['denied', { permissions: [] }, 'denied'],
    ];
    const served = BUILDS.served;
    // Without a backend the phone build's registration fails with code 3: the served build is told to fail alike.
    const pushNotifications = { code: 3, description: 'There is no backend to register with: backendUrl is empty in settings.json' };
    for (const [name, phoneOptions, location] of cases) {
      const reference = await served.start({ device: { location, pushNotifications } });
      const phone = await startPhoneBuild();
      const seen = [];
      try {
        for (const [url, options] of [[reference.url, {}], [phone.url, phoneOptions]]) {
          const { context, page } = await open(url, options);
          // the position, or its refusal, arrives after the first screen and is written to the console
          await consoleLine(page, /location/i);
          const s = await snapshot(page);
          const map = findView(innermost(s).view, 'mapView') ?? findView(innermost(s).view, 'map');
          seen.push({ alert: s.alert?.title ?? null, myLocation: map?.myLocation ?? null, lines: (await page.evaluate(() => window.__lardera.console(0))).lines });
          await context.close();
        }
      } finally {
        await reference.stop();
        await phone.stop();
      }
      assert.deepEqual(seen[1], seen[0], name);
      if (name === 'granted') assert.deepEqual(seen[1].myLocation, position);
    }
  });

  test('hidden goes to the background and visible back to active, with one app open for the launch only', async () => {
    const backend = await startCaptureBackend(200);
    const app = await startPhoneBuild({ settings: { backendUrl: backend.url } });
    const { context, page } = await open(app.url);
    const setVisibility = (state) =>
      page.evaluate((value) => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => value });
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => value === 'hidden' });
        document.dispatchEvent(new Event('visibilitychange'));
      }, state);
    try {
      await backend.until(1);
      assert.equal((await snapshot(page)).appState, 'active');
      for (let round = 0; round < 2; round++) {
        await act(page, () => setVisibility('hidden'));
        assert.equal((await snapshot(page)).appState, 'background');
        await act(page, () => setVisibility('visible'));
        assert.equal((await snapshot(page)).appState, 'active');
      }
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(backend.requests.filter((r) => r.path === '/events/app-open').length, 1);
    } finally {
      await context.close();
      await app.stop();
      await backend.close();
    }
  });

  test("the fuzz targets' corpora through the in-page transport: every answer is the protocol's, and the module goes on", async () => {
    const app = await startPhoneBuild();
    const { context, page } = await open(app.url);
    try {
      for (const file of fs.readdirSync(corpus).sort()) {
        const lines = fs.readFileSync(path.join(corpus, file), 'utf8').split('\n').filter((l) => l.length);
        const statuses = await page.evaluate((ls) => ls.map((l) => window.__lardera.transport.sendText(l).status), lines);
        for (const s of statuses) assert.ok([200, 400, 413].includes(s), `${file}: status ${s}`);
        // still answering: a bad event is refused and the screen is still there
        const after = await page.evaluate(() => window.__lardera.transport.sendText('{"type":'));
        assert.equal(after.status, 400, file);
        assert.equal(typeof (await snapshot(page)).version, 'number', file);
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await app.stop();
    }
  });
});

