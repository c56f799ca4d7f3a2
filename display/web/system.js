// The phone's own screens, shown while the application is in the background
// because it handed a URL to another application.

import { classifyURL } from './urls.js';
import { el } from './dom.js';

const HANDSET =
  '<svg viewBox="0 0 24 24" width="36" height="36" focusable="false"><path transform="rotate(135 12 12)" d="M6.6 10.8a15.1 15.1 0 0 0 6.6 6.6l2.2-2.2c.3-.3.7-.4 1-.2 1.1.4 2.3.6 3.6.6.6 0 1 .4 1 1V20c0 .6-.4 1-1 1A17 17 0 0 1 3 4c0-.6.4-1 1-1h3.5c.6 0 1 .4 1 1 0 1.3.2 2.5.6 3.6.1.3 0 .7-.2 1l-2.3 2.2z"/></svg>';

// The call screen's keys, drawn as the phone draws them.
const CALL_ICONS = {
  mute: '<path d="M12 14a3 3 0 0 0 3-3V5a3 3 0 0 0-6 0v6a3 3 0 0 0 3 3zm5-3a5 5 0 0 1-10 0H5a7 7 0 0 0 6 6.9V21h2v-3.1A7 7 0 0 0 19 11h-2z"/><path d="M4.3 3 3 4.3 19.7 21 21 19.7z"/>',
  keypad: '<path d="M6 3a2 2 0 1 0 0 4 2 2 0 0 0 0-4zm6 0a2 2 0 1 0 0 4 2 2 0 0 0 0-4zm6 0a2 2 0 1 0 0 4 2 2 0 0 0 0-4zM6 9a2 2 0 1 0 0 4 2 2 0 0 0 0-4zm6 0a2 2 0 1 0 0 4 2 2 0 0 0 0-4zm6 0a2 2 0 1 0 0 4 2 2 0 0 0 0-4zM6 15a2 2 0 1 0 0 4 2 2 0 0 0 0-4zm6 0a2 2 0 1 0 0 4 2 2 0 0 0 0-4zm6 0a2 2 0 1 0 0 4 2 2 0 0 0 0-4z"/>',
  speaker: '<path d="M3 9v6h4l5 5V4L7 9H3zm13.5 3A4.5 4.5 0 0 0 14 8v8a4.5 4.5 0 0 0 2.5-4zM14 3.2v2.1a7 7 0 0 1 0 13.4v2.1a9 9 0 0 0 0-17.6z"/>',
  'add call': '<path d="M11 5h2v6h6v2h-6v6h-2v-6H5v-2h6z"/>',
  video: '<path d="M17 10.5V7a1 1 0 0 0-1-1H4a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1v-3.5l4 4v-11l-4 4z"/>',
  contacts: '<path d="M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zm0 2c-2.7 0-8 1.3-8 4v2h16v-2c0-2.7-5.3-4-8-4z"/>',
};

export class SystemSheet {
  constructor(parent, ctx) {
    this.ctx = ctx;
    this.el = el('div', 'system-layer', parent);
    this.el.hidden = true;
    this.key = null;
    this.shown = false;
    this.primary = null;
  }

  // Returns true when what is shown changed. `urls` are the newest opened
  // URLs and `count` how many were opened in all (the list is bounded, so its
  // length stops telling a new URL from the last one).
  update(appState, urls, count = urls.length) {
    const show = appState === 'background';
    const url = urls.length ? urls[urls.length - 1] : null;
    const key = show ? `${count}|${url}` : null;
    if (key === this.key) return false;
    this.key = key;
    this.shown = show;
    this.el.textContent = '';
    this.el.hidden = !show;
    if (!show) return true;
    const info = url == null ? { kind: 'none' } : classifyURL(url);
    const page = el('div', `system system-${info.kind}`, this.el);
    page.setAttribute('role', 'dialog');
    page.setAttribute('aria-modal', 'true');
    page.setAttribute('aria-labelledby', 'system-title');
    this[info.kind === 'none' ? 'drawHome' : `draw_${info.kind}`](page, info);
    return true;
  }

