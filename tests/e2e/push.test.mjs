// Push in the phone build, end to end: the real lardera-backend (on SQLite)
// and the tests' loopback push service, the phone build in Chromium. The
// page subscribes, the backend stores the installation with its `webPush`
// and the favourites as channels, an operator's push to channel Zola is
// encrypted and signed by the backend, checked and decrypted by the push
// service, and handed to the service worker; each of the three ways a push
// reaches the application is then judged by the app opens the backend stored.
//
// Headless Chromium has no push service and no person to tap, so three
// things are stood in for: the page's PushManager answers a subscription of
// the push service's (whose keys the test holds); the decrypted message is
// handed to the worker with DevTools' ServiceWorker.deliverPushMessage; and a
// tap on a shown notification is the worker's own click handling called
// with that notification (a window the browser then refuses to open without
// a real click is opened by the test at the address the worker asked for).

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { BUILDS, chromiumPath, chromiumArgs, phoneBuildPath, testSettings } from './support/lardera.mjs';
import { serveStatic } from '../../scripts/serve-static.mjs';
import { startPushService } from '../push-service/push-service.mjs';
import { binary as backendBinary, call, operatorHeaders, settingsFor, settled, startBackend } from '../service/support/backend.mjs';

const dir = phoneBuildPath();
const SEEDS = ['Scoop', 'Cheesecake Factory', 'Zola', 'In-n-Out', 'Tacolicious'];
const ALERT = 'Zola has leftover food';
const REFUSED = 'application:didFailToRegisterForRemoteNotificationsWithError: Notifications are turned off for Lardera in this browser';
const skip = !dir ? 'the phone build is not built (make phone)' : !fs.existsSync(backendBinary) ? `${backendBinary} is not built` : false;

// Runs in the page before its scripts: the browser's PushManager answers
// the test's subscription, as a phone's would after its push service.
function standInPushManager(subscription) {
  window.__subscribeCalls = [];
  let current = null;
  const make = (options) => ({
    endpoint: subscription.endpoint,
    expirationTime: null,
    options: { userVisibleOnly: options.userVisibleOnly, applicationServerKey: options.applicationServerKey },
    toJSON: () => ({ endpoint: subscription.endpoint, expirationTime: null, keys: subscription.keys }),
    unsubscribe: async () => {
      current = null;
      return true;
    },
  });
  PushManager.prototype.getSubscription = async () => current;
  PushManager.prototype.subscribe = async (options) => {
    const key = new Uint8Array(options.applicationServerKey.buffer ?? options.applicationServerKey);
    window.__subscribeCalls.push({ userVisibleOnly: options.userVisibleOnly, key: btoa(String.fromCharCode(...key)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '') });
    current = make({ userVisibleOnly: options.userVisibleOnly, applicationServerKey: key.buffer });
    return current;
  };
}

