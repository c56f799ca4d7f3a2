// The operator's side of the service: every call carries the master key, and
// the key lives in this tab's session storage only, so closing the tab ends it.

const KEY_NAME = 'lardera.masterKey';

// The service answered 401: the key it was given is not the master key.
export class KeyRefused extends Error {}

// Anything else that went wrong, in words for the operator.
export class ServiceError extends Error {
  constructor(message, status = 0) {
    super(message);
    this.status = status;
  }
}

export function storedKey() {
  try {
    return sessionStorage.getItem(KEY_NAME);
  } catch {
    return null;
  }
}

export function keepKey(key) {
  sessionStorage.setItem(KEY_NAME, key);
}

export function forgetKey() {
  try {
    sessionStorage.removeItem(KEY_NAME);
  } catch {
    // storage refused: nothing was kept either
  }
}

// A header value is visible ASCII; anything else could never match the key
// and would make fetch throw before the service saw it.
export function plausibleKey(key) {
  return /^[\x21-\x7e]+$/.test(key);
}

// Takes `#key=KEY` out of the address, and out of the history entry, so the
// key is neither left on screen nor kept in the browser's history.
export function takeKeyFromAddress() {
  const hash = location.hash.slice(1);
  if (!hash) return null;
  let key = null;
  for (const part of hash.split('&')) {
    if (!part.startsWith('key=')) continue;
    try {
      key = decodeURIComponent(part.slice(4));
    } catch {
      key = part.slice(4);
    }
  }
  if (key === null) return null;
  history.replaceState(history.state, '', location.pathname + location.search);
  return key;
}

// The page is at …/admin/ and the API at the level above, so the page works
// under whatever path the service is mounted at.
export function apiUrl(path) {
  return new URL(`..${path}`, location.href).href;
}

export async function call(path, { method = 'GET', body } = {}) {
  const key = storedKey();
  if (!key) throw new KeyRefused();
  const headers = { Authorization: `Bearer ${key}`, Accept: 'application/json' };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  let response;
  try {
    response = await fetch(apiUrl(path), {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      cache: 'no-store',
      credentials: 'omit',
    });
  } catch {
    throw new ServiceError('the service could not be reached');
  }
  if (response.status === 401) {
    forgetKey();
    throw new KeyRefused();
  }
  let data = null;
  try {
    data = await response.json();
  } catch {
    // said below
  }
  if (!response.ok) {
    const said = data && typeof data.error === 'string' && data.error ? data.error : `the service answered ${response.status}`;
    throw new ServiceError(said, response.status);
  }
  if (data === null || typeof data !== 'object') throw new ServiceError('the service sent an answer this page cannot read', response.status);
  return data;
}
