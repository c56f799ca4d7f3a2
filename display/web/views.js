// One DOM node per view of the snapshot, kept by its path and updated in
// place: a snapshot that changes one label touches one element.

import { css, over, selectedRowColor, WHITE } from './color.js';
import { reduceMotion } from './motion.js';
import { el } from './dom.js';
import { rendererFor } from './views/registry.js';
import { humanize, targetOf, spokenName, onPress } from './views/common.js';

export { humanize, imageAlt, targetOf, spokenName, isHeading } from './views/common.js';

// A view drawn from a change set that moved none of its parts.
const NO_MOVES = Object.freeze({});

// The frames a table gives its rows are made anew for each drawing.
const sameFrame = (a, b) => a === b || (!!a && !!b && a[0] === b[0] && a[1] === b[1] && a[2] === b[2] && a[3] === b[3]);

// Which children stay where they are when the order changes: those of the
// heaviest run whose places in the DOM already follow the new order.
// `places[i]` is where the i-th child is now (-1 for a new one).
function heaviestInOrder(places, weights) {
  const best = places.map(() => 0);
  const before = places.map(() => -1);
  let top = -1;
  places.forEach((p, i) => {
    if (p < 0) return;
    best[i] = weights[i];
    for (let j = 0; j < i; j++) {
      if (places[j] >= 0 && places[j] < p && best[j] + weights[i] > best[i]) {
        best[i] = best[j] + weights[i];
        before[i] = j;
      }
    }
    if (top < 0 || best[i] > best[top]) top = i;
  });
  const keep = places.map(() => false);
  for (let i = top; i >= 0; i = before[i]) keep[i] = true;
  return keep;
}

function childKey(view, seen) {
  const base = view.id != null ? `#${view.id}` : view.class;
  const n = seen.get(base) ?? 0;
  seen.set(base, n + 1);
  return n ? `${base}~${n}` : base;
}

// The texts a view and the views in it show, as a screen reader reads them.
function labelTexts(view, out = []) {
  if (view.hidden) return out;
  const text = rendererFor(view.class).readsAs?.(view);
  if (text) out.push(text);
  for (const c of view.children ?? []) labelTexts(c, out);
  return out;
}

function hasImage(view) {
  return (view.children ?? []).some((c) => !c.hidden && (rendererFor(c.class).showsImage?.(c) || hasImage(c)));
}

function hasControl(view) {
  return (view.children ?? []).some((c) => rendererFor(c.class).control || hasControl(c));
}

// What a view inherits from the views it sits in: the colour behind it, the
// opacity it is drawn at, the tint, and whether its pictures only decorate
// (inside a table row that names itself by its texts).
export function childEnv(env, view, decor = env.decor, box = null) {
  const alpha = env.alpha * (view.alpha ?? 1);
  const bg = view.backgroundColor ? over(env.bg, view.backgroundColor, alpha) : env.bg;
  const tint = view.tintColor ?? env.tint;
  const geo = box ? { sx: env.geo.sx, height: box.pointHeight, grow: box.grow, text: env.geo.text } : env.geo;
  return { bg, alpha, tint, decor, geo, key: `${css(bg)}${css(tint)}${alpha}${decor ? 'd' : ''}${geoKey(geo)}` };
}

// The screen the application lays out is 375 × 667 points. A screen of
// another size (a phone's own) gets the layout a phone gives a fixed-size
// design: points are stretched across the width, and a view that reaches
// the bottom of the view it sits in grows or shrinks with it, so that maps,
// tables and the root views fill the height.
export const SCREEN_W = 375;
export const SCREEN_H = 667;
export const GEO_1 = { sx: 1, height: SCREEN_H, grow: 0 };

function geoKey(geo) {
  const text = geo.text && geo.text !== 1 ? `t${geo.text}` : '';
  return geo.sx === 1 && geo.grow === 0 && !text ? '' : `@${geo.sx}/${geo.height}/${geo.grow}${text}`;
}

export function rootEnv(bg = WHITE, geo = GEO_1) {
  return { bg, alpha: 1, tint: null, decor: false, geo, key: `${css(bg)}1${geoKey(geo)}` };
}

// Where a view of `frame` (points) is drawn, in CSS pixels of its parent.
// A control is never drawn narrower than a finger's 44 pixels (or its own
// width in points, when that is less) by a narrow screen: it keeps its
// middle where the stretch puts it.
const MIN_STRETCHED = 120;
const FINGER = 44;
export function placeFrame(frame, geo, control = false) {
  const [x, y, w, h] = frame;
  let height = h;
  if (geo.grow !== 0 && h > 0 && Math.abs(y + h - geo.height) < 0.5) height = Math.max(h + geo.grow, Math.min(h, MIN_STRETCHED));
  let left = x * geo.sx;
  let width = w * geo.sx;
  const least = control ? Math.min(w, FINGER) : 0;
  if (width < least) {
    left -= (least - width) / 2;
    width = least;
  }
  const anchored = h > 0 && Math.abs(y + h - geo.height) < 0.5;
  return { x: left, y, w: width, h: height, pointHeight: h, grow: height - h, anchored };
}

