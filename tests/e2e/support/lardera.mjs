// Starts the real `lardera` display server for browser tests and stops it.

import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

export function binaryPath() {
  return process.env.LARDERA_BINARY || path.join(root, 'build', 'lardera');
}

export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  if (fs.existsSync('/usr/bin/chromium')) return '/usr/bin/chromium';
  return execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
}

export const chromiumArgs = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Settings: the shipped file with `device` merged into its device section
// and `settings` over its other keys.
export async function startLardera({ device = {}, settings: overrides = {}, binary = binaryPath() } = {}) {
  const shipped = { ...JSON.parse(fs.readFileSync(path.join(root, 'config', 'settings.json'), 'utf8')), ...overrides };
  shipped.device = { ...shipped.device, ...device };
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lardera-e2e-'));
  const settings = path.join(dir, 'settings.json');
  fs.writeFileSync(settings, JSON.stringify(shipped));
  const token = crypto.randomBytes(16).toString('hex');
  const child = spawn(binary, ['--settings', settings, '--port', '0', '--no-browser', '--token', token], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const console = [];
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => console.push(...d.split('\n').filter(Boolean)));
  const url = await new Promise((resolve, reject) => {
    let err = '';
    const timer = setTimeout(() => reject(new Error(`lardera did not start: ${err}`)), 15000);
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (d) => {
      err += d;
      const m = err.match(/Lardera display: (\S+)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code) => reject(new Error(`lardera exited with ${code}: ${err}`)));
  });
  const origin = new URL(url).origin;
  return {
    url,
    origin,
    token,
    port: Number(new URL(url).port),
    console,
    async stop() {
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
