// Draws a whole snapshot: the side menu's two screens, bars, the step bar,
// the alert, the keyboard and the system's own sheets. Views are drawn by
// views.js; everything here is updated in place as well.

import { css, over, readable, contrast, shadeFill, WHITE, SYSTEM_BLUE } from './color.js';
import { ViewNode, rootEnv, GEO_1, sameValue } from './views.js';
import { imageAlt, targetOf, spokenName } from './views/common.js';
import { el } from './dom.js';
import { SystemSheet } from './system.js';
import { Keyboard } from './keyboard.js';
import { reduceMotion } from './motion.js';
import { FocusKeeper } from './focus.js';

export const SCREEN_W = 375;
export const SCREEN_H = 667;
// A phone shows the application filling its display, without the device
// frame: a viewport of a phone's size (either way up, up to 932 × 430) or a
// touch screen. A desktop window shows the phone in its frame, whichever
// build draws it.
const FILL_QUERY = '(max-width: 500px), (max-height: 500px) and (max-width: 1000px), (pointer: coarse)';
const BAR_H = 64;
const STATUS_H = 20;
const STEP_BAR_H = 44;
const MENU_OFFSET = 260;
const DEFAULT_BAR = [247 / 255, 247 / 255, 247 / 255, 1];
// How long the page takes to bring in a new screen: a step moves in from the
// side it comes from, a new front screen fades in. Never longer than 300 ms,
// and not at all for a person who asked for less motion.
const SCREEN_IN_MS = 280;

function bringIn(e, from) {
  if (reduceMotion() || typeof e.animate !== 'function') return;
  const frames = from === 0
    ? [{ opacity: 0 }, { opacity: 1 }]
    : [{ transform: `translateX(${from * 30}%)`, opacity: 0.4 }, { transform: 'none', opacity: 1 }];
  e.animate(frames, { duration: SCREEN_IN_MS, easing: 'cubic-bezier(0.2, 0.8, 0.2, 1)' });
}

function setInert(e, on) {
  if (e.inert !== on) e.inert = on;
}

function placeInOrder(parent, elements) {
  let ref = parent.firstChild;
  for (const e of elements) {
    if (e !== ref) parent.insertBefore(e, ref);
    else ref = ref.nextSibling;
  }
}

class NavBar {
  constructor(ctx) {
    this.ctx = ctx;
    this.el = el('div', 'navbar');
    this.el.setAttribute('role', 'navigation');
    this.el.setAttribute('aria-label', 'Navigation bar');
    this.bar = el('div', 'navbar-bar', this.el);
    this.left = el('div', 'navbar-side navbar-left', this.bar);
    this.titleBox = el('div', 'navbar-title', this.bar);
    this.right = el('div', 'navbar-side navbar-right', this.bar);
    this.sig = null;
    this.items = new Map();
  }

  update(nav, title) {
    const sig = JSON.stringify(nav) + title;
    if (sig === this.sig) return;
    this.sig = sig;
    const tint = nav.tintColor ?? SYSTEM_BLUE;
    const titleColor = nav.titleColor ?? [0, 0, 0, 1];
    // The bar keeps the colours of its title and items; a bar fill they do
    // not read on is drawn in a shade of its hue that they do.
    let barBg = over(WHITE, nav.barTintColor ?? DEFAULT_BAR);
    const inks = [tint, ...(nav.items ?? []).map((item) => item.tintColor).filter(Boolean)];
    if (!nav.titleImage) inks.push(titleColor);
    for (const ink of inks) barBg = shadeFill(ink, barBg) ?? barBg;
    this.barBg = barBg;
    this.el.style.backgroundColor = css(barBg);
    this.el.classList.toggle('navbar-default', !nav.barTintColor);
    this.el.style.setProperty('--tint', css(tint));
    this.el.style.setProperty('--bar-text', css(readable(tint, barBg)));

    this.titleBox.textContent = '';
    if (nav.titleImage) {
      const img = el('img', 'navbar-title-image', this.titleBox);
      img.alt = nav.titleAccessibilityLabel || title || imageAlt(nav.titleImage);
      img.addEventListener('error', () => img.classList.add('missing'), { once: true });
      img.src = this.ctx.assetURL(nav.titleImage);
    } else if (title) {
      const h = el('span', 'navbar-title-text', this.titleBox);
      h.textContent = title;
      h.style.color = css(readable(titleColor, barBg));
    }

    const live = new Set();
    const left = [];
    const right = [];
    (nav.items ?? []).forEach((item, i) => {
      const key = `${item.id ?? item.action ?? ''}#${i}`;
      live.add(key);
      let b = this.items.get(key);
      if (!b) {
        b = el('button', 'bar-item');
        b.type = 'button';
        b.addEventListener('click', () => {
          const target = targetOf(b.item);
          if (target != null) this.ctx.send({ type: 'tap', target });
        });
        this.items.set(key, b);
      }
      b.item = item;
      this.updateItem(b, item, barBg, tint);
      (item.side === 'right' ? right : left).push(b);
    });
    for (const [key, b] of this.items) {
      if (!live.has(key)) {
        b.remove();
        this.items.delete(key);
      }
    }
    placeInOrder(this.left, left);
    placeInOrder(this.right, right);
  }

