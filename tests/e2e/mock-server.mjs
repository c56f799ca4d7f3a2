// A stand-in for the application process's display server: serves the page
// exactly where the real server will, and answers /api/ from fixture
// snapshots with a few of the application's reactions, so that the page can
// be driven in a browser before (and apart from) the C++ side.
//
//   node tests/e2e/mock-server.mjs [--port N] [--fixture NAME] [--token T]

import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const web = path.join(root, 'display', 'web');
const leaflet = path.join(root, 'node_modules', 'leaflet', 'dist');
const markercluster = path.join(root, 'node_modules', 'leaflet.markercluster', 'dist');
const images = path.join(root, 'resources', 'images');
const fixtures = path.join(here, 'fixtures');

// As the application's server: images from the page, https, and the origins
// the settings add (the map tiles' http origin on loopback).
export function contentSecurityPolicy(imageOrigins = []) {
  return [
    "default-src 'self'",
    "script-src 'self'",
    "style-src 'self'",
    "style-src-attr 'unsafe-inline'",
    ["img-src 'self' data: blob: https:", ...imageOrigins].join(' '),
    "connect-src 'self' https:",
    "object-src 'none'",
    "base-uri 'none'",
    "frame-ancestors 'none'",
  ].join('; ');
}
export const CSP = contentSecurityPolicy();

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
  '.map': 'application/json',
  '.md': 'text/plain; charset=utf-8',
};

export function fixtureNames() {
  return fs
    .readdirSync(fixtures)
    .filter((f) => f.endsWith('.json'))
    .map((f) => f.slice(0, -5))
    .sort();
}

export function readFixture(name) {
  return JSON.parse(fs.readFileSync(path.join(fixtures, `${name}.json`), 'utf8'));
}

// ---------- the snapshot's trees ----------

function* controllers(snap) {
  const walk = function* (c, scope) {
    if (!c) return;
    yield [c, scope];
    yield* walk(c.child, scope);
  };
  yield* walk(snap.front, 'front');
  yield* walk(snap.menu, 'menu');
}

// The view of the snapshot's screens (front, then menu) whose id is `id`.
export function findView(snap, id) {
  for (const [c] of controllers(snap)) for (const v of views(c.view)) if (v.id === id) return v;
  return null;
}

function* views(v) {
  if (!v) return;
  yield v;
  for (const c of v.children ?? []) yield* views(c);
  if (v.header) yield* views(v.header);
  for (const r of v.rows ?? []) yield* views(r);
}

// Views with whether the snapshot marks them, or a view they lie in, covered.
function* reachViews(v, covered = false) {
  if (!v) return;
  const here = covered || !!v.covered;
  yield [v, here];
  for (const c of v.children ?? []) yield* reachViews(c, here);
  if (v.header) yield* reachViews(v.header, here);
  for (const r of v.rows ?? []) yield* reachViews(r, here);
}

// As the application looks a target up: a covered one gives way to a later one
// of the same id; when every one is covered, the event is refused.
function findTarget(snap, target, scope) {
  let covered = null;
  for (const [c, s] of controllers(snap)) {
    if (scope === 'menu' && s !== 'menu') continue;
    if (s === 'menu' && scope !== 'menu' && !snap.sideMenu?.open) continue;
    for (const item of c.navigationBar?.items ?? []) if (item.id === target || item.action === target) return item;
    for (const [v, isCovered] of reachViews(c.view)) {
      if (v.id !== target && v.action !== target) continue;
      if (!isCovered) return v;
      covered ??= v;
    }
  }
  if (covered) fail(`target ${JSON.stringify(target)} cannot be reached: it is covered`);
  return null;
}

