// What the phone build keeps on the device between starts, in IndexedDB
// (the service worker reads and writes the same database,
// notification-worker.js):
//   device/installationId   made once, so that a reload, an update of the
//                           build and a restart of the phone are the same
//                           installation at the backend
//   launches/REF            the notification a tap opened the build with,
//                           kept by the worker under a one-time reference in
//                           the address and removed here as it is read
// The worker's copy of these names and of the version must stay the same.

export const DEVICE_DB = 'lardera-device';
export const DEVICE_DB_VERSION = 1;
export const LAUNCH_PARAMETER = 'notification';

function request(r) {
  return new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
}

export function openDeviceStore(factory = globalThis.indexedDB) {
  if (!factory) return Promise.reject(new Error('no IndexedDB here'));
  const open = factory.open(DEVICE_DB, DEVICE_DB_VERSION);
  open.onupgradeneeded = () => {
    for (const name of ['device', 'launches']) if (!open.result.objectStoreNames.contains(name)) open.result.createObjectStore(name);
  };
  return request(open);
}

// A version 4 UUID, as the backend takes an installation id.
export function makeInstallationId() {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

// The kept id, or a new one kept from now on. Two pages starting at once
// agree: the read and the write are one transaction.
async function installationId(db) {
  const tx = db.transaction('device', 'readwrite');
  const store = tx.objectStore('device');
  let id = await request(store.get('installationId'));
  if (typeof id !== 'string' || !UUID.test(id)) {
    id = makeInstallationId();
    store.put(id, 'installationId');
  }
  await new Promise((resolve, reject) => {
    tx.oncomplete = resolve;
    tx.onerror = tx.onabort = () => reject(tx.error);
  });
  return id;
}

// The payload kept under `ref`, removed in the same transaction: a reload of
// that address finds nothing and starts as any other start.
async function takeLaunch(db, ref) {
  const tx = db.transaction('launches', 'readwrite');
  const store = tx.objectStore('launches');
  const kept = await request(store.get(ref));
  store.delete(ref);
  await new Promise((resolve, reject) => {
    tx.oncomplete = resolve;
    tx.onerror = tx.onabort = () => reject(tx.error);
  });
  return kept?.payload ?? null;
}

// Read before the application starts: {installationId, launch}. Without
// IndexedDB (some private windows) the id lasts as long as the page.
export async function readDevice(address = location.href) {
  const url = new URL(address);
  const ref = url.searchParams.get(LAUNCH_PARAMETER);
  if (ref != null) {
    // the reference is used up: the address the page keeps is the build's own
    url.searchParams.delete(LAUNCH_PARAMETER);
    history.replaceState(history.state, '', url.href);
  }
  let db;
  try {
    db = await openDeviceStore();
  } catch (e) {
    console.warn('Lardera: nothing is kept on this device:', e?.message ?? e);
    return { installationId: makeInstallationId(), launch: null };
  }
  try {
    const id = await installationId(db);
    const launch = ref ? await takeLaunch(db, ref).catch(() => null) : null;
    return { installationId: id, launch };
  } catch (e) {
    console.warn('Lardera: nothing is kept on this device:', e?.message ?? e);
    return { installationId: makeInstallationId(), launch: null };
  } finally {
    db.close();
  }
}