  updateItem(b, item, barBg, barTint) {
    b.textContent = '';
    const tint = readable(item.tintColor ?? barTint, barBg);
    b.classList.toggle('is-hidden', !!item.hidden);
    const name = spokenName(item);
    if (item.image) {
      const m = el('span', 'bar-item-image', b);
      m.setAttribute('aria-hidden', 'true');
      const url = `url("${this.ctx.assetURL(item.image)}")`;
      m.style.webkitMaskImage = m.style.maskImage = url;
      m.style.backgroundColor = css(tint);
    }
    if (name || !item.title) b.setAttribute('aria-label', name || (item.image ? imageAlt(item.image) : 'Button'));
    else b.removeAttribute('aria-label');
    if (item.title) {
      const t = el('span', 'bar-item-title', b);
      t.textContent = item.title;
      t.style.color = css(tint);
    }
  }
}

class StepBar {
  constructor() {
    this.el = el('div', 'stepbar');
    this.el.setAttribute('role', 'list');
    this.el.setAttribute('aria-label', 'Steps');
    this.sig = null;
  }

  // The bar draws no cancel button: the step flow leaves through its screens'
  // own buttons, and the application accepts no tap on the bar itself.
  update(steps) {
    const sig = JSON.stringify(steps);
    if (sig === this.sig) return;
    this.sig = sig;
    this.fitKey = null;
    this.el.textContent = '';
    const titles = steps.titles ?? [];
    titles.forEach((title, i) => {
      const item = el('div', 'step', this.el);
      item.setAttribute('role', 'listitem');
      const state = i < steps.current ? 'done' : i === steps.current ? 'current' : 'todo';
      item.classList.add(`step-${state}`);
      if (state === 'current') item.setAttribute('aria-current', 'step');
      const n = el('span', 'step-number', item);
      n.textContent = state === 'done' ? '✓' : String(i + 1);
      n.setAttribute('aria-hidden', 'true');
      const t = el('span', 'step-title', item);
      t.textContent = title;
      const sr = el('span', 'visually-hidden', item);
      sr.textContent = `, step ${i + 1} of ${titles.length}${state === 'done' ? ', done' : ''}`;
    });
  }

  // Each title reads whole, words unbroken, on at most `lines` lines: a
  // title that needs more is given the width that it needs, and when the
  // titles then need more than the screen's width the bar scrolls sideways,
  // the current step in view. Measured once per steps and screen shape.
  fit(lines, shape) {
    const key = `${this.sig}|${shape}|${lines}`;
    if (key === this.fitKey || !this.el.isConnected) return;
    this.fitKey = key;
    const titles = [...this.el.querySelectorAll('.step-title')];
    for (const t of titles) t.style.minWidth = '';
    const count = (t, line) => Math.round(t.offsetHeight / line);
    for (const t of titles) {
      const line = parseFloat(getComputedStyle(t).lineHeight) || 13;
      if (count(t, line) <= lines) continue;
      t.style.whiteSpace = 'nowrap';
      const full = t.scrollWidth;
      t.style.whiteSpace = '';
      let w = Math.ceil(full / lines);
      for (let i = 0; i < 8; i++) {
        t.style.minWidth = `${w}px`;
        if (count(t, line) <= lines) break;
        w = Math.ceil(w * 1.1);
      }
    }
    const bar = this.el;
    const current = bar.querySelector('.step-current');
    const spare = bar.scrollWidth - bar.clientWidth;
    bar.scrollLeft = current && spare > 0 ? Math.min(spare, Math.max(0, current.offsetLeft - (bar.clientWidth - current.offsetWidth) / 2)) : 0;
    // a bar that scrolls is scrolled by the keyboard too
    if (spare > 0) bar.tabIndex = 0;
    else bar.removeAttribute('tabindex');
  }
}

