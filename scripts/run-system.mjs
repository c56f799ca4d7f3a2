// Starts the whole system on this machine: lardera-backend on SQLite in a data
// folder, then the application pointed at it (the served build, or the phone
// build's folder on a static server with --phone), and opens the operator page.
//
//   node scripts/run-system.mjs [--phone] [--settings FILE] [--backend-settings FILE]
//                               [--data DIR] [--backend-port N] [--phone-port N]
//
// The operator page is opened with the master key in its address's fragment,
// never on a command line (where any local user can read it): the browser is
// given a file in the data folder, readable by this user alone, that sends it
// on to the page; the file is removed once the browser has had time to read it.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveStatic } from './serve-static.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
};
const phone = args.includes('--phone');
const appSettings = option('settings', path.join(root, 'config/settings.json'));
const backendSettings = option('backend-settings', path.join(root, 'config/backend.json'));
const data = path.resolve(option('data', path.join(root, '.run/backend')));
const backendPort = option('backend-port', '8070');
const phonePort = Number(option('phone-port', '8090'));
const binaries = option('binaries', path.join(root, 'build'));

const children = [];
function stopAll(code) {
  for (const child of children) if (child.exitCode === null) child.kill('SIGINT');
  process.exitCode = code;
}
process.on('SIGINT', () => stopAll(0));
process.on('SIGTERM', () => stopAll(0));

function startBackend() {
  fs.mkdirSync(data, { recursive: true, mode: 0o700 });
  const child = spawn(path.join(binaries, 'lardera-backend'),
    ['--settings', backendSettings, '--data', data, '--port', backendPort],
    { stdio: ['ignore', 'inherit', 'pipe'] });
  children.push(child);
  return new Promise((resolve, reject) => {
    let pending = '';
    let keyFile = null;
    child.stderr.on('data', (chunk) => {
      process.stderr.write(chunk);
      pending += chunk;
      let newline;
      while ((newline = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, newline);
        pending = pending.slice(newline + 1);
        const key = /master key is in (.+)$/.exec(line);
        if (key) keyFile = key[1];
        const listening = /^Lardera backend: (http:\/\/\S+)$/.exec(line);
        if (listening) resolve({ url: listening[1], keyFile });
      }
    });
    child.once('exit', (code) => {
      reject(new Error(`lardera-backend stopped (status ${code})`));
      stopAll(code ?? 1);
    });
  });
}

// $BROWSER's first entry, or xdg-open: detached, its output dropped.
function openInBrowser(target) {
  const browser = (process.env.BROWSER ?? '').split(':').find(Boolean) ?? 'xdg-open';
  try {
    const child = spawn(browser, [target], { detached: true, stdio: 'ignore' });
    child.on('error', () => {});
    child.unref();
  } catch {
    // No browser here: the addresses are printed.
  }
}

function openOperatorPage(url, keyFile) {
  const key = keyFile ? fs.readFileSync(keyFile, 'utf8').trim() : process.env.LARDERA_BACKEND_MASTER_KEY;
  if (!key) return openInBrowser(`${url}/admin/`);
  const opener = path.join(data, 'open-operator-page.html');
  const target = `${url}/admin/#key=${encodeURIComponent(key)}`;
  fs.rmSync(opener, { force: true });
  fs.writeFileSync(opener, `<!doctype html><meta charset="utf-8"><title>Lardera operator page</title>` +
    `<meta http-equiv="refresh" content="0;url=${target.replaceAll('"', '&quot;')}">\n`, { mode: 0o600, flag: 'wx' });
  openInBrowser(opener);
  setTimeout(() => fs.rmSync(opener, { force: true }), 15000).unref();
}

const backend = await startBackend();
const settings = JSON.parse(fs.readFileSync(appSettings, 'utf8'));
settings.backendUrl = backend.url;

if (phone) {
  const site = await serveStatic(path.join(root, 'build-phone'), {
    port: phonePort,
    files: { '/settings.json': JSON.stringify(settings, null, 2) },
  });
  console.error(`Lardera phone build: ${site.url}`);
} else {
  const file = path.join(data, 'settings.json');
  fs.writeFileSync(file, JSON.stringify(settings, null, 2), { mode: 0o600 });
  const app = spawn(path.join(binaries, 'lardera'), ['--settings', file], { stdio: 'inherit' });
  children.push(app);
  app.once('exit', (code) => stopAll(code ?? 0));
}
openOperatorPage(backend.url, backend.keyFile);
