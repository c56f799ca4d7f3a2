// The navigation bar of the outermost screen: its title (text or image) and
// its bar button items, drawn in the bar's colours, shaded where their texts
// would not read on it.

import { css, over, readable, shadeFill, WHITE, SYSTEM_BLUE } from './color.js';
import { imageAlt, targetOf, spokenName } from './views/common.js';
import { el, placeInOrder } from './dom.js';

// The bar's height in points, the status bar's included.
export const BAR_H = 64;
const DEFAULT_BAR = [247 / 255, 247 / 255, 247 / 255, 1];

export class UINavigationBar {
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
    // From a change set an unchanged bar is the object drawn last; a whole
    // snapshot's bar is drawn anew only when it reads otherwise (its title
    // image would load again).
    if (nav === this.nav && title === this.title) return;
    this.nav = nav;
    this.title = title;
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