// The marks the menu and the alert put on the screens, so that they can be taken off again.
const marksOf = new WeakMap();
function mark(snap, kind, list) {
  const marks = marksOf.get(snap) ?? {};
  marksOf.set(snap, marks);
  for (const v of marks[kind] ?? []) delete v.covered;
  marks[kind] = [];
  for (const v of list) {
    if (v.covered) continue;
    v.covered = true;
    marks[kind].push(v);
  }
}
function frontChain(snap) {
  const chain = [];
  for (let c = snap.front; c; c = c.child) chain.push(c);
  return chain;
}
// The closed menu lies under the front; the open menu covers the front's content.
function markMenu(snap) {
  const open = !!snap.sideMenu?.open;
  if (open && snap.menu?.view) delete snap.menu.view.covered;
  mark(snap, 'menu', open ? frontChain(snap).flatMap((c) => c.view?.children ?? []) : snap.menu?.view ? [snap.menu.view] : []);
}

const TARGETED = { tap: null, selectRow: 'UITableView', text: 'UISearchBar', searchButton: 'UISearchBar', segment: 'UISegmentedControl', markerTap: 'MapView', infoWindowTap: 'MapView', mapTap: 'MapView' };
const KNOWN = new Set([...Object.keys(TARGETED), 'alertAction', 'pan', 'location', 'locationError', 'push', 'appState', 'openURL']);

function fail(message) {
  const e = new Error(message);
  e.status = 400;
  throw e;
}

// Checks an event the way the application does and applies the reactions
// the page's tests rely on. Returns true when the snapshot changed.
export function react(snap, ev) {
  if (!ev || typeof ev !== 'object' || Array.isArray(ev)) fail('the body is not one JSON object');
  if (!KNOWN.has(ev.type)) fail(`unknown event type ${JSON.stringify(ev.type)}`);
  let view = null;
  if (ev.type in TARGETED) {
    if (typeof ev.target !== 'string') fail('"target" is missing or not a text');
    if (ev.type === 'tap' && (ev.target === 'view' || ev.target === 'hud')) {
      view = ev.target === 'hud' ? findTarget(snap, 'hud') : { class: 'UIView' };
      if (!view) fail('unknown target "hud"');
    } else {
      view = findTarget(snap, ev.target, ev.scope);
      if (!view) fail(`unknown target ${JSON.stringify(ev.target)}`);
      const kind = TARGETED[ev.type];
      if (kind && view.class !== kind) fail(`target ${JSON.stringify(ev.target)} is a ${view.class}, not a ${kind}`);
    }
  }
  const markerOf = () => {
    const m = (view.markers ?? []).find((x) => x.title === ev.marker && x.attached !== false);
    if (!m) fail(`no marker ${JSON.stringify(ev.marker)} on the map`);
    return m;
  };
  switch (ev.type) {
    case 'tap':
      if (ev.target === 'view') {
        if (!snap.sideMenu?.open) return false;
        snap.sideMenu = { open: false, animationDuration: 0.25 };
        markMenu(snap);
        return true;
      }
      if (ev.target === 'menuButton') {
        snap.sideMenu = { open: !snap.sideMenu?.open, animationDuration: 0.25 };
        markMenu(snap);
        return true;
      }
      return false;
    case 'pan': {
      if (typeof ev.dx !== 'number') fail('"dx" is missing or not a number');
      const open = ev.dx > 0;
      if (open === !!snap.sideMenu?.open) return false;
      snap.sideMenu = { open, animationDuration: 0.25 };
      markMenu(snap);
      return true;
    }
    case 'text':
      if (typeof ev.text !== 'string') fail('"text" is missing or not a text');
      view.text = ev.text;
      view.editing = true;
      return true;
    case 'searchButton':
      if (!view.editing) return false;
      view.editing = false;
      return true;
    case 'segment':
      if (!Number.isInteger(ev.index) || ev.index < 0 || ev.index >= (view.segments ?? []).length) fail('segment index out of range');
      if (view.selectedIndex === ev.index) return false;
      view.selectedIndex = ev.index;
      return true;
    case 'selectRow':
      if (!Number.isInteger(ev.row) || ev.row < 0 || ev.row >= (view.rows ?? []).length) fail('row out of range');
      return false;
    case 'markerTap':
      view.selectedMarker = markerOf().title;
      return true;
    case 'infoWindowTap':
      markerOf();
      return false;
    case 'mapTap':
      if (typeof ev.lat !== 'number' || typeof ev.lng !== 'number') fail('"lat" and "lng" must be numbers');
      for (const [c] of controllers(snap)) for (const v of views(c.view)) if (v.class === 'UISearchBar') v.editing = false;
      view.selectedMarker = null;
      return true;
    case 'alertAction':
      if (!snap.alert) fail('no alert is presented');
      if (!snap.alert.actions.includes(ev.title)) fail(`the alert has no action ${JSON.stringify(ev.title)}`);
      snap.alert = null;
      // what the alert covered (the screens' own views) comes back
      for (const c of frontChain(snap)) if (c.view) delete c.view.covered;
      markMenu(snap);
      return true;
    case 'appState':
      if (!['active', 'inactive', 'background'].includes(ev.state)) fail('unknown application state');
      if (snap.appState === ev.state) return false;
      snap.appState = ev.state;
      return true;
    case 'openURL':
      if (typeof ev.url !== 'string') fail('"url" is missing or not a text');
      if (snap.appState === 'active') return false;
      snap.appState = 'active';
      return true;
    case 'location':
      if (typeof ev.lat !== 'number' || typeof ev.lng !== 'number') fail('"lat" and "lng" must be numbers');
      return false;
    default:
      return false;
  }
}