  resume() {
    this.ctx.send({ type: 'appState', state: 'active' });
  }

  button(parent, className, text, onClick) {
    const b = el('button', className, parent, text);
    b.type = 'button';
    b.addEventListener('click', onClick);
    return b;
  }

  draw_web(page, info) {
    page.classList.add('system-sheet-page');
    const sheet = el('div', 'sheet', page);
    el('div', 'sheet-grabber', sheet).setAttribute('aria-hidden', 'true');
    el('div', 'sheet-icon sheet-icon-web', sheet).setAttribute('aria-hidden', 'true');
    el('h2', 'sheet-title', sheet, 'Open this website?').id = 'system-title';
    el('p', 'sheet-host', sheet, info.host);
    el('p', 'sheet-url', sheet, info.url);
    const a = el('a', 'sheet-primary', sheet, 'Open in a new tab');
    a.href = info.url;
    a.target = '_blank';
    a.rel = 'noopener noreferrer';
    this.button(sheet, 'sheet-secondary', 'Back to Lardera', () => this.resume());
    this.primary = a;
  }

  draw_call(page, info) {
    const top = el('div', 'call-top', page);
    el('p', 'call-state', top, 'calling…');
    el('h2', 'call-number', top, info.display).id = 'system-title';
    const pad = el('div', 'call-pad', page);
    pad.setAttribute('aria-hidden', 'true');
    for (const name of ['mute', 'keypad', 'speaker', 'add call', 'video', 'contacts']) {
      const k = el('div', 'call-key', pad);
      el('span', 'call-key-circle', k).innerHTML = `<svg viewBox="0 0 24 24" focusable="false">${CALL_ICONS[name]}</svg>`;
      el('span', 'call-key-label', k, name);
    }
    const end = this.button(page, 'call-end', '', () => this.resume());
    end.setAttribute('aria-label', 'End call');
    const icon = el('span', 'call-end-icon', end);
    icon.setAttribute('aria-hidden', 'true');
    icon.innerHTML = HANDSET;
    el('span', 'call-end-label', page, 'End call').setAttribute('aria-hidden', 'true');
    this.primary = end;
  }

  draw_navigation(page, info) {
    const head = el('div', 'nav-head', page);
    el('p', 'nav-app', head, 'Navigation');
    el('h2', 'nav-title', head, 'Directions').id = 'system-title';
    const route = el('div', 'nav-route', page);
    route.setAttribute('aria-hidden', 'true');
    el('div', 'nav-route-line', route);
    el('div', 'nav-route-start', route);
    el('div', 'nav-route-end', route);
    const card = el('div', 'nav-card', page);
    el('p', 'nav-label', card, 'Destination');
    el('p', 'nav-destination', card, info.destination || 'Unknown destination');
    el('p', 'nav-eta', card, 'Fastest route, as traffic allows');
    const back = this.button(card, 'nav-return', 'Return to Lardera', () => {
      if (info.returnURL) this.ctx.send({ type: 'openURL', url: info.returnURL });
      else this.resume();
    });
    this.primary = back;
  }

  draw_other(page, info) {
    page.classList.add('system-sheet-page');
    const sheet = el('div', 'sheet', page);
    el('h2', 'sheet-title', sheet, 'Another application opened').id = 'system-title';
    el('p', 'sheet-url', sheet, info.url);
    this.primary = this.button(sheet, 'sheet-secondary', 'Back to Lardera', () => this.resume());
  }

  drawHome(page) {
    page.classList.add('system-home');
    el('h2', 'home-title', page, 'Lardera is in the background').id = 'system-title';
    this.primary = this.button(page, 'home-open', 'Open Lardera', () => this.resume());
  }

  focus() {
    this.primary?.focus({ preventScroll: true });
  }
}
