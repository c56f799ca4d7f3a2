#!/usr/bin/env node
// A loopback Web Push service (RFC 8030 delivery, RFC 8291 message encryption,
// RFC 8292 VAPID) for lardera-backend's tests and benchmarks. It checks what a
// browser's push service checks and refuses the way one does, so the backend's
// sender is tested against the rules rather than against our own assumptions.
//
//   import { startPushService } from './push-service.mjs';
//   const service = await startPushService({ tls: true });
//   const sub = await service.subscribe();          // {id, endpoint, keys, privateKey}
//   ... backend pushes to sub.endpoint, trusting service.ca ...
//   (await service.messages(sub.id))[0].plaintext
//
//   node tests/push-service/push-service.mjs --port 0 [--tls] [--workers N]
//        [--verify all|sample] [--seed HEX] [--host 127.0.0.1]
//   prints one line: {"url","ca","controlToken","seed","workers","pid"}
//
// Every method of the service object may be awaited: with one process they
// answer at once, with workers they go to the worker processes and back.
//
// Control over HTTP, on the service's own port (any worker answers), with
// "Authorization: Bearer <controlToken>":
//   GET  /control/stats                      → {received, accepted, decrypted, refused: {total, byReason}}
//   GET  /control/messages[?id=ID]           → [{id, subscription, plaintext, headers, at}]
//   POST /control/subscribe       {applicationServerKey?}        → subscription
//   POST /control/subscribe-many  {n, applicationServerKey?}     → [subscription]
//   POST /control/respond-next    {id|"all", status, retryAfter?, times?}
//   POST /control/reset           counters and kept messages back to zero
//
// Bulk subscriptions (subscribeMany) are derived from the seed: every worker can
// recognise one and rebuild its keys from its id alone, so a list of 100,000
// never has to travel between processes. Key pairs are the expensive part, so
// BULK_GROUP endpoints in a row share one P-256 key pair; each still has its own
// id and auth secret, which is enough to tell messages apart and to catch a
// sender that mixes up subscriptions' secrets.
//
// With workers the processes share the port through node:cluster, which hands
// out connections, not requests: an HTTP/2 sender that multiplexes everything
// over one connection talks to one worker. Salts are remembered per worker, so
// a reused salt is caught when both messages reach the same worker.

