// One controller: its root view, its child controller, the step bar and,
// for the outermost one, the navigation bar.

import { WHITE } from './color.js';
import { ViewNode, rootEnv } from './views.js';
import { el, placeInOrder, setInert } from './dom.js';
import { bringIn } from './motion.js';
import { UINavigationBar, BAR_H } from './UINavigationBar.js';
import { StepsBar, STEP_BAR_H } from './StepsBar.js';
import { STATUS_H } from './status-bar.js';

export class UIViewController {
  // `child`: the slot the controller's child controller is shown in.
  constructor(ctx, key, child) {
    this.ctx = ctx;
    this.key = key;
    this.el = el('div', 'ctrl');
    this.viewNode = null;
    this.child = child;
    this.navBar = null;
    this.stepBar = null;
    this.last = null; // the description drawn last
    // How much taller than their points the bars are drawn (text larger than
    // the layout was made for makes them grow), measured after each drawing.
    this.navExtra = 0;
    this.stepExtra = 0;
  }

  // `offset`: how far the bars of the controllers this one is shown in have
  // grown, so how far down its views are drawn.
  update(c, outer, offset = 0) {
    const shape = `${this.ctx.geoKey}|${offset}|${this.navExtra}|${this.stepExtra}`;
    // Unchanged, from a change set, it is the object drawn last.
    if (this.last && outer === this.outer && this.lastGeo === shape && c === this.last) return;
    this.last = c;
    this.lastGeo = shape;
    this.outer = outer;
    this.cls = c.class;
    this.hasBar = !!(outer && c.navigationBar);
    // bars come first in the document (reading and Tab order) and are lifted above the views by CSS
    const bars = [];
    const parts = [];
    const v = c.view;
    // a grown bar moves the views under it down and leaves them that much less height
    const shift = offset + (this.hasBar ? this.navExtra : 0);
    const geo = shift ? { ...this.ctx.geo, grow: this.ctx.geo.grow - shift } : this.ctx.geo;
    if (v) {
      if (!this.viewNode || this.viewNode.cls !== v.class) {
        this.viewNode?.destroy();
        this.viewNode = new ViewNode(this.ctx, `${this.key}/view`, v);
      }
      this.viewNode.update(v, rootEnv(WHITE, geo));
      this.viewNode.el.style.top = shift ? `${shift}px` : '';
      if (geo.grow < 0) this.viewNode.fitContent();
      else if (this.ctx.geo.text === 1 || !this.ctx.geo.text) this.viewNode.setScrolls(false);
      parts.push(this.viewNode.el);
    } else if (this.viewNode) {
      this.viewNode.destroy();
      this.viewNode = null;
    }
    const shownBefore = this.child.node;
    const childEl = this.child.update(c.child ?? null, false, shift + (c.steps ? this.stepExtra : 0));
    if (childEl) parts.push(childEl);
    // a step change slides the new step in from the side of the step it follows
    const step = c.steps?.current ?? null;
    if (shownBefore && this.child.node !== shownBefore && step != null && this.step != null && step !== this.step) {
      bringIn(childEl, step > this.step ? 1 : -1);
    }
    this.step = step;
    if (c.steps) {
      if (!this.stepBar) this.stepBar = new StepsBar();
      this.stepBar.update(c.steps);
      // the bar is the container's StepsBar view, which says when it is covered
      const barView = (v?.children ?? []).find((k) => k.class === 'StepsBar');
      setInert(this.stepBar.el, !!barView?.covered);
      const top = Math.max(v?.frame?.[1] ?? 0, this.hasBar ? BAR_H : STATUS_H);
      this.stepBar.el.style.transform = `translateY(${top + shift}px)`;
      bars.push(this.stepBar.el);
    } else if (this.stepBar) {
      this.stepBar.el.remove();
      this.stepBar = null;
    }
    if (this.hasBar) {
      if (!this.navBar) this.navBar = new UINavigationBar(this.ctx);
      this.navBar.update(c.navigationBar, c.title ?? '');
      bars.unshift(this.navBar.el);
    } else if (this.navBar) {
      this.navBar.el.remove();
      this.navBar = null;
    }
    const all = [...bars, ...parts];
    placeInOrder(this.el, all);
    for (const extra of [...this.el.childNodes].slice(all.length)) extra.remove();
  }

  barColor() {
    return this.navBar ? this.navBar.barBg : null;
  }

  // Measures how much taller than their points the bars of this controller
  // and the ones inside it are drawn; answers whether that changed.
  measureBars(large) {
    const nav = large && this.navBar ? Math.max(0, Math.round(this.navBar.el.offsetHeight - BAR_H)) : 0;
    const step = large && this.stepBar ? Math.max(0, Math.round(this.stepBar.el.offsetHeight - STEP_BAR_H)) : 0;
    const changed = nav !== this.navExtra || step !== this.stepExtra;
    this.navExtra = nav;
    this.stepExtra = step;
    return (this.child.node?.measureBars(large) ?? false) || changed;
  }

  reflow() {
    this.viewNode?.reflow(true);
    this.child.node?.reflow();
  }

  destroy() {
    this.viewNode?.destroy();
    this.child.clear();
    this.el.remove();
  }
}
