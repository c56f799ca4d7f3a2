// The phone build's way to the application: the same C++ application,
// compiled to WebAssembly, runs in this page. An event is a call into the
// module and comes back with the answer POST /api/events would have given;
// screens the application's run loop makes later (timers, the backend's
// answers, the position, the page going to the background) come through
// onScreen. The settings are the file settings.json beside the page, which
// whoever hosts the page may replace.
//
// Beside the screens, the page is the phone's notification system: it keeps
// the installation id (device-store.js), registers with the browser's push
// (push.js) when the application asks, and hands the application what the
// service worker posts (notification-worker.js): a push while the page is in
// front, or a notification tapped while it was open. A tap with no page open
// starts the page with the notification in its launch options.

import { readDevice } from './device-store.js';
import { applyChangeSet, isChangeSet, wantsChangeSets } from './change-set.js';
import { registerForPush } from './push.js';

// The application's code, compiled as it arrives; a host that sends .wasm
// under another type than application/wasm gets it compiled whole.
async function compileModule(url) {
  const fetched = async () => {
    const answer = await fetch(url, { credentials: 'same-origin' });
    if (!answer.ok) throw new Error(`lardera.wasm could not be read (HTTP ${answer.status})`);
    return answer;
  };
  if (typeof WebAssembly.compileStreaming === 'function') {
    try {
      return await WebAssembly.compileStreaming(fetched());
    } catch (e) {
      if (!(e instanceof TypeError)) throw e;
    }
  }
  return WebAssembly.compile(await (await fetched()).arrayBuffer());
}

// The application reads no larger settings file (kMaxSettingsBytes), and
// neither does the page: a huge one is refused before it is read in.
const SETTINGS_MAX_BYTES = 64 * 1024;
const SETTINGS_TOO_LARGE = 'settings.json: the file must be at most 64 KiB';
// Where the service worker keeps its copy (start-worker.js).
const SETTINGS_CACHE = 'lardera-settings';

// The answer's text, or null when it is longer than `limit` bytes.
async function textWithin(answer, limit) {
  if (Number(answer.headers.get('Content-Length')) > limit) {
    answer.body?.cancel().catch(() => {});
    return null;
  }
  if (!answer.body) return answer.text();
  const reader = answer.body.getReader();
  const parts = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > limit) {
      reader.cancel().catch(() => {});
      return null;
    }
    parts.push(value);
  }
  return new TextDecoder().decode(await new Blob(parts).arrayBuffer());
}

// A settings file the application refused is not started from again: the
// worker's copy goes when it is the one refused, so the next start asks the
// host, who may have mended it (a copy the host has replaced since stays).
async function dropKeptSettings(refusedText) {
  if (!('caches' in self)) return;
  const url = new URL('settings.json', document.baseURI).href;
  const cache = await caches.open(SETTINGS_CACHE);
  const kept = await cache.match(url);
  if (kept && (refusedText == null || (await kept.text()) === refusedText)) await cache.delete(url);
}

const failureText = (e) => `Lardera stopped: ${e?.message ?? e}`;

export class ModuleTransport {
  constructor(hooks) {
    this.hooks = hooks;
    this.module = null;
    // A page on its way out (a reload, another address; not one kept for
    // the back button) is never shown again: the application still hears
    // that it went to the background, but the screen it answers with is not
    // drawn. Drawing it would hold up the next page's start.
    this.leaving = false;
    window.addEventListener('pagehide', (e) => {
      if (!e.persisted) this.leaving = true;
    });
    // The module and the settings start loading as soon as the page knows
    // its transport, side by side with the rest of the page's start; the
    // application's code is compiled while its glue (lardera.js) loads.
    performance.mark('lardera:module-loading');
    // The kept installation id and a notification this start was opened
    // from, read while the module loads: the first save and app open carry them.
    this.device = readDevice();
    this.device.catch(() => {});
    this.notifications = [];
    this.listenToWorker();
    const compiled = compileModule(new URL('lardera.wasm', document.baseURI).href);
    compiled.catch(() => {});
    this.loading = import(new URL('lardera.js', document.baseURI).href).then(({ default: createLardera }) =>
      new Promise((resolve, reject) => {
        createLardera({
          locateFile: (name) => new URL(name, document.baseURI).href,
          print: (line) => console.log(line),
          printErr: (line) => console.warn(line),
          // The application's registration for remote notifications; the
          // answer comes back on a later turn of its run loop.
          larderaPush: {
            register: (backendUrl) => {
              registerForPush(backendUrl).then(async (outcome) => {
                const module = await this.loading;
                if (outcome.subscription != null) module.pushRegistered(outcome.subscription);
                else module.pushFailed(outcome.code, outcome.message);
              });
            },
          },
          instantiateWasm(imports, receive) {
            compiled.then((code) => WebAssembly.instantiate(code, imports)).then((instance) => receive(instance), reject);
            return {};
          },
        }).then(resolve, reject);
      }));
    this.loading.catch(() => {});
    this.settings = fetch('settings.json');
    this.settings.catch(() => {});
  }

