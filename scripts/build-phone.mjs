// Assembles the phone build: one folder of static files that any web host
// can serve, the application compiled to WebAssembly running in the page.
//
//   node scripts/build-phone.mjs [--module build-wasm] [--out build-phone] [--settings config/settings.json]
//
// build-phone/
//   index.html            the page, relative URLs only, with its own CSP
//   static/               the page's style, its scripts as one file (page.js);
//                         vendor/: Leaflet and its cluster plugin as one
//                         script, their style sheets and images
//   lardera.js, .wasm     the application
//   assets/NAME.svg       the images the application names
//   settings.json         the settings; whoever hosts the build may replace it
//   manifest.webmanifest, icons/   what installs it on a phone's home screen
//   licenses/             the licences of the third-party code it hands out
//   sw.js                 the service worker: every file above precached by
//                         content hash, so the build works offline after the
//                         first visit and a new build replaces the old one whole
//   notification-worker.js  the worker's pushes and notifications, which it imports
//   start-worker.js       the worker's copy of settings.json, which it imports too

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

// The application's blue (its navigation bar), behind its white logo.
export const BRAND_BLUE = '#42a5f5';

// Where the page may reach out: its own files, the backend (https, or plain
// http on loopback, as the settings allow) and map tiles (the same forms).
// The policy is fixed when the build is made, while the host may replace
// settings.json, so it names the forms the settings allow rather than the
// addresses of one file. WebAssembly needs 'wasm-unsafe-eval'; nothing else
// is evaluated, and no style comes from markup (the page sets its styles
// through the DOM's style objects, which the policy does not govern).
const LOOPBACK = 'http://127.0.0.1:* http://localhost:*';
export const PHONE_CSP = [
  "default-src 'self'",
  "script-src 'self' 'wasm-unsafe-eval'",
  "style-src 'self'",
  `img-src 'self' data: blob: https: ${LOOPBACK}`,
  `connect-src 'self' https: ${LOOPBACK}`,
  "worker-src 'self'",
  "manifest-src 'self'",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

function copy(from, to) {
  fs.mkdirSync(path.dirname(to), { recursive: true });
  fs.copyFileSync(from, to);
}

function copyTree(from, to, keep = () => true) {
  for (const entry of fs.readdirSync(from, { withFileTypes: true })) {
    const a = path.join(from, entry.name);
    const b = path.join(to, entry.name);
    if (entry.isDirectory()) copyTree(a, b, keep);
    else if (keep(entry.name)) copy(a, b);
  }
}

// The served page, rewritten for a folder of static files: relative URLs,
// the CSP as a meta element (a static host may send no headers), the
// manifest, the phone viewport, and the transport that calls the module.
// The page's own modules are one file here (PAGE_BUNDLE, offline.js first),
// and the map's two libraries another (MAP_LIBRARIES): a phone's slower CPU
// pays for every file a start asks the worker for.
export const PAGE_BUNDLE = 'static/page.js';
export const MAP_LIBRARIES = 'static/vendor/map-libraries.js';
export function phonePage(served) {
  let html = served.replace(/(href|src)="\/static\//g, '$1="static/');
  if (html.includes('"/')) {
    const at = html.indexOf('"/');
    throw new Error(`index.html has an absolute URL the phone build cannot host under any path: ${html.slice(at, at + 40)}`);
  }
  html = html.replace(/<meta name="viewport"[^>]*>/, '<meta name="viewport" content="width=device-width, initial-scale=1, viewport-fit=cover">');
  // the tab's icon as a picture: an SVG one would be one more document for the page to build as it starts
  html = html.replace(/<link rel="icon"[^>]*>/, '<link rel="icon" href="icons/icon-192.png" type="image/png" sizes="192x192">');
  // the served page's own scripts, each its own file: the bundle in their place
  html = html.replace(/<link rel="modulepreload" href="static\/[^"]*">\n/g, '');
  const vendor = /<script src="static\/vendor\/[^"]*" defer><\/script>\n/g;
  if (!vendor.test(html) || !html.includes('<script src="static/app.js" type="module"></script>')) {
    throw new Error('index.html no longer loads the map libraries and static/app.js as the phone build expects');
  }
  html = html.replace(vendor, '');
  html = html.replace('<script src="static/app.js" type="module"></script>',
    `<script src="${MAP_LIBRARIES}" defer></script>\n<script src="${PAGE_BUNDLE}" type="module"></script>`);
  const head = [
    `<meta http-equiv="Content-Security-Policy" content="${PHONE_CSP}">`,
    '<meta name="lardera-build" content="phone">',
    '<link rel="manifest" href="manifest.webmanifest">',
    '<link rel="apple-touch-icon" href="icons/icon-180.png">',
    '<meta name="mobile-web-app-capable" content="yes">',
    '<link rel="modulepreload" href="lardera.js">',
    // fetched while the page's scripts load; the module's own fetch takes it from there
    '<link rel="preload" href="lardera.wasm" as="fetch" type="application/wasm" crossorigin>',
    '<link rel="preload" href="settings.json" as="fetch" crossorigin>',
  ];
  html = html.replace(/<meta charset="utf-8">\n/, (m) => `${m}${head.join('\n')}\n`);
  html = html.replace(/<body([^>]*)>/, (m, attrs) => {
    if (/class="/.test(attrs)) return m.replace(/class="/, 'class="phone-build ');
    return `<body${attrs} class="phone-build">`;
  });
  return html;
}

// The page's modules as one minified file: frame-guard.js (which stops the
// rest inside another site's frame), offline.js (the worker's registration)
// and then app.js with everything it imports, the transport it loads when it
// starts included. The same sources the served page loads one
// by one. The module transport comes before app.js: app.js waits at its top
// level for the transport, and a module inlined after it would not have run
// yet.
export async function bundlePage(web, file) {
  const { rollup } = await import('rollup');
  const { default: terser } = await import('@rollup/plugin-terser');
  const entry = '\0lardera-page';
  const bundle = await rollup({
    input: entry,
    plugins: [
      {
        name: 'lardera-page',
        resolveId: (id, importer) => (id === entry ? entry : importer === entry ? path.join(web, id) : null),
        load: (id) => (id === entry ? "import './frame-guard.js';\nimport './offline.js';\nimport './module-transport.js';\nimport './app.js';\n" : null),
      },
    ],
    onwarn: (w) => console.error(`build-phone: the page's modules: ${w.message}`),
  });
  try {
    await bundle.write({ file, format: 'es', inlineDynamicImports: true, plugins: [terser({ module: true, ecma: 2020 })] });
  } finally {
    await bundle.close();
  }
}

// Leaflet and its cluster plugin as one classic script, in that order; each
// keeps its own licence header.
function mapLibraries(file) {
  const parts = [
    path.join(root, 'node_modules', 'leaflet', 'dist', 'leaflet.js'),
    path.join(root, 'node_modules', 'leaflet.markercluster', 'dist', 'leaflet.markercluster.js'),
  ].map((f) => fs.readFileSync(f, 'utf8').replace(/\n\/\/# sourceMappingURL=.*\s*$/, '\n'));
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, `${parts.join(';\n')}`);
}

// The logo's mark (its ringed leaf, without the word): a circle about
// (18, 20) of the 100 × 40 logo, 15.3 across its outer ring's stroke.
const MARK = { x: 18, y: 20, r: 15.3 };

// A square icon: the logo's mark in the middle of the blue, `scale` of the
// width across. A home screen cuts a maskable icon down to the circle in its
// middle 80 %: its mark stays well inside (0.6).
export function iconSVG(logo, scale = 0.7) {
  const inner = logo
    .replace(/<\?xml[^>]*>\s*/, '')
    .replace(/<svg[^>]*>/, '')
    .replace(/<\/svg>\s*$/, '')
    .replace(/<text[\s\S]*?<\/text>\s*/g, '');
  const k = (100 * scale) / (2 * MARK.r);
  return `<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 100 100">
<rect width="100" height="100" fill="${BRAND_BLUE}"/>
<g transform="translate(${50 - MARK.x * k} ${50 - MARK.y * k}) scale(${k})">${inner}</g>
</svg>
`;
}

// PNG icons drawn from the SVG by the same Chromium the tests use.
async function renderPNGs(svgs, dir) {
  const { chromium } = await import('playwright-core');
  const { chromiumPath, chromiumArgs } = await import('../tests/e2e/support/lardera.mjs');
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: chromiumArgs });
  try {
    const page = await browser.newPage({ deviceScaleFactor: 1 });
    for (const [name, svg, size] of svgs) {
      await page.setViewportSize({ width: size, height: size });
      await page.setContent(`<html><body style="margin:0">${svg.replace('width="512" height="512"', `width="${size}" height="${size}"`)}</body></html>`);
      await page.screenshot({ path: path.join(dir, name), clip: { x: 0, y: 0, width: size, height: size } });
    }
  } finally {
    await browser.close();
  }
}

