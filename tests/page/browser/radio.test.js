// A chat's walkie-talkie panel in the packed page: Join, talking held by the pointer or by
// Space on the talk button (press and release in order, a tap toggling with the tap setting),
// the states `radio_state` reports four times a second and the tones their changes play under
// the radio settings, the talk limit sheet when this person may set it, Leave, the failures
// as sentences, and a hostile chat title kept as text.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');
const { hostile } = require('../harness/hostile.js');

const home = fixture('home.json').home;
const shapes = fixture('radio_state.json');
const ANN = home.chats.find((c) => c.title === 'Ann Lee');
const OTHER = home.chats.find((c) => c.title === 'Team');
// The fixture's states, for Ann's chat.
const st = (name, more) => Object.assign(JSON.parse(shapes[name]), JSON.parse(shapes[name]).phase === 'none' ? {} : { conversation: ANN.id }, more || {});

// A page with Ann's chat open; `state` is what radio_state answers now (tests change it).
async function open(more, settings) {
  const box = { state: st('none') };
  const replies = Object.assign(startReplies(), {
    chat_open: fixture('chat_view.json'), chat_members: 2, chat_seen: null,
    radio_state: () => box.state,
    radio_join: () => { box.state = st('connecting'); return null; },
    radio_leave: () => { box.state = st('none'); return null; },
    radio_press: () => { box.state = st('talking'); return true; },
    radio_release: () => { box.state = st('open'); return null; },
  }, more || {});
  replies.settings_get = Object.assign({}, replies.settings_get, settings || {});
  const p = await openPage({ locked: false, replies, viewport: { width: 1100, height: 800 } });
  p.box = box;
  await p.page.locator('.list-row', { has: p.page.locator('.row-title', { hasText: ANN.title }) }).first().click();
  await p.page.locator('#radio').waitFor();
  return p;
}
const where = (p, w) => p.page.locator(`#radio[data-where="${w}"]`).waitFor();
const status = (p) => p.page.locator('#radio [data-radio-status]').textContent();
const played = (p) => p.page.evaluate(() => window.Melvok.radio.played().map((x) => x.name));
const names = (p, name) => p.calls.filter((c) => c.name === name);

async function joined(p) {
  await p.page.locator('[data-radio-join]').click();
  assert.deepEqual((await p.waitCall('radio_join')).args, { conversation: ANN.id });
  await where(p, 'connecting');
  p.box.state = st('open');
  await where(p, 'open');
}

test('join, talk by holding the pointer, hear another, and the tones in order', async () => {
  const p = await open();
  await p.waitCall('radio_state');
  assert.equal(await status(p), 'Talk one at a time with everyone who joins.');
  assert.ok(await p.page.locator('[data-radio-talk]').isHidden());
  await joined(p);
  assert.equal(await p.page.locator('#radio [data-radio-here]').textContent(), 'Here: 2 · Talk limit: 30 s');
  assert.equal(await status(p), 'The channel is free');

  const talk = p.page.locator('[data-radio-talk]');
  assert.equal(await talk.textContent(), 'Hold to talk');
  const box = await talk.boundingBox();
  await p.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await p.page.mouse.down();
  await p.waitCall('radio_press');
  await p.page.locator('#radio.is-on-air').waitFor();
  assert.equal(await status(p), 'You are on air: 24 s left');
  assert.equal(await talk.getAttribute('aria-pressed'), 'true');
  assert.equal(names(p, 'radio_release').length, 0, 'no release while held');
  await p.page.mouse.up();
  await p.waitCall('radio_release');
  await p.page.locator('#radio:not(.is-on-air)').waitFor();

  p.box.state = st('hearing');
  await p.page.locator('#radio.is-hearing').waitFor();
  assert.equal(await status(p), 'Ann Lee is talking');
  p.box.state = st('open');
  await p.page.locator('#radio:not(.is-hearing)').waitFor();
  assert.deepEqual(await played(p), ['ptt_start', 'ptt_end', 'ptt_rx', 'ptt_end']);
  // The polls come one after another, about four a second.
  const before = names(p, 'radio_state').length;
  await p.page.waitForTimeout(1000);
  const polls = names(p, 'radio_state').length - before;
  assert.ok(polls >= 3 && polls <= 5, `${polls} polls in a second`);

  await p.page.locator('[data-radio-leave]').click();
  await p.waitCall('radio_leave');
  await where(p, 'none');
  await p.page.locator('[data-radio-join]:focus').waitFor();
  // Without a channel the polls stop.
  const after = names(p, 'radio_state').length;
  await p.page.waitForTimeout(700);
  assert.ok(names(p, 'radio_state').length - after <= 1);
  await p.close();
});

