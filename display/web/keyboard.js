// The phone's on-screen keyboard. It is up while a search bar is editing (or
// has the page's focus); its keys type into that search bar just as the
// person's own keyboard does.

import { el } from './dom.js';

const LETTERS = ['qwertyuiop', 'asdfghjkl', 'zxcvbnm'];
const SYMBOLS = ['1234567890', '-/:;()$&@"', ".,?!'"];

export class Keyboard {
  constructor(parent, ctx) {
    this.ctx = ctx;
    this.nodes = new Set();
    this.focused = null;
    this.target = null;
    this.shown = false;
    this.shift = false;
    this.symbols = false;
    this.el = el('div', 'keyboard', parent);
    this.el.setAttribute('role', 'group');
    this.el.setAttribute('aria-label', 'Keyboard');
    // keys never take the focus from the search field
    this.el.addEventListener('pointerdown', (e) => e.preventDefault());
    this.el.addEventListener('mousedown', (e) => e.preventDefault());
    this.draw();
  }

  track(node) {
    this.nodes.add(node);
  }

  forget(node) {
    this.nodes.delete(node);
    if (this.focused === node) this.focused = null;
    if (this.target === node) this.target = null;
  }

  focus(node) {
    this.nodes.add(node);
    this.focused = node;
    this.refresh();
  }

  blur(node) {
    if (this.focused === node) this.focused = null;
    this.refresh();
  }

  refresh() {
    let target = this.focused?.el.isConnected ? this.focused : null;
    if (!target) {
      for (const n of this.nodes) {
        if (n.view?.editing && n.el.isConnected && !n.el.closest('[inert]')) {
          target = n;
          break;
        }
      }
    }
    this.target = target;
    const shown = !!target;
    if (shown !== this.shown) {
      this.shown = shown;
      this.el.classList.toggle('keyboard-up', shown);
      this.el.inert = !shown;
    }
  }

  draw() {
    this.el.textContent = '';
    const rows = this.symbols ? SYMBOLS : LETTERS;
    rows.forEach((keys, r) => {
      const row = el('div', `kb-row kb-row-${r}`, this.el);
      if (r === 2) this.key(row, 'kb-key kb-wide', this.symbols ? '#+=' : '⇧', this.symbols ? 'Symbols' : 'Shift', () => this.toggleShift(), this.shift);
      for (const ch of keys) {
        const shown = this.shift && !this.symbols ? ch.toUpperCase() : ch;
        this.key(row, 'kb-key', shown, shown, () => this.type(shown));
      }
      if (r === 2) this.key(row, 'kb-key kb-wide', '⌫', 'Delete', () => this.backspace());
    });
    const last = el('div', 'kb-row kb-row-3', this.el);
    this.key(last, 'kb-key kb-wide', this.symbols ? 'ABC' : '123', this.symbols ? 'Letters' : 'Numbers', () => {
      this.symbols = !this.symbols;
      this.draw();
    });
    this.key(last, 'kb-key kb-space', 'space', 'Space', () => this.type(' '));
    const search = this.key(last, 'kb-key kb-search', 'Search', 'Search', () => this.search());
    search.tabIndex = 0;
  }

  key(row, className, text, label, onPress, on = false) {
    const b = el('button', className, row, text);
    b.type = 'button';
    b.tabIndex = -1;
    // keys that show a word or a letter are named by it; symbols get a name
    if (label !== text) b.setAttribute('aria-label', /^[\p{L}\p{N}]/u.test(text) ? text : label);
    if (on) b.classList.add('kb-on');
    b.addEventListener('click', onPress);
    return b;
  }

  toggleShift() {
    if (this.symbols) return;
    this.shift = !this.shift;
    this.draw();
  }

  edit(fn) {
    const node = this.target;
    if (!node) return;
    const input = node.input;
    const start = input.selectionStart ?? input.value.length;
    const end = input.selectionEnd ?? start;
    const [value, caret] = fn(input.value, start, end);
    if (value === input.value) return;
    input.value = value;
    if (document.activeElement === input) input.setSelectionRange(caret, caret);
    node.ctx.sendText(node.view.id ?? node.view.action, value);
  }

  type(ch) {
    this.edit((v, s, e) => [v.slice(0, s) + ch + v.slice(e), s + ch.length]);
    if (this.shift) {
      this.shift = false;
      this.draw();
    }
  }

  backspace() {
    this.edit((v, s, e) => (s !== e ? [v.slice(0, s) + v.slice(e), s] : s > 0 ? [v.slice(0, s - 1) + v.slice(s), s - 1] : [v, s]));
  }

  search() {
    const node = this.target;
    if (node) node.ctx.send({ type: 'searchButton', target: node.view.id ?? node.view.action });
  }
}
