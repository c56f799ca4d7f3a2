// Checks that the loopback push service accepts what a correct sender sends and
// refuses, with the right status, what a browser's push service would refuse.
// Messages and tokens are made here with node:crypto alone, independently of the
// service's code, and the encryption is pinned to RFC 8291's worked example.
//
//   node --test tests/push-service/

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import http2 from 'node:http2';
import https from 'node:https';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { connectPushService, decryptAes128gcm, startPushService } from './push-service.mjs';

const SERVICE_FILE = fileURLToPath(new URL('./push-service.mjs', import.meta.url));
const b64u = (bytes) => Buffer.from(bytes).toString('base64url');
const unb64u = (text) => Buffer.from(text, 'base64url');

// RFC 8291 Appendix A.
const RFC8291 = {
  plaintext: 'When I grow up, I want to be a watermelon',
  asPrivate: 'yfWPiYE-n46HLnH0KqZOF1fJJU3MYrct3AELtAQ-oRw',
  asPublic: 'BP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7A8',
  uaPrivate: 'q1dXpw3UpT5VOmu_cf_v6ih07Aems3njxI-JWgLcM94',
  uaPublic: 'BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4',
  auth: 'BTBZMqHH6r4Tts7J_aSIgg',
  salt: 'DGv6ra1nlYgDCS1FRnbzlw',
  recordSize: 4096,
  encrypted:
    'DGv6ra1nlYgDCS1FRnbzlwAAEABBBP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7A_yl95bQpu6cVPTpK4Mqgkf1CXztLVBSt2Ks3oZwbuwXPXLWyouBWLVWGNWQexSgSxsj_Qulcy4a-fN',
};

// ---------------------------------------------------------------------------
// A sender, as small as RFC 8291 and RFC 8292 allow

// keys: {p256dh, auth} of the subscription. The knobs make the wrong messages.
function encrypt(keys, plaintext, { salt = crypto.randomBytes(16), sender, rs = 4096, delimiter = 0x02, padding = 0, keyid } = {}) {
  const uaPublic = unb64u(keys.p256dh);
  const auth = unb64u(keys.auth);
  if (!sender) {
    sender = crypto.createECDH('prime256v1');
    sender.generateKeys();
  }
  const senderPublic = sender.getPublicKey();
  const ikm = crypto.hkdfSync('sha256', sender.computeSecret(uaPublic), auth, Buffer.concat([Buffer.from('WebPush: info\0'), uaPublic, senderPublic]), 32);
  const cek = crypto.hkdfSync('sha256', ikm, salt, Buffer.from('Content-Encoding: aes128gcm\0'), 16);
  const nonce = crypto.hkdfSync('sha256', ikm, salt, Buffer.from('Content-Encoding: nonce\0'), 12);
  const cipher = crypto.createCipheriv('aes-128-gcm', Buffer.from(cek), Buffer.from(nonce));
  const record = Buffer.concat([cipher.update(Buffer.concat([Buffer.from(plaintext), Buffer.from([delimiter]), Buffer.alloc(padding)])), cipher.final(), cipher.getAuthTag()]);
  const header = Buffer.alloc(21);
  salt.copy(header, 0);
  header.writeUInt32BE(rs, 16);
  keyid ??= senderPublic;
  header[20] = keyid.length;
  return Buffer.concat([header, keyid, record]);
}

function makeServerKey() {
  const { privateKey, publicKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const jwk = publicKey.export({ format: 'jwk' });
  return { privateKey, k: b64u(Buffer.concat([Buffer.from([4]), unb64u(jwk.x), unb64u(jwk.y)])) };
}

// signer: the key that signs (normally the one whose public key goes in k);
// exp: null leaves the claim out.
function vapid({ key, signer = key, aud, exp = Math.floor(Date.now() / 1000) + 3600, alg = 'ES256', dsaEncoding = 'ieee-p1363' }) {
  const head = b64u(JSON.stringify({ typ: 'JWT', alg }));
  const claims = b64u(JSON.stringify({ aud, ...(exp === null ? {} : { exp }), sub: 'mailto:push-tests@lardera.invalid' }));
  const signature = crypto.sign('sha256', Buffer.from(`${head}.${claims}`), { key: signer.privateKey, dsaEncoding });
  return `vapid t=${head}.${claims}.${b64u(signature)}, k=${key.k}`;
}

// ---------------------------------------------------------------------------
// Clients: each answers {status, headers, text}

function collect(res, resolve) {
  const chunks = [];
  res.on('data', (c) => chunks.push(c));
  res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString().trim() }));
}