import cluster from 'node:cluster';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import http2 from 'node:http2';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { promisify, parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';

const THIS_FILE = fileURLToPath(import.meta.url);
const WORKER_ENV = 'LARDERA_PUSH_SERVICE_WORKER';

// Push services accept at least 4096 bytes of encrypted content (RFC 8030 §7.2);
// the browsers' ones refuse anything larger, so a sender must stay within it.
export const MAX_BODY = 4096;
// RFC 8292 §2: exp no more than 24 hours after the request is made.
const MAX_JWT_LIFETIME = 24 * 3600;
const SAMPLE_EVERY = 100;
const BULK_GROUP = 1000;
// Enough to look at what was delivered without a benchmark filling the memory.
const KEEP_PER_SUBSCRIPTION = 100;
const URGENCIES = new Set(['very-low', 'low', 'normal', 'high']);

// ---------------------------------------------------------------------------
// Encodings and refusals

export const b64u = {
  encode: (bytes) => Buffer.from(bytes).toString('base64url'),
  // Buffer.from(…, 'base64url') skips characters it does not know; a push
  // service would not, so neither do we.
  decode(text) {
    if (typeof text !== 'string' || !/^[A-Za-z0-9_-]*={0,2}$/.test(text)) throw new Error('not base64url');
    return Buffer.from(text, 'base64url');
  },
};

class Refusal extends Error {
  constructor(status, reason, headers = {}) {
    super(reason);
    this.status = status;
    this.reason = reason;
    this.headers = headers;
  }
}
const refuse = (status, reason, headers) => {
  throw new Refusal(status, reason, headers);
};

function toKey(value, what) {
  if (value === undefined || value === null) return null;
  const bytes = Buffer.isBuffer(value) ? value : b64u.decode(value);
  if (bytes.length !== 65 || bytes[0] !== 0x04) throw new Error(`${what}: not an uncompressed P-256 point`);
  return bytes;
}

// ---------------------------------------------------------------------------
// RFC 8291 decryption (aes128gcm, RFC 8188, as a single record)

const WEBPUSH_INFO = Buffer.from('WebPush: info\0');
const CEK_INFO = Buffer.from('Content-Encoding: aes128gcm\0');
const NONCE_INFO = Buffer.from('Content-Encoding: nonce\0');

// The header is checked on every message, decrypted or not: it is where a
// sender's mistakes in framing show, and the salt is needed for reuse checks.
export function parseAes128gcmHeader(body) {
  if (body.length < 21) refuse(400, 'body-header');
  const rs = body.readUInt32BE(16);
  const idlen = body[20];
  // RFC 8291 §4: keyid is the sender's ephemeral public key, uncompressed.
  if (idlen !== 65 || body.length < 86 || body[21] !== 0x04) refuse(400, 'body-keyid');
  const ciphertext = body.subarray(86);
  if (rs < 18) refuse(400, 'body-record-size');
  if (ciphertext.length < 17) refuse(400, 'body-too-short'); // tag + delimiter
  // Web Push messages are one record; more than rs bytes would be a second one.
  if (ciphertext.length > rs) refuse(400, 'body-multiple-records');
  return { salt: body.subarray(0, 16), rs, senderKey: body.subarray(21, 86), ciphertext };
}

function decryptParsed({ salt, senderKey, ciphertext }, ecdh, uaPublic, auth) {
  let shared;
  try {
    shared = ecdh.computeSecret(senderKey);
  } catch {
    refuse(400, 'body-keyid'); // not a point on the curve
  }
  // RFC 8291 §3.3–3.4: the auth secret and both public keys go into the IKM,
  // then RFC 8188 derives the content key and nonce from it with the salt.
  const keyInfo = Buffer.concat([WEBPUSH_INFO, uaPublic, senderKey]);
  const ikm = Buffer.from(crypto.hkdfSync('sha256', shared, auth, keyInfo, 32));
  const cek = Buffer.from(crypto.hkdfSync('sha256', ikm, salt, CEK_INFO, 16));
  const nonce = Buffer.from(crypto.hkdfSync('sha256', ikm, salt, NONCE_INFO, 12));
  const decipher = crypto.createDecipheriv('aes-128-gcm', cek, nonce);
  decipher.setAuthTag(ciphertext.subarray(-16));
  let padded;
  try {
    padded = Buffer.concat([decipher.update(ciphertext.subarray(0, -16)), decipher.final()]);
  } catch {
    refuse(400, 'decrypt-failed');
  }
  // The single record is also the last: data, 0x02, then any number of zeros.
  let end = padded.length;
  while (end > 0 && padded[end - 1] === 0) end--;
  if (end === 0 || padded[end - 1] !== 0x02) refuse(400, 'padding');
  return padded.subarray(0, end - 1);
}

// Decrypts a whole aes128gcm body for the holder of a subscription's keys.
// privateKey and auth as Buffers or base64url. Throws an Error with .reason.
export function decryptAes128gcm(body, { privateKey, auth }) {
  const ecdh = crypto.createECDH('prime256v1');
  ecdh.setPrivateKey(Buffer.isBuffer(privateKey) ? privateKey : b64u.decode(privateKey));
  const authBytes = Buffer.isBuffer(auth) ? auth : b64u.decode(auth);
  return decryptParsed(parseAes128gcmHeader(body), ecdh, ecdh.getPublicKey(), authBytes);
}

// ---------------------------------------------------------------------------
// RFC 8292 VAPID

function parseVapid(header) {
  if (!header) refuse(401, 'auth-missing');
  const m = /^vapid\s+(.+)$/i.exec(header);
  if (!m) refuse(401, 'auth-scheme');
  const params = {};
  for (const part of m[1].split(',')) {
    const eq = part.indexOf('=');
    if (eq < 0) refuse(401, 'auth-malformed');
    params[part.slice(0, eq).trim().toLowerCase()] = part.slice(eq + 1).trim().replace(/^"(.*)"$/, '$1');
  }
  if (!params.t || !params.k) refuse(401, 'auth-malformed');
  return params;
}

function decodeJson(part) {
  try {
    return JSON.parse(b64u.decode(part).toString('utf8'));
  } catch {
    refuse(401, 'jwt-malformed');
  }
}

class VapidChecker {
  constructor() {
    // A sender reuses one JWT for many messages; verifying its signature every
    // time would make the service, not the sender, the benchmark's bottleneck.
    this.verified = new Map(); // `${origin} ${k} ${t}` → exp
    this.keys = new Map(); // k → KeyObject
  }

  check(header, origin, restrictedKey) {
    const { t, k } = parseVapid(header);
    let keyBytes;
    try {
      keyBytes = toKey(k, 'k');
    } catch {
      refuse(401, 'vapid-key-invalid');
    }
    // RFC 8292 §4.2: a subscription restricted to an application server key
    // takes messages signed with that key only.
    if (restrictedKey && !keyBytes.equals(restrictedKey)) refuse(403, 'vapid-key-mismatch');

    const now = Date.now() / 1000;
    const cacheKey = `${origin} ${k} ${t}`;
    const cachedExp = this.verified.get(cacheKey);
    if (cachedExp !== undefined) {
      if (cachedExp > now) return;
      this.verified.delete(cacheKey);
    }

    const parts = t.split('.');
    if (parts.length !== 3) refuse(401, 'jwt-malformed');
    const head = decodeJson(parts[0]);
    const claims = decodeJson(parts[1]);
    if (head?.alg !== 'ES256') refuse(401, 'jwt-alg');
    if (claims?.aud !== origin) refuse(401, 'jwt-aud');
    if (typeof claims.exp !== 'number' || !Number.isFinite(claims.exp)) refuse(401, 'jwt-exp-missing');
    if (claims.exp <= now) refuse(401, 'jwt-expired');
    if (claims.exp > now + MAX_JWT_LIFETIME) refuse(401, 'jwt-exp-too-far');
    let signature;
    try {
      signature = b64u.decode(parts[2]);
    } catch {
      refuse(401, 'jwt-malformed');
    }
    // JWS ES256 is r‖s, 32 bytes each (RFC 7518 §3.4), not the DER that most
    // crypto libraries produce by default: a classic sender bug.
    if (signature.length !== 64) refuse(401, 'jwt-signature-length');
    let key = this.keys.get(k);
    if (!key) {
      try {
        key = crypto.createPublicKey({
          key: { kty: 'EC', crv: 'P-256', x: b64u.encode(keyBytes.subarray(1, 33)), y: b64u.encode(keyBytes.subarray(33)) },
          format: 'jwk',
        });
      } catch {
        refuse(401, 'vapid-key-invalid');
      }
      this.keys.set(k, key);
    }
    const signed = Buffer.from(`${parts[0]}.${parts[1]}`);
    if (!crypto.verify('sha256', signed, { key, dsaEncoding: 'ieee-p1363' }, signature)) refuse(401, 'jwt-signature');
    if (this.verified.size > 10000) this.verified.clear();
    this.verified.set(cacheKey, claims.exp);
  }
}

// ---------------------------------------------------------------------------
// Subscriptions

const hmac = (key, text) => crypto.createHmac('sha256', key).update(text).digest();

function makeSubscription(id, ecdh, publicKey, privateKey, auth, restrictedKey) {
  return { id, ecdh, publicKey, privateKey, auth, restrictedKey, salts: new Set(), kept: [] };
}

class Registry {
  constructor(seed) {
    this.seed = seed;
    this.singles = new Map();
    this.bulk = new Map(); // id → subscription, made on first use
    this.batches = []; // {start, end, applicationServerKey}
    this.bulkCount = 0;
    this.groups = new Map(); // group number → {ecdh, publicKey, privateKey}
  }

  // Like a browser's PushManager.subscribe(): fresh key pair and auth secret.
  createSingle({ applicationServerKey } = {}) {
    const ecdh = crypto.createECDH('prime256v1');
    ecdh.generateKeys();
    const record = {
      id: crypto.randomBytes(16).toString('base64url'),
      privateKey: b64u.encode(ecdh.getPrivateKey()),
      auth: b64u.encode(crypto.randomBytes(16)),
      applicationServerKey: applicationServerKey ? b64u.encode(toKey(applicationServerKey, 'applicationServerKey')) : null,
    };
    this.addSingle(record);
    return record;
  }

  // The record is plain strings so it can be sent to worker processes.
  addSingle({ id, privateKey, auth, applicationServerKey }) {
    const ecdh = crypto.createECDH('prime256v1');
    ecdh.setPrivateKey(b64u.decode(privateKey));
    this.singles.set(id, makeSubscription(id, ecdh, ecdh.getPublicKey(), ecdh.getPrivateKey(), b64u.decode(auth), toKey(applicationServerKey, 'applicationServerKey')));
  }

  addBulk(n, { applicationServerKey } = {}) {
    if (!Number.isInteger(n) || n < 0) throw new Error('n: a count');
    const batch = {
      start: this.bulkCount,
      end: this.bulkCount + n,
      applicationServerKey: applicationServerKey ? b64u.encode(toKey(applicationServerKey, 'applicationServerKey')) : null,
    };
    this.applyBatch(batch);
    return batch;
  }

  applyBatch(batch) {
    this.batches.push(batch);
    this.bulkCount = Math.max(this.bulkCount, batch.end);
  }

  // The MAC makes a mistyped or made-up id unknown (404) like a real endpoint's.
  bulkId(index) {
    return `b${index}-${hmac(this.seed, `id:${index}`).toString('hex', 0, 6)}`;
  }

  groupKey(group) {
    let key = this.groups.get(group);
    if (key) return key;
    const ecdh = crypto.createECDH('prime256v1');
    // A 32-byte HMAC is a valid scalar but for a chance of about 2^-32; retry then.
    for (let attempt = 0; ; attempt++) {
      try {
        ecdh.setPrivateKey(hmac(this.seed, `key:${group}:${attempt}`));
        break;
      } catch {}
    }
    key = { ecdh, publicKey: ecdh.getPublicKey(), privateKey: ecdh.getPrivateKey() };
    this.groups.set(group, key);
    return key;
  }

  bulkSubscription(index) {
    const { ecdh, publicKey, privateKey } = this.groupKey(Math.floor(index / BULK_GROUP));
    const batch = this.batches.find((b) => index >= b.start && index < b.end);
    const auth = hmac(this.seed, `auth:${index}`).subarray(0, 16);
    return makeSubscription(this.bulkId(index), ecdh, publicKey, privateKey, auth, toKey(batch?.applicationServerKey, 'applicationServerKey'));
  }

  lookup(id) {
    const found = this.singles.get(id) ?? this.bulk.get(id);
    if (found) return found;
    const m = /^b(\d+)-[0-9a-f]{12}$/.exec(id);
    if (!m) return null;
    const index = Number(m[1]);
    if (index >= this.bulkCount || this.bulkId(index) !== id) return null;
    const sub = this.bulkSubscription(index);
    this.bulk.set(id, sub);
    return sub;
  }

  all() {
    return [...this.singles.values(), ...this.bulk.values()];
  }

  static describe(sub, url) {
    return {
      id: sub.id,
      endpoint: `${url}/push/${sub.id}`,
      keys: { p256dh: b64u.encode(sub.publicKey), auth: b64u.encode(sub.auth) },
      privateKey: b64u.encode(sub.privateKey),
    };
  }

  describeBatch(batch, url) {
    const list = new Array(batch.end - batch.start);
    for (let i = batch.start; i < batch.end; i++) list[i - batch.start] = Registry.describe(this.bulkSubscription(i), url);
    return list;
  }
}

// ---------------------------------------------------------------------------
// Responses on demand

function targetId(target) {
  if (target === undefined || target === null || target === 'all' || target === '*') return '*';
  if (typeof target === 'object' && target.id) return target.id;
  // An endpoint URL names its subscription in its last path segment.
  return String(target).split('/').pop();
}

class RuleBook {
  constructor() {
    this.rules = new Map(); // id or '*' → {status, retryAfter, times}
  }

  set(target, { status, retryAfter, times = 1 } = {}) {
    const id = targetId(target);
    if (times === 0) return void this.rules.delete(id);
    if (!Number.isInteger(status) || status < 100 || status > 599) throw new Error('status: an HTTP status');
    if (retryAfter instanceof Date) retryAfter = retryAfter.toUTCString();
    else if (typeof retryAfter === 'number') retryAfter = String(retryAfter);
    const count = times === 'always' || times === Infinity || times === null ? Infinity : times;
    if (!(count > 0)) throw new Error('times: a positive count or "always"');
    this.rules.set(id, { status, retryAfter, times: count });
  }

  // A rule for the subscription itself comes before one for all of them.
  take(id) {
    const key = this.rules.has(id) ? id : this.rules.has('*') ? '*' : null;
    if (key === null) return null;
    const rule = this.rules.get(key);
    if (--rule.times <= 0) this.rules.delete(key);
    return { status: rule.status, retryAfter: rule.retryAfter };
  }

  hints() {
    return { ids: [...this.rules.keys()].filter((k) => k !== '*'), all: this.rules.has('*') };
  }
}

// ---------------------------------------------------------------------------
// The serving side: one per process that listens

function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    // Keeps reading past the limit (without keeping it) so the connection stays
    // usable and the 413 is an answer, not a reset.
    req.on('data', (chunk) => {
      if (size + chunk.length <= limit) chunks.push(chunk);
      size += chunk.length;
    });
    req.on('end', () => resolve({ body: Buffer.concat(chunks), size }));
    req.on('error', reject);
    req.on('aborted', () => reject(new Error('aborted')));
  });
}