// ---------- placeholder pictures for assets that do not exist yet ----------

function esc(s) {
  return s.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
}

function hue(name) {
  return parseInt(crypto.createHash('sha1').update(name).digest('hex').slice(0, 4), 16) % 360;
}

export function placeholderSVG(name) {
  const icon = (body) => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="72" height="72">${body}</svg>`;
  if (name.startsWith('ic_list')) return icon('<rect x="3" y="5" width="18" height="2.4" rx="1.2"/><rect x="3" y="10.8" width="18" height="2.4" rx="1.2"/><rect x="3" y="16.6" width="18" height="2.4" rx="1.2"/>');
  if (name.startsWith('ic_home')) return icon('<path d="M10 20v-6h4v6h5v-8h3L12 3 2 12h3v8z"/>');
  if (name.startsWith('ic_update')) return icon('<path d="M12 2a10 10 0 1 0 10 10h-2.2A7.8 7.8 0 1 1 12 4.2V2zm-1 5h1.7v5.3l4 2.4-.8 1.4-4.9-3V7z"/>');
  if (name.startsWith('ic_card_giftcard')) return icon('<path d="M20 6h-2.2A3 3 0 0 0 12 3.8 3 3 0 0 0 6.2 6H4a2 2 0 0 0-2 2v11a2 2 0 0 0 2 2h16a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2zm-5-1a1 1 0 1 1 0 2h-2a1 1 0 0 1 2-2zM9 5a1 1 0 0 1 1 1v1H8a1 1 0 0 1 1-2zM20 19H4v-2h16v2zm0-5H4V8h5.1L7 10.8 8.6 12 12 7.4 15.4 12l1.6-1.2L14.9 8H20v6z"/>');
  if (name.startsWith('ic_local_dining')) return icon('<path d="M8.1 13.3l2.8-2.8L3.9 3.5a4 4 0 0 0 0 5.7l4.2 4.1zm6.8-1.8c1.5.7 3.7.2 5.3-1.4 1.9-1.9 2.3-4.7.8-6.2-1.5-1.4-4.2-1.1-6.2.8-1.6 1.6-2.1 3.8-1.4 5.3L3.6 19.8 5 21.2l7-6.9 6.9 6.9 1.4-1.4-6.9-6.9 1.5-1.4z"/>');
  if (name.startsWith('ic_favorite')) return icon('<path d="M12 21.4l-1.5-1.3C5.4 15.4 2 12.3 2 8.5 2 5.4 4.4 3 7.5 3c1.7 0 3.4.8 4.5 2.1A6 6 0 0 1 16.5 3C19.6 3 22 5.4 22 8.5c0 3.8-3.4 6.9-8.5 11.5L12 21.4z"/>');
  if (name.startsWith('ic_')) return icon('<circle cx="12" cy="12" r="9"/>');
  if (name === 'whiteLogo')
    return '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 80" width="200" height="80"><g fill="#fff"><path d="M22 58c10-26 30-40 52-40-8 6-14 14-16 24 8-9 18-12 28-12-14 8-24 20-30 32H22z"/><text x="84" y="54" font-family="Helvetica, Arial, sans-serif" font-size="30" font-weight="700">Lardera</text></g></svg>';
  const h = hue(name);
  const label = esc(name);
  if (/qr/i.test(name)) {
    let cells = '';
    const rnd = crypto.createHash('sha256').update(name).digest();
    for (let y = 0; y < 21; y++) for (let x = 0; x < 21; x++) if ((rnd[(x * 21 + y) % rnd.length] >> ((x + y) % 8)) & 1) cells += `<rect x="${x}" y="${y}" width="1" height="1"/>`;
    const finder = (x, y) => `<rect x="${x}" y="${y}" width="7" height="7" fill="#000"/><rect x="${x + 1}" y="${y + 1}" width="5" height="5" fill="#fff"/><rect x="${x + 2}" y="${y + 2}" width="3" height="3" fill="#000"/>`;
    return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="-2 -2 25 25" width="250" height="250" shape-rendering="crispEdges"><rect x="-2" y="-2" width="25" height="25" fill="#fff"/><g fill="#000">${cells}</g>${finder(0, 0)}${finder(14, 0)}${finder(0, 14)}</svg>`;
  }
  if (/graph/i.test(name)) {
    const bars = [40, 65, 52, 90, 75, 120, 105].map((v, i) => `<rect x="${30 + i * 44}" y="${170 - v}" width="28" height="${v}" rx="3" fill="hsl(${h},60%,${45 + i * 3}%)"/>`).join('');
    return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 360 220" width="360" height="220"><rect width="360" height="220" fill="#fff"/><path d="M24 170h320M24 20v150" stroke="#999" stroke-width="2"/>${bars}<text x="180" y="200" text-anchor="middle" font-family="Helvetica, Arial" font-size="16" fill="#333">${label}</text></svg>`;
  }
  if (/wide|screen shot/i.test(name)) {
    return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 750 400" width="750" height="400"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${h},55%,55%)"/><stop offset="1" stop-color="hsl(${(h + 40) % 360},60%,30%)"/></linearGradient></defs><rect width="750" height="400" fill="url(#g)"/><circle cx="600" cy="90" r="50" fill="hsl(${(h + 60) % 360},70%,80%)" opacity=".7"/><path d="M0 330l170-140 130 100 140-170 310 210v70H0z" fill="#000" opacity=".25"/><text x="375" y="215" text-anchor="middle" font-family="Helvetica, Arial" font-size="40" fill="#fff">${label}</text></svg>`;
  }
  const initials = esc(name.replace(/[-_]/g, ' ').split(' ').filter(Boolean).map((w) => w[0].toUpperCase()).slice(0, 2).join(''));
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" width="100" height="100"><rect width="100" height="100" fill="hsl(${h},60%,88%)"/><circle cx="50" cy="50" r="38" fill="hsl(${h},55%,45%)"/><text x="50" y="62" text-anchor="middle" font-family="Helvetica, Arial" font-size="32" font-weight="700" fill="#fff">${initials}</text></svg>`;
}