  get link() {
    return this.module ? 'module' : 'none';
  }

  assetURL(name) {
    return `assets/${encodeURIComponent(name)}.svg`;
  }

  async start() {
    let settings;
    try {
      const answer = await this.settings;
      if (!answer.ok) return `settings.json beside this page could not be read (HTTP ${answer.status})`;
      settings = await textWithin(answer, SETTINGS_MAX_BYTES);
    } catch (e) {
      return `settings.json beside this page could not be read: ${e.message}`;
    }
    if (settings == null) {
      await dropKeptSettings(null).catch(() => {});
      return SETTINGS_TOO_LARGE;
    }
    let module;
    try {
      module = await this.loading;
    } catch (e) {
      return `Lardera could not be loaded in this browser: ${e.message ?? e}`;
    }
    performance.mark('lardera:module-loaded');
    const device = await this.device.catch(() => null);
    let error;
    try {
      if (device?.installationId) module.setInstallationId(device.installationId);
      if (device?.launch) {
        const refused = module.setLaunchNotification(JSON.stringify(device.launch));
        if (refused) console.warn(`Lardera: the notification this page was opened from is not used: ${refused}`);
      }
      error = module.start(settings);
    } catch (e) {
      // the module's own failure (its memory, say): said in the page as a settings error is
      return failureText(e);
    }
    performance.mark('lardera:module-started');
    if (error) {
      if (error.startsWith('settings.json:')) await dropKeptSettings(settings).catch(() => {});
      return error;
    }
    this.module = module;
    // Answers and screens are change sets from the last one handed over
    // (PROTOCOL.md, version 3), applied here to the snapshot held.
    this.held = JSON.parse(module.screen());
    if (wantsChangeSets()) module.useChangeSets();
    // The module follows the page's visibility by itself (background while
    // hidden, active again when shown); its screens come through onScreen.
    module.onScreen((text) => {
      this.arrivedAt = performance.now();
      const made = this.whole(JSON.parse(text));
      if (!this.leaving) this.hooks.screen(made.snap, made.marks);
    });
    this.refresh();
    for (const note of this.notifications.splice(0)) this.notification(note);
    return '';
  }

  // What the service worker posts: {lardera: 'notification', payload,
  // tapped}, with a port to say it was taken. Before the application runs it
  // waits; a page that cannot start takes nothing.
  listenToWorker() {
    if (!('serviceWorker' in navigator)) return;
    navigator.serviceWorker.addEventListener('message', (e) => {
      if (e.data?.lardera !== 'notification') return;
      const note = { payload: e.data.payload, tapped: e.data.tapped === true, reply: e.ports?.[0] };
      if (this.module) this.notification(note);
      else this.notifications.push(note);
    });
    navigator.serviceWorker.startMessages?.();
  }

  notification({ payload, tapped, reply }) {
    const refused = this.module.receiveNotification(JSON.stringify(payload ?? null), tapped);
    if (refused) console.warn(`Lardera: a notification was not handed over: ${refused}`);
    reply?.postMessage({ taken: !refused });
  }

  // A screen or answer body as the whole snapshot with the marks of the set
  // that made it ({snap, marks}); one that does not start from the snapshot
  // held (which cannot happen in one page) takes the whole, without marks.
  whole(message) {
    if (!isChangeSet(message)) return { snap: message, marks: null };
    const made = applyChangeSet(this.held, message) ?? { snap: JSON.parse(this.module.screen()), marks: null };
    this.held = made.snap;
    return made;
  }

  async send(event) {
    return this.sendText(JSON.stringify(event));
  }

  // One event as text, exactly as a POST /api/events body would carry it.
  sendText(text) {
    if (!this.module) return null;
    try {
      const answerText = this.module.apply(text);
      this.arrivedAt = performance.now();
      const answer = JSON.parse(answerText);
      if (answer.status === 200) {
        const made = this.whole(answer.body);
        answer.body = made.snap;
        answer.marks = made.marks;
      }
      return answer;
    } catch (e) {
      return { status: 500, body: { error: failureText(e) } };
    }
  }

  async screen() {
    if (!this.module) return null;
    this.held = JSON.parse(this.module.screen());
    return this.held;
  }

  async refresh() {
    if (this.module) this.hooks.screen(await this.screen());
  }

  // The module's linear memory: it only grows, so it is the peak so far.
  memoryBytes() {
    return this.module?.HEAPU8?.byteLength ?? this.module?.wasmMemory?.buffer.byteLength ?? null;
  }

  async console(since = 0) {
    return this.module ? JSON.parse(this.module.console(since)) : null;
  }
}