// One controller: its root view, its child controller, the step bar and,
// for the outermost one, the navigation bar.
class ControllerNode {
  constructor(ctx, key) {
    this.ctx = ctx;
    this.key = key;
    this.el = el('div', 'ctrl');
    this.viewNode = null;
    this.child = new ControllerSlot(ctx, `${key}>`);
    this.navBar = null;
    this.stepBar = null;
    this.last = null; // the description drawn last
    // How much taller than their points the bars are drawn (text larger than
    // the layout was made for makes them grow), measured after each drawing.
    this.navExtra = 0;
    this.stepExtra = 0;
  }

  // `offset`: how far the bars of the controllers this one is shown in have
  // grown, so how far down its views are drawn.
  update(c, outer, offset = 0) {
    const shape = `${this.ctx.geoKey}|${offset}|${this.navExtra}|${this.stepExtra}`;
    if (this.last && outer === this.outer && this.lastGeo === shape && sameValue(c, this.last)) return;
    this.last = c;
    this.lastGeo = shape;
    this.outer = outer;
    this.cls = c.class;
    this.hasBar = !!(outer && c.navigationBar);
    // bars come first in the document (reading and Tab order) and are lifted above the views by CSS
    const bars = [];
    const parts = [];
    const v = c.view;
    // a grown bar moves the views under it down and leaves them that much less height
    const shift = offset + (this.hasBar ? this.navExtra : 0);
    const geo = shift ? { ...this.ctx.geo, grow: this.ctx.geo.grow - shift } : this.ctx.geo;
    if (v) {
      if (!this.viewNode || this.viewNode.cls !== v.class) {
        this.viewNode?.destroy();
        this.viewNode = new ViewNode(this.ctx, `${this.key}/view`, v);
      }
      this.viewNode.update(v, rootEnv(WHITE, geo));
      this.viewNode.el.style.top = shift ? `${shift}px` : '';
      if (geo.grow < 0) this.viewNode.fitContent();
      else if (this.ctx.geo.text === 1 || !this.ctx.geo.text) this.viewNode.setScrolls(false);
      parts.push(this.viewNode.el);
    } else if (this.viewNode) {
      this.viewNode.destroy();
      this.viewNode = null;
    }
    const shownBefore = this.child.node;
    const childEl = this.child.update(c.child ?? null, false, shift + (c.steps ? this.stepExtra : 0));
    if (childEl) parts.push(childEl);
    // a step change slides the new step in from the side of the step it follows
    const step = c.steps?.current ?? null;
    if (shownBefore && this.child.node !== shownBefore && step != null && this.step != null && step !== this.step) {
      bringIn(childEl, step > this.step ? 1 : -1);
    }
    this.step = step;
    if (c.steps) {
      if (!this.stepBar) this.stepBar = new StepBar();
      this.stepBar.update(c.steps);
      // the bar is the container's StepsBar view, which says when it is covered
      const barView = (v?.children ?? []).find((k) => k.class === 'StepsBar');
      setInert(this.stepBar.el, !!barView?.covered);
      const top = Math.max(v?.frame?.[1] ?? 0, this.hasBar ? BAR_H : STATUS_H);
      this.stepBar.el.style.transform = `translateY(${top + shift}px)`;
      bars.push(this.stepBar.el);
    } else if (this.stepBar) {
      this.stepBar.el.remove();
      this.stepBar = null;
    }
    if (this.hasBar) {
      if (!this.navBar) this.navBar = new NavBar(this.ctx);
      this.navBar.update(c.navigationBar, c.title ?? '');
      bars.unshift(this.navBar.el);
    } else if (this.navBar) {
      this.navBar.el.remove();
      this.navBar = null;
    }
    const all = [...bars, ...parts];
    placeInOrder(this.el, all);
    for (const extra of [...this.el.childNodes].slice(all.length)) extra.remove();
  }

  barColor() {
    return this.navBar ? this.navBar.barBg : null;
  }

  // Measures how much taller than their points the bars of this controller
  // and the ones inside it are drawn; answers whether that changed.
  measureBars(large) {
    const nav = large && this.navBar ? Math.max(0, Math.round(this.navBar.el.offsetHeight - BAR_H)) : 0;
    const step = large && this.stepBar ? Math.max(0, Math.round(this.stepBar.el.offsetHeight - STEP_BAR_H)) : 0;
    const changed = nav !== this.navExtra || step !== this.stepExtra;
    this.navExtra = nav;
    this.stepExtra = step;
    return (this.child.node?.measureBars(large) ?? false) || changed;
  }