function sendText(res, status, text, headers = {}) {
  res.writeHead(status, { 'content-type': 'text/plain; charset=utf-8', ...headers });
  res.end(`${text}\n`);
}

function sendJson(res, status, value) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(value ?? null));
}

const emptyStats = () => ({ received: 0, accepted: 0, decrypted: 0, refused: { total: 0, byReason: {} } });

function mergeStats(list) {
  const total = emptyStats();
  for (const s of list) {
    total.received += s.received;
    total.accepted += s.accepted;
    total.decrypted += s.decrypted;
    total.refused.total += s.refused.total;
    for (const [reason, n] of Object.entries(s.refused.byReason)) total.refused.byReason[reason] = (total.refused.byReason[reason] ?? 0) + n;
  }
  return total;
}

class Receiver {
  constructor({ seed, verify, scheme, controlToken }) {
    if (verify !== 'all' && verify !== 'sample') throw new Error('verify: "all" or "sample"');
    this.registry = new Registry(seed);
    this.vapid = new VapidChecker();
    this.verify = verify;
    this.scheme = scheme;
    this.controlToken = controlToken;
    this.counters = emptyStats();
    this.sampleCounter = 0;
    this.messageSeq = 0;
    this.messagePrefix = `${process.pid.toString(36)}.`;
    this.listeners = new Set();
    this.sockets = new Set();
    this.url = null;
    // Set by whoever runs this receiver: alone, or as one worker of several.
    this.takeForced = async () => null;
    this.control = async () => refuse(404, 'no-control');
  }