// ---------- the server ----------

// sockets: false plays a server that offers only the event stream and POST.
export async function startMockServer({ port = 0, token = crypto.randomBytes(16).toString('hex'), fixture = null, placeholders = true, sockets = true, imageOrigins = [] } = {}) {
  const CSP = contentSecurityPolicy(imageOrigins);
  let snap = null;
  const streams = new Set();
  const openSockets = new Set();
  const events = [];

  const state = {
    token,
    events,
    get snapshot() {
      return snap;
    },
    // Replaces the screen; the version keeps growing so the page draws it.
    load(nameOrSnapshot, minVersion = 0) {
      const next = typeof nameOrSnapshot === 'string' ? readFixture(nameOrSnapshot) : structuredClone(nameOrSnapshot);
      next.version = Math.max(next.version ?? 1, (snap?.version ?? 0) + 1, minVersion);
      snap = next;
      broadcast();
      return snap;
    },
    dropStreams() {
      for (const res of streams) res.destroy();
      streams.clear();
      for (const ws of openSockets) ws.terminate();
      openSockets.clear();
    },
    streamCount: () => streams.size,
    socketCount: () => openSockets.size,
  };

  function broadcast() {
    const data = `event: screen\ndata: ${JSON.stringify(snap)}\n\n`;
    for (const res of streams) res.write(data);
    const message = JSON.stringify({ screen: snap });
    for (const ws of openSockets) ws.send(message);
  }

  // One event, as POST /api/events and the socket both take it.
  function runEvent(text) {
    let ev;
    try {
      ev = JSON.parse(text);
    } catch {
      return { status: 400, body: { error: 'the body is not JSON' } };
    }
    const draft = structuredClone(snap);
    try {
      const changed = react(draft, ev);
      events.push(ev);
      if (changed) {
        draft.version = snap.version + 1;
        snap = draft;
        broadcast();
      }
      return { status: 200, body: snap };
    } catch (e) {
      if (e.status === 400) return { status: 400, body: { error: e.message } };
      throw e;
    }
  }

  // The checks every /api/ request passes; the refusal, or null.
  function refusal(req, url) {
    const auth = req.headers.authorization === `Bearer ${token}` || url.searchParams.get('token') === token;
    if (!auth) return { status: 401, error: 'missing or wrong token' };
    const okHost = [`127.0.0.1:${state.port}`, `localhost:${state.port}`];
    if (!okHost.includes(req.headers.host)) return { status: 403, error: 'wrong Host' };
    if (req.headers.origin && !okHost.map((h) => `http://${h}`).includes(req.headers.origin)) return { status: 403, error: 'foreign Origin' };
    return null;
  }

  const send = (res, status, body, type = 'application/json') => {
    const data = typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body);
    res.writeHead(status, { 'Content-Type': type, 'Content-Security-Policy': CSP, 'Cache-Control': 'no-store', 'X-Content-Type-Options': 'nosniff' });
    res.end(data);
  };

  const serveFile = (res, file) => {
    fs.readFile(file, (err, data) => {
      if (err) return send(res, 404, 'not found', 'text/plain');
      send(res, 200, data, TYPES[path.extname(file)] ?? 'application/octet-stream');
    });
  };

  const inside = (dir, rel) => {
    const file = path.resolve(dir, '.' + path.posix.normalize('/' + rel));
    return file.startsWith(dir + path.sep) ? file : null;
  };

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const p = url.pathname;
    if (p === '/') return serveFile(res, path.join(web, 'index.html'));
    if (p.startsWith('/static/vendor/leaflet.markercluster/')) {
      const file = inside(markercluster, decodeURIComponent(p.slice('/static/vendor/leaflet.markercluster/'.length)));
      return file ? serveFile(res, file) : send(res, 404, 'not found', 'text/plain');
    }
    if (p.startsWith('/static/vendor/leaflet/')) {
      const file = inside(leaflet, decodeURIComponent(p.slice('/static/vendor/leaflet/'.length)));
      return file ? serveFile(res, file) : send(res, 404, 'not found', 'text/plain');
    }
    if (p.startsWith('/static/')) {
      const file = inside(web, decodeURIComponent(p.slice('/static/'.length)));
      return file ? serveFile(res, file) : send(res, 404, 'not found', 'text/plain');
    }
    if (p.startsWith('/assets/')) {
      const name = decodeURIComponent(p.slice('/assets/'.length));
      const file = inside(images, `${name}.svg`);
      if (file && fs.existsSync(file)) return serveFile(res, file);
      if (placeholders && !name.startsWith('missing')) return send(res, 200, placeholderSVG(name), 'image/svg+xml');
      return send(res, 404, 'not found', 'text/plain');
    }
    if (!p.startsWith('/api/')) return send(res, 404, 'not found', 'text/plain');

    const refused = refusal(req, url);
    if (refused) return send(res, refused.status, { error: refused.error });

    if (p === '/api/screen' && req.method === 'GET') return send(res, 200, snap);
    if (p === '/api/console' && req.method === 'GET') return send(res, 200, { total: 0, first: 1, dropped: 0, lines: [] });
    if (p === '/api/stream' && req.method === 'GET') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store', Connection: 'keep-alive', 'Content-Security-Policy': CSP });
      res.write(`retry: 400\nevent: screen\ndata: ${JSON.stringify(snap)}\n\n`);
      streams.add(res);
      const ping = setInterval(() => res.write(': ping\n\n'), 15000);
      req.on('close', () => {
        clearInterval(ping);
        streams.delete(res);
      });
      return undefined;
    }
    if (p === '/api/events' && req.method === 'POST') {
      const chunks = [];
      let size = 0;
      req.on('data', (c) => {
        size += c.length;
        chunks.push(c);
      });
      req.on('end', () => {
        if (size > 64 * 1024) return send(res, 413, { error: 'the body is over 64 KiB' });
        const answer = runEvent(Buffer.concat(chunks).toString('utf8'));
        return send(res, answer.status, answer.body);
      });
      return undefined;
    }
    return send(res, 404, { error: 'no such endpoint' });
  });

  const wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 });
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url, 'http://localhost');
    const refused = sockets && url.pathname === '/api/socket' ? refusal(req, url) : { status: 404, error: 'no such endpoint' };
    if (refused) {
      socket.end(`HTTP/1.1 ${refused.status} ${http.STATUS_CODES[refused.status]}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      openSockets.add(ws);
      let answered = 0;
      ws.on('message', (data, binary) => {
        if (binary) return ws.close(1003, 'events are JSON text');
        const answer = runEvent(data.toString('utf8'));
        ws.send(JSON.stringify({ answer: ++answered, status: answer.status, body: answer.body }));
      });
      ws.on('close', () => openSockets.delete(ws));
      ws.send(JSON.stringify({ screen: snap }));
    });
  });

  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  state.port = server.address().port;
  state.origin = `http://127.0.0.1:${state.port}`;
  state.url = `${state.origin}/#token=${token}`;
  state.close = () =>
    new Promise((resolve) => {
      state.dropStreams();
      server.closeAllConnections?.();
      server.close(resolve);
    });
  state.load(fixture ?? fixtureNames()[0]);
  return state;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const opt = (name, fallback) => {
    const i = args.indexOf(`--${name}`);
    return i >= 0 ? args[i + 1] : fallback;
  };
  const server = await startMockServer({
    port: Number(opt('port', 8080)),
    token: opt('token', undefined),
    fixture: opt('fixture', 'home'),
  });
  process.stderr.write(`Lardera display: ${server.url}\n`);
  process.stderr.write(`fixtures: ${fixtureNames().join(', ')} (type a name and Enter to show it)\n`);
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', (line) => {
    const name = line.trim();
    if (!name) return;
    try {
      server.load(name);
      process.stderr.write(`showing ${name}\n`);
    } catch (e) {
      process.stderr.write(`${e.message}\n`);
    }
  });
}
