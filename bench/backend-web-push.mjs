// The fan-out of bench/backend.mjs sent by the npm package web-push, the
// sender most Node.js services use, the way its README shows: the VAPID
// details set once, then sendNotification for every subscription, a few
// hundred of them in flight at once.
//
//   NODE_EXTRA_CA_CERTS=CA node bench/backend-web-push.mjs JOB.json
//   JOB: {subscriptions: [{endpoint, keys}], subject, publicKey, privateKey,
//         payload, ttl, inFlight}
//   prints one JSON line: {sent, failed, seconds, failures: {reason: count}}
//
// A process of its own because web-push reaches the push service only over
// HTTPS and Node reads NODE_EXTRA_CA_CERTS only when it starts.

import fs from 'node:fs';
import * as webpush from 'web-push';

const job = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
webpush.setVapidDetails(job.subject, job.publicKey, job.privateKey);

const subscriptions = job.subscriptions;
let next = 0;
let sent = 0;
let failed = 0;
const failures = {};

async function lane() {
  while (next < subscriptions.length) {
    const subscription = subscriptions[next++];
    try {
      await webpush.sendNotification(subscription, job.payload, { TTL: job.ttl });
      sent++;
    } catch (err) {
      failed++;
      const reason = err.statusCode ? `status ${err.statusCode}` : err.code ?? err.message;
      failures[reason] = (failures[reason] ?? 0) + 1;
    }
  }
}

const start = process.hrtime.bigint();
await Promise.all(Array.from({ length: job.inFlight }, lane));
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
process.stdout.write(`${JSON.stringify({ sent, failed, seconds, failures })}\n`);
