// The operator page's backend for the browser tests: the real lardera-backend
// on SQLite, delivering to a loopback push service, with a few installations
// saved the way phones save them.

import { startPushService } from '../../push-service/push-service.mjs';
import { startBackend as startService, settingsFor, call, clientHeaders, MASTER_KEY, uuid } from '../../service/support/backend.mjs';

// Who has the app: the channels each follows and how a push reaches it
// (a Web Push subscription, a device token, both or neither); one
// subscription's push service answers that it is gone.
const PHONES = [
  [['Zola', 'Darbar'], 'web'],
  [['Zola'], 'web'],
  [['Zola'], 'gone'],
  [['Zola', 'Buca di Beppo'], 'token'],
  [['Zola'], 'none'],
  [['Darbar'], 'web'],
  [['Darbar', "Sancho's"], 'both'],
  [['Buca di Beppo'], 'token'],
  [[], 'web'],
  [[], 'none'],
  [["Sancho's"], 'web'],
  [[], 'token'],
];

export async function startBackend() {
  const pushes = await startPushService({});
  const service = await startService({ settings: settingsFor({ testPushService: new URL(pushes.url).origin }) });
  for (const [channels, reach] of PHONES) {
    const installationId = uuid();
    const body = { installationId, deviceToken: reach === 'token' || reach === 'both' ? '00ab' + installationId.slice(0, 8) : '', channels };
    if (reach === 'web' || reach === 'both' || reach === 'gone') {
      const s = await pushes.subscribe();
      body.webPush = { endpoint: s.endpoint, expirationTime: null, keys: s.keys };
      if (reach === 'gone') await pushes.respondNext(s.id, { status: 410, times: 'always' });
    }
    const saved = await call(service.url, 'POST', '/installations', { headers: clientHeaders, body });
    if (saved.status !== 200) throw new Error(`seeding: ${saved.text}`);
    const opened = await call(service.url, 'POST', '/events/app-open', { headers: clientHeaders, body: { installationId } });
    if (opened.status !== 200) throw new Error(`seeding: ${opened.text}`);
  }
  return {
    origin: service.url,
    adminUrl: `${service.url}/admin/`,
    key: MASTER_KEY,
    async stop() {
      await service.stop();
      await pushes.close();
    },
  };
}
