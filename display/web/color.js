// Colours arrive as [r, g, b, a] with each part from 0 to 1.

export const WHITE = [1, 1, 1, 1];
export const SYSTEM_BLUE = [0, 122 / 255, 1, 1];

export function css(c) {
  if (!Array.isArray(c)) return '';
  const [r, g, b, a = 1] = c;
  return `rgba(${Math.round(r * 255)},${Math.round(g * 255)},${Math.round(b * 255)},${+a.toFixed(3)})`;
}

// `top` painted over the opaque `bottom`, with an extra opacity factor.
export function over(bottom, top, alpha = 1) {
  if (!top) return bottom;
  const a = (top[3] ?? 1) * alpha;
  return [
    top[0] * a + bottom[0] * (1 - a),
    top[1] * a + bottom[1] * (1 - a),
    top[2] * a + bottom[2] * (1 - a),
    1,
  ];
}

function channel(v) {
  return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
}

export function luminance(c) {
  return 0.2126 * channel(c[0]) + 0.7152 * channel(c[1]) + 0.0722 * channel(c[2]);
}

export function contrast(a, b) {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export function isLargeText(fontSize, bold) {
  return fontSize >= 24 || (bold && fontSize >= 18.66);
}

// The phone's "increase contrast" setting, always on: a text colour that would
// be hard to read on its background is moved towards black or white just far
// enough to reach the reading ratio, keeping its hue. Colours that already
// read well are drawn exactly as the application set them.
export function readable(fg, bg, large = false) {
  const need = large ? 3.05 : 4.55;
  const shown = over(bg, fg);
  if (contrast(shown, bg) >= need) return fg;
  const target = contrast([0, 0, 0, 1], bg) >= contrast(WHITE, bg) ? [0, 0, 0, 1] : WHITE;
  const base = [shown[0], shown[1], shown[2], 1];
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 12; i++) {
    const mid = (lo + hi) / 2;
    if (contrast(mix(base, target, mid), bg) >= need) hi = mid;
    else lo = mid;
  }
  return mix(base, target, hi);
}

// The same, for text drawn at an opacity below 1 (content dimmed behind a
// panel): picks the colour whose dimmed appearance still reads.
export function readableAt(fg, bg, large, alpha) {
  if (alpha >= 0.999) return readable(fg, bg, large);
  if (alpha <= 0.01) return fg;
  const shown = over(bg, fg, alpha);
  const want = readable(shown, bg, large);
  if (want === shown) return fg;
  const back = [0, 1, 2].map((i) => Math.min(Math.max((want[i] - bg[i] * (1 - alpha)) / alpha, 0), 1));
  return [...back, 1];
}

// A fill behind text of a fixed colour (a chosen segment: white on the tint),
// moved away from the text just far enough that the text reads on it, also
// when the whole control is drawn at `alpha`.
export function fillBehind(text, fill, under, alpha = 1) {
  const reads = (f) => {
    const shownFill = over(under, f, alpha);
    return contrast(over(shownFill, text, alpha), shownFill) >= 4.55;
  };
  if (reads(fill)) return fill;
  const target = luminance(text) > 0.5 ? [0, 0, 0, 1] : WHITE;
  const base = [fill[0], fill[1], fill[2], 1];
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 12; i++) {
    const mid = (lo + hi) / 2;
    if (reads(mix(base, target, mid))) hi = mid;
    else lo = mid;
  }
  return mix(base, target, hi);
}

// A fill drawn behind text whose colour the application chose (white on a
// blue bar or button): the text keeps its colour, and where it would not
// read, the fill is drawn a darker (or lighter) shade of its own hue that
// reads. Answers null when no shade of the fill can carry the text.
export function shadeFill(text, fill, under = WHITE, large = false) {
  const need = large ? 3.05 : 4.55;
  const shown = (f) => over(under, f);
  const reads = (f) => contrast(over(shown(f), text), shown(f)) >= need;
  if (reads(fill)) return fill;
  const target = luminance(text) > 0.5 ? [0, 0, 0, 1] : WHITE;
  const base = shown(fill);
  if (!reads(target)) return null;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 14; i++) {
    const mid = (lo + hi) / 2;
    if (reads(mix(base, target, mid))) hi = mid;
    else lo = mid;
  }
  return mix(base, target, hi);
}

function mix(a, b, t) {
  return [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t, 1];
}

// The highlight of a selected table row: darker on a light row, lighter on a dark one.
export function selectedRowColor(base) {
  return luminance(base) > 0.4 ? [217 / 255, 217 / 255, 217 / 255, 1] : over(base, WHITE, 0.14);
}

export function sameColor(a, b) {
  if (a === b) return true;
  if (!a || !b) return false;
  return a[0] === b[0] && a[1] === b[1] && a[2] === b[2] && a[3] === b[3];
}