function sendHttp1(url, { method = 'POST', headers = {}, body, ca, agent } = {}) {
  const lib = url.startsWith('https:') ? https : http;
  return new Promise((resolve, reject) => {
    const req = lib.request(url, { method, headers, ca, agent }, (res) => collect(res, resolve));
    req.on('error', reject);
    req.end(body);
  });
}

function http2Client(origin, ca) {
  const session = http2.connect(origin, { ca: fs.readFileSync(ca) });
  return {
    send(path, { headers = {}, body } = {}) {
      return new Promise((resolve, reject) => {
        const stream = session.request({ ':method': 'POST', ':path': path, ...headers });
        const chunks = [];
        let status;
        let responseHeaders;
        stream.on('response', (h) => {
          status = h[':status'];
          responseHeaders = h;
        });
        stream.on('data', (c) => chunks.push(c));
        stream.on('end', () => resolve({ status, headers: responseHeaders, text: Buffer.concat(chunks).toString().trim() }));
        stream.on('error', reject);
        stream.end(body);
      });
    },
    close: () => session.close(),
  };
}

const SAMPLE = 100; // the service decrypts one message in this many with verify: 'sample'
const appKey = makeServerKey();
const otherKey = makeServerKey();

// ---------------------------------------------------------------------------

describe('RFC 8291 worked example', () => {
  test('the service decrypts it', () => {
    const plaintext = decryptAes128gcm(unb64u(RFC8291.encrypted), { privateKey: RFC8291.uaPrivate, auth: RFC8291.auth });
    assert.equal(plaintext.toString(), RFC8291.plaintext);
  });

  // The rest of these tests trust this file's sender; this pins it to the RFC.
  test("this file's sender produces it byte for byte", () => {
    const sender = crypto.createECDH('prime256v1');
    sender.setPrivateKey(unb64u(RFC8291.asPrivate));
    assert.equal(b64u(sender.getPublicKey()), RFC8291.asPublic);
    const body = encrypt({ p256dh: RFC8291.uaPublic, auth: RFC8291.auth }, RFC8291.plaintext, { salt: unb64u(RFC8291.salt), sender, rs: RFC8291.recordSize });
    assert.equal(b64u(body), RFC8291.encrypted);
  });
});

const transports = [
  { name: 'HTTP/1.1', tls: false },
  { name: 'HTTPS with HTTP/2', tls: true },
];

