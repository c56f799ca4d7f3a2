// The phone build's registration for remote notifications: the browser's
// permission, then a push subscription of the service worker's for the
// backend's key (GET {backendUrl}/web-push/public-key). The application
// hears the outcome as a device token (the subscription's JSON text) or as a
// failure with one of these codes:

export const PUSH_REFUSED = 1; // the person, or the browser's settings, said no
export const PUSH_UNSUPPORTED = 2; // this browser has no push
export const PUSH_NO_BACKEND = 3; // nothing to register with
export const PUSH_FAILED = 4; // anything else, in the browser's words

export const REFUSED_TEXT = 'Notifications are turned off for Lardera in this browser';
const UNSUPPORTED_TEXT = 'This browser cannot receive push notifications';
const NO_BACKEND_TEXT = 'There is no backend to register with: backendUrl is empty in settings.json';

function base64urlBytes(text) {
  const b64 = text.replace(/-/g, '+').replace(/_/g, '/');
  const raw = atob(b64 + '='.repeat((4 - (b64.length % 4)) % 4));
  return Uint8Array.from(raw, (c) => c.charCodeAt(0));
}

function sameBytes(a, b) {
  if (!a || !b) return false;
  const x = new Uint8Array(a);
  const y = new Uint8Array(b);
  return x.length === y.length && x.every((v, i) => v === y[i]);
}

// The first tap or key in the page: a browser that shows its permission
// question only for a person's gesture asks it then.
function firstGesture(target = window) {
  return new Promise((resolve) => {
    const types = ['pointerup', 'keydown', 'click'];
    const once = () => {
      for (const t of types) target.removeEventListener(t, once, true);
      resolve();
    };
    for (const t of types) target.addEventListener(t, once, true);
  });
}

async function askPermission() {
  try {
    return await Notification.requestPermission();
  } catch {
    // a browser that refuses to ask outside a gesture may throw instead
    return 'default';
  }
}

async function permission() {
  let answer = Notification.permission;
  if (answer !== 'default') return answer;
  answer = await askPermission();
  if (answer !== 'default' || navigator.userActivation?.isActive) return answer;
  // Nobody answered: this browser wants a gesture. The first tap asks again.
  await firstGesture();
  return askPermission();
}

async function backendKey(backendUrl) {
  const answer = await fetch(`${backendUrl}/web-push/public-key`, { credentials: 'omit', cache: 'no-store' });
  if (!answer.ok) throw new Error(`the backend's push key could not be read (HTTP ${answer.status})`);
  const { publicKey } = await answer.json();
  if (typeof publicKey !== 'string' || !publicKey) throw new Error("the backend's push key is missing from its answer");
  return base64urlBytes(publicKey);
}

// Answers {subscription: TEXT} or {code, message}; never throws.
export async function registerForPush(backendUrl) {
  if (!('serviceWorker' in navigator) || typeof PushManager === 'undefined' || typeof Notification === 'undefined' || !window.isSecureContext) {
    return { code: PUSH_UNSUPPORTED, message: UNSUPPORTED_TEXT };
  }
  if (!backendUrl) return { code: PUSH_NO_BACKEND, message: NO_BACKEND_TEXT };
  try {
    if ((await permission()) !== 'granted') return { code: PUSH_REFUSED, message: REFUSED_TEXT };
    const registration = await navigator.serviceWorker.ready;
    let subscription = await registration.pushManager.getSubscription();
    let key;
    try {
      key = await backendKey(backendUrl);
    } catch (e) {
      // Offline, say: the subscription the worker already has still reaches this phone.
      if (!subscription) throw e;
    }
    if (subscription && key && !sameBytes(subscription.options?.applicationServerKey, key)) {
      // made for another backend key: pushes signed with the new one would be refused
      await subscription.unsubscribe();
      subscription = null;
    }
    subscription ??= await registration.pushManager.subscribe({ userVisibleOnly: true, applicationServerKey: key });
    return { subscription: JSON.stringify(subscription.toJSON()) };
  } catch (e) {
    if (e?.name === 'NotAllowedError') return { code: PUSH_REFUSED, message: REFUSED_TEXT };
    return { code: PUSH_FAILED, message: e?.message || String(e) };
  }
}
