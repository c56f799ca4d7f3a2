// A small static file server for the phone build: serves one folder on
// loopback, as any web host would, with the types browsers insist on
// (application/wasm for the module, the manifest's own type).
//
//   node scripts/serve-static.mjs [DIR] [--port N] [--host 127.0.0.1]
//
// Prints `Lardera phone build: http://127.0.0.1:PORT/` when it listens.

import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
  '.wasm': 'application/wasm',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.md': 'text/plain; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
};

// Serves `root` (a folder, or a function naming it; read at each request, so a test may change it between
// visits). `files` answers some paths with given text in place of the
// folder's file (a test's own settings.json), or with `{status}` alone (a
// host that is failing); it too is read at each request. `offline()` makes
// every request fail as a dropped connection would.
export function serveStatic(root, { port = 0, host = '127.0.0.1', headers = {}, files = {} } = {}) {
  let down = false;
  const served = [];
  const server = http.createServer((req, res) => {
    if (down) {
      req.socket.destroy();
      return;
    }
    let pathname;
    try {
      pathname = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    served.push(pathname);
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { Allow: 'GET, HEAD' }).end();
      return;
    }
    const base = path.resolve(typeof root === 'function' ? root() : root);
    let file = path.resolve(base, `.${pathname}`);
    if (file !== base && !file.startsWith(base + path.sep)) {
      res.writeHead(404).end();
      return;
    }
    if (pathname.endsWith('/')) file = path.join(file, 'index.html');
    const given = files[pathname];
    if (given?.status) {
      res.writeHead(given.status, { 'Content-Type': 'text/plain; charset=utf-8', 'Cache-Control': 'no-cache' }).end(`HTTP ${given.status}`);
      return;
    }
    const read = given != null ? (cb) => cb(null, Buffer.from(given)) : (cb) => fs.readFile(file, cb);
    read((err, data) => {
      if (err) {
        res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('not found');
        return;
      }
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file).toLowerCase()] ?? 'application/octet-stream',
        'Content-Length': data.length,
        'Cache-Control': 'no-cache',
        ...headers,
      });
      res.end(req.method === 'HEAD' ? undefined : data);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      const url = `http://${host}:${server.address().port}/`;
      resolve({
        url,
        port: server.address().port,
        served,
        offline(value = true) {
          down = value;
        },
        close: () => new Promise((r) => {
          server.closeAllConnections?.();
          server.close(() => r());
        }),
      });
    });
  });
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const option = (name, fallback) => {
    const at = args.indexOf(`--${name}`);
    return at >= 0 && at + 1 < args.length ? args.splice(at, 2)[1] : fallback;
  };
  const port = Number(option('port', '8090'));
  const host = option('host', '127.0.0.1');
  const dir = args[0] ?? 'build-phone';
  if (!fs.existsSync(path.join(dir, 'index.html'))) {
    console.error(`serve-static: ${dir}/index.html is missing: run make phone first`);
    process.exit(2);
  }
  const s = await serveStatic(dir, { port, host });
  console.error(`Lardera phone build: ${s.url}`);
}