// A view's node: what every view has (frame, colours, border, children, a
// table row's or a tap recogniser's button) is drawn here; what its class
// draws, its renderer draws (views/registry.js).
export class ViewNode {
  constructor(ctx, key, view, opts = {}) {
    this.ctx = ctx;
    this.key = key;
    this.cls = view.class;
    this.renderer = rendererFor(view.class);
    this.view = view;
    this.kids = new Map();
    this.order = [];
    this.row = opts.row ?? null; // { select(row) } for a table's rows
    this.el = el(this.renderer.tag ?? 'div', 'v');
    this.styles = {};
    this.base = 0;
    this.build(view);
    this.created = true;
  }

  build(view) {
    const el = this.el;
    this.renderer.build?.(this, view);
    if (this.row) {
      el.classList.add('cell');
      el.setAttribute('role', 'button');
      el.tabIndex = 0;
      onPress(el, () => this.row.select(this.view.row));
    }
    this.base = el.childNodes.length;
  }

  // A node for a view this one draws other than as a child (a table's rows).
  spawn(key, view, opts) {
    return new ViewNode(this.ctx, key, view, opts);
  }

  // What a view drawn by this one inherits (renderers reach it here rather
  // than importing this module, which imports them).
  childEnv(env, view) {
    return childEnv(env, view);
  }

  tap() {
    const target = targetOf(this.view);
    if (target != null) this.ctx.send({ type: 'tap', target });
  }

  // Applies `view` to this node; `frame` overrides the view's own (table rows).
  // Drawn from a change set (`ctx.marks`), a view is the object drawn last
  // when nothing in it changed, and the marks say whether it changed in
  // itself or only holds what did; a whole snapshot redraws every view.
  update(view, env, frame = view.frame ?? [0, 0, 0, 0]) {
    const marks = this.ctx.marks;
    const same = !this.created && env.key === this.envKey && sameFrame(frame, this.frame);
    // Everything in it is as drawn, unless something in it follows more
    // than its description (a map follows its own size and camera).
    if (same && view === this.view && !this.follows) return this;
    const own = !same || (view !== this.view && (!marks || marks.changed(view)));
    this.envKey = env.key;
    if (this.row) this.rowBase = over(env.bg, view.backgroundColor ?? WHITE);
    const prev = this.view;
    this.view = view;
    this.frame = frame;
    if (own) {
      this.box = placeFrame(frame, env.geo, !!this.renderer.control);
      this.applyCommon(view, this.box, prev);
      this.renderer.draw?.(this, view, env, prev);
    } else {
      this.renderer.redraw?.(this, view);
    }
    let kidEnv = childEnv(env, view, this.row ? labelTexts(view).length > 0 : env.decor, this.box);
    if (this.row && view.selected) {
      const bg = selectedRowColor(kidEnv.bg);
      kidEnv = { ...kidEnv, bg, key: `${kidEnv.key}${css(bg)}` };
    }
    // From a change set, the parts moved, if any; from a whole snapshot, null.
    const moves = marks && !this.created ? (prev !== view && marks.movesOf(view)) || NO_MOVES : null;
    this.renderer.sync?.(this, view, kidEnv, frame, moves);
    this.syncChildren(view.children ?? [], kidEnv, moves && (moves.children ?? 'kept'));
    this.follows = !!this.renderer.redraw || this.order.some((k) => k.follows) || !!this.rowOrder?.some((k) => k.follows);
    this.created = false;
    return this;
  }

  drawnFrame() {
    const b = this.box;
    return [b.x, b.y, b.w, b.h];
  }

  // Writes one of the element's own style properties when its value
  // changes. What was written is kept here: reading it back from the
  // element costs more than the write it saves.
  setStyle(prop, value) {
    if (this.styles[prop] === value) return;
    this.styles[prop] = value;
    this.el.style[prop] = value;
  }

