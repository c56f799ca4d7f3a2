// The page: connects to the application process, draws each snapshot it
// sends and sends back what the person does. It holds no state of the
// application's own; the newest snapshot is the truth.

import { Renderer } from './render.js';

const screen = document.getElementById('screen');
const banner = document.getElementById('banner');

function readToken() {
  const hash = new URLSearchParams(location.hash.replace(/^#/, ''));
  return hash.get('token') ?? new URLSearchParams(location.search).get('token') ?? '';
}

const token = readToken();

let bannerTimer = 0;
let streamDown = false;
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

const stats = { version: -1, renderCount: 0, lastPaintMs: 0, lastRenderMs: 0, lastFrameMs: 0 };
const pendingText = new Map();

// The way to the application: a WebSocket that carries each event, its answer
// and every newer screen. A server that offers none gets the version 1 way,
// an event stream for screens and a POST per event; so does the page while
// the socket is down.
let socket = null; // open
let socketOpening = false;
const answers = []; // what waits for each event sent on the socket, in order
let socketsRefused = false;

// {status, body} of one event, or null when nothing answered.
async function post(event) {
  if (socket) {
    return new Promise((resolve) => {
      answers.push(resolve);
      socket.send(JSON.stringify(event));
    });
  }
  let answer;
  try {
    answer = await fetch('/api/events', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify(event),
    });
  } catch {
    return null;
  }
  let body = null;
  try {
    body = await answer.json();
  } catch {
    body = null;
  }
  return { status: answer.status, body };
}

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
    const answer = await post(event);
    done();
    if (answer == null) {
      showBanner('Lardera is not answering');
    } else if (answer.status === 200 && answer.body) {
      apply(answer.body);
    } else if (answer.status === 400) {
      showBanner(answer.body?.error ?? 'That did not work');
      if (text != null) refresh();
    } else if (answer.status === 401 || answer.status === 403) {
      showBanner('This page has no access to Lardera: open the address it printed', true);
    } else {
      showBanner(`Lardera answered ${answer.status}`);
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
    return `/assets/${encodeURIComponent(name)}`;
  },
  focusHud(node) {
    ctx.pendingHudFocus = node;
  },
  maps: new Set(),
  after: [],
  pendingHudFocus: null,
};

const renderer = new Renderer(screen, ctx);

function apply(snap) {
  if (!snap || typeof snap !== 'object' || typeof snap.version !== 'number') return false;
  if (snap.version <= stats.version) return false;
  const t0 = performance.now();
  stats.version = snap.version;
  try {
    renderer.render(snap);
  } catch (e) {
    // a screen the page cannot draw must not stop it drawing the next one
    console.error('Lardera: could not draw snapshot', snap.version, e);
    showBanner(`Could not draw this screen: ${e.message}`);
  }
  const t1 = performance.now();
  stats.renderCount++;
  stats.lastRenderMs = t1 - t0;
  const count = stats.renderCount;
  // style and layout are left to the frame: a layout read here would run them before the frame is due
  requestAnimationFrame(() => {
    if (stats.renderCount === count) {
      void screen.offsetWidth; // the frame's own style and layout pass, run now so it is counted
      stats.lastPaintMs = performance.now() - t0;
    }
    setTimeout(() => {
      if (stats.renderCount === count) stats.lastFrameMs = performance.now() - t0;
    }, 0);
  });
  document.documentElement.dataset.version = String(snap.version);
  return true;
}

async function refresh() {
  try {
    const answer = await fetch(`/api/screen?token=${encodeURIComponent(token)}`, {
      headers: { Authorization: `Bearer ${token}` },
    });
    if (answer.ok) apply(await answer.json());
    else if (answer.status === 401 || answer.status === 403) showBanner('This page has no access to Lardera: open the address it printed', true);
  } catch {
    /* the stream reports the outage */
  }
}

function lost() {
  streamDown = true;
  showBanner('Connection to Lardera lost, reconnecting…', true);
}

let retry = 500;
function reconnectLater() {
  setTimeout(connect, retry);
  retry = Math.min(retry * 2, 8000);
}
function connect() {
  if (socketsRefused) connectStream();
  else openSocket();
}

function openSocket() {
  if (socket || socketOpening) return;
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  let ws;
  try {
    ws = new WebSocket(`${scheme}://${location.host}/api/socket?token=${encodeURIComponent(token)}`);
  } catch {
    socketsRefused = true;
    connectStream();
    return;
  }
  let opened = false;
  socketOpening = true;
  ws.addEventListener('open', () => {
    opened = true;
    socketOpening = false;
    socket = ws;
    retry = 500;
    source?.close();
    source = null;
    if (streamDown) {
      streamDown = false;
      hideBanner();
    }
  });
  ws.addEventListener('message', (e) => {
    let message;
    try {
      message = JSON.parse(e.data);
    } catch {
      return;
    }
    if (message.screen) apply(message.screen);
    else if (typeof message.answer === 'number') answers.shift()?.({ status: message.status, body: message.body });
  });
  ws.addEventListener('close', () => {
    if (!opened) socketOpening = false;
    if (socket === ws) socket = null;
    for (const resolve of answers.splice(0)) resolve(null);
    if (opened) {
      lost();
      reconnectLater();
    } else if (source?.readyState === EventSource.OPEN) {
      socketsRefused = true; // the server is there and has no sockets
    } else if (!source) {
      connectStream();
    }
  });
}

let source = null;
function connectStream() {
  source?.close();
  source = new EventSource(`/api/stream?token=${encodeURIComponent(token)}`);
  source.addEventListener('open', () => {
    retry = 500;
    if (streamDown) {
      streamDown = false;
      hideBanner();
      refresh();
    }
    if (!socketsRefused && !socket) openSocket();
  });
  source.addEventListener('screen', (e) => {
    try {
      apply(JSON.parse(e.data));
    } catch {
      /* a torn message; the next one carries the whole screen again */
    }
  });
  source.addEventListener('error', (e) => {
    if (e.target !== source) return;
    lost();
    if (source.readyState === EventSource.CLOSED) {
      source = null;
      reconnectLater();
    }
  });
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
  get lastFrameMs() {
    return stats.lastFrameMs;
  },
  // 'socket', 'stream' (the event stream and a POST per event) or 'none'.
  get link() {
    if (socket) return 'socket';
    return source?.readyState === EventSource.OPEN ? 'stream' : 'none';
  },
  applySnapshot(snapshot) {
    return apply(snapshot);
  },
};

if (!token) showBanner('No access token in this address: open the address Lardera printed', true);
else {
  connect();
  refresh();
}
