// What the service worker keeps for a start beyond the build's files, a
// script sw.js imports beside Workbox's precache, whose route answers the
// build's own files and its address (the folder and index.html, any query).
//
// Its copy of settings.json (the host's file, not the build's, so it has no
// content hash and is kept apart):
//
// - The worker fetches it as it installs: once the worker is ready, a start
//   with no network has its settings, whichever way the first visit went.
// - A start is answered from the kept copy at once, and the host is asked
//   again behind that answer: a host's new file is used from the next start on.
// - A file the host has withdrawn (a 4xx answer) is no longer kept; a host
//   that is unreachable or failing (no network, 5xx) leaves the kept copy in
//   use. A copy the application refuses is dropped by the page
//   (module-transport.js), so the next start asks the host.
// - Only the build's own settings.json: the scope may hold other pages with
//   files of that name.

const LARDERA_SETTINGS_CACHE = 'lardera-settings';
// The application reads no more (kMaxSettingsBytes); a larger file is not kept.
const LARDERA_SETTINGS_MAX_BYTES = 64 * 1024;

function larderaSettingsURL() {
  return new URL('settings.json', self.registration.scope).href;
}

// The host's answer; the kept copy follows what it said.
async function larderaSettingsFromHost() {
  const url = larderaSettingsURL();
  const answer = await fetch(url, { cache: 'no-store', credentials: 'same-origin' });
  const cache = await caches.open(LARDERA_SETTINGS_CACHE);
  if (answer.ok) {
    const body = await answer.clone().blob();
    if (body.size <= LARDERA_SETTINGS_MAX_BYTES) await cache.put(url, new Response(body, { status: answer.status, headers: answer.headers }));
    else await cache.delete(url);
  } else if (answer.status >= 400 && answer.status < 500) {
    await cache.delete(url);
  }
  return answer;
}

self.addEventListener('install', (event) => {
  event.waitUntil(
    larderaSettingsFromHost().then((answer) => {
      if (!answer.ok) throw new Error(`settings.json could not be read (HTTP ${answer.status})`);
    }),
  );
});

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET') return;
  // The precache would also answer the page's address with ".html" left off:
  // "index" is not the build's address, and goes to the host as any other.
  if (request.mode === 'navigate' && request.url.split('?')[0] === new URL('index', self.registration.scope).href) {
    event.respondWith(fetch(request));
    return;
  }
  if (request.url.split('?')[0] !== larderaSettingsURL()) return;
  event.respondWith(
    (async () => {
      const kept = await (await caches.open(LARDERA_SETTINGS_CACHE)).match(larderaSettingsURL());
      const fromHost = larderaSettingsFromHost();
      if (!kept) return fromHost;
      event.waitUntil(fromHost.catch(() => {}));
      return kept;
    })(),
  );
});