  applyCommon(view, box, prev) {
    const el = this.el;
    const d = view.animationDuration > 0 && !reduceMotion() ? view.animationDuration : 0;
    const transition = d
      ? `opacity ${d}s ease-in-out, transform ${d}s ease-in-out, width ${d}s ease-in-out, height ${d}s ease-in-out, background-color ${d}s, visibility ${d}s`
      : '';
    this.setStyle('transition', transition);
    const { x, y, w, h } = box;
    this.flowKey = null;
    this.setStyle('transform', `translate(${x}px,${y}px)`);
    this.setStyle('width', `${w}px`);
    this.setStyle('height', `${h}px`);
    const alpha = view.alpha ?? 1;
    this.setStyle('opacity', alpha >= 1 ? '' : String(alpha));
    el.classList.toggle('is-clear', alpha < 0.01);
    el.classList.toggle('is-hidden', !!view.hidden);
    // what no touch can reach, the keyboard and assistive technology cannot either
    if (el.inert !== !!view.covered) el.inert = !!view.covered;
    if (this.created && d && alpha > 0 && !view.hidden) {
      el.animate([{ opacity: 0 }, { opacity: alpha }], { duration: d * 1000, easing: 'ease-out' });
    }
    let bg = css(view.backgroundColor);
    if (this.row && view.selected) bg = css(selectedRowColor(this.rowBase));
    this.setStyle('backgroundColor', bg);
    const tint = view.tintColor ? css(view.tintColor) : '';
    if (tint !== (this.tint ?? '')) {
      this.tint = tint;
      if (tint) el.style.setProperty('--tint', tint);
      else el.style.removeProperty('--tint');
    }
    const L = view.layer;
    if (L || prev?.layer) {
      this.setStyle('borderWidth', L?.borderWidth ? `${L.borderWidth}px` : '');
      this.setStyle('borderStyle', L?.borderWidth ? 'solid' : '');
      this.setStyle('borderColor', L?.borderWidth ? css(L.borderColor ?? [0, 0, 0, 1]) : '');
      this.setStyle('borderRadius', L?.cornerRadius ? `${L.cornerRadius}px` : '');
    }
    el.classList.toggle('clip', !!L?.clipsToBounds || !!this.renderer.clips);
    if (this.row) {
      // a row is named by its texts (or, failing those, its pictures)
      el.classList.toggle('selected', !!view.selected);
      if (!labelTexts(view).length && !hasImage(view)) el.setAttribute('aria-label', `Row ${view.row + 1}`);
      else el.removeAttribute('aria-label');
      el.setAttribute('aria-pressed', view.selected ? 'true' : 'false');
    } else if (view.action && !this.renderer.handlesTaps && !hasControl(view)) {
      // a view with a tap recogniser behaves as a button
      if (!this.tappable) {
        this.tappable = true;
        el.setAttribute('role', 'button');
        el.tabIndex = 0;
        onPress(el, () => this.tap());
      }
      el.setAttribute('aria-label', spokenName(view) ?? (labelTexts(view).join(', ') || humanize(targetOf(view))));
    }
  }

  // Text larger than the layout was made for (the person's own text size):
  // a text that needs more room makes its view taller and moves the views
  // under it down as far, as a phone's self-sizing layout does; rows grow
  // and the rows under them move down. Answers how much taller the view got.
  reflow(root = false) {
    if (!this.box || this.view.hidden) return 0;
    let need = this.box.h;
    if (this.renderer.need) need = this.renderer.need(this, need);
    const kids = this.order.filter((k) => k.box && !k.view.hidden).sort((a, b) => a.box.y - b.box.y);
    const placed = [];
    for (const k of kids) {
      let grow = k.reflow();
      let shift = 0;
      for (const p of placed) {
        const a = p.node.box;
        const b = k.box;
        if (a.y + a.h <= b.y + 0.5 && a.x < b.x + b.w && b.x < a.x + a.w) shift = Math.max(shift, p.shift + p.grow);
      }
      // a view that reaches the bottom (a map, a table) keeps reaching it: moved down, it is shorter
      if (shift && k.box.anchored && k.box.h > MIN_STRETCHED) grow = Math.min(grow, Math.max(-shift, MIN_STRETCHED - k.box.h));
      k.flowTo(shift, grow);
      placed.push({ node: k, shift, grow });
      if (grow || shift || root) need = Math.max(need, k.box.y + k.box.h + shift + grow);
    }
    this.renderer.reflow?.(this);
    // a screen's root view keeps the screen's size and scrolls what no longer fits
    const grow = Math.max(0, need - this.box.h);
    if (root || this.renderer.scrolls) {
      if (!this.renderer.scrolls) this.setScrolls(root && grow > 0.5);
      return 0;
    }
    return grow;
  }

  // A view drawn shorter than its points (a screen's root view, a panel
  // that fills it, on a phone on its side) scrolls the views that reach
  // below it, as a phone's screen would; so does every view in it that
  // shrank likewise.
  fitContent() {
    if (!this.box || this.renderer.scrolls) return;
    let bottom = 0;
    for (const k of this.order) {
      if (!k.box || k.view.hidden) continue;
      bottom = Math.max(bottom, k.box.y + k.box.h);
      if (k.box.grow < 0 && k.order.length) k.fitContent();
    }
    this.setScrolls(bottom > this.box.h + 0.5);
  }