  async listen({ port, host, certs }) {
    const handler = (req, res) =>
      this.handle(req, res).catch((err) => {
        if (!res.headersSent) sendText(res, 500, `internal: ${err.message}`);
        else res.destroy?.();
      });
    this.server = certs
      ? http2.createSecureServer({ key: fs.readFileSync(certs.key), cert: fs.readFileSync(certs.cert), allowHTTP1: true }, handler)
      : http.createServer(handler);
    // A sender keeps its connections between batches; do not close them under it.
    this.server.keepAliveTimeout = 65_000;
    this.server.on('connection', (socket) => {
      this.sockets.add(socket);
      socket.on('close', () => this.sockets.delete(socket));
    });
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port, host, resolve);
    });
    return this.server.address().port;
  }

  close() {
    for (const socket of this.sockets) socket.destroy();
    return new Promise((resolve) => (this.server ? this.server.close(() => resolve()) : resolve()));
  }

  async handle(req, res) {
    const q = req.url.indexOf('?');
    const pathname = q < 0 ? req.url : req.url.slice(0, q);
    if (pathname.startsWith('/control/')) return this.handleControl(req, res, pathname.slice(9), new URLSearchParams(q < 0 ? '' : req.url.slice(q + 1)));
    const m = /^\/push\/([A-Za-z0-9_-]+)$/.exec(pathname);
    if (!m) return sendText(res, 404, 'not-found');
    if (req.method !== 'POST') {
      req.resume();
      return sendText(res, 405, 'method-not-allowed', { allow: 'POST' });
    }
    this.counters.received++;
    const body = await readBody(req, MAX_BODY);
    const origin = `${this.scheme}://${req.headers[':authority'] ?? req.headers.host}`;
    try {
      const message = await this.accept(m[1], req.headers, body, origin);
      const headers = { location: `${origin}/message/${message.id}`, ttl: req.headers.ttl };
      res.writeHead(201, headers);
      res.end();
    } catch (err) {
      if (!(err instanceof Refusal)) throw err;
      this.counters.refused.total++;
      this.counters.refused.byReason[err.reason] = (this.counters.refused.byReason[err.reason] ?? 0) + 1;
      sendText(res, err.status, err.reason, err.headers);
    }
  }

  async accept(id, h, { body, size }, origin) {
    const sub = this.registry.lookup(id);
    if (!sub) refuse(404, 'unknown-subscription');
    // A forced answer plays the service's own state (gone, throttled, failing),
    // which a real one decides before looking at the message.
    const forced = await this.takeForced(id);
    if (forced) refuse(forced.status, `forced-${forced.status}`, forced.retryAfter ? { 'retry-after': forced.retryAfter } : {});

    this.vapid.check(h.authorization, origin, sub.restrictedKey);
    if (h.ttl === undefined) refuse(400, 'ttl-missing');
    if (!/^\d+$/.test(h.ttl)) refuse(400, 'ttl-invalid');
    if (h.urgency !== undefined && !URGENCIES.has(h.urgency)) refuse(400, 'urgency-invalid');
    if (h.topic !== undefined && !/^[A-Za-z0-9_-]{1,32}$/.test(h.topic)) refuse(400, 'topic-invalid');
    if (size > MAX_BODY) refuse(413, 'too-large');

    let plaintext = null;
    const encoding = h['content-encoding'];
    if (size === 0 && encoding === undefined) {
      plaintext = ''; // RFC 8030 allows a push without payload
    } else {
      if (encoding?.toLowerCase() !== 'aes128gcm') refuse(415, 'content-encoding');
      const parsed = parseAes128gcmHeader(body);
      // RFC 8188 §2.1: a salt used twice with the same key gives the same
      // content key and nonce, which breaks AES-GCM.
      const salt = parsed.salt.toString('base64');
      if (sub.salts.has(salt)) refuse(400, 'salt-reused');
      if (this.verify === 'all' || this.sampleCounter++ % SAMPLE_EVERY === 0) {
        plaintext = decryptParsed(parsed, sub.ecdh, sub.publicKey, sub.auth).toString('utf8');
      }
      sub.salts.add(salt);
    }

    const headers = {};
    for (const [name, value] of Object.entries(h)) if (!name.startsWith(':')) headers[name] = value;
    const message = { id: `${this.messagePrefix}${++this.messageSeq}`, subscription: id, plaintext, headers, at: Date.now() };
    this.counters.accepted++;
    if (plaintext !== null) {
      this.counters.decrypted++;
      sub.kept.push(message);
      if (sub.kept.length > KEEP_PER_SUBSCRIPTION) sub.kept.shift();
    }
    for (const listener of this.listeners) listener(message);
    return message;
  }

  stats() {
    return structuredClone(this.counters);
  }

  messages(id) {
    if (id !== undefined && id !== null) return [...(this.registry.lookup(targetId(id))?.kept ?? [])];
    return this.registry
      .all()
      .flatMap((sub) => sub.kept)
      .sort((a, b) => a.at - b.at);
  }

  reset() {
    this.counters = emptyStats();
    for (const sub of this.registry.all()) sub.kept = [];
  }

  async handleControl(req, res, op, query) {
    const given = /^Bearer\s+(.+)$/i.exec(req.headers.authorization ?? '')?.[1] ?? query.get('token');
    if (!this.controlToken || given !== this.controlToken) {
      req.resume();
      return sendJson(res, 403, { error: 'control token' });
    }
    let args = Object.fromEntries(query);
    delete args.token;
    if (req.method === 'POST') {
      const { body } = await readBody(req, 1 << 20);
      try {
        args = body.length ? JSON.parse(body) : {};
      } catch {
        return sendJson(res, 400, { error: 'body: JSON' });
      }
    }
    try {
      sendJson(res, 200, await this.control(op, args));
    } catch (err) {
      sendJson(res, err.status ?? 400, { error: err.message });
    }
  }
}

