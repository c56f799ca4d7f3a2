// The operator page (backend/admin/, served at /admin/) against the backend's
// operator endpoints: the master key from the address or the form, kept for
// the tab only and asked for again when refused; the statistics and the
// chart of app opens as the service counts them; an alert sent with its
// preview, and its push followed in the list until nothing is pending; the
// 1,024-byte limit kept in the page; the service's errors said. Every page
// runs under the service's Content-Security-Policy and must break none of it.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { chromiumPath, chromiumArgs } from './support/lardera.mjs';
import { axe } from './support/checks.mjs';
import { startBackend } from './support/backend.mjs';

const REFUSED = /That key was not accepted/;
const number = new Intl.NumberFormat('en');

let backend;
let browser;

before(async () => {
  [backend, browser] = await Promise.all([startBackend(), chromium.launch({ executablePath: chromiumPath(), headless: true, args: chromiumArgs })]);
});

after(async () => {
  await browser?.close();
  await backend?.stop();
});

// What the service itself answers, to hold the page's figures against.
async function api(path, { key = backend.key, ...init } = {}) {
  const response = await fetch(`${backend.origin}${path}`, { ...init, headers: { Authorization: `Bearer ${key}`, ...init.headers } });
  return { status: response.status, body: await response.json() };
}

// A fresh tab in a fresh browser profile, recording the policy's
// violations and the page's errors; `close()` asserts there were none.
async function openTab({ viewport = { width: 1200, height: 900 } } = {}) {
  const context = await browser.newContext({ viewport, reducedMotion: 'reduce' });
  await context.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective}: ${e.blockedURI || e.sample}`));
  });
  const errors = [];
  const posts = [];
  const tab = async () => {
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push(`page error: ${e.message}`));
    page.on('response', (r) => {
      if (r.status() === 404) errors.push(`404: ${r.url()}`);
    });
    page.on('request', (r) => {
      if (r.method() === 'POST') posts.push(r);
    });
    return page;
  };
  const page = await tab();
  return {
    context,
    page,
    posts,
    newTab: tab,
    async close() {
      for (const p of context.pages()) {
        assert.deepEqual(await p.evaluate(() => window.__violations), [], 'no Content-Security-Policy violation');
      }
      assert.deepEqual(errors, []);
      await context.close();
    },
  };
}

const keyAddress = (key) => `${backend.origin}/admin/#key=${encodeURIComponent(key)}`;
const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));
const rowTexts = (page, selector) => page.$$eval(`${selector} tr`, (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent.trim())));

async function shown(page) {
  await page.locator('#dashboard').waitFor({ state: 'visible' });
  await page.waitForFunction(() => document.querySelector('#total').textContent !== '–' && document.querySelector('#pushes').rows.length > 0);
}

async function askedForKey(page) {
  await page.locator('#sign-in').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#dashboard').isVisible(), false);
}

// The row of push `id` once nothing of it is pending, held against the service's own counts.
async function settledRow(page, id) {
  const row = page.locator(`#pushes tr[data-push="${id}"]`);
  await row.waitFor();
  await page.waitForFunction((id) => document.querySelector(`#pushes tr[data-push="${id}"] .count-pending`)?.textContent === '0', id, { timeout: 15000 });
  const { body: push } = await api(`/push/${id}`);
  assert.equal(push.pending, 0);
  const cells = await row.locator('td').allTextContents();
  assert.deepEqual(cells.slice(1), [
    push.alert,
    push.channel ?? 'Everyone',
    ...['recipients', 'sent', 'failed', 'pending', 'gone', 'noProvider', 'unreachable'].map((k) => number.format(push[k])),
  ]);
  return push;
}

// Sends what the form holds and answers the request the page made and the service's answer.
async function send(tab) {
  const [request] = await Promise.all([tab.page.waitForRequest((r) => r.method() === 'POST' && new URL(r.url()).pathname === '/push'), tab.page.click('#send')]);
  const response = await request.response();
  return { sent: request.postDataJSON(), status: response.status(), answer: await response.json() };
}

