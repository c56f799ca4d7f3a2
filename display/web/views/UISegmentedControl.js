// A segmented control: one button per segment; choosing another segment
// sends "segment" with its index.

import { el } from '../dom.js';
import { css, over, readableAt, fillBehind, SYSTEM_BLUE, WHITE } from '../color.js';
import { spokenName, targetOf, fitWords } from './common.js';

export const UISegmentedControl = {
  control: true,
  handlesTaps: true,

  build(node) {
    node.el.classList.add('seg');
    node.el.setAttribute('role', 'group');
    node.segs = [];
  },

  draw(node, view, env) {
    const e = node.el;
    e.setAttribute('aria-label', spokenName(view) ?? 'Options');
    const segments = view.segments ?? [];
    const tint = view.tintColor ?? env.tint ?? SYSTEM_BLUE;
    const bgUnder = view.backgroundColor ? over(env.bg, view.backgroundColor) : env.bg;
    const alpha = env.alpha * (view.alpha ?? 1);
    const idle = readableAt(tint, bgUnder, false, alpha);
    // the chosen segment is filled with the tint and titled in white
    const selBg = fillBehind(WHITE, tint, bgUnder, alpha);
    e.style.setProperty('--seg-tint', css(idle));
    e.style.setProperty('--seg-fill', css(selBg));
    while (node.segs.length > segments.length) node.segs.pop().remove();
    for (let i = 0; i < segments.length; i++) {
      let b = node.segs[i];
      if (!b) {
        b = el('button', 'seg-item');
        b.type = 'button';
        const index = i;
        b.addEventListener('click', () => {
          if (node.view.selectedIndex !== index) node.ctx.send({ type: 'segment', target: targetOf(node.view), index });
        });
        e.insertBefore(b, e.childNodes[node.segs.length] ?? null);
        node.segs.push(b);
      }
      if (b.textContent !== segments[i]) b.textContent = segments[i];
      if (b.style.fontSize) b.style.fontSize = '';
      const on = i === view.selectedIndex;
      b.classList.toggle('on', on);
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
    node.base = node.segs.length;
  },

  need(node, h) {
    for (const b of node.segs) fitWords(b);
    return h;
  },
};
