// Lardera's operator page: the installations and app opens the service has
// counted, the recent pushes with how their deliveries went, and a form to
// send an alert to a channel or to everyone.

import { call, forgetKey, keepKey, KeyRefused, plausibleKey, storedKey, takeKeyFromAddress } from './api.js';
import { dayLabel, drawChart } from './chart.js';

// The service refuses a longer alert; phones' push services count bytes too.
const MAX_ALERT_BYTES = 1024;
// How often pushes still being delivered are looked at again.
const POLL_MS = 2000;
const KEY_REFUSED = 'That key was not accepted. Enter the master key again.';

const numberFormat = new Intl.NumberFormat('en');
const timeFormat = new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit', second: '2-digit' });
const encoder = new TextEncoder();

const $ = (id) => document.getElementById(id);
const ui = {
  error: $('error'),
  status: $('status'),
  signIn: $('sign-in'),
  signInForm: $('sign-in-form'),
  keyInput: $('key-input'),
  signInMessage: $('sign-in-message'),
  dashboard: $('dashboard'),
  refresh: $('refresh'),
  signOut: $('sign-out'),
  total: $('total'),
  webPush: $('web-push'),
  deviceToken: $('device-token'),
  unreachable: $('unreachable'),
  channels: $('channels'),
  chart: $('opens-chart'),
  opensTable: $('opens-table'),
  sendForm: $('send-form'),
  alertText: $('alert-text'),
  alertBytes: $('alert-bytes'),
  channel: $('alert-channel'),
  typedField: $('typed-channel-field'),
  typedChannel: $('typed-channel'),
  send: $('send'),
  previewBody: $('preview-body'),
  pushes: $('pushes'),
};

// Bumped whenever the key goes: answers to calls made with the old key are dropped.
let session = 0;
let pushes = [];
let pollTimer = 0;
let sending = false;
let wasTooLong = false;

const count = (n) => numberFormat.format(Number(n) || 0);
const utf8Bytes = (text) => encoder.encode(text).length;

function node(tag, { className, text, attributes } = {}) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  for (const [k, v] of Object.entries(attributes ?? {})) e.setAttribute(k, v);
  return e;
}

function showError(message) {
  ui.error.textContent = message;
}

function clearError() {
  ui.error.textContent = '';
}

function announce(message) {
  ui.status.textContent = message;
}

// ---------- the key ----------

function askForKey(message = '') {
  session += 1;
  stopPolling();
  ui.dashboard.hidden = true;
  ui.refresh.hidden = true;
  ui.signOut.hidden = true;
  ui.signIn.hidden = false;
  clearError();
  ui.signInMessage.textContent = message;
  ui.keyInput.setAttribute('aria-invalid', message ? 'true' : 'false');
  ui.keyInput.value = '';
  ui.keyInput.focus();
}

// Whatever failed: a refused key asks for the key again, the rest is said.
function failed(error, what) {
  if (error instanceof KeyRefused) {
    askForKey(KEY_REFUSED);
    return;
  }
  showError(`${what}: ${error.message}.`);
}

async function open() {
  const mine = session;
  try {
    const stats = await call('/stats');
    if (mine !== session) return false;
    ui.signIn.hidden = true;
    ui.dashboard.hidden = false;
    ui.refresh.hidden = false;
    ui.signOut.hidden = false;
    ui.signInMessage.textContent = '';
    showStats(stats);
  } catch (e) {
    if (mine === session) failed(e, 'The statistics could not be loaded');
    return false;
  }
  return loadPushes();
}

ui.signInForm.addEventListener('submit', (event) => {
  event.preventDefault();
  const key = ui.keyInput.value.trim();
  if (!key) {
    ui.signInMessage.textContent = 'Enter the master key.';
    ui.keyInput.setAttribute('aria-invalid', 'true');
    ui.keyInput.focus();
    return;
  }
  if (!plausibleKey(key)) {
    askForKey(KEY_REFUSED);
    return;
  }
  keepKey(key);
  ui.keyInput.value = '';
  open();
});

ui.signOut.addEventListener('click', () => {
  forgetKey();
  askForKey();
});

ui.refresh.addEventListener('click', async () => {
  clearError();
  if (await open()) announce('Refreshed.');
});

// ---------- statistics ----------

