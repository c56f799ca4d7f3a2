// The phone build runs only as a page of its own. A page that showed it in
// a frame of another site could lay its own content over it and steer the
// taps it gets, and a folder of static files may come with no header that
// forbids it (a meta policy cannot carry frame-ancestors). Inside a frame of
// another origin the page says so in one line and nothing else runs: the
// page's scripts are one module (build-phone.mjs), and this wait at its top
// level is never over.

function framedByAnotherOrigin() {
  if (window.top === window.self) return false;
  const own = window.location.origin;
  if (window.location.ancestorOrigins) return [...window.location.ancestorOrigins].some((o) => o !== own);
  try {
    return window.top.location.origin !== own;
  } catch {
    return true;
  }
}

if (framedByAnotherOrigin()) {
  const line = document.createElement('p');
  line.className = 'framed';
  line.textContent = 'Lardera runs only in a page of its own: open it outside this site.';
  document.body.className = '';
  document.body.replaceChildren(line);
  await new Promise(() => {});
}
