// The service worker's notifications (sw.js imports this script beside
// Workbox's precache). A push carries the notification dictionary,
// {"aps": {"alert": "Zola has leftover food"}}; the application meets it in
// one of three ways, as on a phone:
//   - a Lardera page is visible and focused: the dictionary is posted to it
//     (the application is active and is handed it; no notification shows);
//   - otherwise a notification shows, the dictionary kept with it; a tap on
//     it with a Lardera page open posts the dictionary to that page as
//     tapped (the page makes the application inactive, hands it over, then
//     makes it active) and only then brings the page to the front, so the
//     page cannot become active first;
//   - a tap with no page open keeps the dictionary under a one-time
//     reference and opens the build's address with it: the page reads and
//     removes it (device-store.js) and starts the application with it in
//     its launch options.
// The worker sends nothing to the backend itself: a changed subscription is
// registered by the page's next start, through the application.

/* global self, clients, indexedDB */

const LARDERA_DEVICE_DB = 'lardera-device'; // as device-store.js
const LARDERA_DEVICE_DB_VERSION = 1;
const LARDERA_LAUNCH_PARAMETER = 'notification';
// A reference not used within a day is dropped with the next one.
const LARDERA_LAUNCH_KEPT_MS = 24 * 3600 * 1000;
// How long a tap waits for the page to say it took the notification before
// bringing it to the front anyway (a page still starting, say), and a push
// for the page in front before it is shown as a notification instead.
const LARDERA_HANDOVER_WAIT_MS = 3000;

function larderaDeviceStore() {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open(LARDERA_DEVICE_DB, LARDERA_DEVICE_DB_VERSION);
    open.onupgradeneeded = () => {
      for (const name of ['device', 'launches']) if (!open.result.objectStoreNames.contains(name)) open.result.createObjectStore(name);
    };
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
}

async function larderaKeepLaunch(payload) {
  const ref = self.crypto.randomUUID();
  const db = await larderaDeviceStore();
  try {
    await new Promise((resolve, reject) => {
      const tx = db.transaction('launches', 'readwrite');
      const store = tx.objectStore('launches');
      const now = Date.now();
      const old = store.openCursor();
      old.onsuccess = () => {
        const cursor = old.result;
        if (!cursor) return;
        if (!(cursor.value?.at > now - LARDERA_LAUNCH_KEPT_MS)) cursor.delete();
        cursor.continue();
      };
      store.put({ payload, at: now }, ref);
      tx.oncomplete = resolve;
      tx.onerror = tx.onabort = () => reject(tx.error);
    });
  } finally {
    db.close();
  }
  return ref;
}

// The application's pages: windows at the worker's own address (the page
// itself, whatever its query), not the build's other files (the licences).
async function larderaWindows() {
  const scope = new URL(self.registration.scope);
  const all = await clients.matchAll({ type: 'window', includeUncontrolled: true });
  return all.filter((c) => {
    const at = new URL(c.url);
    return at.origin === scope.origin && (at.pathname === scope.pathname || at.pathname === `${scope.pathname}index.html`);
  });
}

function larderaAlertText(payload) {
  const alert = payload?.aps?.alert;
  if (typeof alert === 'string') return alert;
  if (alert && typeof alert.body === 'string') return alert.body;
  return '';
}

// The push's data as the dictionary; a text that is no JSON object is taken as the alert itself.
function larderaPayload(data) {
  if (!data) return { aps: {} };
  try {
    const value = data.json();
    if (value && typeof value === 'object' && !Array.isArray(value)) return value;
  } catch {
    /* not JSON */
  }
  return { aps: { alert: data.text() } };
}

// Posts the dictionary to a page; answers once the page took it (or after a short wait).
function larderaHandOver(client, payload, tapped) {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    const timer = setTimeout(() => resolve(false), LARDERA_HANDOVER_WAIT_MS);
    channel.port1.onmessage = (e) => {
      clearTimeout(timer);
      resolve(e.data?.taken === true);
    };
    client.postMessage({ lardera: 'notification', payload, tapped }, [channel.port2]);
  });
}

async function larderaPush(payload) {
  const front = (await larderaWindows()).find((c) => c.visibilityState === 'visible' && c.focused);
  // A page in front that does not take it (one closing as the push came)
  // leaves it to a notification: a push is never dropped.
  if (front && (await larderaHandOver(front, payload, false))) return;
  await self.registration.showNotification('Lardera', {
    body: larderaAlertText(payload),
    icon: new URL('icons/icon-192.png', self.registration.scope).href,
    data: { lardera: payload },
  });
}

async function larderaOpen(payload) {
  const open = await larderaWindows();
  if (open.length) {
    const page = open.find((c) => c.focused) ?? open.find((c) => c.visibilityState === 'visible') ?? open[0];
    await larderaHandOver(page, payload, true);
    try {
      await page.focus();
    } catch {
      /* the browser keeps the page where it is */
    }
    return;
  }
  const address = new URL(self.registration.scope);
  address.searchParams.set(LARDERA_LAUNCH_PARAMETER, await larderaKeepLaunch(payload));
  await clients.openWindow(address.href);
}

// A new subscription in place of one the push service dropped: the browser
// keeps it, and the page's next registration finds it and sends it on.
async function larderaResubscribe(event) {
  if (event.newSubscription) return;
  const key = event.oldSubscription?.options?.applicationServerKey;
  if (!key) return;
  await self.registration.pushManager.subscribe({ userVisibleOnly: true, applicationServerKey: key });
}

self.addEventListener('push', (event) => {
  event.waitUntil(larderaPush(larderaPayload(event.data)));
});

async function larderaNotificationClicked(notification) {
  notification.close();
  const payload = notification.data?.lardera;
  if (payload) await larderaOpen(payload);
}

self.addEventListener('notificationclick', (event) => {
  event.waitUntil(larderaNotificationClicked(event.notification));
});

self.addEventListener('pushsubscriptionchange', (event) => {
  event.waitUntil(larderaResubscribe(event));
});

// What the tests stand in for where a headless browser has no person to
// tap or no push service to drop a subscription: the same handling the
// browser's events get.
self.larderaNotificationClicked = larderaNotificationClicked;
self.larderaSubscriptionChanged = larderaResubscribe;