function showStats(stats) {
  const inst = stats.installations ?? {};
  ui.total.textContent = count(inst.total);
  ui.webPush.textContent = count(inst.webPush);
  ui.deviceToken.textContent = count(inst.deviceToken);
  ui.unreachable.textContent = count(inst.unreachable);

  const channels = Array.isArray(stats.channels) ? stats.channels.filter((c) => typeof c?.name === 'string') : [];
  const rows = channels.map((c) => {
    const tr = node('tr');
    tr.append(node('th', { text: c.name, attributes: { scope: 'row' } }), node('td', { className: 'number', text: count(c.installations) }));
    return tr;
  });
  if (!rows.length) {
    const tr = node('tr');
    tr.append(node('td', { className: 'empty', text: 'No channel is followed yet.', attributes: { colspan: '2' } }));
    rows.push(tr);
  }
  ui.channels.replaceChildren(...rows);
  offerChannels(channels.map((c) => c.name));

  const days = (Array.isArray(stats.appOpensByDay) ? stats.appOpensByDay : [])
    .filter((d) => typeof d?.day === 'string')
    .map((d) => ({ day: d.day, count: Math.max(0, Number(d.count) || 0) }));
  ui.chart.replaceChildren(drawChart(days));
  ui.opensTable.replaceChildren(
    ...days.map((d) => {
      const tr = node('tr');
      tr.append(
        node('th', { attributes: { scope: 'row' } }),
        node('td', { className: 'number', text: count(d.count) }),
      );
      tr.firstChild.append(node('time', { text: dayLabel(d.day, true), attributes: { datetime: d.day } }));
      return tr;
    }),
  );
}

// The channel select keeps what was chosen across refreshes; a channel the
// service no longer lists stays chosen as a typed one.
function offerChannels(names) {
  const chosen = channelChoice();
  const everyone = node('option', { text: 'Everyone', attributes: { value: '' } });
  everyone.dataset.kind = 'everyone';
  const typed = node('option', { text: 'Another channel…', attributes: { value: '' } });
  typed.dataset.kind = 'typed';
  const options = names.map((name) => {
    const o = node('option', { text: name });
    o.value = name;
    o.dataset.kind = 'channel';
    return o;
  });
  ui.channel.replaceChildren(everyone, ...options, typed);
  if (chosen.kind === 'typed') {
    typed.selected = true;
  } else if (chosen.kind === 'channel') {
    const again = options.find((o) => o.value === chosen.name);
    if (again) again.selected = true;
    else {
      typed.selected = true;
      ui.typedChannel.value = chosen.name;
    }
  }
  showTypedField();
}

// ---------- sending an alert ----------

function channelChoice() {
  const option = ui.channel.selectedOptions[0];
  const kind = option?.dataset.kind ?? 'everyone';
  if (kind === 'channel') return { kind, name: option.value };
  if (kind === 'typed') return { kind, name: ui.typedChannel.value.trim() };
  return { kind: 'everyone', name: null };
}

function showTypedField() {
  ui.typedField.hidden = channelChoice().kind !== 'typed';
}

function showAlertText() {
  const text = ui.alertText.value;
  const bytes = utf8Bytes(text);
  const tooLong = bytes > MAX_ALERT_BYTES;
  ui.alertBytes.textContent = tooLong
    ? `${count(bytes)} of ${count(MAX_ALERT_BYTES)} bytes: ${count(bytes - MAX_ALERT_BYTES)} too many to send`
    : `${count(bytes)} of ${count(MAX_ALERT_BYTES)} bytes`;
  ui.alertBytes.classList.toggle('field-message-bad', tooLong);
  ui.alertText.setAttribute('aria-invalid', tooLong ? 'true' : 'false');
  if (tooLong !== wasTooLong) announce(tooLong ? 'The alert is too long to send.' : 'The alert fits again.');
  wasTooLong = tooLong;
  ui.previewBody.textContent = text;
  ui.previewBody.classList.toggle('notification-body-empty', text.trim() === '');
}

ui.alertText.addEventListener('input', showAlertText);
ui.channel.addEventListener('change', () => {
  showTypedField();
  if (channelChoice().kind === 'typed') ui.typedChannel.focus();
});