function manifest() {
  return {
    name: 'Lardera',
    short_name: 'Lardera',
    description: 'Rescue leftover food from restaurants and bring it to shelters',
    id: './',
    start_url: './',
    scope: './',
    display: 'standalone',
    orientation: 'portrait',
    background_color: BRAND_BLUE,
    theme_color: BRAND_BLUE,
    icons: [
      { src: 'icons/icon-192.png', sizes: '192x192', type: 'image/png', purpose: 'any' },
      { src: 'icons/icon-512.png', sizes: '512x512', type: 'image/png', purpose: 'any' },
      { src: 'icons/icon-maskable-512.png', sizes: '512x512', type: 'image/png', purpose: 'maskable' },
      { src: 'icons/icon.svg', sizes: 'any', type: 'image/svg+xml', purpose: 'any' },
    ],
  };
}

// The worker's own handlers (push, notificationclick, pushsubscriptionchange),
// a script beside Workbox's that sw.js imports (and precaches as any other
// file): the browser keeps an imported script with the worker and compares
// it at each update, so it is there offline and a changed one makes a new
// worker as a changed sw.js does.
export const NOTIFICATION_WORKER = 'notification-worker.js';
// What it keeps for a start beside the build (settings.json), imported the same way.
export const START_WORKER = 'start-worker.js';

