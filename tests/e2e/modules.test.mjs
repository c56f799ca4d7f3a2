// The page's pure modules, without a browser.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { rendererFor } from '../../display/web/views/registry.js';
import { PlainView } from '../../display/web/views/PlainView.js';
import { classifyURL, formatPhone, parseNavigation } from '../../display/web/urls.js';
import { readable, readableAt, contrast, over, shadeFill, luminance } from '../../display/web/color.js';
import { pageModules, pagePreloadLines, preloadedPageModules, preloadedViews, viewModules, viewPreloadLines, withPagePreloads, withViewPreloads } from '../../scripts/view-preloads.mjs';

test('opened URLs are told apart and read as the system would show them', () => {
  const cases = [
    ['https://www.zolapaloalto.com', { kind: 'web', host: 'www.zolapaloalto.com' }],
    ['HTTP://example.org/a?b=c', { kind: 'web', host: 'example.org' }],
    ['tel://6505550123', { kind: 'call', number: '6505550123', display: '(650) 555-0123' }],
    ['tel:6505550123', { kind: 'call', number: '6505550123', display: '(650) 555-0123' }],
    [
      'comgooglemaps-x-callback://?daddr=565+Bryant+St,+Palo+Alto,+CA+94301&x-success=sourceapp://?resume=true&x-source=VavUro',
      { kind: 'navigation', destination: '565 Bryant St, Palo Alto, CA 94301', returnURL: 'sourceapp://?resume=true', source: 'VavUro' },
    ],
    [
      'comgooglemaps-x-callback://?daddr=670++E+Meadow&x-success=sourceapp://?resume=true&x-source=VavUro',
      { kind: 'navigation', destination: '670  E Meadow', returnURL: 'sourceapp://?resume=true' },
    ],
    ['comgooglemaps-x-callback://?daddr=NoBlanks&x-success=a://?x=1&y=2', { kind: 'navigation', destination: 'NoBlanks', returnURL: 'a://?x=1&y=2', source: '' }],
    ['mailto:someone@example.org', { kind: 'other' }],
  ];
  for (const [url, want] of cases) {
    const got = classifyURL(url);
    for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${url}: ${k}`);
  }
});

test('telephone numbers are formatted only when they have ten digits', () => {
  assert.equal(formatPhone('6505550123'), '(650) 555-0123');
  assert.equal(formatPhone('16505550123'), '+1 (650) 555-0123');
  assert.equal(formatPhone('911'), '911');
  assert.equal(formatPhone('650555012'), '650555012');
});

test('a hand-off without its return link still names the destination', () => {
  assert.deepEqual(parseNavigation('comgooglemaps-x-callback://?daddr=1+Main+St'), { destination: '1 Main St', returnURL: '', source: '' });
});

test('text colours are kept when they read, and moved just far enough when not', () => {
  const white = [1, 1, 1, 1];
  const blue = [66 / 255, 165 / 255, 245 / 255, 1];
  const black = [0, 0, 0, 1];
  assert.equal(readable(black, white), black);
  const onBar = readable(white, blue);
  assert.ok(contrast(onBar, blue) >= 4.5);
  assert.ok(contrast(onBar, blue) < 5, 'no further than needed');
  const gray = [0.5, 0.5, 0.5, 1];
  const header = over(white, [0.667, 0.667, 0.667, 0.3]);
  assert.ok(contrast(readable(gray, header), header) >= 4.5);
  assert.ok(contrast(readable(gray, header, true), header) >= 3);
  // dimmed to 0.8, the colour still reads once dimmed
  const red = [1, 0.4, 0.4, 1];
  const fixed = readableAt(red, white, false, 0.8);
  assert.ok(contrast(over(white, fixed, 0.8), white) >= 4.5);
});

test('a fill under text of a fixed colour is shaded within its hue until the text reads', () => {
  const white = [1, 1, 1, 1];
  const hue = (c) => {
    const [r, g, b] = c;
    const max = Math.max(r, g, b);
    const min = Math.min(r, g, b);
    const d = max - min;
    const h = max === r ? ((g - b) / d) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
    return Math.round(h * 60);
  };
  const cases = [
    ['the bar blue under white', white, [66 / 255, 165 / 255, 245 / 255, 1], false],
    ['a green button under white', white, [0.3, 0.75, 0.35, 1], false],
    ['a large title on orange', white, [1, 0.6, 0.1, 1], true],
    ['dark text on a dark blue', [0.1, 0.1, 0.1, 1], [0.1, 0.2, 0.6, 1], false],
  ];
  for (const [what, text, fill, large] of cases) {
    const shaded = shadeFill(text, fill, white, large);
    assert.ok(contrast(text, shaded) >= (large ? 3 : 4.5), what);
    assert.ok(contrast(text, shaded) < (large ? 3.3 : 4.8), `${what}: no further than needed`);
    assert.ok(Math.abs(hue(shaded) - hue(fill)) <= 1, `${what}: the same hue`);
    assert.equal(luminance(shaded) < luminance(fill), luminance(text) > 0.5, `${what}: away from the text`);
  }
  // a fill that already carries its text is left alone; one no shade can carry answers null
  const navy = [0.05, 0.2, 0.45, 1];
  assert.equal(shadeFill(white, navy), navy);
  assert.equal(shadeFill([0.5, 0.5, 0.5, 1], [0.5, 0.5, 0.5, 1]), null);
});

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../display/web');

// A view class's renderer is the module named after the class, and the
// registry is the one place that finds it; the page preloads every module
// the registry reaches, by lines made from its imports, so that none waits
// for the module that imports it.
test('every renderer module is the one the registry finds for its class, and is preloaded', async () => {
  const html = fs.readFileSync(path.join(web, 'index.html'), 'utf8');
  assert.deepEqual(preloadedViews(html), viewPreloadLines(), 'index.html\'s view preloads are views/registry.js\'s (node scripts/view-preloads.mjs)');
  const files = fs.readdirSync(path.join(web, 'views')).filter((f) => f.endsWith('.js'));
  for (const file of files) {
    assert.ok(viewModules().includes(file), `the registry reaches views/${file}`);
    const name = file.replace(/\.js$/, '');
    if (name === 'common' || name === 'registry' || name === 'PlainView') continue;
    const module = await import(path.join(web, 'views', file));
    assert.ok(module[name], `views/${file} exports ${name}`);
    assert.equal(rendererFor(name), module[name], `the registry finds views/${file} for ${name}`);
  }
  assert.ok(html.includes('<link rel="modulepreload" href="/static/dom.js">'));
  for (const cls of ['UIView', 'StepsBar', 'SomeNewView', undefined]) assert.equal(rendererFor(cls), PlainView, String(cls));
});

// Every module the page's script reaches is asked for with the page, not a
// round trip after the module that imports it: drawing modules split out of
// another, and those only a renderer imports, included.
test('the page preloads every module beside app.js that it reaches, and only those', () => {
  const html = fs.readFileSync(path.join(web, 'index.html'), 'utf8');
  assert.deepEqual(preloadedPageModules(html), pagePreloadLines(), "index.html's preloads are app.js's imports (node scripts/view-preloads.mjs)");
  for (const file of ['render.js', 'UIViewController.js', 'controller-slot.js', 'map.js', 'served-transport.js']) assert.ok(pageModules().includes(file), file);
  assert.ok(!pageModules().includes('module-transport.js'), 'the phone build\'s transport is imported when it is the one');

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lardera-page-'));
  try {
    fs.mkdirSync(path.join(dir, 'views'));
    fs.writeFileSync(path.join(dir, 'app.js'), "import { R } from './render.js';\nconst late = () => import('./late.js');\n");
    fs.writeFileSync(path.join(dir, 'render.js'), "import { V } from './views/registry.js';\nimport { R } from './render.js';\n");
    fs.writeFileSync(path.join(dir, 'views', 'registry.js'), "import { M } from '../map.js';\n");
    fs.writeFileSync(path.join(dir, 'map.js'), '');
    const page = '<head>\n<link rel="modulepreload" href="/static/gone.js">\n<link rel="modulepreload" href="/static/views/registry.js">\n</head>\n';
    const made = withPagePreloads(page, dir);
    assert.deepEqual(preloadedPageModules(made), ['render.js', 'map.js'].map((f) => `<link rel="modulepreload" href="/static/${f}">`));
    assert.ok(made.endsWith('<link rel="modulepreload" href="/static/views/registry.js">\n</head>\n'), 'the views\' lines stay');
    assert.equal(withPagePreloads(made, dir), made);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the view preload lines follow the registry: a new renderer is preloaded, a dropped one no longer', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lardera-views-'));
  try {
    fs.mkdirSync(path.join(dir, 'views'));
    const write = (name, text) => fs.writeFileSync(path.join(dir, 'views', name), text);
    write('registry.js', "import { A } from './A.js';\nimport { B } from './B.js';\nimport { el } from '../dom.js';\n");
    write('A.js', "import { x } from './common.js';\n");
    write('B.js', "import { x } from './common.js';\nimport { A } from './A.js';\n");
    write('common.js', '');
    write('Unused.js', '');
    const page = '<head>\n<link rel="modulepreload" href="/static/dom.js">\n'
      + '<link rel="modulepreload" href="/static/views/registry.js">\n<link rel="modulepreload" href="/static/views/Gone.js">\n'
      + '<link rel="modulepreload" href="/static/map.js">\n</head>\n';
    const made = withViewPreloads(page, dir);
    assert.deepEqual(preloadedViews(made), ['registry.js', 'A.js', 'B.js', 'common.js'].map((f) => `<link rel="modulepreload" href="/static/views/${f}">`));
    assert.ok(made.startsWith('<head>\n<link rel="modulepreload" href="/static/dom.js">\n<link rel="modulepreload" href="/static/views/registry.js">'));
    assert.ok(made.endsWith('<link rel="modulepreload" href="/static/views/common.js">\n<link rel="modulepreload" href="/static/map.js">\n</head>\n'), 'the other lines stay where they were');
    assert.equal(withViewPreloads(made, dir), made);
    assert.throws(() => withViewPreloads('<head></head>', dir), /no modulepreload lines/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
