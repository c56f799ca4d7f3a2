// The page's one way to make an element (its tag, its class, where it goes
// and its text, each optional), and the two ways its parts are put in place
// that leave an element alone when it is already right.

export function el(tag, className, parent, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text != null) e.textContent = text;
  if (parent) parent.appendChild(e);
  return e;
}

// Makes `elements` the first children of `parent`, in that order, moving
// only the ones out of place: a moved element loses its focus and restarts
// its animations.
export function placeInOrder(parent, elements) {
  let ref = parent.firstChild;
  for (const e of elements) {
    if (e !== ref) parent.insertBefore(e, ref);
    else ref = ref.nextSibling;
  }
}

// inert restyles the whole subtree it sits on, so it is written only when it changes.
export function setInert(e, on) {
  if (e.inert !== on) e.inert = on;
}