// One dispatch for control requests, whether the module's caller or a control
// request asks, and whichever process holds the answer.
async function runControl(coordinator, op, args) {
  switch (op) {
    case 'stats':
      return coordinator.stats();
    case 'messages':
      return coordinator.messages(args.id);
    case 'subscribe':
      return coordinator.subscribe(args);
    case 'subscribe-many':
      return coordinator.subscribeMany(args.n, args);
    case 'respond-next':
      return coordinator.respondNext(args.id ?? 'all', args);
    case 'reset':
      return coordinator.reset();
    default:
      refuse(404, `no control "${op}"`);
  }
}

// ---------------------------------------------------------------------------
// One process

class LocalCoordinator {
  constructor(receiver) {
    this.receiver = receiver;
    this.rules = new RuleBook();
    receiver.takeForced = async (id) => this.rules.take(id);
    receiver.control = (op, args) => runControl(this, op, args);
  }
  subscribe(options) {
    const record = this.receiver.registry.createSingle(options);
    return Registry.describe(this.receiver.registry.lookup(record.id), this.receiver.url);
  }
  subscribeMany(n, options) {
    return this.receiver.registry.describeBatch(this.receiver.registry.addBulk(n, options), this.receiver.url);
  }
  respondNext(target, options) {
    this.rules.set(target, options);
  }
  stats() {
    return this.receiver.stats();
  }
  messages(id) {
    return this.receiver.messages(id);
  }
  reset() {
    this.receiver.reset();
  }
  onMessage(callback) {
    this.receiver.listeners.add(callback);
    return () => this.receiver.listeners.delete(callback);
  }
}

