// A button: its title and image in its tint; a tap sends "tap" to its target.

import { el } from '../dom.js';
import { css, over, readableAt, shadeFill, isLargeText, SYSTEM_BLUE } from '../color.js';
import { rem, spokenName, imageAlt, humanize, targetOf, fitWords } from './common.js';

export const UIButton = {
  tag: 'button',
  control: true,
  handlesTaps: true,

  build(node) {
    node.el.type = 'button';
    node.el.classList.add('btn');
    node.btnImage = null;
    node.text = el('span', 'btn-title', node.el);
    node.el.addEventListener('click', () => node.tap());
  },

  draw(node, view, env) {
    const e = node.el;
    const title = view.title ?? '';
    if (node.text.textContent !== title) node.text.textContent = title;
    if (node.text.style.fontSize) node.text.style.fontSize = '';
    const name = view.image ?? null;
    const imageKey = name == null ? null : `${name}|${!!view.templateRendering}`;
    if (imageKey !== (node.btnImageKey ?? null)) {
      node.btnImageKey = imageKey;
      node.btnImage?.remove();
      node.btnImage = null;
      if (name != null && view.templateRendering) {
        // a template image takes the button's tint, as a system button draws it
        const m = el('span', 'btn-image btn-template');
        m.setAttribute('aria-hidden', 'true');
        m.style.webkitMaskImage = m.style.maskImage = `url("${node.ctx.assetURL(name)}")`;
        e.insertBefore(m, node.text);
        node.btnImage = m;
      } else if (name != null) {
        const img = el('img', 'btn-image');
        img.alt = title ? '' : imageAlt(name);
        img.draggable = false;
        img.addEventListener('error', () => img.classList.add('missing'), { once: true });
        img.src = node.ctx.assetURL(name);
        e.insertBefore(img, node.text);
        node.btnImage = img;
      }
    }
    e.classList.toggle('has-image', name != null);
    e.classList.toggle('image-only', name != null && !title);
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
      node.setStyle('backgroundColor', css(shaded));
    }
    e.style.color = title ? css(shaded ? fg : readableAt(fg, bgUnder, large, alpha)) : css(fg);
    e.style.setProperty('--btn-tint', css(readableAt(view.tintColor ?? env.tint ?? SYSTEM_BLUE, bgUnder, true, alpha)));
    e.style.fontSize = view.fontSize ? rem(view.fontSize) : '';
    e.style.fontWeight = view.bold ? '600' : '';
    const label = spokenName(view) ?? (title || (name ? imageAlt(name) : '') || humanize(targetOf(view)));
    if (label !== title) e.setAttribute('aria-label', label || 'Button');
    else e.removeAttribute('aria-label');
    node.base = e.childNodes.length - node.order.length;
  },

  readsAs: (view) => spokenName(view) ?? view.title,

  need(node, h) {
    if (!node.text.textContent) return h;
    fitWords(node.text);
    // its title, and its image when the title went under it
    return Math.max(h, node.text.offsetHeight + 10, node.el.scrollHeight);
  },
};
