// The phone build's offline life: registers the service worker (sw.js
// beside the page) that keeps every file of the build, so the page starts
// with no network after its first visit.
//
// A visit that finds a newer build gets its worker at once; the page it is
// showing still came from the old build, so it loads again, unless the
// person has already started using it: then the new build starts the next
// time the page is opened.

if ('serviceWorker' in navigator && window.isSecureContext) {
  const hadWorker = !!navigator.serviceWorker.controller;
  let touched = false;
  for (const type of ['pointerdown', 'keydown']) window.addEventListener(type, () => (touched = true), { capture: true, once: true });

  // (The worker keeps settings.json itself from its installation on, so a
  // first visit has nothing more to fetch for a start with no network.)
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    if (hadWorker && !touched) location.reload();
  });

  navigator.serviceWorker.register('sw.js').catch((e) => console.warn('Lardera: no offline copy:', e.message ?? e));
}
