// Draws a whole snapshot: the menu's and the front's screens in their
// layers, the side menu, the status bar, the alert, the keyboard and the
// system's own sheets, and decides what is modal. Each part is drawn by the
// module named after the class it shows; everything is updated in place.

import { css, over, WHITE } from './color.js';
import { GEO_1, SCREEN_W, SCREEN_H } from './views.js';
import { el, placeInOrder, setInert } from './dom.js';
import { SystemSheet } from './system.js';
import { Keyboard } from './keyboard.js';
import { bringIn } from './motion.js';
import { FocusKeeper } from './focus.js';
import { ControllerSlot } from './controller-slot.js';
import { ControllerCache } from './controller-cache.js';
import { SideMenuContainer, MENU_W, menuReveal } from './SideMenuContainer.js';
import { StatusBar } from './status-bar.js';
import { UIAlertController } from './UIAlertController.js';
import { placeHud } from './views/ProgressHUD.js';

// A phone shows the application filling its display, without the device
// frame: a viewport of a phone's size (either way up, up to 932 × 430) or a
// touch screen. A desktop window shows the phone in its frame, whichever
// build draws it.
const FILL_QUERY = '(max-width: 500px), (max-height: 500px) and (max-width: 1000px), (pointer: coarse)';

export class Renderer {
  constructor(screen, ctx) {
    this.ctx = ctx;
    this.screen = screen;
    ctx.geo = GEO_1;
    ctx.geoKey = '';
    ctx.menuGeo = GEO_1;
    ctx.menuGeoKey = '';
    ctx.ctrlCache = new ControllerCache();
    this.menuLayer = el('div', 'layer menu-layer', screen);
    this.frontLayer = el('div', 'layer front-layer', screen);
    this.menuSlot = new ControllerSlot(ctx, 'menu:');
    this.frontSlot = new ControllerSlot(ctx, 'front:');
    this.frontBox = el('div', 'front-box', this.frontLayer);
    this.side = new SideMenuContainer(screen, this.frontLayer, ctx);
    this.status = new StatusBar(screen);
    this.keyboard = new Keyboard(screen, ctx);
    ctx.keyboard = this.keyboard;
    this.alert = new UIAlertController(screen, ctx);
    this.system = new SystemSheet(screen, ctx);
    ctx.isFront = (e) => this.frontLayer.contains(e);
    this.focus = new FocusKeeper(screen, this.frontLayer, ctx);
    this.last = null;
    // the waiting overlays shown (a live list: cheap to look at when there are none)
    this.huds = screen.getElementsByClassName('hud');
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
      // the menu's points across are drawn at the scale of its reveal (SideMenuContainer.js)
      const menuSx = menuReveal(w) / MENU_W;
      this.ctx.menuGeo = geo === GEO_1 ? GEO_1 : { ...geo, sx: menuSx };
      this.ctx.menuGeoKey = geo === GEO_1 ? '' : `${key}m${menuSx}`;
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

  // `marks`: what the change set that made `snap` did (change-set.js), when
  // it was made from the snapshot drawn last; without them every view is
  // drawn anew.
  render(snap, marks = null) {
    const ctx = this.ctx;
    ctx.marks = marks && this.last && marks.base === this.last.version ? marks : null;
    // a drawing that failed part way leaves nodes the marks cannot speak for
    this.last = null;
    this.focus.beforeRender();
    try {
      this.drawScreens(snap);
    } finally {
      ctx.marks = null;
    }
    this.last = snap;

    const open = !!snap.sideMenu?.open;
    this.side.update(snap.sideMenu ?? { open: false });
    const front = this.frontSlot.node;
    this.frontLayer.classList.toggle('has-bar', !!front?.hasBar);
    for (const hud of this.huds) placeHud(hud);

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