  reflow() {
    this.viewNode?.reflow(true);
    this.child.node?.reflow();
  }

  destroy() {
    this.viewNode?.destroy();
    this.child.clear();
    this.el.remove();
  }
}

// Ids repeat between the menu and the front screen (both have a "tableView"),
// so everything sent from the menu's views says where it came from.
function menuScope(ctx) {
  const scoped = Object.create(ctx);
  scoped.send = (event) => ctx.send({ ...event, scope: 'menu' });
  scoped.sendText = (target, text) => {
    if (target != null) ctx.send({ type: 'text', target, text, scope: 'menu' });
  };
  return scoped;
}

// A place that shows one controller at a time. A controller that leaves is
// kept for a while, detached, so that coming back to it finds its map as the
// person left it.
class ControllerSlot {
  constructor(ctx, key) {
    this.ctx = key === 'menu:' ? menuScope(ctx) : ctx;
    this.key = key;
    this.node = null;
  }

  update(c, outer, offset = 0) {
    if (!c) {
      this.park();
      return null;
    }
    const key = `${this.key}${c.class}`;
    if (this.node && this.node.key !== key) this.park();
    if (!this.node) {
      const cached = this.ctx.ctrlCache.take(key);
      this.node = cached ?? new ControllerNode(this.ctx, key);
      if (cached) {
        cached.last = null;
        for (const map of this.ctx.maps) {
          if (!cached.el.contains(map.box)) continue;
          map.needsResize = true;
          map.regroup = true; // a screen opened anew finds its pins grouped again
        }
      }
    }
    this.node.update(c, outer, offset);
    return this.node.el;
  }

  park() {
    if (!this.node) return;
    this.node.el.remove();
    this.ctx.ctrlCache.put(this.node.key, this.node);
    this.node = null;
  }

  clear() {
    this.node?.destroy();
    this.node = null;
  }
}

export class ControllerCache {
  constructor(limit = 4) {
    this.limit = limit;
    this.entries = new Map();
  }

  take(key) {
    const node = this.entries.get(key);
    if (node) this.entries.delete(key);
    return node ?? null;
  }

  put(key, node) {
    this.entries.get(key)?.destroy();
    this.entries.delete(key);
    this.entries.set(key, node);
    while (this.entries.size > this.limit) {
      const [oldKey, old] = this.entries.entries().next().value;
      this.entries.delete(oldKey);
      old.destroy();
    }
  }
}

class StatusBar {
  constructor(parent) {
    this.el = el('div', 'statusbar', parent);
    this.el.setAttribute('aria-hidden', 'true');
    el('span', 'status-carrier', this.el).textContent = 'Lardera';
    this.clock = el('span', 'status-time', this.el);
    const right = el('span', 'status-right', this.el);
    el('span', 'status-signal', right);
    el('span', 'status-battery', right);
    this.tick();
    setInterval(() => this.tick(), 15000);
  }

  tick() {
    const d = new Date();
    const t = `${d.getHours()}:${String(d.getMinutes()).padStart(2, '0')}`;
    if (this.clock.textContent !== t) this.clock.textContent = t;
  }

  setBackground(bg) {
    const light = contrast(WHITE, bg) > contrast([0, 0, 0, 1], bg);
    this.el.classList.toggle('status-light', light);
  }
}

class AlertLayer {
  constructor(parent, ctx) {
    this.ctx = ctx;
    this.el = el('div', 'alert-layer', parent);
    this.el.hidden = true;
    this.key = null;
    this.el.addEventListener('keydown', (e) => this.trap(e));
  }

  update(alert) {
    const key = alert ? JSON.stringify(alert) : null;
    if (key === this.key) return false;
    const appearing = !this.key;
    this.key = key;
    this.el.textContent = '';
    if (!alert) {
      this.el.hidden = true;
      return true;
    }
    this.el.hidden = false;
    const box = el('div', 'alert', this.el);
    box.setAttribute('role', 'alertdialog');
    box.setAttribute('aria-modal', 'true');
    if (appearing) box.classList.add('alert-appear');
    const body = el('div', 'alert-body', box);
    if (alert.title) {
      const t = el('h2', 'alert-title', body);
      t.id = 'alert-title';
      t.textContent = alert.title;
      box.setAttribute('aria-labelledby', 'alert-title');
    } else {
      box.setAttribute('aria-label', 'Alert');
    }
    if (alert.message) {
      const m = el('p', 'alert-message', body);
      m.id = 'alert-message';
      m.textContent = alert.message;
      box.setAttribute('aria-describedby', 'alert-message');
    }
    const actions = alert.actions ?? [];
    const row = el('div', actions.length === 2 ? 'alert-actions alert-actions-row' : 'alert-actions', box);
    for (const title of actions) {
      const b = el('button', 'alert-action', row);
      b.type = 'button';
      b.textContent = title;
      b.addEventListener('click', () => this.ctx.send({ type: 'alertAction', title }));
    }
    // the dialog takes the focus; Tab then walks its actions
    box.tabIndex = -1;
    this.first = box;
    return true;
  }

