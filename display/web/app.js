// The page: reaches the application through its transport (transport.js),
// draws each snapshot it sends and sends back what the person does. It holds no state of the
// application's own; the newest snapshot is the truth.

import { Renderer } from './render.js';
import { el } from './dom.js';
import { openTransport } from './transport.js';
import { applyChangeSet } from './change-set.js';

const screen = document.getElementById('screen');
const banner = document.getElementById('banner');

let bannerTimer = 0;
function showBanner(text, sticky = false) {
  clearTimeout(bannerTimer);
  banner.textContent = text;
  banner.hidden = false;
  banner.classList.toggle('banner-sticky', sticky);
  if (!sticky) bannerTimer = setTimeout(hideBanner, 4000);
}
function hideBanner() {
  clearTimeout(bannerTimer);
  banner.hidden = true;
  banner.textContent = '';
}

function denied() {
  showBanner('This page has no access to Lardera: open the address it printed', true);
}

// Why the application cannot run here, in place of its screen: a settings
// file that needs fixing, a missing access token, a browser without WebAssembly.
function cannotStart(message) {
  screen.textContent = '';
  const box = el('div', 'start-error');
  box.setAttribute('role', 'alert');
  el('h2', 'start-error-title', box, 'Lardera cannot start');
  el('p', 'start-error-text', box, message);
  screen.append(box);
  document.documentElement.dataset.startError = message;
}

const stats = { version: -1, renderCount: 0, lastPaintMs: 0, lastRenderMs: 0, lastScriptMs: 0, lastFrameMs: 0, firstScreenMs: 0, lastChanges: null };
const pendingText = new Map();

// Events go out one at a time, in order, each answered with the snapshot it led to.
let queue = Promise.resolve();
function send(event) {
  const text = event.type === 'text' ? event.target : null;
  if (text != null) pendingText.set(text, (pendingText.get(text) ?? 0) + 1);
  const done = () => {
    if (text == null) return;
    const n = (pendingText.get(text) ?? 1) - 1;
    if (n > 0) pendingText.set(text, n);
    else pendingText.delete(text);
  };
  const run = async () => {
    const answer = await transport.send(event);
    done();
    if (answer == null) {
      showBanner('Lardera is not answering');
    } else if (answer.status === 200) {
      // without a body, the answer's screen comes whole in a moment (served-transport.js)
      if (answer.body) apply(answer.body, answer.marks);
    } else if (answer.status === 400) {
      showBanner(answer.body?.error ?? 'That did not work');
      if (text != null) refresh();
    } else if (answer.status === 401 || answer.status === 403) {
      denied();
    } else {
      showBanner(answer.body?.error ?? `Lardera answered ${answer.status}`);
    }
  };
  queue = queue.then(run, run);
  return queue;
}

const ctx = {
  send,
  sendText(target, value) {
    if (target != null) send({ type: 'text', target, text: value });
  },
  textPending(target) {
    return pendingText.has(target);
  },
  assetURL(name) {
    return transport.assetURL(name);
  },
  focusHud(node) {
    ctx.pendingHudFocus = node;
  },
  maps: new Set(),
  after: [],
  pendingHudFocus: null,
};

const transport = await openTransport({
  screen: (snap, marks) => apply(snap, marks),
  lost: () => showBanner('Connection to Lardera lost, reconnecting…', true),
  back: () => hideBanner(),
  denied,
});

const renderer = new Renderer(screen, ctx);

