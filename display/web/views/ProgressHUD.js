// The progress overlay: a spinner and its label over the whole screen; a tap
// on it (or Enter, Space) sends "tap", and it takes the focus when it appears.

import { el } from '../dom.js';
import { onPress } from './common.js';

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
