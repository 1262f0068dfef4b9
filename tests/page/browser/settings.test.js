// The settings sheet on the packed page: every control's command and arguments, switches
// turned back on refusal, the screen-capture switch gone once it is unsupported, the user
// name's check cadence and stale answers on the fake clock, and devices' names as text.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, hostile } = require('../harness/page.js');
const { startReplies } = require('../harness/replies.js');

const setters = ['settings_set', 'typing_set', 'link_previews_set', 'strict_set', 'look_set', 'stay_set', 'at_login_set',
  'screen_hide', 'spelling_set', 'call_device_set', 'radio_settings_set', 'away_set'];

async function open(more, options) {
  const sent = [];
  const replies = {
    ...startReplies(),
    settings_get: { lang: '', style: '', look: '', text_size: null, notice: 'name', read_receipts: false, no_typing: false,
      no_link_previews: false, no_spelling: false, screen_hidden: false, no_radio_tones: false, no_radio_sound: false,
      no_radio_headset: false, radio_tap: false },
    duress_view: JSON.parse(fixture('duress_view.json').open),
    verified: fixture('verified.json'),
    spelling_can: { can: true, own: [] },
    call_devices: JSON.parse(fixture('call_devices.json').in_call),
  };
  for (const name of setters) replies[name] = (args) => { sent.push({ name, args }); return null; };
  Object.assign(replies, more || {});
  const p = await openPage(Object.assign({ locked: false, replies }, options || {}));
  p.sent = sent;
  await p.waitCall('news_wait');
  await p.page.click('[data-rail="settings"]');
  await p.page.waitForSelector('dialog.settings[open]');
  return p;
}