  // A view that scrolls keeps an overlay that covers it all (the waiting
  // overlay, a panel) over the part of it in view, wherever it is scrolled
  // to: the overlay is moved down as far as the view is scrolled.
  setScrolls(on) {
    const e = this.el;
    if (on !== e.classList.contains('scrolls')) e.classList.toggle('scrolls', on);
    if (on && !this.onScroll) {
      this.onScroll = () => e.style.setProperty('--scrolled', `${e.scrollTop}px`);
      e.addEventListener('scroll', this.onScroll, { passive: true });
    }
    if (on) this.onScroll();
    for (const k of this.order) {
      const b = k.box;
      const covers = on && !!b && b.x <= 0.5 && b.y <= 0.5 && b.w >= this.box.w - 0.5 && b.h >= this.box.h - 0.5;
      if (covers !== k.el.classList.contains('pinned')) k.el.classList.toggle('pinned', covers);
    }
  }

  // Moves the view down by `shift` and makes it `grow` taller than its box.
  flowTo(shift, grow) {
    const key = `${shift}/${grow}`;
    if (key === (this.flowKey ?? '0/0')) return;
    this.flowKey = key;
    const { x, y, h } = this.box;
    this.setStyle('transform', `translate(${x}px,${y + shift}px)`);
    this.setStyle('height', `${h + grow}px`);
  }

  // The nodes for `children`: from a change set, the ones drawn before at
  // their places (`moves`: the index each had, -1 for a new one; 'kept':
  // every one where it was); from a whole snapshot, found by id and class.
  syncChildren(children, env, moves = null) {
    if (!children.length && !this.order.length) return;
    const order = moves ? this.movedNodes(children, moves) : this.matchedNodes(children);
    children.forEach((child, i) => order[i].update(child, env));
    if (order !== this.order) this.placeChildren(order);
    this.order = order;
  }

  movedNodes(children, moves) {
    if (moves === 'kept') return children.length === this.order.length ? this.order : this.matchedNodes(children);
    const order = moves.map((from, i) => {
      const node = from >= 0 ? this.order[from] : null;
      return node && node.cls === children[i].class ? node : new ViewNode(this.ctx, '', children[i]);
    });
    const kept = new Set(order);
    for (const node of this.order) if (!kept.has(node)) node.destroy();
    // a whole snapshot after these finds each node by its key again
    const seenKeys = new Map();
    this.kids = new Map();
    children.forEach((child, i) => {
      order[i].key = childKey(child, seenKeys);
      this.kids.set(order[i].key, order[i]);
    });
    return order;
  }

  matchedNodes(children) {
    const seenKeys = new Map();
    const order = [];
    const live = new Set();
    for (const child of children) {
      const key = childKey(child, seenKeys);
      live.add(key);
      let node = this.kids.get(key);
      if (node && node.cls !== child.class) {
        node.destroy();
        node = null;
      }
      if (!node) {
        node = new ViewNode(this.ctx, key, child);
        this.kids.set(key, node);
      }
      order.push(node);
    }
    for (const [key, node] of this.kids) {
      if (!live.has(key)) {
        node.destroy();
        this.kids.delete(key);
      }
    }
    return order;
  }

  // Children are drawn in the snapshot's order, which is also the order
  // they are read and reached by Tab. When the order changes (a view brought
  // to the front), the children that move are the lightest ones that can:
  // the browser styles and lays out again the whole of what it moves, and a
  // list brought in front of an empty one should not be that.
  placeChildren(order) {
    const el = this.el;
    const at = new Map();
    let n = 0;
    for (let c = el.childNodes[this.base] ?? null; c; c = c.nextSibling) at.set(c, n++);
    const here = order.map((node) => at.get(node.el) ?? -1);
    let keep = null;
    let last = -1;
    for (const p of here) {
      if (p < 0) continue;
      if (p < last) {
        keep = heaviestInOrder(here, order.map((node) => 1 + node.el.getElementsByTagName('*').length));
        break;
      }
      last = p;
    }
    keep ??= here.map((p) => p >= 0);
    let ref = el.childNodes[this.base] ?? null;
    order.forEach((node, i) => {
      const kid = node.el;
      if (keep[i] || kid === ref) ref = kid.nextSibling;
      else el.insertBefore(kid, ref);
    });
  }

  destroy() {
    for (const node of this.kids.values()) node.destroy();
    this.kids.clear();
    this.renderer.destroy?.(this);
    this.el.remove();
  }
}
