// The progress overlay: a spinner and its label over the whole screen; a tap
// on it (or Enter, Space) sends "tap", and it takes the focus when it appears.

import { el } from '../dom.js';
import { onPress } from './common.js';
import { STATUS_H } from '../status-bar.js';

export const ProgressHUD = {
  handlesTaps: true,

  build(node, view) {
    const e = node.el;
    e.classList.add('hud');
    e.setAttribute('role', 'button');
    e.tabIndex = 0;
    const box = el('div', 'hud-box', e);
    el('div', 'hud-spinner', box).setAttribute('aria-hidden', 'true');
    node.text = el('div', 'hud-label', box);
    // under the label, the page's own quiet hint that the overlay waits
    // for a tap (drawn by the style sheet: a button says so to a screen reader)
    el('div', 'hud-hint', box);
    onPress(e, () => node.tap(), false);
    if (view.animated) e.classList.add('hud-animated');
  },

  draw(node, view) {
    node.text.textContent = view.label ?? '';
    node.el.setAttribute('aria-label', view.label || 'Progress');
    if (node.created) node.ctx.focusHud(node);
  },
};

// How far the box keeps clear of the bars and of the bottom, in pixels.
const HUD_MARGIN = 8;

// Places an overlay's box in the part of the overlay a person sees: the
// overlay covers the whole screen, but on a phone the drawn status bar's
// points lie above the top edge (or under the phone's own status bar), and
// the bars of the screens it lies in are drawn over it. The box is centred
// in what is in view and moved down no further than to clear the bars; a box
// taller than the room under them is drawn with less spacing, and the
// overlay scrolls what still does not fit. Called after each drawing, with
// the page laid out (the bars' heights follow the text size).
export function placeHud(hud) {
  const layer = hud.closest('.layer');
  if (!layer || hud.closest('.is-hidden')) return;
  const r = hud.getBoundingClientRect();
  if (r.height === 0) return;
  const screen = layer.getBoundingClientRect();
  // a phone leaves points 0-20 to its own status bar; the desktop's frame draws them
  const fill = document.documentElement.classList.contains('fill');
  const seenTop = Math.max(fill ? screen.top + STATUS_H : screen.top, 0);
  const seenBottom = Math.min(screen.bottom, window.innerHeight || screen.bottom);
  let bars = seenTop;
  for (let c = hud.closest('.ctrl'); c; c = c.parentElement?.closest('.ctrl')) {
    for (const bar of c.children) {
      if (!bar.matches('.navbar, .stepbar')) continue;
      const b = (bar.querySelector(':scope > .navbar-bar') ?? bar).getBoundingClientRect();
      if (b.height > 0 && b.right > r.left && b.left < r.right) bars = Math.max(bars, b.bottom);
    }
  }
  const px = (v) => `${Math.max(0, Math.round(v * 100) / 100)}px`;
  // in the overlay's own pixels: the middle of what is in view, and the
  // room for the box there, a little clear of the bars and of the bottom
  const bottom = Math.min(r.bottom, seenBottom) - r.top;
  const middle = (Math.max(seenTop - r.top, 0) + bottom) / 2;
  const first = Math.max(bars - r.top, 0) + HUD_MARGIN;
  const last = bottom - HUD_MARGIN;
  // the box is centred between the overlay's padding and a flexible space
  // after it as tall as the bars push it down, which gives way first when
  // the box needs the room
  const want = [px(first), px(r.height - last), px(first + last - 2 * middle)];
  const s = hud.style;
  if (s.paddingTop !== want[0]) s.paddingTop = want[0];
  if (s.paddingBottom !== want[1]) s.paddingBottom = want[1];
  if (s.getPropertyValue('--hud-lift') !== want[2]) s.setProperty('--hud-lift', want[2]);
  const box = hud.querySelector('.hud-box');
  if (!box) return;
  if (hud.classList.contains('hud-tight')) hud.classList.remove('hud-tight');
  if (box.offsetHeight > last - first) hud.classList.add('hud-tight');
}