// ---------------------------------------------------------------------------
// Several processes: node:cluster workers share the port, the primary keeps
// what must be one (subscriptions handed out, forced answers and their counts).

function rpcChannel(send, handlers) {
  let seq = 0;
  const pending = new Map();
  return {
    call(type, data) {
      return new Promise((resolve, reject) => {
        const id = ++seq;
        pending.set(id, { resolve, reject });
        send({ rpc: id, type, data });
      });
    },
    notify(type, data) {
      send({ type, data });
    },
    failAll(error) {
      for (const p of pending.values()) p.reject(error);
      pending.clear();
    },
    async receive(msg) {
      if (msg.reply) {
        const p = pending.get(msg.reply);
        pending.delete(msg.reply);
        if (msg.error) p?.reject(Object.assign(new Error(msg.error), { status: msg.status }));
        else p?.resolve(msg.result);
        return;
      }
      try {
        const result = await handlers[msg.type](msg.data);
        if (msg.rpc) send({ reply: msg.rpc, result });
      } catch (err) {
        if (msg.rpc) send({ reply: msg.rpc, error: err.message, status: err.status });
      }
    },
  };
}

class ClusterCoordinator {
  constructor(config) {
    this.config = config;
    this.registry = new Registry(Buffer.from(config.seed, 'hex'));
    this.rules = new RuleBook();
    this.listeners = new Set();
    this.workers = [];
    this.closing = false;
  }

  async start(count) {
    cluster.setupPrimary({ exec: THIS_FILE, args: [] });
    const ports = await Promise.all(
      Array.from({ length: count }, () => {
        const worker = cluster.fork({ [WORKER_ENV]: JSON.stringify(this.config) });
        return new Promise((resolve, reject) => {
          const channel = rpcChannel((msg) => worker.send(msg), {
            listening: ({ port }) => resolve(port),
            'take-rule': ({ id }) => this.takeRule(id),
            'add-bulk': ({ n, options }) => this.addBulk(n, options),
            control: ({ op, args }) => runControl(this, op, args),
            message: (message) => this.listeners.forEach((listener) => listener(message)),
          });
          worker.on('message', (msg) => channel.receive(msg));
          worker.on('exit', (code, signal) => {
            channel.failAll(new Error('worker exited'));
            if (!this.closing) {
              console.error(`push-service: worker ${worker.process.pid} exited (${signal ?? code})`);
              reject(new Error('worker exited'));
            }
          });
          this.workers.push({ worker, channel });
        });
      }),
    );
    return ports[0]; // cluster gives every worker the same port, even for port 0
  }

  broadcast(type, data) {
    return Promise.all(this.workers.map(({ channel }) => channel.call(type, data)));
  }

  takeRule(id) {
    const answer = this.rules.take(id);
    // Workers ask only while they know of a rule; tell them when one runs out.
    if (answer) this.broadcast('rules', this.rules.hints()).catch(() => {});
    return answer;
  }

