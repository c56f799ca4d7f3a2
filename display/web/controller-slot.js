// The places controllers are shown in: the menu's, the front's, and the one
// inside each controller for its child.

import { UIViewController } from './UIViewController.js';

// Ids repeat between the menu and the front screen (both have a "tableView"),
// so everything sent from the menu's views says where it came from. The
// menu is drawn at its own scale across: its reveal's (render.js).
function menuScope(ctx) {
  const scoped = Object.create(ctx);
  Object.defineProperty(scoped, 'geo', { get: () => ctx.menuGeo ?? ctx.geo });
  Object.defineProperty(scoped, 'geoKey', { get: () => ctx.menuGeoKey ?? ctx.geoKey });
  scoped.send = (event) => ctx.send({ ...event, scope: 'menu' });
  scoped.sendText = (target, text) => {
    if (target != null) ctx.send({ type: 'text', target, text, scope: 'menu' });
  };
  return scoped;
}

// A place that shows one controller at a time. A controller that leaves is
// kept for a while, detached, so that coming back to it finds its map as the
// person left it.
export class ControllerSlot {
  constructor(ctx, key) {
    this.ctx = key === 'menu:' ? menuScope(ctx) : ctx;
    this.key = key;
    this.node = null;
  }

  update(c, outer, offset = 0) {
    if (!c) {
      this.park();
      return null;
    }
    const key = `${this.key}${c.class}`;
    if (this.node && this.node.key !== key) this.park();
    if (!this.node) {
      const cached = this.ctx.ctrlCache.take(key);
      this.node = cached ?? new UIViewController(this.ctx, key, new ControllerSlot(this.ctx, `${key}>`));
      if (cached) {
        cached.last = null;
        for (const map of this.ctx.maps) {
          if (!cached.el.contains(map.box)) continue;
          map.needsResize = true;
          map.regroup = true; // a screen opened anew finds its pins grouped again
        }
      }
    }
    this.node.update(c, outer, offset);
    return this.node.el;
  }

  park() {
    if (!this.node) return;
    this.node.el.remove();
    this.ctx.ctrlCache.put(this.node.key, this.node);
    this.node = null;
  }

  clear() {
    this.node?.destroy();
    this.node = null;
  }
}