test('Space on the talk button holds the channel; a held key repeating sends nothing more', async () => {
  const p = await open();
  await joined(p);
  const talk = p.page.locator('[data-radio-talk]');
  await talk.focus();
  await p.page.keyboard.down(' ');
  await p.waitCall('radio_press');
  await p.page.locator('#radio.is-on-air').waitFor();
  // Repeats of the held key.
  await talk.dispatchEvent('keydown', { key: ' ', repeat: true });
  await talk.dispatchEvent('keydown', { key: ' ', repeat: true });
  await p.page.keyboard.up(' ');
  await p.waitCall('radio_release');
  await p.page.locator('#radio:not(.is-on-air)').waitFor();
  assert.equal(names(p, 'radio_press').length, 1);
  assert.equal(names(p, 'radio_release').length, 1);
  // The press goes out before its release even when the press is slow to answer.
  let answer;
  p.replies.radio_press = () => new Promise((resolve) => { answer = resolve; });
  await p.page.keyboard.down(' ');
  await p.waitCall('radio_press');
  await p.page.keyboard.up(' ');
  await p.page.waitForTimeout(200);
  assert.equal(names(p, 'radio_release').length, 1, 'the release waits for its press');
  answer(true);
  await p.waitCall('radio_release');
  // A refused press says why.
  p.replies.radio_press = () => { p.box.state = st('busy'); return false; };
  await p.page.keyboard.down(' ');
  await p.waitCall('radio_press');
  await p.page.locator('#radio [data-radio-note]:not([hidden])').waitFor();
  assert.equal(await p.page.locator('#radio [data-radio-note]').textContent(), 'Someone else has the channel. Wait until they finish.');
  await p.page.keyboard.up(' ');
  await p.close();
});

test('with the tap setting a press toggles; the tone settings silence their tones', async () => {
  const p = await open({
    radio_toggle: () => {
      const talking = p.box.state.talking;
      p.box.state = talking ? st('open') : st('talking');
      return !talking;
    },
  }, { radio_tap: true, no_radio_tones: true });
  await joined(p);
  const talk = p.page.locator('[data-radio-talk]');
  assert.equal(await talk.textContent(), 'Tap to talk');
  await talk.click();
  await p.waitCall('radio_toggle');
  await p.page.locator('#radio.is-on-air').waitFor();
  assert.equal(await talk.textContent(), 'Tap to stop');
  await talk.focus();
  await p.page.keyboard.press(' ');
  await p.waitCall('radio_toggle');
  await p.page.locator('#radio:not(.is-on-air)').waitFor();
  assert.equal(names(p, 'radio_press').length + names(p, 'radio_release').length, 0);
  // Tones off: no start or end; somebody else going on air still sounds.
  p.box.state = st('hearing');
  await p.page.locator('#radio.is-hearing').waitFor();
  p.box.state = st('open');
  await p.page.locator('#radio:not(.is-hearing)').waitFor();
  assert.deepEqual(await played(p), ['ptt_rx']);
  await p.close();
});

