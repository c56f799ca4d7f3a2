// The served build's way to the application process: a WebSocket that
// carries each event, its answer and every newer screen. A server that
// offers none gets the version 1 way, an event stream for screens and a POST
// per event; so does the page while the socket is down. Reconnects with
// backoff. The access token comes in the page's address. The socket asks
// for change sets (PROTOCOL.md, version 3): after its first whole screen,
// each screen and answer is what changed since the last one, applied here to
// the snapshot held; the page gets the snapshot and what the set did.

import { applyChangeSet, isChangeSet, wantsChangeSets } from './change-set.js';

function readToken() {
  const hash = new URLSearchParams(location.hash.replace(/^#/, ''));
  return hash.get('token') ?? new URLSearchParams(location.search).get('token') ?? '';
}

export class ServedTransport {
  constructor(hooks) {
    this.hooks = hooks;
    this.token = readToken();
    this.socket = null; // open
    this.socketOpening = false;
    this.answers = []; // what waits for each event sent on the socket, in order
    this.socketsRefused = false;
    this.source = null;
    this.retry = 500;
    this.streamDown = false;
    this.held = null; // the newest whole snapshot the socket led to
    this.catchingUp = false;
  }

  // A socket message's screen as a whole snapshot with the marks of the
  // set that made it ({snap, marks}; no marks for a whole one), or null
  // when it cannot be made from the one held: a whole one is then fetched
  // and drawn.
  whole(message) {
    if (!isChangeSet(message)) {
      if (!this.held || message.version > this.held.version) this.held = message;
      return { snap: message, marks: null };
    }
    // a set the whole snapshot fetched meanwhile has already taken the page past
    if (this.held && message.version <= this.held.version) return null;
    const made = applyChangeSet(this.held, message);
    if (made) {
      this.held = made.snap;
      return made;
    }
    if (!this.catchingUp) {
      this.catchingUp = true;
      this.screen()
        .then((snap) => {
          if (snap) {
            this.whole(snap);
            this.hooks.screen(snap);
          }
        })
        .finally(() => {
          this.catchingUp = false;
        });
    }
    return null;
  }

  async start() {
    if (!this.token) return 'No access token in this address: open the address Lardera printed';
    this.connect();
    this.refresh();
    return '';
  }

  get link() {
    if (this.socket) return 'socket';
    return this.source?.readyState === EventSource.OPEN ? 'stream' : 'none';
  }

  assetURL(name) {
    return `/assets/${encodeURIComponent(name)}`;
  }

  async send(event) {
    if (this.socket) {
      return new Promise((resolve) => {
        this.answers.push(resolve);
        this.socket.send(JSON.stringify(event));
      });
    }
    let answer;
    try {
      answer = await fetch('/api/events', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${this.token}` },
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

  async get(pathAndQuery) {
    const sep = pathAndQuery.includes('?') ? '&' : '?';
    const answer = await fetch(`${pathAndQuery}${sep}token=${encodeURIComponent(this.token)}`, {
      headers: { Authorization: `Bearer ${this.token}` },
    });
    if (answer.ok) return answer.json();
    if (answer.status === 401 || answer.status === 403) this.hooks.denied();
    return null;
  }

  async screen() {
    try {
      return await this.get('/api/screen');
    } catch {
      return null; // the stream reports the outage
    }
  }

  async console(since = 0) {
    try {
      return await this.get(`/api/console?since=${since}`);
    } catch {
      return null;
    }
  }

  async refresh() {
    const snap = await this.screen();
    if (snap) this.hooks.screen(snap);
  }

  lost() {
    this.streamDown = true;
    this.hooks.lost();
  }

  back() {
    if (!this.streamDown) return false;
    this.streamDown = false;
    this.hooks.back();
    return true;
  }

  reconnectLater() {
    setTimeout(() => this.connect(), this.retry);
    this.retry = Math.min(this.retry * 2, 8000);
  }

  connect() {
    if (this.socketsRefused) this.connectStream();
    else this.openSocket();
  }

  openSocket() {
    if (this.socket || this.socketOpening) return;
    const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
    let ws;
    try {
      const changes = wantsChangeSets() ? 'changes=1&' : '';
      ws = new WebSocket(`${scheme}://${location.host}/api/socket?${changes}token=${encodeURIComponent(this.token)}`);
    } catch {
      this.socketsRefused = true;
      this.connectStream();
      return;
    }
    let opened = false;
    this.socketOpening = true;
    ws.addEventListener('open', () => {
      opened = true;
      this.socketOpening = false;
      this.socket = ws;
      this.retry = 500;
      this.source?.close();
      this.source = null;
      this.back();
    });
    ws.addEventListener('message', (e) => {
      this.arrivedAt = performance.now();
      let message;
      try {
        message = JSON.parse(e.data);
      } catch {
        return;
      }
      if (message.screen) {
        const made = this.whole(message.screen);
        if (made) this.hooks.screen(made.snap, made.marks);
      } else if (typeof message.answer === 'number') {
        // an answer the held snapshot cannot take is drawn when the whole one comes
        const made = message.status === 200 && message.body ? this.whole(message.body) : null;
        const body = made ? made.snap : message.status === 200 ? null : message.body;
        this.answers.shift()?.({ status: message.status, body, marks: made?.marks ?? null });
      }
    });
    ws.addEventListener('close', () => {
      if (!opened) this.socketOpening = false;
      if (this.socket === ws) this.socket = null;
      this.held = null; // the next socket starts with a whole screen
      for (const resolve of this.answers.splice(0)) resolve(null);
      if (opened) {
        this.lost();
        this.reconnectLater();
      } else if (this.source?.readyState === EventSource.OPEN) {
        this.socketsRefused = true; // the server is there and has no sockets
      } else if (!this.source) {
        this.connectStream();
      }
    });
  }

  connectStream() {
    this.source?.close();
    const source = new EventSource(`/api/stream?token=${encodeURIComponent(this.token)}`);
    this.source = source;
    source.addEventListener('open', () => {
      this.retry = 500;
      if (this.back()) this.refresh();
      if (!this.socketsRefused && !this.socket) this.openSocket();
    });
    source.addEventListener('screen', (e) => {
      try {
        this.hooks.screen(JSON.parse(e.data));
      } catch {
        /* a torn message; the next one carries the whole screen again */
      }
    });
    source.addEventListener('error', (e) => {
      if (e.target !== this.source) return;
      this.lost();
      if (source.readyState === EventSource.CLOSED) {
        this.source = null;
        this.reconnectLater();
      }
    });
  }
}
