// The step flow's bar: one item per step, the ones done ticked and the
// current one marked, each title whole.

import { el } from './dom.js';

// The bar's height in points.
export const STEP_BAR_H = 44;

export class StepsBar {
  constructor() {
    this.el = el('div', 'stepbar');
    this.el.setAttribute('role', 'list');
    this.el.setAttribute('aria-label', 'Steps');
    this.sig = null;
  }

  // The bar draws no cancel button: the step flow leaves through its screens'
  // own buttons, and the application accepts no tap on the bar itself.
  update(steps) {
    // unchanged, from a change set, it is the object drawn last
    if (steps === this.steps) return;
    this.steps = steps;
    const sig = JSON.stringify(steps);
    if (sig === this.sig) return;
    this.sig = sig;
    this.fitKey = null;
    this.el.textContent = '';
    const titles = steps.titles ?? [];
    titles.forEach((title, i) => {
      const item = el('div', 'step', this.el);
      item.setAttribute('role', 'listitem');
      const state = i < steps.current ? 'done' : i === steps.current ? 'current' : 'todo';
      item.classList.add(`step-${state}`);
      if (state === 'current') item.setAttribute('aria-current', 'step');
      const n = el('span', 'step-number', item);
      n.textContent = state === 'done' ? '✓' : String(i + 1);
      n.setAttribute('aria-hidden', 'true');
      const t = el('span', 'step-title', item);
      t.textContent = title;
      const sr = el('span', 'visually-hidden', item);
      sr.textContent = `, step ${i + 1} of ${titles.length}${state === 'done' ? ', done' : ''}`;
    });
  }

  // Each title reads whole, words unbroken, on at most `lines` lines: a
  // title that needs more is given the width that it needs, and when the
  // titles then need more than the screen's width the bar scrolls sideways,
  // the current step in view. Measured once per steps and screen shape.
  fit(lines, shape) {
    const key = `${this.sig}|${shape}|${lines}`;
    if (key === this.fitKey || !this.el.isConnected) return;
    this.fitKey = key;
    const titles = [...this.el.querySelectorAll('.step-title')];
    for (const t of titles) t.style.minWidth = '';
    const count = (t, line) => Math.round(t.offsetHeight / line);
    for (const t of titles) {
      const line = parseFloat(getComputedStyle(t).lineHeight) || 13;
      if (count(t, line) <= lines) continue;
      t.style.whiteSpace = 'nowrap';
      const full = t.scrollWidth;
      t.style.whiteSpace = '';
      let w = Math.ceil(full / lines);
      for (let i = 0; i < 8; i++) {
        t.style.minWidth = `${w}px`;
        if (count(t, line) <= lines) break;
        w = Math.ceil(w * 1.1);
      }
    }
    const bar = this.el;
    const current = bar.querySelector('.step-current');
    const spare = bar.scrollWidth - bar.clientWidth;
    bar.scrollLeft = current && spare > 0 ? Math.min(spare, Math.max(0, current.offsetLeft - (bar.clientWidth - current.offsetWidth) / 2)) : 0;
    // a bar that scrolls is scrolled by the keyboard too
    if (spare > 0) bar.tabIndex = 0;
    else bar.removeAttribute('tabindex');
  }
}