  focus() {
    this.first?.focus({ preventScroll: true });
  }

  trap(e) {
    if (e.key !== 'Tab') return;
    const buttons = [...this.el.querySelectorAll('button')];
    if (!buttons.length) return;
    const i = buttons.indexOf(document.activeElement); // -1 on the dialog itself
    const next = e.shiftKey ? (i <= 0 ? buttons.length - 1 : i - 1) : (i + 1) % buttons.length;
    e.preventDefault();
    buttons[next].focus();
  }
}

// The side menu: drags and taps on the front screen while it is open.
class SideMenu {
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
    const rect = this.screen.getBoundingClientRect();
    this.drag = { x: e.clientX, id: e.pointerId, scale: rect.width / SCREEN_W || 1, dx: 0, moved: false };
    area.setPointerCapture(e.pointerId);
  }

  move(e) {
    const d = this.drag;
    if (!d || d.id !== e.pointerId) return;
    d.dx = (e.clientX - d.x) / d.scale;
    if (Math.abs(d.dx) > 6) d.moved = true;
    if (d.moved) {
      const x = Math.min(Math.max((this.open ? MENU_OFFSET : 0) + d.dx, 0), MENU_OFFSET);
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
    this.last = sideMenu;
    const sig = JSON.stringify(sideMenu) + this.ctx.geoKey;
    if (sig === this.sig && !force) return;
    this.sig = sig;
    const open = !!sideMenu?.open;
    const d = sideMenu?.animationDuration > 0 && !reduceMotion() ? sideMenu.animationDuration : 0;
    this.front.style.transition = d ? `transform ${d}s cubic-bezier(0.25, 0.1, 0.25, 1)` : '';
    this.front.style.transform = open ? `translateX(${MENU_OFFSET * this.ctx.geo.sx}px)` : '';
    this.front.classList.toggle('front-open', open);
    this.open = open;
  }
}

export class Renderer {
  constructor(screen, ctx) {
    this.ctx = ctx;
    this.screen = screen;
    ctx.geo = GEO_1;
    ctx.geoKey = '';
    ctx.ctrlCache = new ControllerCache();
    this.menuLayer = el('div', 'layer menu-layer', screen);
    this.frontLayer = el('div', 'layer front-layer', screen);
    this.menuSlot = new ControllerSlot(ctx, 'menu:');
    this.frontSlot = new ControllerSlot(ctx, 'front:');
    this.frontBox = el('div', 'front-box', this.frontLayer);
    this.side = new SideMenu(screen, this.frontLayer, ctx);
    this.status = new StatusBar(screen);
    this.keyboard = new Keyboard(screen, ctx);
    ctx.keyboard = this.keyboard;
    this.alert = new AlertLayer(screen, ctx);
    this.system = new SystemSheet(screen, ctx);
    ctx.isFront = (e) => this.frontLayer.contains(e);
    this.focus = new FocusKeeper(screen, this.frontLayer, ctx);
    this.last = null;
    this.themeColor = document.querySelector('meta[name="theme-color"]');
    this.watchSize();
  }