// `marks`: what the change set that made `snap` did, when one did.
function apply(snap, marks = null) {
  if (!snap || typeof snap !== 'object' || typeof snap.version !== 'number') return false;
  if (snap.version <= stats.version) return false;
  const t0 = performance.now();
  stats.version = snap.version;
  stats.lastChanges = marks?.set ?? null;
  try {
    renderer.render(snap, marks);
  } catch (e) {
    // a screen the page cannot draw must not stop it drawing the next one
    console.error('Lardera: could not draw snapshot', snap.version, e);
    showBanner(`Could not draw this screen: ${e.message}`);
  }
  const t1 = performance.now();
  stats.renderCount++;
  stats.lastRenderMs = t1 - t0;
  // from the application's answer reaching the page (parsed, applied, drawn) to the DOM written
  stats.lastScriptMs = t1 - Math.min(t0, transport.arrivedAt ?? t0);
  transport.arrivedAt = null; // a screen drawn without an answer (applySnapshot) counts from its own start
  const count = stats.renderCount;
  // style and layout are left to the frame: a layout read here would run them before the frame is due
  requestAnimationFrame(() => {
    if (stats.renderCount === count) {
      void screen.offsetWidth; // the frame's own style and layout pass, run now so it is counted
      stats.lastPaintMs = performance.now() - t0;
      if (!stats.firstScreenMs) {
        stats.firstScreenMs = performance.now(); // from the navigation's start
        // what the first screen covers is drawn from the next frame on (style.css)
        setTimeout(() => screen.classList.add('screen-shown'), 0);
      }
    }
    setTimeout(() => {
      if (stats.renderCount === count) stats.lastFrameMs = performance.now() - t0;
    }, 0);
  });
  document.documentElement.dataset.version = String(snap.version);
  return true;
}

function refresh() {
  transport.refresh();
}

// The device's position, only when the person asks for it.
const locate = document.getElementById('locate');
const locateStatus = document.getElementById('locate-status');
locate.addEventListener('click', () => {
  if (!navigator.geolocation) {
    locateStatus.textContent = 'No location on this device';
    send({ type: 'locationError', message: 'Location services are not available' });
    return;
  }
  locateStatus.textContent = 'Locating…';
  navigator.geolocation.getCurrentPosition(
    (pos) => {
      locateStatus.textContent = 'Location sent';
      send({ type: 'location', lat: pos.coords.latitude, lng: pos.coords.longitude });
    },
    (err) => {
      locateStatus.textContent = 'Location unavailable';
      send({ type: 'locationError', message: err.message || 'Location unavailable' });
    },
    { enableHighAccuracy: true, timeout: 15000, maximumAge: 60000 },
  );
});

window.__lardera = {
  get version() {
    return stats.version;
  },
  get renderCount() {
    return stats.renderCount;
  },
  get lastPaintMs() {
    return stats.lastPaintMs;
  },
  get lastRenderMs() {
    return stats.lastRenderMs;
  },
  get lastScriptMs() {
    return stats.lastScriptMs;
  },
  get lastFrameMs() {
    return stats.lastFrameMs;
  },
  get firstScreenMs() {
    return stats.firstScreenMs;
  },
  // 'socket', 'stream' (the event stream and a POST per event), 'module' (the phone build) or 'none'.
  get link() {
    return transport.link;
  },
  // The application's current screen and console, through the page's transport.
  screen() {
    return transport.screen();
  },
  console(since = 0) {
    return transport.console(since);
  },
  applySnapshot(snapshot) {
    return apply(snapshot);
  },
  // A change set applied to the snapshot drawn, and drawn from what it did,
  // as an answer from the application would be; false when it does not
  // start from the version drawn.
  applyChanges(set) {
    const made = applyChangeSet(renderer.last, set);
    return !!made && apply(made.snap, made.marks);
  },
  // The change set the page drew last, as it came (null after a whole snapshot).
  get lastChanges() {
    return stats.lastChanges;
  },
  // Draws the snapshot the transport holds again, whatever was drawn in
  // its place (applySnapshot), so that the application's next change set
  // is drawn from it; false when it holds none.
  drawHeld() {
    const held = transport.held;
    if (!held) return false;
    stats.version = held.version - 1;
    return apply(held);
  },
  // The snapshot drawn last, as the page holds it.
  get drawn() {
    return renderer.last;
  },
  // For tools and tests that speak the protocol themselves.
  get transport() {
    return transport;
  },
};

const failure = await transport.start();
if (failure) cannotStart(failure);
