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

// One run of preload lines in index.html: those for the modules `modules`
// names, under /static/`folder`; a run that index.html lacks is an error.
function preloadRun(folder, modules) {
  const href = `/static/${folder}`;
  const run = new RegExp(`(?:<link rel="modulepreload" href="${href.replace(/\//g, '\\/')}[\\w-]+\\.js">\n)+`);
  const lines = (web = WEB) => modules(web).map((file) => `<link rel="modulepreload" href="${href}${file}">`);
  return {
    lines,
    preloaded(html) {
      const found = html.match(run);
      return found ? found[0].trimEnd().split('\n') : [];
    },
    withPreloads(html, web = WEB) {
      if (!run.test(html)) throw new Error(`index.html has no modulepreload lines for ${href} to replace`);
      return html.replace(run, `${lines(web).join('\n')}\n`);
    },
  };
}

const pageRun = preloadRun('', pageModules);
const viewRun = preloadRun('views/', viewModules);

export const pagePreloadLines = pageRun.lines;
export const preloadedPageModules = pageRun.preloaded;
export const withPagePreloads = pageRun.withPreloads;
export const viewPreloadLines = viewRun.lines;
export const preloadedViews = viewRun.preloaded;
export const withViewPreloads = viewRun.withPreloads;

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