test('every control sends its command with its arguments', async () => {
  const p = await open();
  await p.page.locator('#set-strict').waitFor();
  await p.page.locator('#set-spelling').waitFor();
  await p.page.locator('#set-mic').waitFor();
  const cases = [
    ['#set-receipts', 'check', { name: 'settings_set', args: { readReceipts: true } }],
    ['#set-typing', 'uncheck', { name: 'typing_set', args: { on: false } }],
    ['#set-previews', 'uncheck', { name: 'link_previews_set', args: { on: false } }],
    ['#set-strict', 'check', { name: 'strict_set', args: { on: true } }],
    ['#set-notice', 'full', { name: 'settings_set', args: { notice: 'full' } }],
    ['#set-notice', 'none', { name: 'settings_set', args: { notice: 'none' } }],
    ['#set-style', 'light', { name: 'look_set', args: { style: 'light' } }],
    ['#set-size', '15', { name: 'look_set', args: { textSize: 15 } }],
    ['#set-stay', 'uncheck', { name: 'stay_set', args: { on: false } }],
    ['#set-login', 'check', { name: 'at_login_set', args: { on: true } }],
    ['#set-screen', 'check', { name: 'screen_hide', args: { on: true } }],
    ['#set-spelling', 'uncheck', { name: 'spelling_set', args: { on: false } }],
    ['#set-mic', 'm2', { name: 'call_device_set', args: { kind: 'mic', id: 'm2' } }],
    ['#set-speaker', '', { name: 'call_device_set', args: { kind: 'speaker', id: '' } }],
    ['#set-radio-tones', 'uncheck', { name: 'radio_settings_set', args: { tones: false } }],
    ['#set-radio-sound', 'uncheck', { name: 'radio_settings_set', args: { sound: false } }],
    ['#set-radio-headset', 'uncheck', { name: 'radio_settings_set', args: { headset: false } }],
    ['#set-radio-tap', 'check', { name: 'radio_settings_set', args: { tap: true } }],
  ];
  for (const [selector, action, want] of cases) {
    p.sent.length = 0;
    const box = p.page.locator(selector);
    if (action === 'check') await box.check();
    else if (action === 'uncheck') await box.uncheck();
    else await box.selectOption(action);
    for (let i = 0; i < 100 && p.sent.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
    await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(p.sent, [want], selector);
  }
  // Two microphones of one id are one choice; the speaker chosen in the call is selected.
  assert.deepEqual(await p.page.locator('#set-mic option').evaluateAll((o) => o.map((x) => x.value)), ['', 'm1', 'm2']);
  // The away note: words, an end after 1 hour, the days Monday and Friday.
  p.sent.length = 0;
  await p.page.locator('#away-on').check();
  await p.page.locator('#away-words').fill('  Back soon  ');
  await p.page.locator('#away-end').selectOption('1');
  await p.page.locator('#away-day-0').check();
  await p.page.locator('#away-day-4').check();
  await p.page.locator('#away-save').click();
  await p.page.waitForFunction(() => document.querySelector('#away-status').textContent !== '');
  assert.equal(p.sent.length, 1);
  const away = p.sent[0];
  assert.equal(away.name, 'away_set');
  assert.deepEqual({ ...away.args, until: typeof away.args.until }, { words: 'Back soon', until: 'number', hours: null, days: 17 });
  await p.close();
});

test('a refused switch turns back; screen hiding unsupported hides its switch', async () => {
  const p = await open({
    at_login_set: { fail: 'could not write the autostart entry' },
    screen_hide: { fail: 'unsupported' },
  });
  await p.page.locator('#set-login').waitFor();
  await p.page.locator('#set-login').click();
  await p.page.waitForFunction(() => !document.querySelector('#set-login').checked);
  assert.notEqual(await p.page.locator('dialog.settings > .status').textContent(), '');
  await p.page.locator('#set-screen').click();
  await p.page.waitForFunction(() => document.querySelector('#set-screen').closest('label').hidden);
  assert.equal(await p.page.locator('#set-screen').isChecked(), false);
  // Opened again, the switch stays away.
  await p.page.keyboard.press('Escape');
  await p.page.click('[data-rail="settings"]');
  await p.page.locator('#set-login').waitFor();
  assert.equal(await p.page.locator('#set-screen').count(), 0);
  await p.close();
});

test('the user name is checked 350 ms after the last key, Save only after "free" for that text', async () => {
  const asked = [];
  const answers = new Map();
  const p = await open({
    username_check: (args) => {
      asked.push(args.name);
      return new Promise((resolve) => answers.set(args.name, resolve));
    },
    username_set: (args) => args.name,
  }, { clock: true });
  await p.page.locator('#set-username-open').click();
  const field = p.page.locator('#set-username');
  const save = p.page.locator('#set-username-save');
  await field.fill('');
  await field.pressSequentially('An.na');
  assert.equal(await field.inputValue(), 'anna');
  await p.tick(349);
  assert.deepEqual(asked, []);
  await p.tick(1);
  assert.deepEqual(asked, ['anna']);
  // Typed on before the answer: the old answer is dropped, the new text asked 350 ms later.
  await field.press('End');
  await field.pressSequentially('b');
  answers.get('anna')('free');
  await p.tick(10);
  assert.equal(await save.isDisabled(), true);
  assert.equal(await p.page.locator('#set-username-status').textContent(), '');
  await p.tick(350);
  assert.deepEqual(asked, ['anna', 'annab']);
  answers.get('annab')('taken');
  await p.tick(10);
  assert.equal(await p.page.locator('#set-username-status').textContent(), 'Someone else has this user name.');
  assert.equal(await save.isDisabled(), true);
  await p.close();
});

test('while the service cannot be reached the name is asked again every 5 s, then Save sets it', async () => {
  const asked = [];
  let offline = true;
  const p = await open({
    username_check: (args) => { asked.push(args.name); return offline ? { fail: 'offline' } : 'free'; },
    username_set: (args) => args.name,
  }, { clock: true });
  await p.page.locator('#set-username-open').click();
  const field = p.page.locator('#set-username');
  await field.fill('zoe_1');
  await p.tick(350);
  assert.deepEqual(asked, ['zoe_1']);
  assert.equal(await p.page.locator('#set-username-save').isDisabled(), true);
  await p.tick(4990);
  assert.equal(asked.length, 1);
  await p.tick(10);
  assert.equal(asked.length, 2);
  offline = false;
  await p.tick(5000);
  assert.equal(asked.length, 3);
  await p.tick(5000);
  assert.equal(asked.length, 3, 'no more asks after an answer');
  await p.page.locator('#set-username-save').click();
  const set = await p.waitCall('username_set');
  assert.deepEqual(set.args, { name: 'zoe_1' });
  await p.page.locator('.account-username').filter({ hasText: '@zoe_1' }).waitFor();
  await p.close();
});

test('device names and platforms from outside stay text; no devices says what to do', async () => {
  const devices = hostile.map((name, i) => ({ id: 'd' + i, name, platform: hostile[(i + 1) % hostile.length], current: i === 0, last_seen: null }));
  const p = await open({ account: Object.assign(fixture('account.json'), { devices, name: hostile[0] }) });
  await p.page.locator('.device-row').first().waitFor();
  const names = await p.page.locator('.device-name').evaluateAll((n) => n.map((x) => x.textContent));
  assert.deepEqual(names, hostile);
  assert.equal(await p.page.evaluate(() => window.__melvokHostile), undefined);
  assert.equal(await p.page.locator('.device-list img, .device-list b, .device-list script').count(), 0);
  for (const span of await p.page.locator('.device-name > span').all()) assert.equal(await span.getAttribute('dir'), 'auto');
  await p.close();

  const q = await open({ account: Object.assign(fixture('account.json'), { devices: [] }) });
  await q.page.locator('[data-section="account"] .hint').filter({ hasText: 'Link this computer again' }).waitFor();
  await q.close();
});
