// The page's preload lines, made from its imports: one run for the modules
// beside app.js that it reaches, directly or through another (a drawing
// module split out of another is preloaded too), and one for its view
// renderers, from display/web/views/registry.js: the registry and every
// module under views/ that it imports. A module added is preloaded by
// running this once; the page's module test fails while index.html says
// otherwise.
//
//   node scripts/view-preloads.mjs          rewrites display/web/index.html's lines
//   node scripts/view-preloads.mjs --check  exits 1 when they differ

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../display/web');

// The modules under views/ that the registry reaches, the registry first,
// then in the order the imports name them.
export function viewModules(web = WEB) {
  const views = path.join(web, 'views');
  const found = ['registry.js'];
  for (let i = 0; i < found.length; i++) {
    const text = fs.readFileSync(path.join(views, found[i]), 'utf8');
    for (const [, name] of text.matchAll(/^import\s[^;]*?from\s+'\.\/([\w-]+\.js)';/gm)) {
      if (!found.includes(name)) found.push(name);
    }
  }
  return found;
}

// The modules beside app.js that it reaches by static imports, directly
// or through any other module (a renderer under views/ that imports
// ../map.js, say), in the order they are first named; app.js itself is
// the page's script.
export function pageModules(web = WEB) {
  const found = ['app.js'];
  for (let i = 0; i < found.length; i++) {
    const text = fs.readFileSync(path.join(web, found[i]), 'utf8');
    for (const [, name] of text.matchAll(/^import\s[^;]*?from\s+'(\.\.?\/[\w/-]+\.js)';/gm)) {
      const file = path.posix.normalize(path.posix.join(path.posix.dirname(found[i]), name));
      if (!file.startsWith('..') && !found.includes(file)) found.push(file);
    }
  }
  return found.slice(1).filter((file) => !file.includes('/'));
}

export function pagePreloadLines(web = WEB) {
  return pageModules(web).map((file) => `<link rel="modulepreload" href="/static/${file}">`);
}

// The page's run of preload lines for the modules beside app.js.
const PAGE_RUN = /(?:<link rel="modulepreload" href="\/static\/[\w-]+\.js">\n)+/;

export function preloadedPageModules(html) {
  const run = html.match(PAGE_RUN);
  return run ? run[0].trimEnd().split('\n') : [];
}

export function withPagePreloads(html, web = WEB) {
  if (!PAGE_RUN.test(html)) throw new Error('index.html has no modulepreload lines for /static/ to replace');
  return html.replace(PAGE_RUN, `${pagePreloadLines(web).join('\n')}\n`);
}

export function viewPreloadLines(web = WEB) {
  return viewModules(web).map((file) => `<link rel="modulepreload" href="/static/views/${file}">`);
}

// The page's run of view preload lines, and where it lies.
const RUN = /(?:<link rel="modulepreload" href="\/static\/views\/[^"]*">\n)+/;

export function preloadedViews(html) {
  const run = html.match(RUN);
  return run ? run[0].trimEnd().split('\n') : [];
}

export function withViewPreloads(html, web = WEB) {
  if (!RUN.test(html)) throw new Error('index.html has no modulepreload lines for /static/views/ to replace');
  return html.replace(RUN, `${viewPreloadLines(web).join('\n')}\n`);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const file = path.join(WEB, 'index.html');
  const html = fs.readFileSync(file, 'utf8');
  const wanted = withPagePreloads(withViewPreloads(html));
  if (process.argv.includes('--check')) {
    if (wanted !== html) {
      console.error('display/web/index.html: its preload lines differ from the imports of app.js and views/registry.js; run node scripts/view-preloads.mjs');
      process.exit(1);
    }
  } else if (wanted !== html) {
    fs.writeFileSync(file, wanted);
  }
}