// The service worker, written by Workbox from the folder's files: each
// precached under its content hash; a new build's worker takes over at
// once and drops the old build's entries. It answers only the build's own
// files: a navigation is answered with index.html for the build's folder and
// its index.html, with any query (a tapped notification's reference), and
// no other address in its scope, which may hold other pages of the same
// host. settings.json is not part of the build's hash: START_WORKER
// keeps it from the worker's installation on.
export async function writeServiceWorker(out) {
  const { generateSW } = await import('workbox-build');
  const { count, size, warnings } = await generateSW({
    globDirectory: out,
    globPatterns: ['**/*'],
    globIgnores: ['sw.js', 'sw.js.map', 'settings.json', 'licenses/**'],
    swDest: path.join(out, 'sw.js'),
    importScripts: [NOTIFICATION_WORKER, START_WORKER],
    mode: 'production',
    sourcemap: false,
    inlineWorkboxRuntime: true,
    skipWaiting: true,
    clientsClaim: true,
    cleanupOutdatedCaches: true,
    cacheId: 'lardera',
    directoryIndex: 'index.html',
    // the build's files are addressed without a query: any query is the page's own
    ignoreURLParametersMatching: [/.*/],
    maximumFileSizeToCacheInBytes: 16 * 1024 * 1024,
  });
  for (const w of warnings) console.error(`build-phone: ${w}`);
  return { count, size };
}

