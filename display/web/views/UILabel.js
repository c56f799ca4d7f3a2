// A label: its text, in its font, in a colour that reads on what is behind it.

import { el } from '../dom.js';
import { css, over, readableAt, isLargeText } from '../color.js';
import { DEFAULT_FONT, rem, spokenName, isHeading } from './common.js';

export const UILabel = {
  build(node) {
    node.el.classList.add('label');
    node.text = el('span', 'label-text', node.el);
  },

  draw(node, view, env) {
    const e = node.el;
    const s = e.style;
    const size = view.fontSize ?? DEFAULT_FONT;
    const bold = !!view.bold;
    if (node.text.textContent !== (view.text ?? '')) node.text.textContent = view.text ?? '';
    if (isHeading(view)) {
      e.setAttribute('role', 'heading');
      e.setAttribute('aria-level', '2');
    } else if (e.getAttribute('role') === 'heading') {
      e.removeAttribute('role');
      e.removeAttribute('aria-level');
    }
    // a label the layout names otherwise is read by that name
    const name = spokenName(view);
    if (name) {
      node.text.setAttribute('aria-hidden', 'true');
      if (!node.spoken) {
        node.spoken = el('span', 'visually-hidden', e);
        node.base = e.childNodes.length - node.order.length;
      }
      node.spoken.textContent = name;
    } else if (node.spoken) {
      node.text.removeAttribute('aria-hidden');
      node.spoken.remove();
      node.spoken = null;
    }
    const fg = view.textColor ?? [0, 0, 0, 1];
    const under = view.backgroundColor ? over(env.bg, view.backgroundColor) : env.bg;
    s.color = css(readableAt(fg, under, isLargeText(size, bold), env.alpha * (view.alpha ?? 1)));
    s.fontSize = rem(size);
    s.fontWeight = bold ? '600' : '';
    s.textAlign = ['left', 'center', 'right'][view.textAlignment ?? 0] ?? 'left';
    s.justifyContent = ['flex-start', 'center', 'flex-end'][view.textAlignment ?? 0] ?? 'flex-start';
    const lines = view.numberOfLines ?? 1;
    e.classList.toggle('one-line', lines === 1);
    e.classList.toggle('clamped', lines > 1);
    node.text.style.webkitLineClamp = lines > 1 ? String(lines) : '';
  },

  readsAs: (view) => spokenName(view) ?? view.text,

  need: (node, h) => (node.text.textContent ? Math.max(h, node.text.offsetHeight) : h),
};