  // Every worker knows a subscription before anyone is handed its endpoint.
  async subscribe(options) {
    const record = this.registry.createSingle(options);
    await this.broadcast('add-single', record);
    return Registry.describe(this.registry.lookup(record.id), this.url);
  }
  async addBulk(n, options) {
    const batch = this.registry.addBulk(n, options);
    await this.broadcast('add-bulk', batch);
    return batch;
  }
  async subscribeMany(n, options) {
    return this.registry.describeBatch(await this.addBulk(n, options), this.url);
  }
  async respondNext(target, options) {
    this.rules.set(target, options);
    await this.broadcast('rules', this.rules.hints());
  }
  async stats() {
    return mergeStats(await this.broadcast('stats'));
  }
  async messages(id) {
    return (await this.broadcast('messages', { id })).flat().sort((a, b) => a.at - b.at);
  }
  async reset() {
    await this.broadcast('reset');
  }
  async onMessage(callback) {
    this.listeners.add(callback);
    await this.broadcast('forward', true);
    return () => {
      this.listeners.delete(callback);
      if (this.listeners.size === 0) this.broadcast('forward', false).catch(() => {});
    };
  }

  async close() {
    this.closing = true;
    await Promise.all(
      this.workers.map(({ worker }) =>
        worker.isDead() ? null : new Promise((resolve) => {
          worker.once('exit', resolve);
          worker.process.kill('SIGTERM');
        }),
      ),
    );
  }
}

async function runWorker(config) {
  const receiver = new Receiver({ seed: Buffer.from(config.seed, 'hex'), verify: config.verify, scheme: config.scheme, controlToken: config.controlToken });
  let hints = { ids: new Set(), all: false };
  const forward = (message) => channel.notify('message', message);
  const channel = rpcChannel((msg) => process.send(msg), {
    'add-single': (record) => receiver.registry.addSingle(record),
    'add-bulk': (batch) => receiver.registry.applyBatch(batch),
    rules: ({ ids, all }) => {
      hints = { ids: new Set(ids), all };
    },
    stats: () => receiver.stats(),
    messages: ({ id }) => receiver.messages(id),
    reset: () => receiver.reset(),
    forward: (on) => void (on ? receiver.listeners.add(forward) : receiver.listeners.delete(forward)),
  });
  process.on('message', (msg) => channel.receive(msg));
  process.on('disconnect', () => process.exit(0)); // the primary is gone
  process.on('SIGTERM', () => process.exit(0));
  receiver.takeForced = (id) => (hints.all || hints.ids.has(id) ? channel.call('take-rule', { id }) : null);
  receiver.control = async (op, args) => {
    // The list is made here from the seed rather than shipped between processes.
    if (op === 'subscribe-many') return receiver.registry.describeBatch(await channel.call('add-bulk', { n: args.n, options: args }), receiver.url);
    return channel.call('control', { op, args });
  };
  const port = await receiver.listen({ port: config.port, host: config.host, certs: config.certs });
  receiver.url = serviceUrl(config.scheme, config.host, port);
  channel.notify('listening', { port });
}

// ---------------------------------------------------------------------------
// Test certificates

const run = promisify(execFile);

