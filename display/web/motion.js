// Whether the person asked for less motion. Moves that the page starts from
// script (the side menu's slide, a view's animated change, a new screen
// coming in) ask here; the style sheet's own transitions answer the same
// media query there.

const query = globalThis.matchMedia?.('(prefers-reduced-motion: reduce)') ?? null;

export function reduceMotion() {
  return !!query?.matches;
}

// How long the page takes to bring in a new screen: a step moves in from the
// side it comes from, a new front screen fades in. Never longer than 300 ms,
// and not at all for a person who asked for less motion.
const SCREEN_IN_MS = 280;

// `from`: -1 or 1 for the side a step comes in from, 0 to fade in.
export function bringIn(e, from) {
  if (reduceMotion() || typeof e.animate !== 'function') return;
  const frames = from === 0
    ? [{ opacity: 0 }, { opacity: 1 }]
    : [{ transform: `translateX(${from * 30}%)`, opacity: 0.4 }, { transform: 'none', opacity: 1 }];
  e.animate(frames, { duration: SCREEN_IN_MS, easing: 'cubic-bezier(0.2, 0.8, 0.2, 1)' });
}
