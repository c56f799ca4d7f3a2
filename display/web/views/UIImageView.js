// An image view: its picture, or the picture as a mask in the tint (a
// template image); only decoration inside a row that names itself.

import { el } from '../dom.js';
import { spokenName, imageAlt } from './common.js';

export const UIImageView = {
  build(node) {
    node.el.classList.add('image');
  },

  draw(node, view, env) {
    const name = view.image;
    const mode = view.contentMode ?? 'scaleToFill';
    const template = !!view.templateRendering;
    const key = `${name}|${mode}|${template}|${env.decor}|${spokenName(view)}`;
    if (key === node.imageKey) return;
    node.imageKey = key;
    node.el.textContent = '';
    node.base = 0;
    if (name == null) {
      node.el.removeAttribute('role');
      node.el.removeAttribute('aria-label');
      return;
    }
    const url = node.ctx.assetURL(name);
    if (template) {
      const m = el('div', 'template', node.el);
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
      const img = el('img', `fit-${mode}`, node.el);
      img.alt = spokenName(view) ?? (env.decor ? '' : imageAlt(name));
      img.decoding = 'async';
      img.draggable = false;
      img.addEventListener('error', () => img.classList.add('missing'), { once: true });
      img.src = url;
    }
    node.base = node.el.childNodes.length;
    // keep the children (if any) after the new content
    for (const kid of node.order) node.el.appendChild(kid.el);
  },

  showsImage: (view) => view.image != null,
};
