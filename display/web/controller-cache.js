// The controllers that left their place lately, detached, newest last: a
// controller that comes back is taken from here as the person left it.

export class ControllerCache {
  constructor(limit = 4) {
    this.limit = limit;
    this.entries = new Map();
  }

  take(key) {
    const node = this.entries.get(key);
    if (node) this.entries.delete(key);
    return node ?? null;
  }

  put(key, node) {
    this.entries.get(key)?.destroy();
    this.entries.delete(key);
    this.entries.set(key, node);
    while (this.entries.size > this.limit) {
      const [oldKey, old] = this.entries.entries().next().value;
      this.entries.delete(oldKey);
      old.destroy();
    }
  }
}