test('the talk limit sheet sends the chosen limit, and shows a refusal as a sentence', async () => {
  const p = await open({ radio_limit: (args) => { p.box.state = st('open', { limit: args.seconds }); return args.seconds; } });
  await joined(p);
  await p.page.locator('[data-radio-limit]').click();
  const sheet = p.page.locator('#radio-limit');
  await sheet.waitFor();
  assert.ok(await sheet.locator('input[data-limit="30"]').isChecked());
  assert.deepEqual(await sheet.locator('label').allTextContents(), ['No talk limit', '30 seconds', '60 seconds', '90 seconds']);
  await sheet.locator('input[data-limit="60"]').check();
  await sheet.locator('button[type="submit"]').click();
  assert.deepEqual((await p.waitCall('radio_limit')).args, { seconds: 60 });
  await sheet.waitFor({ state: 'detached' });
  await p.page.locator('#radio [data-radio-here]', { hasText: 'Talk limit: 60 s' }).waitFor();
  await p.page.locator('[data-radio-limit]:focus').waitFor();

  p.replies.radio_limit = { fail: 'admin_only' };
  await p.page.locator('[data-radio-limit]').click();
  await sheet.locator('input[data-limit="0"]').check();
  await sheet.locator('button[type="submit"]').click();
  await sheet.locator('.status', { hasText: 'Only admins can do this.' }).waitFor();
  p.replies.radio_limit = { fail: 'the server did not change the limit (502)' };
  await sheet.locator('button[type="submit"]').click();
  await sheet.locator('.status', { hasText: 'The server did not change the talk limit (502).' }).waitFor();
  await p.page.keyboard.press('Escape');
  await sheet.waitFor({ state: 'detached' });
  // Not offered to one who may not set it.
  p.box.state = st('open', { may_set_limit: false });
  await p.page.locator('[data-radio-limit][hidden]').waitFor({ state: 'attached' });
  await p.close();
});

test('states: open in another chat, on air in this one, a join refused during a call', async () => {
  const p = await open({ radio_join: { fail: 'in_a_call' } });
  p.box.state = st('talking', { conversation: OTHER.id });
  await p.page.locator('#radio').waitFor();
  // The state is read once as the chat opens; the chat is opened again to read it anew.
  await p.page.locator('.list-row', { has: p.page.locator('.row-title', { hasText: OTHER.title }) }).first().click();
  await p.page.locator('.list-row', { has: p.page.locator('.row-title', { hasText: ANN.title }) }).first().click();
  await where(p, 'other');
  assert.equal(await status(p), 'The walkie-talkie is open in another chat. Join to bring it here.');
  assert.ok(await p.page.locator('[data-radio-talk]').isHidden());
  assert.deepEqual(await played(p), [], 'another chat\'s turn plays nothing here');
  await p.page.locator('[data-radio-join]').click();
  await p.waitCall('radio_join');
  await p.page.locator('#radio [data-radio-note]', { hasText: 'End the call first: the walkie-talkie cannot be used during a call.' }).waitFor();

  p.box.state = st('elsewhere', { elsewhere: [ANN.id] });
  await p.page.locator('.list-row', { has: p.page.locator('.row-title', { hasText: OTHER.title }) }).first().click();
  await p.page.locator('.list-row', { has: p.page.locator('.row-title', { hasText: ANN.title }) }).first().click();
  await p.page.locator('#radio [data-radio-status]', { hasText: 'Someone is on the walkie-talkie in this chat.' }).waitFor();
  await p.close();
});

test('a hostile chat title stays text in who is talking', async () => {
  const hostileHome = JSON.parse(JSON.stringify(home));
  hostileHome.chats.find((c) => c.id === ANN.id).title = hostile[0];
  const box = { state: st('hearing') };
  const replies = Object.assign(startReplies({ home: hostileHome }), {
    chat_open: fixture('chat_view.json'), chat_members: 2, chat_seen: null, radio_state: () => box.state,
  });
  const p = await openPage({ locked: false, replies, viewport: { width: 1100, height: 800 } });
  await p.page.locator('.list-row', { has: p.page.locator('.row-title', { hasText: hostile[0] }) }).first().click();
  await where(p, 'open');
  const said = p.page.locator('#radio [data-radio-status] span[dir="auto"]');
  await said.waitFor();
  assert.equal(await said.textContent(), hostile[0]);
  assert.equal(await status(p), hostile[0] + ' is talking');
  assert.equal(await p.page.locator('#radio b, #radio script').count(), 0);
  assert.equal(await p.page.evaluate(() => window.__melvokHostile), undefined);
  box.state = st('none');
  await p.close();
});
