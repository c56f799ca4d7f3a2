// Whether the person asked for less motion. Moves that the page starts from
// script (the side menu's slide, a view's animated change) ask here; the
// style sheet's own transitions answer the same media query there.

const query = globalThis.matchMedia?.('(prefers-reduced-motion: reduce)') ?? null;

export function reduceMotion() {
  return !!query?.matches;
}