describe('push in the phone build', { skip }, () => {
  let browser;
  let pushService;
  let backend;
  let phone;
  const files = {};
  const problems = [];

  before(async () => {
    pushService = await startPushService();
    files['/settings.json'] = JSON.stringify(testSettings());
    phone = await serveStatic(dir, { files });
    const origin = new URL(phone.url).origin;
    backend = await startBackend({ settings: settingsFor({ allowedOrigins: [origin], testPushService: pushService.url }) });
    files['/settings.json'] = JSON.stringify(testSettings({ backendUrl: backend.url }));
    browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: chromiumArgs });
  });
  after(async () => {
    await browser?.close();
    await backend?.stop();
    await phone?.close();
    await pushService?.close();
  });

  const operator = (method, target, body) => call(backend.url, method, target, { headers: operatorHeaders, body });
  const vapidKey = async () => (await call(backend.url, 'GET', '/web-push/public-key')).json.publicKey;
  // The backend's own rows, read from its database as it stores them.
  const rows = (sql) => {
    const out = execFileSync('sqlite3', ['-readonly', '-json', path.join(backend.dir, 'data', 'lardera.sqlite3'), sql], { encoding: 'utf8' });
    return out.trim() ? JSON.parse(out) : [];
  };
  const quoted = (text) => `'${String(text).replace(/'/g, "''")}'`;
  const appOpens = (id) => rows(`SELECT detail FROM app_opens WHERE installation_id = ${quoted(id)} ORDER BY id`).map((r) => JSON.parse(r.detail));
  const endpointOf = (id) => rows(`SELECT endpoint FROM web_push_subscriptions WHERE installation_id = ${quoted(id)}`)[0]?.endpoint ?? null;
  async function installation(id) {
    const { json } = await operator('GET', '/installations');
    return json.installations.find((i) => i.installationId === id) ?? null;
  }
  async function until(what, check, timeout = 10000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await what();
      if (check(value)) return value;
      if (Date.now() > deadline) throw new Error(`still not there: ${JSON.stringify(value)}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  // A phone with its own storage and, unless told, notifications allowed.
  async function newPhone({ subscription, notifications = true } = {}) {
    const permissions = [...BUILDS.phone.context.permissions, ...(notifications ? ['notifications'] : [])];
    const context = await browser.newContext({ ...BUILDS.phone.context, permissions, viewport: BUILDS.phone.viewport, reducedMotion: 'reduce' });
    if (subscription) await context.addInitScript(standInPushManager, subscription);
    return context;
  }
  async function openPage(context, url = phone.url) {
    const page = await context.newPage();
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    await page.goto(url);
    await page.waitForFunction(() => window.__lardera?.version > 0);
    return page;
  }
  const keptId = (page) =>
    page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          const open = indexedDB.open('lardera-device', 1);
          open.onsuccess = () => {
            const get = open.result.transaction('device').objectStore('device').get('installationId');
            get.onsuccess = () => resolve(get.result);
            get.onerror = () => reject(get.error);
          };
          open.onerror = () => reject(open.error);
        }),
    );
  const consoleLines = async (page) => (await page.evaluate(() => window.__lardera.console(0))).lines;
  const send = (page, event) => page.evaluate((e) => window.__lardera.transport.send(e), event);
  async function addFavourite(page, restaurant) {
    await send(page, { type: 'infoWindowTap', target: 'mapView', marker: restaurant });
    await send(page, { type: 'tap', target: 'addToFavs' });
    const s = await page.evaluate(() => window.__lardera.screen());
    assert.equal(s.alert?.message, `You will now recieve notifications when ${restaurant} has leftover food`);
    await send(page, { type: 'alertAction', title: 'OK' });
  }
  async function worker(context) {
    for (;;) {
      const [w] = context.serviceWorkers();
      if (w) return w;
      await context.waitForEvent('serviceworker');
    }
  }
  async function registrationId(tab) {
    const cdp = await tab.context().newCDPSession(tab);
    const found = new Promise((resolve) =>
      cdp.on('ServiceWorker.workerRegistrationUpdated', ({ registrations }) => {
        const live = registrations.find((r) => !r.isDeleted && r.scopeURL === phone.url);
        if (live) resolve(live.registrationId);
      }),
    );
    await cdp.send('ServiceWorker.enable');
    return { cdp, id: await found };
  }
  // The worker of `tab`'s build, as the browser drives it: a push delivered
  // to it, the notifications it shows, and a tap on the first of them (the
  // address it would open a window at, or null).
  async function pushTo(tab) {
    const context = tab.context();
    const { cdp, id: registration } = await registrationId(tab);
    const origin = new URL(phone.url).origin;
    return {
      deliver: (data) => cdp.send('ServiceWorker.deliverPushMessage', { origin, registrationId: registration, data }),
      notifications: () =>
        worker(context).then((w) => w.evaluate(async () => (await self.registration.getNotifications()).map((n) => ({ title: n.title, body: n.body, icon: n.icon, data: n.data })))),
      tapNotification: () =>
        worker(context).then((w) =>
          w.evaluate(async () => {
            const [shown] = await self.registration.getNotifications();
            // the browser opens no window for a tap it did not see: the address is kept for the test
            self.clients.openWindow = async (url) => {
              self.__opened = url;
              return null;
            };
            await self.larderaNotificationClicked(shown);
            return self.__opened ?? null;
          }),
        ),
    };
  }
  // The operator's push to channel Zola, as the operator page sends it; the
  // push service checks, decrypts and keeps it. Answers the plaintext.
  async function pushToZola(subscription) {
    const before = (await pushService.messages(subscription.id)).length;
    const { status, json } = await operator('POST', '/push', { alert: ALERT, channel: 'Zola' });
    assert.equal(status, 202);
    const done = await settled(backend.url, json.push);
    assert.equal(done.sent, done.recipients, JSON.stringify(done));
    const messages = await until(() => pushService.messages(subscription.id), (m) => m.length > before);
    assert.match(messages.at(-1).headers.authorization, /^vapid t=[^,]+, k=/);
    return messages.at(-1).plaintext;
  }
  const setVisibility = (page, state) =>
    page.evaluate((value) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => value });
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => value === 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);

  test('subscribes with the backend key; the installation keeps its id and webPush, and its channels follow the favourites', async () => {
    const subscription = await pushService.subscribe({ applicationServerKey: await vapidKey() });
    const context = await newPhone({ subscription });
    try {
      const page = await openPage(context);
      const id = await until(() => keptId(page), Boolean);
      const stored = await until(() => installation(id), (i) => i?.webPush === true);
      assert.deepEqual(stored.channels.slice().sort(), SEEDS.slice().sort(), 'the seed favourites, from the first save');
      assert.equal(endpointOf(id), subscription.endpoint);
      assert.deepEqual(await page.evaluate(() => window.__subscribeCalls), [{ userVisibleOnly: true, key: await vapidKey() }]);
      assert.deepEqual(appOpens(id), [{}], 'one app open for the launch, under the kept id');

      await addFavourite(page, 'Sancho Taqueria');
      await until(() => installation(id), (i) => i.channels.includes('Sancho Taqueria'));
      const { json: listeners } = await operator('GET', `/installations?channel=${encodeURIComponent('Sancho Taqueria')}`);
      assert.deepEqual(listeners.installations.map((i) => i.installationId), [id]);

      // A reload is the same installation; the favourites start from the seeds again, then one is added.
      await page.reload();
      await page.waitForFunction(() => window.__lardera?.version > 0);
      assert.equal(await keptId(page), id);
      await until(() => appOpens(id), (o) => o.length === 2);
      await until(() => installation(id), (i) => !i.channels.includes('Sancho Taqueria'));
      await addFavourite(page, 'Buca di Beppo');
      const after = await until(() => installation(id), (i) => i.channels.includes('Buca di Beppo'));
      assert.deepEqual(after.channels.slice().sort(), [...SEEDS, 'Buca di Beppo'].sort());
      assert.equal((await operator('GET', '/installations')).json.installations.filter((i) => i.installationId === id).length, 1);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('a push reaches the application in each of its three ways, judged by the app opens the backend stored', async () => {
    const subscription = await pushService.subscribe({ applicationServerKey: await vapidKey() });
    const context = await newPhone({ subscription });
    try {
      const page = await openPage(context);
      const id = await until(() => keptId(page), Boolean);
      await until(() => installation(id), (i) => i?.webPush === true);
      // Another tab, no Lardera page: it stays open while the Lardera ones close.
      const other = await context.newPage();
      const { deliver, notifications, tapNotification } = await pushTo(other);
      const payload = JSON.parse(await pushToZola(subscription));
      assert.deepEqual(payload, { aps: { alert: ALERT } });
      const plaintext = JSON.stringify(payload);
      await until(() => appOpens(id), (o) => o.length === 1);

      // 1. The page visible and focused: the push handling's alert, no notification, no app open.
      await page.bringToFront();
      await deliver(plaintext);
      await page.waitForFunction((text) => window.__lardera.screen().then((s) => s.alert?.message === text), ALERT);
      assert.equal((await page.evaluate(() => window.__lardera.screen())).appState, 'active');
      assert.deepEqual(await notifications(), []);
      await send(page, { type: 'alertAction', title: 'OK' });

      // 2. The page hidden behind another: a notification; its tap opens the application with the payload.
      // (the test's browser tells every page it has the focus unless told otherwise)
      const pageCDP = await context.newCDPSession(page);
      await pageCDP.send('Emulation.setFocusEmulationEnabled', { enabled: false });
      await other.bringToFront();
      await setVisibility(page, 'hidden');
      assert.equal((await page.evaluate(() => window.__lardera.screen())).appState, 'background');
      await deliver(plaintext);
      const shown = await until(notifications, (n) => n.length === 1);
      assert.equal(shown[0].title, 'Lardera');
      assert.equal(shown[0].body, ALERT);
      assert.match(shown[0].icon, /icons\/icon-192\.png$/);
      assert.deepEqual(shown[0].data, { lardera: payload });
      assert.equal(await tapNotification(), null, 'an open page is not opened again');
      await until(() => appOpens(id), (o) => o.length === 2);
      assert.deepEqual(appOpens(id)[1], { payload });
      assert.deepEqual(await notifications(), [], 'the tapped notification is gone');
      const s = await page.evaluate(() => window.__lardera.screen());
      assert.equal(s.appState, 'active');
      assert.equal(s.alert?.message, ALERT, 'handed to the push handling as well');
      await send(page, { type: 'alertAction', title: 'OK' });

      // 3. No page open: the tap opens the build with a one-time reference; one app open with the launch options.
      await page.close();
      await deliver(plaintext);
      await until(notifications, (n) => n.length === 1);
      const address = await tapNotification();
      assert.ok(address?.startsWith(`${phone.url}?notification=`), address);
      const launched = await openPage(context, address);
      await until(() => appOpens(id), (o) => o.length === 3);
      assert.deepEqual(appOpens(id)[2], { launchOptions: { UIApplicationLaunchOptionsRemoteNotificationKey: payload } });
      assert.equal(new URL(launched.url()).search, '', 'the reference is used up');
      assert.equal((await launched.evaluate(() => window.__lardera.screen())).alert, null, 'not also handed over as received');
      // a reload of that address is an ordinary start
      await launched.goto(address);
      await launched.waitForFunction(() => window.__lardera?.version > 0);
      await until(() => appOpens(id), (o) => o.length === 4);
      assert.deepEqual(appOpens(id)[3], {});

      // Offline, the tap still opens the cached build.
      await launched.close();
      await context.setOffline(true);
      phone.offline(true);
      try {
        await deliver(plaintext);
        await until(notifications, (n) => n.length === 1);
        const offlineAddress = await tapNotification();
        const offline = await openPage(context, offlineAddress);
        assert.equal((await offline.evaluate(() => window.__lardera.screen())).appState, 'active');
      } finally {
        phone.offline(false);
        await context.setOffline(false);
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('a push is never lost to a page that does not take it: one in front that does not answer, or another file of the build', async () => {
    const context = await newPhone({ subscription: await pushService.subscribe({ applicationServerKey: await vapidKey() }) });
    try {
      // The application in front, deaf to its worker (as a page closing when the push comes):
      // after the wait for its answer, the notification.
      const deaf = await context.newPage();
      await deaf.addInitScript(() => navigator.serviceWorker?.addEventListener('message', (e) => e.stopImmediatePropagation()));
      await deaf.goto(phone.url);
      await deaf.waitForFunction(() => window.__lardera?.version > 0);
      await deaf.evaluate(async () => void (await navigator.serviceWorker.ready));
      const { deliver, notifications } = await pushTo(deaf);
      await deliver(JSON.stringify({ aps: { alert: ALERT } }));
      const shown = await until(notifications, (n) => n.length === 1);
      assert.deepEqual(shown[0].data, { lardera: { aps: { alert: ALERT } } });
      assert.equal((await deaf.evaluate(() => window.__lardera.screen())).alert, null);
      await (await worker(context)).evaluate(async () => (await self.registration.getNotifications()).forEach((n) => n.close()));
      await deaf.close();

      // Only another file of the build open, in front (an image): not a page of the application.
      const image = await context.newPage();
      await image.goto(new URL('assets/Global%20Graph.svg', phone.url).href);
      const atImage = await pushTo(image);
      await atImage.deliver(JSON.stringify({ aps: { alert: ALERT } }));
      await until(atImage.notifications, (n) => n.length === 1);
      const address = await atImage.tapNotification();
      assert.ok(address?.startsWith(`${phone.url}?notification=`), address);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('a refused permission and an empty backendUrl are the console lines of their codes, and nothing is saved', async () => {
    const subscription = await pushService.subscribe({ applicationServerKey: await vapidKey() });
    const refusing = await newPhone({ subscription, notifications: false });
    try {
      const page = await openPage(refusing);
      await until(() => consoleLines(page), (l) => l.includes(REFUSED));
      const id = await keptId(page);
      await until(() => appOpens(id), (o) => o.length === 1);
      assert.equal(await installation(id), null, 'no registration, no save');
      assert.deepEqual(await page.evaluate(() => window.__subscribeCalls), []);
      assert.equal((await consoleLines(page)).filter((l) => /RemoteNotifications/.test(l)).length, 1);
    } finally {
      await refusing.close();
    }

    const offline = await serveStatic(dir, { files: { '/settings.json': JSON.stringify(testSettings({ backendUrl: '' })) } });
    const context = await newPhone({ subscription });
    try {
      const page = await openPage(context, offline.url);
      const lines = await until(() => consoleLines(page), (l) => l.some((x) => /RemoteNotifications/.test(x)));
      assert.deepEqual(lines.filter((x) => /RemoteNotifications|Simulator/.test(x)), [
        'application:didFailToRegisterForRemoteNotificationsWithError: There is no backend to register with: backendUrl is empty in settings.json',
      ]);
    } finally {
      await context.close();
      await offline.close();
    }
  });

  test('a changed subscription updates the same installation, and the next push goes to the new one', async () => {
    const key = await vapidKey();
    const first = await pushService.subscribe({ applicationServerKey: key });
    const second = await pushService.subscribe({ applicationServerKey: key });
    const context = await newPhone({ subscription: first });
    try {
      const page = await openPage(context);
      const id = await until(() => keptId(page), Boolean);
      await until(() => endpointOf(id), (e) => e === first.endpoint);
      // The push service dropped the subscription: the worker subscribes anew with the same key
      // (and sends nothing itself); a change that brings its new subscription needs nothing more.
      const renewed = await (await worker(context)).evaluate(async (keyText) => {
        const calls = [];
        const pushManager = self.registration.pushManager;
        const subscribe = pushManager.subscribe;
        pushManager.subscribe = async (options) => {
          calls.push({ userVisibleOnly: options.userVisibleOnly, key: [...new Uint8Array(options.applicationServerKey)] });
          return {};
        };
        try {
          const key = Uint8Array.from(atob(keyText.replace(/-/g, '+').replace(/_/g, '/')), (c) => c.charCodeAt(0)).buffer;
          await self.larderaSubscriptionChanged({ oldSubscription: { options: { applicationServerKey: key } }, newSubscription: null });
          await self.larderaSubscriptionChanged({ oldSubscription: null, newSubscription: {} });
        } finally {
          pushManager.subscribe = subscribe;
        }
        return calls;
      }, key);
      assert.deepEqual(renewed, [{ userVisibleOnly: true, key: [...Buffer.from(key, 'base64url')] }]);
      // The page's next start registers the new subscription.
      await context.addInitScript(standInPushManager, second);
      await page.reload();
      await page.waitForFunction(() => window.__lardera?.version > 0);
      assert.equal(await keptId(page), id);
      await until(() => endpointOf(id), (e) => e === second.endpoint);
      assert.equal((await operator('GET', '/installations')).json.installations.filter((i) => i.installationId === id).length, 1);
      const before = (await pushService.messages(first.id)).length;
      JSON.parse(await pushToZola(second));
      assert.equal((await pushService.messages(first.id)).length, before, 'nothing more for the old subscription');
    } finally {
      await context.close();
    }
  });
});