test('a key in the address opens the statistics as the service counts them, and leaves neither the address nor the history', async () => {
  const tab = await openTab();
  const { page } = tab;
  const response = await page.goto(keyAddress(backend.key));
  assert.match(response.headers()['content-security-policy'], /default-src 'none'/);
  await shown(page);

  assert.equal(page.url(), `${backend.origin}/admin/`);
  await page.goBack();
  await page.goForward();
  assert.equal(page.url(), `${backend.origin}/admin/`, 'the history entry was replaced, key and all');
  await shown(page);
  const storage = await page.evaluate(() => ({ session: Object.values(sessionStorage), local: localStorage.length, cookie: document.cookie }));
  assert.deepEqual(storage, { session: [backend.key], local: 0, cookie: '' });

  const { body: stats } = await api('/stats');
  assert.deepEqual(await texts(page, '.figure dd'), ['total', 'webPush', 'deviceToken', 'unreachable'].map((k) => number.format(stats.installations[k])));
  assert.deepEqual(await rowTexts(page, '#channels'), stats.channels.map((c) => [c.name, number.format(c.installations)]));
  assert.deepEqual(await texts(page, '#alert-channel option'), ['Everyone', ...stats.channels.map((c) => c.name), 'Another channel…']);

  // every day has its bar, the days without opens too, and its row in the numbers
  assert.equal(stats.appOpensByDay.length, 30);
  const bars = await page.$$eval('#opens-chart rect.chart-bar', (rects) => rects.map((r) => ({ day: r.dataset.day, count: Number(r.dataset.count), height: r.getBBox().height })));
  assert.deepEqual(bars.map(({ day, count }) => ({ day, count })), stats.appOpensByDay);
  assert.ok(bars.every((b) => b.height > 0), 'a day without opens is drawn on the baseline');
  const tallest = Math.max(...stats.appOpensByDay.map((d) => d.count));
  const heightOf = (count) => bars.find((b) => b.count === count).height;
  if (tallest > 0) assert.ok(heightOf(tallest) > 5 * heightOf(0), 'bars are drawn to scale');
  const total = stats.appOpensByDay.reduce((n, d) => n + d.count, 0);
  assert.match(await page.getAttribute('#opens-chart svg', 'aria-label'), new RegExp(`${number.format(total)} in all`));
  const numbers = await rowTexts(page, '#opens-table');
  assert.deepEqual(numbers.map((r) => r[1]), stats.appOpensByDay.map((d) => number.format(d.count)));
  assert.deepEqual(await page.$$eval('#opens-table time', (ts) => ts.map((t) => t.dateTime)), stats.appOpensByDay.map((d) => d.day));

  const { body: recent } = await api('/pushes');
  assert.deepEqual(await page.$$eval('#pushes tr[data-push]', (rows) => rows.map((r) => Number(r.dataset.push))), recent.pushes.map((p) => p.push));

  assert.deepEqual(await axe(page), []);
  await page.click('.chart-numbers summary');
  await page.setViewportSize({ width: 390, height: 844 });
  assert.deepEqual(await axe(page), [], 'axe at a phone’s width with the numbers open');

  // the key is the tab's: a reload keeps it, another tab asks for it
  await page.reload();
  await shown(page);
  const other = await tab.newTab();
  await other.goto(`${backend.origin}/admin/`);
  await askedForKey(other);
  assert.equal(await other.textContent('#sign-in-message'), '', 'nothing was refused yet');

  // the listener hears the policy: an inline style attribute is one it forbids
  await page.evaluate(() => document.body.append(Object.assign(document.createElement('div'), { innerHTML: '<p style="color: red">x</p>' })));
  await page.waitForFunction(() => window.__violations.length > 0);
  await page.evaluate(() => window.__violations.splice(0));
  await tab.close();
});

test('an alert to Zola: previewed as a phone shows it, then listed with its counts until nothing is pending; to a typed channel and to everyone', async () => {
  const tab = await openTab();
  const { page } = tab;
  await page.goto(keyAddress(backend.key));
  await shown(page);

  const alert = 'Zola has leftover food';
  await page.fill('#alert-text', alert);
  assert.equal(await page.textContent('#preview-body'), alert);
  assert.equal(await page.textContent('#preview .notification-title'), 'Lardera');
  assert.ok(await page.$eval('#preview img', (img) => img.complete && img.naturalWidth > 0), 'the app’s icon is drawn');
  assert.equal(await page.textContent('#alert-bytes'), '22 of 1,024 bytes');
  await page.selectOption('#alert-channel', { label: 'Zola' });
  assert.equal(await page.locator('#typed-channel').isVisible(), false);

  const { sent, status, answer } = await send(tab);
  assert.deepEqual(sent, { alert, channel: 'Zola' });
  assert.equal(status, 202, "accepted, delivered in the background");
  await page.locator(`#pushes tr[data-push="${answer.push}"]`).waitFor();
  assert.equal(await page.getAttribute('#pushes tr:first-child', 'data-push'), String(answer.push), 'the new push is on top');
  const push = await settledRow(page, answer.push);
  assert.equal(push.recipients, answer.recipients);
  assert.equal(await page.textContent('#status'), `Alert sent to Zola: ${number.format(answer.recipients)} ${answer.recipients === 1 ? 'recipient' : 'recipients'}.`);
  assert.equal(await page.inputValue('#alert-text'), '', 'the form is ready for the next alert');
  assert.equal(await page.textContent('#preview-body'), '');
  assert.equal(await page.textContent('#error'), '');
  assert.deepEqual(await axe(page), []);

  // a channel nobody has followed yet, typed
  await page.fill('#alert-text', 'Scoop has two bags of bread');
  await page.selectOption('#alert-channel', { label: 'Another channel…' });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'typed-channel');
  await page.keyboard.type('Scoop');
  const typed = await send(tab);
  assert.deepEqual(typed.sent, { alert: 'Scoop has two bags of bread', channel: 'Scoop' });
  await settledRow(page, typed.answer.push);

  // the choice is kept across a refresh of the statistics
  await page.click('#refresh');
  await page.waitForFunction(() => document.querySelector('#status').textContent === 'Refreshed.');
  assert.equal(await page.inputValue('#typed-channel'), 'Scoop');
  assert.equal(await page.locator('#typed-channel').isVisible(), true);

  await page.fill('#alert-text', 'Leftovers tonight all over town');
  await page.selectOption('#alert-channel', { label: 'Everyone' });
  const everyone = await send(tab);
  assert.deepEqual(everyone.sent, { alert: 'Leftovers tonight all over town' }, 'no channel: everyone');
  const all = await settledRow(page, everyone.answer.push);
  assert.equal(all.channel, null);
  await tab.close();
});