ui.sendForm.addEventListener('submit', async (event) => {
  event.preventDefault();
  if (sending) return;
  clearError();
  const alert = ui.alertText.value;
  const bytes = utf8Bytes(alert);
  if (!alert.trim()) {
    showError('Write the alert’s text first.');
    ui.alertText.focus();
    return;
  }
  if (bytes > MAX_ALERT_BYTES) {
    showError(`The alert was not sent: it is ${count(bytes)} bytes long and at most ${count(MAX_ALERT_BYTES)} fit.`);
    ui.alertText.focus();
    return;
  }
  const channel = channelChoice();
  if (channel.kind === 'typed' && !channel.name) {
    showError('Name the channel to send to, or choose Everyone.');
    ui.typedChannel.focus();
    return;
  }
  const body = channel.name === null ? { alert } : { alert, channel: channel.name };
  const mine = session;
  sending = true;
  ui.send.textContent = 'Sending…';
  try {
    const answer = await call('/push', { method: 'POST', body });
    if (mine !== session) return;
    const to = channel.name === null ? 'everyone' : channel.name;
    const recipients = Number(answer.recipients) || 0;
    announce(`Alert sent to ${to}: ${count(recipients)} ${recipients === 1 ? 'recipient' : 'recipients'}.`);
    ui.alertText.value = '';
    showAlertText();
    await showSentPush(answer.push);
  } catch (e) {
    if (mine === session) failed(e, 'The alert was not sent');
  } finally {
    sending = false;
    ui.send.textContent = 'Send the alert';
  }
});

// The new push goes to the top of the list at once; the list itself is
// read again so that it matches what the service keeps.
async function showSentPush(id) {
  const mine = session;
  try {
    const push = await call(`/push/${encodeURIComponent(id)}`);
    if (mine !== session) return;
    pushes = [push, ...pushes.filter((p) => p.push !== push.push)];
    showPushes();
  } catch (e) {
    if (mine === session) failed(e, 'The new push could not be read');
  }
  await loadPushes();
}

// ---------- recent pushes ----------

async function loadPushes() {
  const mine = session;
  try {
    const answer = await call('/pushes');
    if (mine !== session) return false;
    const listed = Array.isArray(answer.pushes) ? answer.pushes : [];
    // a push just sent and not yet listed stays on top until it is
    const listedIds = new Set(listed.map((p) => p.push));
    const newer = pushes.filter((p) => !listedIds.has(p.push) && listed.every((q) => Number(q.push) < Number(p.push)));
    pushes = [...newer, ...listed];
    showPushes();
    return true;
  } catch (e) {
    if (mine === session) failed(e, 'The recent pushes could not be loaded');
    return false;
  }
}

const COUNTS = ['recipients', 'sent', 'failed', 'pending', 'gone', 'noProvider', 'unreachable'];

function showPushes() {
  const rows = pushes.map((p) => {
    const tr = node('tr');
    tr.dataset.push = String(p.push);
    const pending = Number(p.pending) > 0;
    if (pending) tr.classList.add('push-pending');
    const created = node('td', { className: 'nowrap' });
    const when = new Date(p.createdAt);
    created.append(node('time', { text: Number.isNaN(when.getTime()) ? String(p.createdAt ?? '') : timeFormat.format(when), attributes: { datetime: String(p.createdAt ?? '') } }));
    const alert = node('td', { className: 'push-alert', text: String(p.alert ?? '') });
    const channel = node('td', { className: p.channel == null ? 'push-everyone' : '', text: p.channel == null ? 'Everyone' : String(p.channel) });
    tr.append(created, alert, channel);
    for (const key of COUNTS) {
      const td = node('td', { className: `number count-${key}`, text: count(p[key]) });
      if (key === 'pending' && pending) td.classList.add('count-pending-now');
      tr.append(td);
    }
    return tr;
  });
  if (!rows.length) {
    const tr = node('tr');
    tr.append(node('td', { className: 'empty', text: 'No push has been sent yet.', attributes: { colspan: String(3 + COUNTS.length) } }));
    rows.push(tr);
  }
  ui.pushes.replaceChildren(...rows);
  if (pushes.some((p) => Number(p.pending) > 0)) schedulePoll();
}

function schedulePoll() {
  if (pollTimer) return;
  const mine = session;
  pollTimer = setTimeout(async () => {
    pollTimer = 0;
    if (mine === session) await loadPushes();
  }, POLL_MS);
}

function stopPolling() {
  clearTimeout(pollTimer);
  pollTimer = 0;
}

// ---------- start ----------

function start() {
  const given = takeKeyFromAddress();
  showAlertText();
  if (given !== null) {
    if (!plausibleKey(given)) {
      forgetKey();
      askForKey(KEY_REFUSED);
      return;
    }
    keepKey(given);
  }
  if (storedKey()) open();
  else askForKey();
}

start();