export async function buildPhone({ moduleDir, out, settings }) {
  for (const name of ['lardera.js', 'lardera.wasm']) {
    if (!fs.existsSync(path.join(moduleDir, name))) throw new Error(`${moduleDir}/${name} is missing: make phone-module builds it`);
  }
  fs.rmSync(out, { recursive: true, force: true });
  fs.mkdirSync(out, { recursive: true });

  const web = path.join(root, 'display', 'web');
  copy(path.join(web, 'style.css'), path.join(out, 'static', 'style.css'));
  await bundlePage(web, path.join(out, PAGE_BUNDLE));
  mapLibraries(path.join(out, MAP_LIBRARIES));
  // Leaflet's style sheet and the images it names, beside it as it expects
  copyTree(path.join(root, 'node_modules', 'leaflet', 'dist'), path.join(out, 'static', 'vendor', 'leaflet'),
    (name) => /\.(css|png|svg)$/.test(name));
  copy(path.join(root, 'node_modules', 'leaflet.markercluster', 'dist', 'MarkerCluster.css'),
    path.join(out, 'static', 'vendor', 'leaflet.markercluster', 'MarkerCluster.css'));
  copyTree(path.join(root, 'resources', 'images'), path.join(out, 'assets'), (name) => name.endsWith('.svg'));
  for (const name of fs.readdirSync(moduleDir)) {
    if (/^lardera\.(js|wasm|data)$/.test(name)) copy(path.join(moduleDir, name), path.join(out, name));
  }
  copy(settings, path.join(out, 'settings.json'));
  copy(path.join(web, NOTIFICATION_WORKER), path.join(out, NOTIFICATION_WORKER));
  copy(path.join(web, START_WORKER), path.join(out, START_WORKER));
  // The licences of what the folder hands out that is not this project's own.
  copy(path.join(root, 'node_modules', 'leaflet', 'LICENSE'), path.join(out, 'licenses', 'leaflet.txt'));
  copy(path.join(root, 'node_modules', 'leaflet.markercluster', 'MIT-LICENCE.txt'), path.join(out, 'licenses', 'leaflet.markercluster.txt'));
  copy(path.join(root, 'node_modules', 'workbox-precaching', 'LICENSE'), path.join(out, 'licenses', 'workbox.txt'));
  fs.writeFileSync(path.join(out, 'index.html'), phonePage(fs.readFileSync(path.join(web, 'index.html'), 'utf8')));

  const icons = path.join(out, 'icons');
  fs.mkdirSync(icons, { recursive: true });
  const logo = fs.readFileSync(path.join(root, 'resources', 'images', 'whiteLogo.svg'), 'utf8');
  const any = iconSVG(logo, 0.7);
  const maskable = iconSVG(logo, 0.6);
  fs.writeFileSync(path.join(icons, 'icon.svg'), any);
  await renderPNGs([['icon-192.png', any, 192], ['icon-512.png', any, 512], ['icon-180.png', any, 180], ['icon-maskable-512.png', maskable, 512]], icons);
  fs.writeFileSync(path.join(out, 'manifest.webmanifest'), `${JSON.stringify(manifest(), null, 2)}\n`);

  return writeServiceWorker(out);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const option = (name, fallback) => {
    const at = args.indexOf(`--${name}`);
    return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
  };
  try {
    const out = path.resolve(option('out', path.join(root, 'build-phone')));
    const { count, size } = await buildPhone({
      moduleDir: path.resolve(option('module', path.join(root, 'build-wasm'))),
      out,
      settings: path.resolve(option('settings', path.join(root, 'config', 'settings.json'))),
    });
    console.error(`build-phone: ${path.relative(process.cwd(), out) || out}/: ${count} files precached, ${(size / 1024).toFixed(0)} KiB`);
  } catch (e) {
    console.error(`build-phone: ${e.message}`);
    process.exit(1);
  }
}
