// One DOM node per view of the snapshot, kept by its path and updated in
// place: a snapshot that changes one label touches one element.

import { css, over, readableAt, fillBehind, shadeFill, isLargeText, selectedRowColor, SYSTEM_BLUE, WHITE } from './color.js';
import { MapComponent } from './map.js';
import { reduceMotion } from './motion.js';

const DEFAULT_FONT = 17;
// Points of text are drawn in rem, so that the person's own text size applies.
const rem = (points) => `${points / 16}rem`;

export function humanize(name) {
  if (!name) return '';
  const words = String(name)
    .replace(/[_\-]+/g, ' ')
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .replace(/([A-Z]+)([A-Z][a-z])/g, '$1 $2')
    .trim()
    .toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

export function imageAlt(name) {
  return String(name).replace(/[_\-]+/g, ' ').trim();
}

export function targetOf(view) {
  return view.id ?? view.action ?? null;
}

// What a screen reader says for a view: the name the layout gave it, else
// what the view shows.
export function spokenName(view) {
  return typeof view.accessibilityLabel === 'string' && view.accessibilityLabel ? view.accessibilityLabel : null;
}

export function isHeading(view) {
  return Array.isArray(view.accessibilityTraits) && view.accessibilityTraits.includes('header');
}

// Everything of a view but what the reconciliation looks at separately.
function selfSignature(view, env) {
  const { children, rows, header, markers, ...rest } = view;
  return JSON.stringify(rest) + env.key;
}

function childKey(view, seen) {
  const base = view.id != null ? `#${view.id}` : view.class;
  const n = seen.get(base) ?? 0;
  seen.set(base, n + 1);
  return n ? `${base}~${n}` : base;
}

function labelTexts(view, out = []) {
  if (view.hidden) return out;
  if (view.class === 'UILabel' && (spokenName(view) || view.text)) out.push(spokenName(view) ?? view.text);
  else if (view.class === 'UIButton' && (spokenName(view) || view.title)) out.push(spokenName(view) ?? view.title);
  for (const c of view.children ?? []) labelTexts(c, out);
  return out;
}

function hasImage(view) {
  return (view.children ?? []).some((c) => !c.hidden && ((c.class === 'UIImageView' && c.image != null) || hasImage(c)));
}

function hasControl(view) {
  for (const c of view.children ?? []) {
    if (c.class === 'UIButton' || c.class === 'UISearchBar' || c.class === 'UISegmentedControl' || hasControl(c)) return true;
  }
  return false;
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
export const GEO_1 = { sx: 1, height: 667, grow: 0 };

function geoKey(geo) {
  const text = geo.text && geo.text !== 1 ? `t${geo.text}` : '';
  return geo.sx === 1 && geo.grow === 0 && !text ? '' : `@${geo.sx}/${geo.height}/${geo.grow}${text}`;
}

export function rootEnv(bg = WHITE, geo = GEO_1) {
  return { bg, alpha: 1, tint: null, decor: false, geo, key: `${css(bg)}1${geoKey(geo)}` };
}

// Where a view of `frame` (points) is drawn, in CSS pixels of its parent.
const MIN_STRETCHED = 120;
export function placeFrame(frame, geo) {
  const [x, y, w, h] = frame;
  let height = h;
  if (geo.grow !== 0 && h > 0 && Math.abs(y + h - geo.height) < 0.5) height = Math.max(h + geo.grow, Math.min(h, MIN_STRETCHED));
  return { x: x * geo.sx, y, w: w * geo.sx, h: height, pointHeight: h, grow: height - h };
}

const activate = (e) => e.key === 'Enter' || e.key === ' ';

export class ViewNode {
  constructor(ctx, key, view, opts = {}) {
    this.ctx = ctx;
    this.key = key;
    this.cls = view.class;
    this.sig = null;
    this.view = view;
    this.kids = new Map();
    this.order = [];
    this.row = opts.row ?? null; // { table: ViewNode } for table cells
    this.el = document.createElement(view.class === 'UIButton' ? 'button' : 'div');
    this.el.className = 'v';
    if (view.class === 'UIButton') this.el.type = 'button';
    this.base = 0;
    this.build(view);
    this.created = true;
  }

  build(view) {
    const el = this.el;
    switch (view.class) {
      case 'UILabel':
        el.classList.add('label');
        this.text = el.appendChild(document.createElement('span'));
        this.text.className = 'label-text';
        break;
      case 'UIImageView':
        el.classList.add('image');
        break;
      case 'UIButton':
        el.classList.add('btn');
        this.btnImage = null;
        this.text = el.appendChild(document.createElement('span'));
        this.text.className = 'btn-title';
        el.addEventListener('click', () => this.tap());
        break;
      case 'UISegmentedControl':
        el.classList.add('seg');
        el.setAttribute('role', 'group');
        this.segs = [];
        break;
      case 'UISearchBar':
        this.buildSearchBar();
        break;
      case 'UITableView':
        el.classList.add('table');
        this.scroll = el.appendChild(document.createElement('div'));
        this.scroll.className = 'table-scroll';
        this.inner = this.scroll.appendChild(document.createElement('div'));
        this.inner.className = 'table-content';
        this.rowNodes = new Map();
        this.headerNode = null;
        break;
      case 'MapView':
        el.classList.add('mapview');
        this.mapBox = el.appendChild(document.createElement('div'));
        this.mapBox.className = 'map-box';
        this.map = new MapComponent(this.mapBox, this.ctx);
        this.ctx.maps.add(this.map);
        break;
      case 'ProgressHUD':
        el.classList.add('hud');
        el.setAttribute('role', 'button');
        el.tabIndex = 0;
        {
          const box = el.appendChild(document.createElement('div'));
          box.className = 'hud-box';
          const spin = box.appendChild(document.createElement('div'));
          spin.className = 'hud-spinner';
          spin.setAttribute('aria-hidden', 'true');
          this.text = box.appendChild(document.createElement('div'));
          this.text.className = 'hud-label';
          // under the label, the page's own quiet hint that the overlay waits
          // for a tap (drawn by the style sheet: a button says so to a screen reader)
          box.appendChild(document.createElement('div')).className = 'hud-hint';
        }
        el.addEventListener('click', () => this.tap());
        el.addEventListener('keydown', (e) => {
          if (activate(e)) {
            e.preventDefault();
            this.tap();
          }
        });
        if (view.animated) el.classList.add('hud-animated');
        break;
      default:
        break;
    }
    if (this.row) {
      el.classList.add('cell');
      el.setAttribute('role', 'button');
      el.tabIndex = 0;
      el.addEventListener('click', () => this.row.table.selectRow(this.view.row));
      el.addEventListener('keydown', (e) => {
        if (e.target === el && activate(e)) {
          e.preventDefault();
          this.row.table.selectRow(this.view.row);
        }
      });
    }
    this.base = el.childNodes.length;
  }

  buildSearchBar() {
    const el = this.el;
    el.classList.add('search');
    const field = el.appendChild(document.createElement('label'));
    field.className = 'search-field';
    const glass = field.appendChild(document.createElement('span'));
    glass.className = 'search-glass';
    glass.setAttribute('aria-hidden', 'true');
    const input = field.appendChild(document.createElement('input'));
    input.type = 'search';
    input.className = 'search-input';
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.setAttribute('enterkeyhint', 'search');
    this.input = input;
    input.addEventListener('input', () => this.ctx.sendText(targetOf(this.view), input.value));
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        this.ctx.send({ type: 'searchButton', target: targetOf(this.view) });
      }
    });
    this.ctx.keyboard.track(this);
    input.addEventListener('focus', () => this.ctx.keyboard.focus(this));
    input.addEventListener('blur', () => this.ctx.keyboard.blur(this));
  }

  tap() {
    const target = targetOf(this.view);
    if (target != null) this.ctx.send({ type: 'tap', target });
  }

  // Applies `view` to this node; `frame` overrides the view's own (table rows).
  update(view, env, frame = view.frame ?? [0, 0, 0, 0]) {
    if (this.row) this.rowBase = over(env.bg, view.backgroundColor ?? WHITE);
    const sig = selfSignature(view, env) + (frame === view.frame ? '' : frame.join(','));
    const prev = this.view;
    this.view = view;
    this.frame = frame;
    if (sig !== this.sig) {
      this.sig = sig;
      this.box = placeFrame(frame, env.geo);
      this.applyCommon(view, this.box, prev);
      this.applyClass(view, env, prev);
    } else if (this.map) {
      this.ctx.after.push(() => this.map.update(view, this.drawnFrame()));
    }
    let kidEnv = childEnv(env, view, this.row ? labelTexts(view).length > 0 : env.decor, this.box);
    if (this.row && view.selected) {
      const bg = selectedRowColor(kidEnv.bg);
      kidEnv = { ...kidEnv, bg, key: `${kidEnv.key}${css(bg)}` };
    }
    if (this.cls === 'UITableView') this.syncTable(view, kidEnv, frame);
    this.syncChildren(view.children ?? [], kidEnv);
    this.created = false;
    return this;
  }

  drawnFrame() {
    const b = this.box;
    return [b.x, b.y, b.w, b.h];
  }

  applyCommon(view, box, prev) {
    const el = this.el;
    const s = el.style;
    const d = view.animationDuration > 0 && !reduceMotion() ? view.animationDuration : 0;
    const transition = d
      ? `opacity ${d}s ease-in-out, transform ${d}s ease-in-out, width ${d}s ease-in-out, height ${d}s ease-in-out, background-color ${d}s, visibility ${d}s`
      : '';
    if (s.transition !== transition) s.transition = transition;
    const { x, y, w, h } = box;
    this.flowKey = null;
    const t = `translate(${x}px,${y}px)`;
    if (s.transform !== t) s.transform = t;
    const wp = `${w}px`;
    const hp = `${h}px`;
    if (s.width !== wp) s.width = wp;
    if (s.height !== hp) s.height = hp;
    const alpha = view.alpha ?? 1;
    const op = alpha >= 1 ? '' : String(alpha);
    if (s.opacity !== op) s.opacity = op;
    el.classList.toggle('is-clear', alpha < 0.01);
    el.classList.toggle('is-hidden', !!view.hidden);
    // what no touch can reach, the keyboard and assistive technology cannot either
    if (el.inert !== !!view.covered) el.inert = !!view.covered;
    if (this.created && d && alpha > 0 && !view.hidden) {
      el.animate([{ opacity: 0 }, { opacity: alpha }], { duration: d * 1000, easing: 'ease-out' });
    }
    let bg = css(view.backgroundColor);
    if (this.row && view.selected) bg = css(selectedRowColor(this.rowBase));
    if (s.backgroundColor !== bg) s.backgroundColor = bg;
    const tint = view.tintColor ? css(view.tintColor) : '';
    if (tint !== (this.tint ?? '')) {
      this.tint = tint;
      if (tint) s.setProperty('--tint', tint);
      else s.removeProperty('--tint');
    }
    const L = view.layer;
    if (L || prev?.layer) {
      s.borderWidth = L?.borderWidth ? `${L.borderWidth}px` : '';
      s.borderStyle = L?.borderWidth ? 'solid' : '';
      s.borderColor = L?.borderWidth ? css(L.borderColor ?? [0, 0, 0, 1]) : '';
      s.borderRadius = L?.cornerRadius ? `${L.cornerRadius}px` : '';
    }
    el.classList.toggle('clip', !!L?.clipsToBounds || this.cls === 'UITableView' || this.cls === 'MapView');
    if (this.row) {
      // a row is named by its texts (or, failing those, its pictures)
      el.classList.toggle('selected', !!view.selected);
      if (!labelTexts(view).length && !hasImage(view)) el.setAttribute('aria-label', `Row ${view.row + 1}`);
      else el.removeAttribute('aria-label');
      el.setAttribute('aria-pressed', view.selected ? 'true' : 'false');
    } else if (view.action && !['UIButton', 'UISearchBar', 'UISegmentedControl', 'UITableView', 'MapView', 'ProgressHUD'].includes(this.cls) && !hasControl(view)) {
      // a view with a tap recogniser behaves as a button
      if (!this.tappable) {
        this.tappable = true;
        el.setAttribute('role', 'button');
        el.tabIndex = 0;
        el.addEventListener('click', () => this.tap());
        el.addEventListener('keydown', (e) => {
          if (e.target === el && activate(e)) {
            e.preventDefault();
            this.tap();
          }
        });
      }
      el.setAttribute('aria-label', spokenName(view) ?? (labelTexts(view).join(', ') || humanize(targetOf(view))));
    }
  }

  applyClass(view, env, prev) {
    switch (this.cls) {
      case 'UILabel':
        return this.updateLabel(view, env);
      case 'UIImageView':
        return this.updateImage(view, env);
      case 'UIButton':
        return this.updateButton(view, env);
      case 'UISegmentedControl':
        return this.updateSegments(view, env);
      case 'UISearchBar':
        return this.updateSearchBar(view, prev);
      case 'MapView':
        this.ctx.after.push(() => this.map.update(view, this.drawnFrame()));
        return undefined;
      case 'ProgressHUD':
        this.text.textContent = view.label ?? '';
        this.el.setAttribute('aria-label', view.label || 'Progress');
        if (this.created) this.ctx.focusHud(this);
        return undefined;
      default:
        return undefined;
    }
  }

  updateLabel(view, env) {
    const el = this.el;
    const s = el.style;
    const size = view.fontSize ?? DEFAULT_FONT;
    const bold = !!view.bold;
    if (this.text.textContent !== (view.text ?? '')) this.text.textContent = view.text ?? '';
    if (isHeading(view)) {
      el.setAttribute('role', 'heading');
      el.setAttribute('aria-level', '2');
    } else if (el.getAttribute('role') === 'heading') {
      el.removeAttribute('role');
      el.removeAttribute('aria-level');
    }
    // a label the layout names otherwise is read by that name
    const name = spokenName(view);
    if (name) {
      this.text.setAttribute('aria-hidden', 'true');
      if (!this.spoken) {
        this.spoken = el.appendChild(document.createElement('span'));
        this.spoken.className = 'visually-hidden';
        this.base = el.childNodes.length - this.order.length;
      }
      this.spoken.textContent = name;
    } else if (this.spoken) {
      this.text.removeAttribute('aria-hidden');
      this.spoken.remove();
      this.spoken = null;
    }
    const fg = view.textColor ?? [0, 0, 0, 1];
    const under = view.backgroundColor ? over(env.bg, view.backgroundColor) : env.bg;
    s.color = css(readableAt(fg, under, isLargeText(size, bold), env.alpha * (view.alpha ?? 1)));
    s.fontSize = rem(size);
    s.fontWeight = bold ? '600' : '';
    s.textAlign = ['left', 'center', 'right'][view.textAlignment ?? 0] ?? 'left';
    s.justifyContent = ['flex-start', 'center', 'flex-end'][view.textAlignment ?? 0] ?? 'flex-start';
    const lines = view.numberOfLines ?? 1;
    el.classList.toggle('one-line', lines === 1);
    el.classList.toggle('clamped', lines > 1);
    this.text.style.webkitLineClamp = lines > 1 ? String(lines) : '';
  }

  updateImage(view, env) {
    const name = view.image;
    const mode = view.contentMode ?? 'scaleToFill';
    const template = !!view.templateRendering;
    const key = `${name}|${mode}|${template}|${env.decor}|${spokenName(view)}`;
    if (key === this.imageKey) return;
    this.imageKey = key;
    this.el.textContent = '';
    this.base = 0;
    if (name == null) {
      this.el.removeAttribute('role');
      this.el.removeAttribute('aria-label');
      return;
    }
    const url = this.ctx.assetURL(name);
    if (template) {
      const m = this.el.appendChild(document.createElement('div'));
      m.className = 'template';
      if (env.decor && !spokenName(view)) m.setAttribute('aria-hidden', 'true');
      else {
        m.setAttribute('role', 'img');
        m.setAttribute('aria-label', spokenName(view) ?? imageAlt(name));
      }
      const s = m.style;
      s.webkitMaskImage = s.maskImage = `url("${url}")`;
      const size = { scaleAspectFit: 'contain', scaleAspectFill: 'cover' }[mode] ?? '100% 100%';
      s.webkitMaskSize = s.maskSize = size;
    } else {
      const img = this.el.appendChild(document.createElement('img'));
      img.alt = spokenName(view) ?? (env.decor ? '' : imageAlt(name));
      img.decoding = 'async';
      img.draggable = false;
      img.className = `fit-${mode}`;
      img.addEventListener('error', () => img.classList.add('missing'), { once: true });
      img.src = url;
    }
    this.base = this.el.childNodes.length;
    // keep the children (if any) after the new content
    for (const kid of this.order) this.el.appendChild(kid.el);
  }

  updateButton(view, env) {
    const el = this.el;
    const title = view.title ?? '';
    if (this.text.textContent !== title) this.text.textContent = title;
    const name = view.image ?? null;
    const imageKey = name == null ? null : `${name}|${!!view.templateRendering}`;
    if (imageKey !== (this.btnImageKey ?? null)) {
      this.btnImageKey = imageKey;
      this.btnImage?.remove();
      this.btnImage = null;
      if (name != null && view.templateRendering) {
        // a template image takes the button's tint, as a system button draws it
        const m = document.createElement('span');
        m.className = 'btn-image btn-template';
        m.setAttribute('aria-hidden', 'true');
        m.style.webkitMaskImage = m.style.maskImage = `url("${this.ctx.assetURL(name)}")`;
        el.insertBefore(m, this.text);
        this.btnImage = m;
      } else if (name != null) {
        const img = document.createElement('img');
        img.className = 'btn-image';
        img.alt = title ? '' : imageAlt(name);
        img.draggable = false;
        img.addEventListener('error', () => img.classList.add('missing'), { once: true });
        img.src = this.ctx.assetURL(name);
        el.insertBefore(img, this.text);
        this.btnImage = img;
      }
    }
    el.classList.toggle('has-image', name != null);
    el.classList.toggle('image-only', name != null && !title);
    const fg = view.titleColor ?? view.tintColor ?? env.tint ?? SYSTEM_BLUE;
    let bgUnder = view.backgroundColor ? over(env.bg, view.backgroundColor) : env.bg;
    const size = view.fontSize ?? 15;
    const large = isLargeText(size, !!view.bold);
    const alpha = env.alpha * (view.alpha ?? 1);
    // A button with a fill of its own keeps its title's colour: the fill is
    // drawn in a shade of its hue that the title reads on.
    const shaded = view.backgroundColor && title && alpha >= 0.999 ? shadeFill(fg, bgUnder, env.bg, large) : null;
    if (shaded) {
      bgUnder = shaded;
      el.style.backgroundColor = css(shaded);
    }
    el.style.color = title ? css(shaded ? fg : readableAt(fg, bgUnder, large, alpha)) : css(fg);
    el.style.setProperty('--btn-tint', css(readableAt(view.tintColor ?? env.tint ?? SYSTEM_BLUE, bgUnder, true, alpha)));
    el.style.fontSize = view.fontSize ? rem(view.fontSize) : '';
    el.style.fontWeight = view.bold ? '600' : '';
    const label = spokenName(view) ?? (title || (name ? imageAlt(name) : '') || humanize(targetOf(view)));
    if (label !== title) el.setAttribute('aria-label', label || 'Button');
    else el.removeAttribute('aria-label');
    this.base = el.childNodes.length - this.order.length;
  }

  updateSegments(view, env) {
    const el = this.el;
    el.setAttribute('aria-label', spokenName(view) ?? 'Options');
    const segments = view.segments ?? [];
    const tint = view.tintColor ?? env.tint ?? SYSTEM_BLUE;
    const bgUnder = view.backgroundColor ? over(env.bg, view.backgroundColor) : env.bg;
    const alpha = env.alpha * (view.alpha ?? 1);
    const idle = readableAt(tint, bgUnder, false, alpha);
    // the chosen segment is filled with the tint and titled in white
    const selBg = fillBehind(WHITE, tint, bgUnder, alpha);
    el.style.setProperty('--seg-tint', css(idle));
    el.style.setProperty('--seg-fill', css(selBg));
    while (this.segs.length > segments.length) this.segs.pop().remove();
    for (let i = 0; i < segments.length; i++) {
      let b = this.segs[i];
      if (!b) {
        b = document.createElement('button');
        b.type = 'button';
        b.className = 'seg-item';
        const index = i;
        b.addEventListener('click', () => {
          if (this.view.selectedIndex !== index) this.ctx.send({ type: 'segment', target: targetOf(this.view), index });
        });
        el.insertBefore(b, el.childNodes[this.segs.length] ?? null);
        this.segs.push(b);
      }
      if (b.textContent !== segments[i]) b.textContent = segments[i];
      const on = i === view.selectedIndex;
      b.classList.toggle('on', on);
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
    this.base = this.segs.length;
  }

  updateSearchBar(view, prev) {
    const input = this.input;
    const target = targetOf(view);
    input.placeholder = view.placeholder ?? '';
    input.setAttribute('aria-label', spokenName(view) ?? (view.placeholder || humanize(target) || 'Search'));
    const text = view.text ?? '';
    if (input.value !== text && !this.ctx.textPending(target)) input.value = text;
    if (prev && prev.editing && !view.editing && document.activeElement === input) input.blur();
  }

  syncTable(view, tableEnv, frame) {
    const width = frame[2];
    // rows keep the height the table gives them, whatever the table's own height
    const geo = { sx: tableEnv.geo.sx, height: Infinity, grow: 0, text: tableEnv.geo.text };
    const env = { ...tableEnv, geo, key: `${tableEnv.key}|${geo.sx}` };
    let top = 0;
    const inner = this.inner;
    const header = view.header ?? null;
    if (header) {
      if (!this.headerNode || this.headerNode.cls !== header.class) {
        this.headerNode?.destroy();
        this.headerNode = new ViewNode(this.ctx, 'header', header);
        this.headerNode.el.classList.add('table-header');
        inner.insertBefore(this.headerNode.el, inner.firstChild);
      }
      const h = header.frame?.[3] ?? 0;
      this.headerNode.update(header, env, [0, 0, width, h]);
      top = h;
    } else if (this.headerNode) {
      this.headerNode.destroy();
      this.headerNode = null;
    }
    const seen = new Set();
    const order = [];
    for (const row of view.rows ?? []) {
      const key = `r${row.row}`;
      seen.add(key);
      let node = this.rowNodes.get(key);
      if (node && node.cls !== row.class) {
        node.destroy();
        node = null;
      }
      if (!node) {
        node = new ViewNode(this.ctx, key, row, { row: { table: this } });
        this.rowNodes.set(key, node);
      }
      const h = row.height ?? row.frame?.[3] ?? 44;
      const rowEnv = row.backgroundColor ? env : childEnv(env, { backgroundColor: WHITE });
      node.update(row, rowEnv, [0, top, width, h]);
      top += h;
      order.push(node);
    }
    for (const [key, node] of this.rowNodes) {
      if (!seen.has(key)) {
        node.destroy();
        this.rowNodes.delete(key);
      }
    }
    let ref = this.headerNode ? this.headerNode.el.nextSibling : inner.firstChild;
    for (const node of order) {
      if (node.el !== ref) inner.insertBefore(node.el, ref);
      else ref = ref.nextSibling;
    }
    const hp = `${top}px`;
    if (inner.style.height !== hp) inner.style.height = hp;
    this.rowOrder = order;
    this.rowsHeight = top;
  }

  // Text larger than the layout was made for (the person's own text size):
  // a text that needs more room makes its view taller and moves the views
  // under it down as far, as a phone's self-sizing layout does; rows grow
  // and the rows under them move down. Answers how much taller the view got.
  reflow(root = false) {
    if (!this.box || this.view.hidden) return 0;
    let need = this.box.h;
    if (this.cls === 'UILabel' && this.text.textContent) need = Math.max(need, this.text.offsetHeight);
    else if (this.cls === 'UIButton' && this.text.textContent) need = Math.max(need, this.text.offsetHeight + 10);
    const kids = this.order.filter((k) => k.box && !k.view.hidden).sort((a, b) => a.box.y - b.box.y);
    const placed = [];
    for (const k of kids) {
      const grow = k.reflow();
      let shift = 0;
      for (const p of placed) {
        const a = p.node.box;
        const b = k.box;
        if (a.y + a.h <= b.y + 0.5 && a.x < b.x + b.w && b.x < a.x + a.w) shift = Math.max(shift, p.shift + p.grow);
      }
      k.flowTo(shift, grow);
      placed.push({ node: k, shift, grow });
      if (grow || shift || root) need = Math.max(need, k.box.y + k.box.h + shift + grow);
    }
    if (this.cls === 'UITableView' && this.rowOrder) {
      let offset = 0;
      if (this.headerNode) {
        offset = this.headerNode.reflow();
        this.headerNode.flowTo(0, offset);
      }
      for (const row of this.rowOrder) {
        const grow = row.reflow();
        row.flowTo(offset, grow);
        offset += grow;
      }
      const hp = `${this.rowsHeight + offset}px`;
      if (this.inner.style.height !== hp) this.inner.style.height = hp;
    }
    // a screen's root view keeps the screen's size and scrolls what no longer fits
    const grow = Math.max(0, need - this.box.h);
    if (root || this.cls === 'UITableView') {
      this.el.classList.toggle('scrolls', root && grow > 0.5);
      return 0;
    }
    return grow;
  }

  // A screen's root view on a screen shorter than the layout (a phone on its
  // side) scrolls the views that reach below it.
  fitContent() {
    if (!this.box) return;
    let bottom = 0;
    for (const k of this.order) if (k.box && !k.view.hidden) bottom = Math.max(bottom, k.box.y + k.box.h);
    this.el.classList.toggle('scrolls', bottom > this.box.h + 0.5);
  }

  // Moves the view down by `shift` and makes it `grow` taller than its box.
  flowTo(shift, grow) {
    const key = `${shift}/${grow}`;
    if (key === (this.flowKey ?? '0/0')) return;
    this.flowKey = key;
    const { x, y, h } = this.box;
    this.el.style.transform = `translate(${x}px,${y + shift}px)`;
    this.el.style.height = `${h + grow}px`;
  }

  selectRow(row) {
    const target = targetOf(this.view);
    if (target != null) this.ctx.send({ type: 'selectRow', target, row });
  }

  syncChildren(children, env) {
    if (!children.length && !this.order.length) return;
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
      node.update(child, env);
      order.push(node);
    }
    for (const [key, node] of this.kids) {
      if (!live.has(key)) {
        node.destroy();
        this.kids.delete(key);
      }
    }
    const el = this.el;
    let ref = el.childNodes[this.base] ?? null;
    for (const node of order) {
      if (node.el !== ref) el.insertBefore(node.el, ref);
      else ref = ref.nextSibling;
    }
    this.order = order;
  }

  destroy() {
    for (const node of this.kids.values()) node.destroy();
    this.kids.clear();
    if (this.rowNodes) for (const node of this.rowNodes.values()) node.destroy();
    this.headerNode?.destroy();
    if (this.map) {
      this.ctx.maps.delete(this.map);
      this.map.destroy();
    }
    if (this.input) this.ctx.keyboard.forget(this);
    this.el.remove();
  }
}