for (const transport of transports) {
  describe(`over ${transport.name}`, () => {
    let service;
    let open; // restricted to no key
    let restricted; // made with applicationServerKey
    let client;
    const send = (path, options) => (client ? client.send(path, options) : sendHttp1(`${service.url}${path}`, options));

    // A correct request to sub, with any part replaced.
    const good = (sub, { key = appKey, plaintext = 'hello from lardera', ...headers } = {}) => ({
      path: new URL(sub.endpoint).pathname,
      headers: { authorization: vapid({ key, aud: service.url }), 'content-encoding': 'aes128gcm', ttl: '60', urgency: 'normal', ...headers },
      body: encrypt(sub.keys, plaintext),
    });

    before(async () => {
      service = await startPushService({ tls: transport.tls });
      open = await service.subscribe();
      restricted = await service.subscribe({ applicationServerKey: appKey.k });
      if (transport.tls) client = http2Client(service.url, service.ca);
    });
    after(async () => {
      client?.close();
      await service.close();
    });

    test('accepts a correct message, answers 201 with a Location, keeps it', async () => {
      for (const sub of [open, restricted]) {
        const { path, headers, body } = good(sub, { plaintext: `to ${sub.id}`, topic: 'news' });
        const res = await send(path, { headers, body });
        assert.equal(res.status, 201, res.text);
        assert.match(res.headers.location, new RegExp(`^${service.url}/message/.+`));
        const kept = (await service.messages(sub.id)).at(-1);
        assert.equal(kept.plaintext, `to ${sub.id}`);
        assert.equal(kept.subscription, sub.id);
        assert.equal(kept.headers.ttl, '60');
        assert.equal(kept.headers.topic, 'news');
      }
    });

    const now = () => Math.floor(Date.now() / 1000);
    const refusals = [
      { name: 'unknown subscription', status: 404, reason: 'unknown-subscription', make: (r) => ({ ...r, path: '/push/AAAAAAAAAAAAAAAAAAAAAA' }) },
      { name: 'no Authorization', status: 401, reason: 'auth-missing', make: (r) => ({ ...r, headers: { ...r.headers, authorization: undefined } }) },
      { name: 'a scheme other than vapid', status: 401, reason: 'auth-scheme', make: (r) => ({ ...r, headers: { ...r.headers, authorization: `WebPush ${r.headers.authorization.slice(6)}` } }) },
      { name: 'alg other than ES256', status: 401, reason: 'jwt-alg', make: (r) => ({ ...r, headers: { ...r.headers, authorization: vapid({ key: appKey, aud: service.url, alg: 'ES384' }) } }) },
      { name: 'aud of another scheme', status: 401, reason: 'jwt-aud', make: (r) => ({ ...r, headers: { ...r.headers, authorization: vapid({ key: appKey, aud: service.url.replace(/^https?/, (s) => (s === 'http' ? 'https' : 'http')) }) } }) },
      { name: 'aud with a path', status: 401, reason: 'jwt-aud', make: (r) => ({ ...r, headers: { ...r.headers, authorization: vapid({ key: appKey, aud: `${service.url}/` }) } }) },
      { name: 'no exp', status: 401, reason: 'jwt-exp-missing', make: (r) => ({ ...r, headers: { ...r.headers, authorization: vapid({ key: appKey, aud: service.url, exp: null }) } }) },
      { name: 'exp passed', status: 401, reason: 'jwt-expired', make: (r) => ({ ...r, headers: { ...r.headers, authorization: vapid({ key: appKey, aud: service.url, exp: now() - 1 }) } }) },
      { name: 'exp 25 h ahead', status: 401, reason: 'jwt-exp-too-far', make: (r) => ({ ...r, headers: { ...r.headers, authorization: vapid({ key: appKey, aud: service.url, exp: now() + 25 * 3600 }) } }) },
      { name: 'DER signature', status: 401, reason: 'jwt-signature-length', make: (r) => ({ ...r, headers: { ...r.headers, authorization: vapid({ key: appKey, aud: service.url, dsaEncoding: 'der' }) } }) },
      { name: 'signed by a key other than k', status: 401, reason: 'jwt-signature', make: (r) => ({ ...r, headers: { ...r.headers, authorization: vapid({ key: appKey, signer: otherKey, aud: service.url }) } }) },
      { name: 'k not the applicationServerKey', status: 403, reason: 'vapid-key-mismatch', restricted: true, make: (r) => ({ ...r, headers: { ...r.headers, authorization: vapid({ key: otherKey, aud: service.url }) } }) },
      { name: 'no TTL', status: 400, reason: 'ttl-missing', make: (r) => ({ ...r, headers: { ...r.headers, ttl: undefined } }) },
      { name: 'Urgency not one of the four', status: 400, reason: 'urgency-invalid', make: (r) => ({ ...r, headers: { ...r.headers, urgency: 'urgent' } }) },
      { name: 'the older aesgcm encoding', status: 415, reason: 'content-encoding', make: (r) => ({ ...r, headers: { ...r.headers, 'content-encoding': 'aesgcm' } }) },
      { name: 'body of 4097 bytes', status: 413, reason: 'too-large', make: (r, sub) => ({ ...r, body: encrypt(sub.keys, 'x', { rs: 8192, padding: 4097 - 86 - 16 - 2 }) }) },
      { name: 'encrypted for another auth secret', status: 400, reason: 'decrypt-failed', make: (r, sub) => ({ ...r, body: encrypt({ ...sub.keys, auth: b64u(crypto.randomBytes(16)) }, 'x') }) },
      { name: 'delimiter of a record that is not the last', status: 400, reason: 'padding', make: (r, sub) => ({ ...r, body: encrypt(sub.keys, 'x', { delimiter: 0x01 }) }) },
      { name: 'more than one record', status: 400, reason: 'body-multiple-records', make: (r, sub) => ({ ...r, body: encrypt(sub.keys, 'x'.repeat(100), { rs: 64 }) }) },
      { name: 'keyid not an uncompressed key', status: 400, reason: 'body-keyid', make: (r, sub) => ({ ...r, body: encrypt(sub.keys, 'x', { keyid: crypto.randomBytes(32) }) }) },
    ];

    test('refuses what a push service refuses', async (t) => {
      for (const c of refusals) {
        await t.test(c.name, async () => {
          const sub = c.restricted ? restricted : open;
          const { path, headers, body } = c.make(good(sub), sub);
          for (const name of Object.keys(headers)) if (headers[name] === undefined) delete headers[name];
          const res = await send(path, { headers, body });
          assert.equal(res.status, c.status, res.text);
          assert.equal(res.text, c.reason);
        });
      }
      const { refused } = await service.stats();
      for (const c of refusals) assert.ok(refused.byReason[c.reason] >= 1, c.reason);
    });

    test('a salt is good for one message per subscription', async () => {
      const salt = crypto.randomBytes(16);
      const withSalt = (sub) => ({ ...good(sub), body: encrypt(sub.keys, 'again', { salt }) });
      const first = withSalt(open);
      assert.equal((await send(first.path, first)).status, 201);
      const again = withSalt(open); // fresh sender key, same salt: still a reuse
      const res = await send(again.path, again);
      assert.equal(res.status, 400);
      assert.equal(res.text, 'salt-reused');
      const elsewhere = withSalt(restricted);
      assert.equal((await send(elsewhere.path, elsewhere)).status, 201);
    });

    // The verified-token cache must not let a token skip the key restriction.
    test('a token accepted for one subscription is still checked against another\'s key', async () => {
      const authorization = vapid({ key: otherKey, aud: service.url });
      const toOpen = { ...good(open), headers: { ...good(open).headers, authorization } };
      assert.equal((await send(toOpen.path, toOpen)).status, 201);
      const toRestricted = { ...good(restricted), headers: { ...good(restricted).headers, authorization } };
      assert.equal((await send(toRestricted.path, toRestricted)).status, 403);
    });

    if (transport.tls) {
      test('HTTP/1.1 over TLS is served too', async () => {
        const { path, headers, body } = good(open);
        const res = await sendHttp1(`${service.url}${path}`, { headers, body, ca: fs.readFileSync(service.ca) });
        assert.equal(res.status, 201, res.text);
      });

      test('aud is the origin as the request reached it', async () => {
        const viaName = service.url.replace('127.0.0.1', 'localhost');
        const named = http2Client(viaName, service.ca);
        try {
          const { path, body } = good(open);
          const headers = (aud) => ({ ...good(open).headers, authorization: vapid({ key: appKey, aud }) });
          assert.equal((await named.send(path, { headers: headers(viaName), body })).status, 201);
          assert.equal((await named.send(path, { headers: headers(service.url), body: good(open).body })).text, 'jwt-aud');
        } finally {
          named.close();
        }
      });
    }
  });
}

