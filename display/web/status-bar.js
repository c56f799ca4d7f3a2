// The phone's status bar over the top of the screen: the carrier, the
// clock, the signal and the battery, light or dark against what lies under it.

import { contrast, WHITE } from './color.js';
import { el } from './dom.js';

// The bar's height in points.
export const STATUS_H = 20;

export class StatusBar {
  constructor(parent) {
    this.el = el('div', 'statusbar', parent);
    this.el.setAttribute('aria-hidden', 'true');
    el('span', 'status-carrier', this.el).textContent = 'Lardera';
    this.clock = el('span', 'status-time', this.el);
    const right = el('span', 'status-right', this.el);
    el('span', 'status-signal', right);
    el('span', 'status-battery', right);
    this.tick();
    setInterval(() => this.tick(), 15000);
  }

  tick() {
    const d = new Date();
    const t = `${d.getHours()}:${String(d.getMinutes()).padStart(2, '0')}`;
    if (this.clock.textContent !== t) this.clock.textContent = t;
  }

  setBackground(bg) {
    const light = contrast(WHITE, bg) > contrast([0, 0, 0, 1], bg);
    this.el.classList.toggle('status-light', light);
  }
}
