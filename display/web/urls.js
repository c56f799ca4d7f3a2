// What the phone's system does with a URL the application opened. Pure
// functions, so that they can be checked without a browser.

const NAV_PREFIX = 'comgooglemaps-x-callback://';

// Kinds: "web", "call", "navigation", "other".
export function classifyURL(url) {
  const text = String(url ?? '');
  const lower = text.toLowerCase();
  if (lower.startsWith('http://') || lower.startsWith('https://')) return { kind: 'web', url: text, host: hostOf(text) };
  if (lower.startsWith('tel:')) {
    const number = text.slice(4).replace(/^\/\//, '');
    return { kind: 'call', url: text, number, display: formatPhone(number) };
  }
  if (lower.startsWith(NAV_PREFIX)) return { kind: 'navigation', url: text, ...parseNavigation(text) };
  return { kind: 'other', url: text };
}

function hostOf(url) {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

// "6505550123" → "(650) 555-0123"; a leading country code 1 is shown as "+1 ";
// anything else is shown as it came.
export function formatPhone(number) {
  const digits = String(number).replace(/[^0-9]/g, '');
  const ten = digits.length === 11 && digits[0] === '1' ? digits.slice(1) : digits;
  if (ten.length !== 10) return String(number);
  const prefix = ten === digits ? '' : '+1 ';
  return `${prefix}(${ten.slice(0, 3)}) ${ten.slice(3, 6)}-${ten.slice(6)}`;
}

// The hand-off is read by hand, not as a query string: its x-success value is
// itself a URL with a "?" of its own, and its parts are not percent-encoded.
export function parseNavigation(url) {
  const text = String(url);
  const q = text.indexOf('?');
  let rest = q < 0 ? '' : text.slice(q + 1);
  let source = '';
  let success = '';
  const si = rest.indexOf('&x-source=');
  if (si >= 0) {
    source = rest.slice(si + '&x-source='.length);
    rest = rest.slice(0, si);
  }
  const xi = rest.indexOf('&x-success=');
  if (xi >= 0) {
    success = rest.slice(xi + '&x-success='.length);
    rest = rest.slice(0, xi);
  }
  let daddr = '';
  const di = rest.indexOf('daddr=');
  if (di >= 0) {
    daddr = rest.slice(di + 'daddr='.length);
    const amp = daddr.indexOf('&');
    if (amp >= 0) daddr = daddr.slice(0, amp);
  }
  return { destination: decodeLoosely(daddr.replace(/\+/g, ' ')), returnURL: success, source: decodeLoosely(source) };
}

function decodeLoosely(s) {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}