describe('answers on demand', () => {
  let service;
  let a;
  let b;
  const push = (sub) => {
    const headers = { authorization: vapid({ key: appKey, aud: service.url }), 'content-encoding': 'aes128gcm', ttl: '0' };
    return sendHttp1(sub.endpoint, { headers, body: encrypt(sub.keys, 'on demand') });
  };

  before(async () => {
    service = await startPushService();
    [a, b] = await service.subscribeMany(2);
  });
  after(() => service.close());

  test('a subscription gone for a number of messages, then back', async () => {
    await service.respondNext(a.id, { status: 410, times: 2 });
    assert.deepEqual([(await push(a)).status, (await push(b)).status, (await push(a)).status, (await push(a)).status], [410, 201, 410, 201]);
  });

  test('Retry-After is passed on as given, seconds or a date', async () => {
    await service.respondNext('all', { status: 429, retryAfter: '2' });
    const throttled = await push(b);
    assert.equal(throttled.status, 429);
    assert.equal(throttled.headers['retry-after'], '2');
    const when = new Date(Date.now() + 60_000);
    await service.respondNext(b.endpoint, { status: 503, retryAfter: when });
    assert.equal((await push(b)).headers['retry-after'], when.toUTCString());
    assert.equal((await push(b)).status, 201);
  });

  test('a rule for one subscription comes before one for all, and times 0 clears', async () => {
    await service.respondNext('all', { status: 500, times: 'always' });
    await service.respondNext(a.id, { status: 404 });
    assert.equal((await push(a)).status, 404);
    assert.equal((await push(a)).status, 500);
    assert.equal((await push(b)).status, 500);
    await service.respondNext('all', { times: 0 });
    assert.equal((await push(b)).status, 201);
  });

  test('stats add up and onMessage sees each accepted message', async () => {
    const seen = [];
    const stop = await service.onMessage((m) => seen.push(m));
    assert.equal((await push(a)).status, 201);
    stop();
    assert.equal((await push(a)).status, 201);
    assert.deepEqual(seen.map((m) => [m.subscription, m.plaintext]), [[a.id, 'on demand']]);
    const stats = await service.stats();
    assert.equal(stats.received, stats.accepted + stats.refused.total);
    assert.equal(stats.refused.byReason['forced-410'], 2);
    await service.reset();
    assert.deepEqual(await service.stats(), { received: 0, accepted: 0, decrypted: 0, refused: { total: 0, byReason: {} } });
    assert.deepEqual(await service.messages(a.id), []);
  });
});

