// The side menu: the front screen's slide to show the menu behind it, the
// drags that open and close it, and the taps on the front screen that close
// it while it is open.

import { el } from './dom.js';
import { reduceMotion } from './motion.js';
import { SCREEN_W } from './views.js';

// How far the front screen moves aside, in points: the menu's width.
export const MENU_W = 260;
// What a 320-point phone leaves in view of the front screen with the menu open.
const FRONT_LEFT = 60;

// How far the front screen moves aside on a screen `width` CSS pixels wide.
// A menu is a menu's width on every screen: its points are one CSS pixel
// each, as the bars' heights are, however far a wide screen stretches the
// layout's points across (a phone on its side); only a screen too narrow to
// leave the front screen's edge in view beside it (a zoomed page) narrows it.
export function menuReveal(width) {
  return Math.max(0, Math.min(MENU_W, width - FRONT_LEFT));
}

export class SideMenuContainer {
  constructor(screen, front, ctx) {
    this.ctx = ctx;
    this.screen = screen;
    this.front = front;
    this.open = false;
    this.sig = null;
    this.shield = el('div', 'front-shield', front);
    this.shield.setAttribute('role', 'button');
    this.shield.setAttribute('aria-label', 'Close menu');
    this.shield.tabIndex = 0;
    this.edge = el('div', 'edge-pan', front);
    this.edge.setAttribute('aria-hidden', 'true');
    this.shield.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        this.ctx.send({ type: 'tap', target: 'view' });
      }
    });
    for (const area of [this.shield, this.edge]) {
      area.addEventListener('pointerdown', (e) => this.down(e, area));
      area.addEventListener('pointermove', (e) => this.move(e));
      area.addEventListener('pointerup', (e) => this.up(e, area));
      area.addEventListener('pointercancel', () => this.cancel());
    }
  }

  down(e, area) {
    if (e.button !== 0) return;
    // pixels of the finger per point of the menu's reveal
    const rect = this.screen.getBoundingClientRect();
    const shown = rect.width / (this.screen.offsetWidth || SCREEN_W) || 1;
    this.drag = { x: e.clientX, id: e.pointerId, scale: shown * this.ctx.menuGeo.sx || 1, dx: 0, moved: false };
    area.setPointerCapture(e.pointerId);
  }

  move(e) {
    const d = this.drag;
    if (!d || d.id !== e.pointerId) return;
    d.dx = (e.clientX - d.x) / d.scale;
    if (Math.abs(d.dx) > 6) d.moved = true;
    if (d.moved) {
      const x = Math.min(Math.max((this.open ? MENU_W : 0) + d.dx, 0), MENU_W);
      this.front.style.transition = 'none';
      this.front.style.transform = `translateX(${x * d.scale}px)`;
    }
  }

  up(e, area) {
    const d = this.drag;
    if (!d || d.id !== e.pointerId) return;
    this.drag = null;
    this.sig = null; // whatever the answer, the layer goes where the snapshot says
    if (d.moved) this.ctx.send({ type: 'pan', dx: Math.round(d.dx) });
    else if (area === this.shield) this.ctx.send({ type: 'tap', target: 'view' });
    else this.tapThrough(e); // a tap on the edge strip is meant for what lies under it
    this.restore();
  }

  tapThrough(e) {
    this.edge.style.pointerEvents = 'none';
    const under = document.elementFromPoint(e.clientX, e.clientY);
    this.edge.style.pointerEvents = '';
    under?.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, clientX: e.clientX, clientY: e.clientY, view: window }));
  }

  cancel() {
    this.drag = null;
    this.sig = null;
    this.restore();
  }

  restore() {
    if (this.last) this.update(this.last, true);
  }

  update(sideMenu, force = false) {
    if (sideMenu === this.last && this.ctx.menuGeoKey === this.geoKey && !force) return;
    this.last = sideMenu;
    this.geoKey = this.ctx.menuGeoKey;
    const sig = JSON.stringify(sideMenu) + this.ctx.menuGeoKey;
    if (sig === this.sig && !force) return;
    this.sig = sig;
    const open = !!sideMenu?.open;
    const d = sideMenu?.animationDuration > 0 && !reduceMotion() ? sideMenu.animationDuration : 0;
    this.front.style.transition = d ? `transform ${d}s cubic-bezier(0.25, 0.1, 0.25, 1)` : '';
    this.front.style.transform = open ? `translateX(${MENU_W * this.ctx.menuGeo.sx}px)` : '';
    this.front.classList.toggle('front-open', open);
    this.open = open;
  }
}
