// Change sets (PROTOCOL.md, version 3): what changed since the snapshot the
// page holds. Applied copy-on-write, so that every part nothing touched is
// the very object the page drew last and its drawing stops at the first
// `===`; what a change reaches is new from the top down to it.

// A page opened with `snapshots=whole` in its address's fragment takes whole
// snapshots only, as before change sets: the benchmarks' figure beside them.
export const wantsChangeSets = () => new URLSearchParams(location.hash.replace(/^#/, '')).get('snapshots') !== 'whole';

// Is the message a change set (else it is a whole snapshot)?
export const isChangeSet = (message) => message != null && Array.isArray(message.changes);

function copied(value) {
  return Array.isArray(value) ? value.slice() : { ...value };
}

// The place a change names, made writable along the way: `holder[key]`.
function reach(root, at) {
  let holder = root;
  for (let i = 0; i < at.length - 1; i++) {
    const next = copied(holder[at[i]]);
    holder[at[i]] = next;
    holder = next;
  }
  return [holder, at[at.length - 1]];
}

// The snapshot of the set's version from `snapshot` of its base, or null
// when the set does not start from it: the reader then takes a whole one.
export function applyChangeSet(snapshot, set) {
  if (!snapshot || snapshot.version !== set.base) return null;
  const next = { ...snapshot };
  for (const change of set.changes) {
    const [holder, key] = reach(next, change.at);
    if ('value' in change) {
      holder[key] = change.value;
      continue;
    }
    const place = copied(holder[key]);
    holder[key] = place;
    if (change.parts) {
      for (const [member, list] of Object.entries(change.parts)) {
        // a table's header is a view or null; the list holds it or nothing
        const header = member === 'header';
        const before = header ? (place.header ? [place.header] : []) : (place[member] ?? []);
        const after = list.map((item) => (typeof item === 'number' ? before[item] : item));
        place[member] = header ? (after[0] ?? null) : after;
      }
    }
    if (change.fields) Object.assign(place, change.fields);
    if (change.removed) for (const name of change.removed) delete place[name];
  }
  next.version = set.version;
  return next;
}