test('the alert’s length is counted in UTF-8 bytes and one over 1,024 is not sent; an empty one neither', async () => {
  const tab = await openTab();
  const { page } = tab;
  await page.goto(keyAddress(backend.key));
  await shown(page);

  // 513 characters, 1,026 bytes: a count of characters would let it through
  await page.fill('#alert-text', 'é'.repeat(513));
  assert.equal(await page.textContent('#alert-bytes'), '1,026 of 1,024 bytes: 2 too many to send');
  assert.equal(await page.getAttribute('#alert-text', 'aria-invalid'), 'true');
  assert.equal(await page.textContent('#status'), 'The alert is too long to send.');
  await page.click('#send');
  assert.match(await page.textContent('#error'), /not sent: it is 1,026 bytes long and at most 1,024 fit/);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'alert-text');

  await page.fill('#alert-text', '   ');
  await page.click('#send');
  assert.match(await page.textContent('#error'), /Write the alert’s text first/);
  assert.equal(tab.posts.length, 0, 'nothing was sent');

  // exactly 1,024 bytes (four-byte characters among them) is the page's limit and the service's
  const longest = '🍝'.repeat(100) + 'é'.repeat(312);
  await page.fill('#alert-text', longest);
  assert.equal(await page.textContent('#alert-bytes'), '1,024 of 1,024 bytes');
  assert.equal(await page.getAttribute('#alert-text', 'aria-invalid'), 'false');
  assert.equal(await page.textContent('#preview-body'), longest);
  const { sent, status, answer } = await send(tab);
  assert.equal(sent.alert, longest);
  assert.equal(status, 202);
  await settledRow(page, answer.push);
  await tab.close();
});

test('a refused key asks for the key again, saying so; the service’s errors are said in the page', async () => {
  const tab = await openTab();
  const { page } = tab;
  await page.goto(keyAddress('not-the-master-key'));
  await askedForKey(page);
  assert.equal(page.url(), `${backend.origin}/admin/`);
  assert.match(await page.textContent('#sign-in-message'), REFUSED);
  assert.equal(await page.evaluate(() => sessionStorage.length), 0, 'the refused key is forgotten');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'key-input');
  assert.equal(await page.getAttribute('#key-input', 'type'), 'password');
  assert.deepEqual(await axe(page), []);

  await page.keyboard.press('Enter');
  assert.equal(await page.textContent('#sign-in-message'), 'Enter the master key.');

  await page.keyboard.type('still-not-it');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => /That key was not accepted/.test(document.querySelector('#sign-in-message').textContent) && sessionStorage.length === 0);

  await page.keyboard.type(backend.key);
  await page.keyboard.press('Enter');
  await shown(page);
  assert.equal(await page.textContent('#sign-in-message'), '');

  // the service's own words for a push it refuses
  const refusal = 'channel must be a name of 1 to 64 characters';
  await page.route('**/push', (route) =>
    route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ error: refusal }) }),
  );
  await page.fill('#alert-text', 'Zola has leftover food');
  await page.click('#send');
  await page.waitForFunction((text) => document.querySelector('#error').textContent.includes(text), refusal);
  assert.equal(await page.getAttribute('#error', 'role'), 'alert');
  assert.equal(await page.inputValue('#alert-text'), 'Zola has leftover food', 'the text is kept to send again');
  await page.unroute('**/push');

  // a key the service stops accepting while the page is open
  await page.evaluate(() => sessionStorage.setItem(sessionStorage.key(0), 'a-key-since-changed'));
  await page.click('#refresh');
  await askedForKey(page);
  assert.match(await page.textContent('#sign-in-message'), REFUSED);
  assert.equal(await page.textContent('#error'), '', 'the old error is not left standing');

  // forgetting the key asks for it with nothing refused
  await page.fill('#key-input', backend.key);
  await page.press('#key-input', 'Enter');
  await shown(page);
  await page.click('#sign-out');
  await askedForKey(page);
  assert.equal(await page.textContent('#sign-in-message'), '');
  assert.equal(await page.evaluate(() => sessionStorage.length), 0);
  await tab.close();
});
