// A search bar: a search field whose typing sends "text" and whose Enter
// sends "searchButton"; the page's keyboard types into it too.

import { el } from '../dom.js';
import { spokenName, humanize, targetOf } from './common.js';

export const UISearchBar = {
  control: true,
  handlesTaps: true,

  build(node) {
    node.el.classList.add('search');
    const field = el('label', 'search-field', node.el);
    el('span', 'search-glass', field).setAttribute('aria-hidden', 'true');
    const input = el('input', 'search-input', field);
    input.type = 'search';
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.setAttribute('enterkeyhint', 'search');
    node.input = input;
    input.addEventListener('input', () => node.ctx.sendText(targetOf(node.view), input.value));
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        node.ctx.send({ type: 'searchButton', target: targetOf(node.view) });
      }
    });
    node.ctx.keyboard.track(node);
    input.addEventListener('focus', () => node.ctx.keyboard.focus(node));
    input.addEventListener('blur', () => node.ctx.keyboard.blur(node));
  },

  draw(node, view, env, prev) {
    const input = node.input;
    const target = targetOf(view);
    input.placeholder = view.placeholder ?? '';
    input.setAttribute('aria-label', spokenName(view) ?? (view.placeholder || humanize(target) || 'Search'));
    const text = view.text ?? '';
    if (input.value !== text && !node.ctx.textPending(target)) input.value = text;
    if (prev && prev.editing && !view.editing && document.activeElement === input) input.blur();
  },

  // the field's text at the person's size, with the bar's margins around its box
  need: (node, h) => Math.max(h, Math.ceil(parseFloat(getComputedStyle(node.input).fontSize) * 1.75) + 16),

  destroy(node) {
    node.ctx.keyboard.forget(node);
  },
};