describe('bulk subscriptions and sampled verification', () => {
  let service;
  before(async () => {
    service = await startPushService({ verify: 'sample' });
  });
  after(() => service.close());

  const push = (sub, body = encrypt(sub.keys, 'bulk')) =>
    sendHttp1(sub.endpoint, { headers: { authorization: vapid({ key: appKey, aud: service.url }), 'content-encoding': 'aes128gcm', ttl: '60' }, body });

  test('each bulk subscription has its own endpoint and auth secret', async () => {
    const subs = await service.subscribeMany(2500);
    assert.equal(new Set(subs.map((s) => s.endpoint)).size, subs.length);
    assert.equal(new Set(subs.map((s) => s.keys.auth)).size, subs.length);
    // A mixed-up secret is caught whenever the message is decrypted.
    const wrong = await service.subscribeMany(SAMPLE);
    const results = await Promise.all(wrong.map((s, i) => push(s, encrypt({ ...s.keys, auth: subs[i].keys.auth }, 'mixed up'))));
    assert.deepEqual(results.map((r) => r.status).sort(), [...Array(SAMPLE - 1).fill(201), 400].sort());
  });

  test('one message in a hundred is decrypted, every one is checked', async () => {
    const [sub] = await service.subscribeMany(1);
    const salt = crypto.randomBytes(16);
    assert.equal((await push(sub, encrypt(sub.keys, 'x', { salt }))).status, 201);
    assert.equal((await push(sub, encrypt(sub.keys, 'x', { salt }))).text, 'salt-reused');
    assert.equal((await push(sub, encrypt(sub.keys, 'x', { rs: 8192, padding: 5000 }))).status, 413);
    assert.equal((await push(sub, encrypt(sub.keys, 'x', { delimiter: 0x02, keyid: Buffer.alloc(65) }))).text, 'body-keyid');
  });
});
describe('command line with workers', () => {
  let child;
  let info;
  let control;

  before(async () => {
    child = spawn(process.execPath, [SERVICE_FILE, '--port', '0', '--tls', '--workers', '2'], { stdio: ['ignore', 'pipe', 'inherit'] });
    const [line] = await once(createInterface({ input: child.stdout }), 'line');
    info = JSON.parse(line);
    control = connectPushService(info);
  });
  after(async () => {
    await control.close();
    child.kill('SIGTERM');
    if (child.exitCode === null) await once(child, 'exit');
  });

  // A new connection each time, so requests land on different workers.
  const push = (sub, key = appKey) =>
    sendHttp1(sub.endpoint, {
      headers: { authorization: vapid({ key, aud: info.url }), 'content-encoding': 'aes128gcm', ttl: '60' },
      body: encrypt(sub.keys, `for ${sub.id}`),
      ca: fs.readFileSync(info.ca),
      agent: false,
    });

  test('prints where it listens and refuses control without the token', async () => {
    assert.match(info.url, /^https:\/\/127\.0\.0\.1:\d+$/);
    assert.ok(fs.existsSync(info.ca));
    await assert.rejects(connectPushService({ ...info, controlToken: 'nope' }).stats(), /403/);
  });

  test('every worker knows the subscriptions the control hands out', async () => {
    const bulk = await control.subscribeMany(6);
    const single = await control.subscribe({ applicationServerKey: appKey.k });
    const results = await Promise.all([...bulk, single].map((s) => push(s)));
    assert.deepEqual(results.map((r) => r.status), Array(7).fill(201));
    assert.equal((await push(single, otherKey)).status, 403);
    const kept = await control.messages(single.id);
    assert.deepEqual(kept.map((m) => m.plaintext), [`for ${single.id}`]);
  });

  test('forced answers are counted across workers, and stats are summed', async () => {
    const [sub] = await control.subscribeMany(1);
    await control.reset();
    await control.respondNext('all', { status: 500, times: 3 });
    const statuses = [];
    for (let i = 0; i < 5; i++) statuses.push((await push(sub)).status);
    assert.deepEqual(statuses, [500, 500, 500, 201, 201]);
    const stats = await control.stats();
    assert.equal(stats.received, 5);
    assert.equal(stats.accepted, 2);
    assert.equal(stats.refused.byReason['forced-500'], 3);
  });
});
