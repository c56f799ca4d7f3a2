// App opens per day as a bar chart drawn in SVG. Every day has its place,
// a day without opens included (drawn as a thin mark on the baseline), so a
// quiet day reads as quiet and not as missing.

const SVG = 'http://www.w3.org/2000/svg';
const WIDTH = 640;
const HEIGHT = 220;
const LEFT = 40;
const RIGHT = 8;
const TOP = 12;
const BOTTOM = 28;

const dayFormat = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short', timeZone: 'UTC' });
const longDayFormat = new Intl.DateTimeFormat('en-GB', { weekday: 'short', day: 'numeric', month: 'short', year: 'numeric', timeZone: 'UTC' });
const numberFormat = new Intl.NumberFormat('en');

// "2027-01-03" names a calendar day; read as UTC it stays that day anywhere.
export function dayLabel(day, long = false) {
  const date = new Date(`${day}T00:00:00Z`);
  if (Number.isNaN(date.getTime())) return day;
  return (long ? longDayFormat : dayFormat).format(date);
}

// What the chart says, for those who do not see it.
export function summary(days) {
  if (!days.length) return 'App opens per day: no days to show.';
  const total = days.reduce((n, d) => n + d.count, 0);
  const most = days.reduce((a, d) => (d.count > a.count ? d : a), days[0]);
  const none = days.filter((d) => d.count === 0).length;
  const parts = [
    `App opens per day from ${dayLabel(days[0].day)} to ${dayLabel(days[days.length - 1].day)}`,
    `${numberFormat.format(total)} in all`,
  ];
  if (total > 0) parts.push(`most on ${dayLabel(most.day)} with ${numberFormat.format(most.count)}`);
  parts.push(none === 1 ? '1 day with none' : `${none} days with none`);
  return `${parts.join(', ')}.`;
}

// A round, even top for the scale, so that its gridlines (the top and its
// half) fall on whole, readable numbers.
function scaleTop(max) {
  if (max <= 4) return 4;
  const step = 10 ** Math.floor(Math.log10(max));
  for (const m of step === 1 ? [6, 8, 10] : [1, 2, 3, 4, 5, 6, 8, 10]) if (m * step >= max) return m * step;
  return 10 * step;
}

function el(name, attributes = {}, text) {
  const e = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, String(v));
  if (text !== undefined) e.textContent = text;
  return e;
}

export function drawChart(days) {
  const svg = el('svg', { viewBox: `0 0 ${WIDTH} ${HEIGHT}`, class: 'chart-svg', role: 'img', 'aria-label': summary(days), focusable: 'false' });
  const plotWidth = WIDTH - LEFT - RIGHT;
  const plotHeight = HEIGHT - TOP - BOTTOM;
  const baseline = TOP + plotHeight;
  const top = scaleTop(Math.max(0, ...days.map((d) => d.count)));

  for (const value of [0, top / 2, top]) {
    const y = baseline - (value / top) * plotHeight;
    svg.append(el('line', { x1: LEFT, x2: WIDTH - RIGHT, y1: y, y2: y, class: value === 0 ? 'chart-axis' : 'chart-grid' }));
    svg.append(el('text', { x: LEFT - 6, y: y + 4, class: 'chart-label chart-label-value' }, numberFormat.format(value)));
  }

  const slot = plotWidth / Math.max(days.length, 1);
  const barWidth = Math.max(1, slot * 0.7);
  days.forEach((d, i) => {
    const x = LEFT + i * slot + (slot - barWidth) / 2;
    const h = d.count === 0 ? 2 : Math.max(2, (d.count / top) * plotHeight);
    const bar = el('rect', {
      x: x.toFixed(2),
      y: (baseline - h).toFixed(2),
      width: barWidth.toFixed(2),
      height: h.toFixed(2),
      class: d.count === 0 ? 'chart-bar chart-bar-zero' : 'chart-bar',
      'data-day': d.day,
      'data-count': d.count,
    });
    bar.append(el('title', {}, `${dayLabel(d.day, true)}: ${numberFormat.format(d.count)}`));
    svg.append(bar);
    // a label each week, and the last day's unless a week's is too close to it
    const last = i === days.length - 1;
    if (last || (i % 7 === 0 && days.length - 1 - i >= 4)) {
      const anchor = i === 0 ? 'start' : last ? 'end' : 'middle';
      const lx = anchor === 'start' ? x : anchor === 'end' ? x + barWidth : x + barWidth / 2;
      svg.append(el('text', { x: lx.toFixed(2), y: HEIGHT - 8, 'text-anchor': anchor, class: 'chart-label' }, dayLabel(d.day)));
    }
  });
  return svg;
}
