// Change sets (PROTOCOL.md, version 3): what changed since the snapshot the
// page holds. Applied copy-on-write, so that every part nothing touched is
// the very object the page drew last; what a change reaches is new from the
// top down to it. The marks say, of the new objects, which changed in
// themselves and which only hold something that did: the page draws from
// them and compares nothing.

// A page opened with `snapshots=whole` in its address's fragment takes whole
// snapshots only, as before change sets: the benchmarks' figure beside them.
export const wantsChangeSets = () => new URLSearchParams(location.hash.replace(/^#/, '')).get('snapshots') !== 'whole';

// Is the message a change set (else it is a whole snapshot)?
export const isChangeSet = (message) => message != null && Array.isArray(message.changes);

// What a change set did to the snapshot it was applied to, by the new
// objects it made. `base` is the version it was applied to: the marks are
// good for drawing over the screen drawn from that version only.
class ChangeMarks {
  constructor(set) {
    this.set = set;
    this.base = set.base;
    // places whose own members changed (or that came whole)
    this.own = new WeakSet();
    // a view's parts lists that were added to, removed from or moved: per
    // member, the new list, each element the index of the part kept from
    // the list before or -1 for a new one
    this.moves = new WeakMap();
  }

  // A place that came whole: it and everything in it are new, and a node
  // that drew something else there (a screen kept from before) draws them.
  cameWhole(value) {
    if (value === null || typeof value !== 'object') return;
    this.own.add(value);
    if (Array.isArray(value)) for (const item of value) this.cameWhole(item);
    else for (const key in value) this.cameWhole(value[key]);
  }

  // Did the place change in itself? (Else only something inside it did.)
  changed(place) {
    return this.own.has(place);
  }

  movesOf(place) {
    return this.moves.get(place) ?? null;
  }
}

// Copies of the objects the page holds, each made once per set: a place
// two changes reach is copied by the first and written in by both.
class Copier {
  constructor() {
    this.made = new WeakSet();
  }

  writable(value) {
    if (this.made.has(value)) return value;
    const copy = Array.isArray(value) ? value.slice() : { ...value };
    this.made.add(copy);
    return copy;
  }

  // The place a change names, made writable along the way: `holder[key]`.
  reach(root, at) {
    let holder = root;
    for (let i = 0; i < at.length - 1; i++) {
      const next = this.writable(holder[at[i]]);
      holder[at[i]] = next;
      holder = next;
    }
    return [holder, at[at.length - 1]];
  }
}

// The snapshot of the set's version from `snapshot` of its base, with the
// marks of what the set did: {snap, marks}; null when the set does not
// start from it: the reader then takes a whole one.
export function applyChangeSet(snapshot, set) {
  if (!snapshot || snapshot.version !== set.base) return null;
  const marks = new ChangeMarks(set);
  const copier = new Copier();
  const next = copier.writable(snapshot);
  for (const change of set.changes) {
    const [holder, key] = copier.reach(next, change.at);
    if ('value' in change) {
      holder[key] = change.value;
      marks.cameWhole(change.value);
      continue;
    }
    const place = copier.writable(holder[key]);
    holder[key] = place;
    if (change.parts) {
      const moves = { ...marks.movesOf(place) };
      for (const [member, list] of Object.entries(change.parts)) {
        // a table's header is a view or null; the list holds it or nothing
        const header = member === 'header';
        const before = header ? (place.header ? [place.header] : []) : (place[member] ?? []);
        const after = list.map((item) => (typeof item === 'number' ? before[item] : item));
        place[member] = header ? (after[0] ?? null) : after;
        moves[member] = list.map((item) => (typeof item === 'number' ? item : -1));
        for (const item of list) if (typeof item !== 'number') marks.cameWhole(item);
      }
      marks.moves.set(place, moves);
    }
    if (change.fields || change.removed) {
      if (change.fields) Object.assign(place, change.fields);
      if (change.removed) for (const name of change.removed) delete place[name];
      marks.own.add(place);
    }
  }
  next.version = set.version;
  return { snap: next, marks };
}
