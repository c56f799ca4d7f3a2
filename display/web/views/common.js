// What every view renderer shares: the names a view is read by, the event
// target it is sent as, and the keys that press a control.

export const DEFAULT_FONT = 17;
// Points of text are drawn in rem, so that the person's own text size applies.
export const rem = (points) => `${points / 16}rem`;

export function humanize(name) {
  if (!name) return '';
  const words = String(name)
    .replace(/[_\-]+/g, ' ')
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .replace(/([A-Z]+)([A-Z][a-z])/g, '$1 $2')
    .trim()
    .toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

export function imageAlt(name) {
  return String(name).replace(/[_\-]+/g, ' ').trim();
}

export function targetOf(view) {
  return view.id ?? view.action ?? null;
}

// What a screen reader says for a view: the name the layout gave it, else
// what the view shows.
export function spokenName(view) {
  return typeof view.accessibilityLabel === 'string' && view.accessibilityLabel ? view.accessibilityLabel : null;
}

export function isHeading(view) {
  return Array.isArray(view.accessibilityTraits) && view.accessibilityTraits.includes('header');
}

// A text whose longest word is wider than its box (a larger text in a
// narrow control) is drawn smaller until that word fits: words are never
// broken, nor cut.
export function fitWords(e) {
  if (e.style.fontSize) e.style.fontSize = '';
  const room = e.clientWidth;
  const need = e.scrollWidth;
  if (!room || need <= room + 0.5) return;
  const size = parseFloat(getComputedStyle(e).fontSize);
  e.style.fontSize = `${Math.floor(((size * room) / need) * 2) / 2}px`;
}

export const activate = (e) => e.key === 'Enter' || e.key === ' ';

// Makes `el` pressable by click and by Enter or Space. `own`: only a key
// pressed on `el` itself, not on a control inside it.
export function onPress(el, press, own = true) {
  el.addEventListener('click', press);
  el.addEventListener('keydown', (e) => {
    if ((!own || e.target === el) && activate(e)) {
      e.preventDefault();
      press();
    }
  });
}