// A CA of our own, made once per user and machine and kept in the temp folder;
// the sender is told to trust exactly this CA, as the backend's tests do.
export async function ensureTestCertificates(dir = path.join(os.tmpdir(), `lardera-push-service-certs-${os.userInfo().uid}`)) {
  const files = { ca: path.join(dir, 'ca.pem'), cert: path.join(dir, 'server.pem'), key: path.join(dir, 'server.key') };
  if (Object.values(files).every((f) => fs.existsSync(f))) return files;
  // Made aside and renamed into place, so concurrent test processes never see half a CA.
  const work = fs.mkdtempSync(`${dir}-making-`);
  const at = (name) => path.join(work, name);
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  await run('openssl', ['req', '-x509', ...ec, '-keyout', at('ca.key'), '-out', at('ca.pem'), '-days', '3650', '-subj', '/CN=lardera push-service test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  await run('openssl', ['req', ...ec, '-keyout', at('server.key'), '-out', at('server.csr'), '-subj', '/CN=localhost']);
  fs.writeFileSync(at('server.ext'), 'subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n');
  await run('openssl', ['x509', '-req', '-in', at('server.csr'), '-CA', at('ca.pem'), '-CAkey', at('ca.key'), '-set_serial', `0x${crypto.randomBytes(8).toString('hex')}`,
    '-days', '3650', '-sha256', '-extfile', at('server.ext'), '-out', at('server.pem')]);
  try {
    fs.renameSync(work, dir);
  } catch (err) {
    fs.rmSync(work, { recursive: true, force: true });
    if (!Object.values(files).every((f) => fs.existsSync(f))) throw err;
  }
  return files;
}

// ---------------------------------------------------------------------------
// Starting one

function serviceUrl(scheme, host, port) {
  return `${scheme}://${host.includes(':') ? `[${host}]` : host}:${port}`;
}

/**
 * options: port (0: any), host ('127.0.0.1'), tls (HTTPS with HTTP/2 and
 * HTTP/1.1), workers (processes; 1: this one), verify ('all' | 'sample': one
 * message in 100 decrypted, every one checked otherwise), seed (hex, for bulk
 * subscriptions), control (serve /control/… with a token), controlToken,
 * certDir.
 */
export async function startPushService(options = {}) {
  const { port = 0, host = '127.0.0.1', tls = false, workers = 1, verify = 'all', certDir } = options;
  const seed = options.seed ?? crypto.randomBytes(32).toString('hex');
  const controlToken = options.controlToken ?? (options.control ? crypto.randomBytes(16).toString('hex') : null);
  const scheme = tls ? 'https' : 'http';
  const certs = tls ? await ensureTestCertificates(certDir) : null;

  let coordinator;
  let url;
  let closeAll;
  if (workers > 1) {
    coordinator = new ClusterCoordinator({ seed, verify, scheme, controlToken, port, host, certs });
    try {
      url = serviceUrl(scheme, host, await coordinator.start(workers));
    } catch (err) {
      await coordinator.close();
      throw err;
    }
    coordinator.url = url;
    closeAll = () => coordinator.close();
  } else {
    const receiver = new Receiver({ seed: Buffer.from(seed, 'hex'), verify, scheme, controlToken });
    coordinator = new LocalCoordinator(receiver);
    url = serviceUrl(scheme, host, await receiver.listen({ port, host, certs }));
    receiver.url = url;
    closeAll = () => receiver.close();
  }

  return {
    url,
    ca: certs?.ca ?? null,
    seed,
    controlToken,
    workers: Math.max(1, workers),
    subscribe: (opts) => coordinator.subscribe(opts),
    subscribeMany: (n, opts) => coordinator.subscribeMany(n, opts),
    respondNext: (target, opts) => coordinator.respondNext(target, opts),
    stats: () => coordinator.stats(),
    messages: (id) => coordinator.messages(id),
    reset: () => coordinator.reset(),
    onMessage: (callback) => coordinator.onMessage(callback),
    close: closeAll,
  };
}

/**
 * The same methods, for a service another process started (the command line
 * prints url, ca and controlToken): every one returns a promise.
 */
export function connectPushService({ url, controlToken, ca }) {
  const agent = url.startsWith('https:') ? new https.Agent({ ca: ca ? fs.readFileSync(ca) : undefined, keepAlive: true }) : new http.Agent({ keepAlive: true });
  const call = (method, op, args) =>
    new Promise((resolve, reject) => {
      const target = new URL(`/control/${op}`, url);
      if (method === 'GET' && args) for (const [k, v] of Object.entries(args)) if (v !== undefined) target.searchParams.set(k, v);
      const body = method === 'POST' ? JSON.stringify(args ?? {}) : undefined;
      const req = (target.protocol === 'https:' ? https : http).request(target, { method, agent, headers: { authorization: `Bearer ${controlToken}`, 'content-type': 'application/json' } }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const value = JSON.parse(Buffer.concat(chunks).toString() || 'null');
          if (res.statusCode === 200) resolve(value);
          else reject(new Error(`control ${op}: ${res.statusCode} ${value?.error ?? ''}`));
        });
      });
      req.on('error', reject);
      req.end(body);
    });
  return {
    url,
    ca,
    subscribe: (opts = {}) => call('POST', 'subscribe', opts),
    subscribeMany: (n, opts = {}) => call('POST', 'subscribe-many', { ...opts, n }),
    respondNext: (target, opts = {}) => call('POST', 'respond-next', { ...opts, id: targetId(target), times: opts.times === Infinity ? 'always' : opts.times }),
    stats: () => call('GET', 'stats'),
    messages: (id) => call('GET', 'messages', { id }),
    reset: () => call('POST', 'reset'),
    close: async () => agent.destroy(),
  };
}

// ---------------------------------------------------------------------------
// Command line

async function main() {
  const { values } = parseArgs({
    options: {
      port: { type: 'string', default: '0' },
      host: { type: 'string', default: '127.0.0.1' },
      tls: { type: 'boolean', default: false },
      workers: { type: 'string', default: '1' },
      verify: { type: 'string', default: 'all' },
      seed: { type: 'string' },
      'control-token': { type: 'string' },
    },
  });
  const service = await startPushService({
    port: Number(values.port),
    host: values.host,
    tls: values.tls,
    workers: Number(values.workers),
    verify: values.verify,
    seed: values.seed,
    control: true,
    controlToken: values['control-token'],
  });
  process.stdout.write(`${JSON.stringify({ url: service.url, ca: service.ca, controlToken: service.controlToken, seed: service.seed, workers: service.workers, pid: process.pid })}\n`);
  const stop = async () => {
    await service.close();
    process.exit(0);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

if (cluster.isWorker && process.env[WORKER_ENV]) {
  runWorker(JSON.parse(process.env[WORKER_ENV])).catch((err) => {
    console.error(`push-service worker: ${err.stack}`);
    process.exit(1);
  });
} else if (process.argv[1] && fs.realpathSync(process.argv[1]) === fs.realpathSync(THIS_FILE)) {
  main().catch((err) => {
    console.error(`push-service: ${err.stack ?? err}`);
    process.exit(1);
  });
}
