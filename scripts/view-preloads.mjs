// The page's preload lines for its view renderers, made from
// display/web/views/registry.js: the registry and every module under views/
// that it imports, directly or through another. A renderer added to the
// registry is preloaded by running this once; the page's module test fails
// while index.html says otherwise.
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
  const wanted = withViewPreloads(html);
  if (process.argv.includes('--check')) {
    if (wanted !== html) {
      console.error('display/web/index.html: its view preload lines differ from views/registry.js; run node scripts/view-preloads.mjs');
      process.exit(1);
    }
  } else if (wanted !== html) {
    fs.writeFileSync(file, wanted);
  }
}
