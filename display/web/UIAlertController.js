// The alert presented over everything: its title, message and actions, as
// a modal dialog that keeps the focus among its actions.

import { el } from './dom.js';

export class UIAlertController {
  constructor(parent, ctx) {
    this.ctx = ctx;
    this.el = el('div', 'alert-layer', parent);
    this.el.hidden = true;
    this.key = null;
    this.el.addEventListener('keydown', (e) => this.trap(e));
  }

  update(alert) {
    // Unchanged, from a change set, it is the object drawn last; a whole
    // snapshot's is built anew only when it reads otherwise, so that the
    // focus stays on the action it is on.
    if (alert === this.alert) return false;
    this.alert = alert;
    const key = alert ? JSON.stringify(alert) : null;
    if (key === this.key) return false;
    const appearing = !this.key;
    this.key = key;
    this.el.textContent = '';
    if (!alert) {
      this.el.hidden = true;
      return true;
    }
    this.el.hidden = false;
    const box = el('div', 'alert', this.el);
    box.setAttribute('role', 'alertdialog');
    box.setAttribute('aria-modal', 'true');
    if (appearing) box.classList.add('alert-appear');
    const body = el('div', 'alert-body', box);
    if (alert.title) {
      const t = el('h2', 'alert-title', body);
      t.id = 'alert-title';
      t.textContent = alert.title;
      box.setAttribute('aria-labelledby', 'alert-title');
    } else {
      box.setAttribute('aria-label', 'Alert');
    }
    if (alert.message) {
      const m = el('p', 'alert-message', body);
      m.id = 'alert-message';
      m.textContent = alert.message;
      box.setAttribute('aria-describedby', 'alert-message');
    }
    const actions = alert.actions ?? [];
    const row = el('div', actions.length === 2 ? 'alert-actions alert-actions-row' : 'alert-actions', box);
    for (const title of actions) {
      const b = el('button', 'alert-action', row);
      b.type = 'button';
      b.textContent = title;
      b.addEventListener('click', () => this.ctx.send({ type: 'alertAction', title }));
    }
    // the dialog takes the focus; Tab then walks its actions
    box.tabIndex = -1;
    this.first = box;
    return true;
  }

  focus() {
    this.first?.focus({ preventScroll: true });
  }

  trap(e) {
    if (e.key !== 'Tab') return;
    const buttons = [...this.el.querySelectorAll('button')];
    if (!buttons.length) return;
    const i = buttons.indexOf(document.activeElement); // -1 on the dialog itself
    const next = e.shiftKey ? (i <= 0 ? buttons.length - 1 : i - 1) : (i + 1) % buttons.length;
    e.preventDefault();
    buttons[next].focus();
  }
}