  // The screen's size decides the layout's geometry; a new size redraws the
  // newest snapshot.
  watchSize() {
    const root = document.documentElement;
    const query = globalThis.matchMedia?.(FILL_QUERY) ?? null;
    const mode = () => root.classList.toggle('fill', !!query?.matches);
    mode();
    query?.addEventListener?.('change', mode);
    // a probe one rem wide tells the person's text size
    const probe = el('div', 'rem-probe', this.screen);
    probe.setAttribute('aria-hidden', 'true');
    const measure = () => {
      const w = this.frontLayer.clientWidth || SCREEN_W;
      const h = this.frontLayer.clientHeight || SCREEN_H;
      let text = Math.round(((probe.offsetWidth || 16) / 16) * 100) / 100;
      // Texts are larger than the layout was made for when the person made
      // them so, or when the screen is so much narrower than the layout's
      // (a page zoomed in) that its texts no longer fit their frames.
      const large = text > 1.05 || text / Math.min(1, w / SCREEN_W) > 1.3;
      if (large && text <= 1.05) text = 1.06;
      this.screen.classList.toggle('text-large', large);
      const geo = w === SCREEN_W && h === SCREEN_H && text === 1 ? GEO_1 : { sx: w / SCREEN_W, height: SCREEN_H, grow: h - SCREEN_H, text };
      const key = geo === GEO_1 ? '' : `${w}x${h}t${text}`;
      if (key === this.ctx.geoKey) return false;
      this.ctx.geo = geo;
      this.ctx.geoKey = key;
      return true;
    };
    measure();
    if (typeof ResizeObserver === 'function') {
      const observer = new ResizeObserver(() => {
        if (measure() && this.last) {
          for (const map of this.ctx.maps) map.needsResize = true;
          this.render(this.last);
        }
      });
      observer.observe(this.frontLayer);
      observer.observe(probe);
    }
  }

  // The menu's and the front's screens. Text larger than the layout was
  // made for makes the bars grow; the screens are then drawn once more,
  // their views moved down under the grown bars.
  drawScreens(snap) {
    const ctx = this.ctx;
    for (let pass = 0; pass < 2; pass++) {
      ctx.after = [];
      const menuEl = this.menuSlot.update(snap.menu ?? null, true);
      placeInOrder(this.menuLayer, menuEl ? [menuEl] : []);
      const frontBefore = this.frontSlot.node;
      const frontEl = this.frontSlot.update(snap.front ?? null, true);
      placeInOrder(this.frontBox, frontEl ? [frontEl] : []);
      if (frontBefore && this.frontSlot.node !== frontBefore) bringIn(frontEl, 0);
      for (const fn of ctx.after) fn();
      ctx.after = [];
      const large = ctx.geo.text > 1.05;
      if (large) {
        this.menuSlot.node?.reflow();
        this.frontSlot.node?.reflow();
      }
      for (let node = this.frontSlot.node; node; node = node.child.node) node.stepBar?.fit(large ? 2 : 3, ctx.geoKey);
      const menuGrew = this.menuSlot.node?.measureBars(large) ?? false;
      const frontGrew = this.frontSlot.node?.measureBars(large) ?? false;
      if (!menuGrew && !frontGrew) break;
    }
  }

  render(snap) {
    const ctx = this.ctx;
    this.last = snap;
    this.focus.beforeRender();
    this.drawScreens(snap);

    const open = !!snap.sideMenu?.open;
    this.side.update(snap.sideMenu ?? { open: false });
    const front = this.frontSlot.node;
    this.frontLayer.classList.toggle('has-bar', !!front?.hasBar);

    // the status bar reads against whatever lies under most of it
    const top = (node, c) => node?.barColor() ?? over(WHITE, c?.view?.backgroundColor ?? WHITE);
    const statusBg = open ? top(this.menuSlot.node, snap.menu) : top(front, snap.front);
    this.status.setBackground(statusBg);
    const theme = css(statusBg);
    if (this.themeColor && this.themeColor.content !== theme) this.themeColor.content = theme;

    this.keyboard.refresh();
    const alertChanged = this.alert.update(snap.alert ?? null);
    const sheetChanged = this.system.update(snap.appState, snap.openedURLs ?? [], snap.openedURLCount);
    const modal = this.system.shown ? 'system' : snap.alert ? 'alert' : null;
    // inert restyles the whole subtree it sits on, so it is written only when it changes;
    // within the screens, the views the snapshot marks covered are inert (views.js)
    setInert(this.menuLayer, !!modal);
    setInert(this.frontLayer, !!modal);
    setInert(this.keyboard.el, !!modal || !this.keyboard.shown);
    setInert(this.alert.el, modal === 'system');
    if (sheetChanged || alertChanged) {
      if (modal === 'system') this.system.focus();
      else if (modal === 'alert') this.alert.focus();
    }
    if (ctx.pendingHudFocus) {
      const hud = ctx.pendingHudFocus;
      ctx.pendingHudFocus = null;
      if (!modal && hud.el.isConnected && !hud.el.closest('[inert]')) hud.el.focus({ preventScroll: true });
    }
    this.focus.afterRender(snap, modal);
  }
}
