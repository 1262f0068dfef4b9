// The call windows in the packed page, from the call view's shape file: the ringing card and
// what its buttons send, the running call (time, encrypted mark, tiles with their picture
// addresses, the buttons call_state allows) worked by keyboard alone, how a call ended for
// six seconds, the sharing bar and the shared screen, the main window's call bar, Join in a
// group chat, and hostile chat names staying text.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const shapes = fixture('call_state.json');
const NONE = JSON.parse(shapes.none);
const ACTIVE = JSON.parse(shapes.active);
const CHAT = ACTIVE.conversation;
const state = (more) => Object.assign(JSON.parse(JSON.stringify(ACTIVE)), more || {});
const homeWith = (title, more) => ({ linked: true, chats: [Object.assign({ id: CHAT, title, group: false, peer: 'ann' }, more || {})] });

// A call window of the given kind whose call_state answers `view()` each time.
async function callWindow(view, opts = {}) {
  const o = Object.assign({ home: homeWith('Ann') }, opts);
  const replies = Object.assign({
    call_state: () => view(), home: o.home, call_window_layout: null, call_accept: null, call_end: null,
    call_mute: null, call_camera: false, call_share_window: null, call_full: true, call_window_close: null,
    call_share: false, window_drag: null,
  }, o.replies || {});
  const p = await openPage({ flags: Object.assign({ MELVOK_CALL_WINDOW: true }, o.flags || {}), replies, clock: o.clock });
  return p;
}
const sent = (p, name) => p.calls.filter((c) => c.name === name).map((c) => c.args);

test('the ringing card names the caller and the kind of call; its buttons answer, answer with video or decline', async () => {
  const cases = [
    // video, button, commands expected after the click
    [false, '#call-accept', ['call_accept']],
    [true, '#call-accept-video', ['call_accept', 'call_camera']],
    [false, '#call-decline', ['call_end']],
  ];
  for (const [video, which, expected] of cases) {
    // Once answered: one view still without the room, then the running call in its room.
    let accepted = 0;
    let served = null;
    let roomAtCamera = null;
    const view = () => {
      if (accepted === 0) served = state({ phase: 'incoming', seconds: 0, video, screens: [], in_room: false });
      else served = accepted++ === 1 ? state({ phase: 'connecting', seconds: 0, video, screens: [], in_room: false }) : state({ video });
      return served;
    };
    const p = await callWindow(view, { replies: {
      call_accept: () => { accepted = 1; return null; },
      call_camera: () => { roomAtCamera = served.in_room; return false; },
    } });
    await p.page.locator('#call-ring:not([hidden])').waitFor();
    assert.equal(await p.page.locator('#call-title').textContent(), 'Ann');
    assert.equal(await p.page.locator('#call-status').textContent(), video ? 'Incoming video call' : 'Incoming voice call');
    assert.deepEqual(sent(p, 'call_window_layout')[0], { card: true });
    assert.ok(await p.page.locator('#call-controls').isHidden(), 'no call buttons while it rings');
    // The card takes the focus on Accept: Tab reaches the others, Enter presses them.
    assert.equal(await p.page.evaluate(() => document.activeElement.id), 'call-accept');
    for (let i = 0; i < ['#call-accept', '#call-accept-video', '#call-decline'].indexOf(which); i += 1) await p.page.keyboard.press('Tab');
    await p.page.keyboard.press('Enter');
    for (const name of expected) await p.waitCall(name);
    if (video) assert.deepEqual(sent(p, 'call_camera')[0], { on: true });
    // The camera is asked for only once the call has its room (before, it cannot be published).
    if (video) assert.equal(roomAtCamera, true);
    // The camera cannot start in this browser: turned off again and told.
    if (video) await p.page.locator('#notice:not([hidden])').waitFor();
    await p.close();
  }
});

test('a running call shows its time, the encrypted mark and a tile per picture with its own address', async () => {
  const p = await callWindow(() => state());
  await p.page.locator('#call-controls:not([hidden])').waitFor();
  await p.page.locator('.call-tile').nth(1).waitFor();
  assert.equal(await p.page.locator('#call-status').textContent(), '1:15');
  assert.ok(await p.page.locator('#call-encrypted').isVisible());
  assert.deepEqual(sent(p, 'call_window_layout')[0], { card: false });
  // The shared screen first; each picture from the media scheme under its key.
  const tiles = await p.page.locator('.call-tile').evaluateAll((els) => els.map((e) => [e.dataset.tile, e.dataset.share,
    e.querySelector('img').getAttribute('src').replace(/\?n=\d+$/, '')]));
  assert.deepEqual(tiles, [
    ['ann.d1/screen', '1', 'media://localhost/call/ann.d1/screen'],
    ['ann.d1', '0', 'media://localhost/call/ann.d1'],
  ]);
  // No share button while can_share is false; the other side's screen is shown (popped).
  assert.ok(await p.page.locator('#call-share').isHidden());
  assert.equal(await p.page.locator('#call-their-screen').textContent(), 'Close shared screen');
  assert.equal(await p.page.locator('#call-hang-up').textContent(), 'Hang up');
  await p.close();
});

test('the call window works by keyboard alone: M, V, Tab and Enter; M in a text field stays a letter', async () => {
  let muted = false;
  const p = await callWindow(() => state({ muted }), { replies: { call_mute: (a) => { muted = a.on; return null; }, call_devices: JSON.parse(fixture('call_devices.json').in_call), call_device_set: null } });
  await p.page.locator('#call-controls:not([hidden])').waitFor();
  await p.page.keyboard.press('m');
  assert.deepEqual((await p.waitCall('call_mute')).args, { on: true });
  await p.page.locator('#call-mute[aria-pressed="true"]').waitFor();
  assert.equal(await p.page.locator('#call-mute').textContent(), 'Unmute');
  await p.page.keyboard.press('Control+m');
  await p.page.keyboard.press('v');
  assert.deepEqual((await p.waitCall('call_camera')).args, { on: true });
  // Tab from the start reaches every button of the toolbar in order.
  await p.page.locator('#call-mute').focus();
  const order = [];
  for (let i = 0; i < 6; i += 1) {
    order.push(await p.page.evaluate(() => document.activeElement.id));
    await p.page.keyboard.press('Tab');
  }
  assert.deepEqual(order, ['call-mute', 'call-camera', 'call-devices', 'call-add', 'call-their-screen', 'call-full']);
  // Devices by Enter: a sheet with both lists; a choice sends the device's id; Escape closes it.
  await p.page.locator('#call-devices').focus();
  await p.page.keyboard.press('Enter');
  await p.page.locator('#call-mic').waitFor();
  await p.page.locator('#call-speaker').selectOption({ index: 2 });
  assert.deepEqual((await p.waitCall('call_device_set')).args, { kind: 'speaker', id: 's2' });
  await p.page.keyboard.press('Escape');
  await p.page.locator('#call-sheet-devices').waitFor({ state: 'detached' });
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'call-devices');
  // A text field with the focus keeps the letters.
  await p.page.evaluate(() => { const i = document.createElement('input'); i.id = 'x'; document.body.appendChild(i); i.focus(); });
  const before = sent(p, 'call_mute').length;
  await p.page.keyboard.press('m');
  assert.equal(await p.page.locator('#x').inputValue(), 'm');
  await p.page.locator('#call-full').focus();
  await p.page.keyboard.press('Enter');
  assert.deepEqual((await p.waitCall('call_full')).args, { on: true });
  await p.page.locator('#call-hang-up').focus();
  await p.page.keyboard.press('Enter');
  await p.waitCall('call_end');
  assert.equal(sent(p, 'call_mute').length, before);
  await p.close();
});

test('how a call ended stays for six seconds, then the window asks to close', async () => {
  const cases = [
    ['declined', 'The call was declined.'],
    ['hung_up', 'The other person left the call.'],
    ['blocked', 'The call could not start: a safety number in this chat changed.'],
    ['a_new_word', 'The call has ended.'],
  ];
  for (const [word, sentence] of cases) {
    let view = state();
    const p = await callWindow(() => view, { clock: true });
    await p.tick(800);
    await p.page.locator('#call-controls:not([hidden])').waitFor();
    view = Object.assign({}, NONE, { ended: word });
    await p.tick(800);
    assert.equal(await p.page.locator('#call-sentence').textContent(), sentence);
    // The backend stops telling the word after 3 s; the page keeps it.
    view = NONE;
    await p.tick(5000);
    assert.ok(await p.page.locator('#call-sentence').isVisible(), word);
    assert.equal(sent(p, 'call_window_close').length, 0);
    await p.tick(1200);
    assert.ok(await p.page.locator('#call-sentence').isHidden(), word);
    assert.equal(sent(p, 'call_window_close').length, 1);
    await p.close();
  }
});

test('the sharing bar stops, mutes, hangs up and moves its window; the share view shows the shared screen only', async () => {
  const mini = await callWindow(() => state({ sharing: true }), { flags: { MELVOK_CALL_MINI: true } });
  await mini.page.locator('#call-mini').waitFor();
  await mini.page.locator('#call-mini-stop').click();
  assert.deepEqual((await mini.waitCall('call_share')).args, { on: false });
  await mini.page.locator('#call-mini-mute').click();
  assert.deepEqual((await mini.waitCall('call_mute')).args, { on: true });
  await mini.page.locator('#call-mini-grip').click();
  assert.deepEqual((await mini.waitCall('window_drag')).args, { twice: false });
  await mini.page.locator('#call-mini-hang-up').click();
  await mini.waitCall('call_end');
  await mini.close();

  let view = state();
  const share = await callWindow(() => view, { flags: { MELVOK_CALL_SHARE: true } });
  await share.page.locator('#call-share-view .call-tile').waitFor();
  assert.deepEqual(await share.page.locator('.call-tile').evaluateAll((els) => els.map((e) => e.dataset.tile)), ['ann.d1/screen']);
  view = state({ screens: ACTIVE.screens.filter((s) => !s.share) });
  await share.page.locator('.call-empty:not([hidden])').waitFor();
  assert.equal(await share.page.locator('.call-tile').count(), 0);
  await share.close();
});

test('the main window shows the call bar while no call window says it is visible, and Join in an open group with a call', async () => {
  const group = { id: CHAT, title: 'Club', group: true, last: '', at: 1, unread: 0, muted: false };
  const home = Object.assign(JSON.parse(JSON.stringify(startReplies().home)), {});
  home.chats = [group].concat(home.chats.filter((c) => c.id !== CHAT));
  let view = state();
  const groupView = Object.assign(JSON.parse(JSON.stringify(fixture('chat_view.json'))), { group: true });
  const p = await openPage({
    locked: false,
    replies: Object.assign(startReplies(), { home, chat_open: groupView, call_state: () => view, call_window_show: null, call_start: null, call_look: null }),
  });
  await p.page.locator('#call-bar:not([hidden])').waitFor();
  assert.equal(await p.page.locator('#call-bar-what').textContent(), '1:15');
  await p.page.locator('#call-bar-show').click();
  await p.waitCall('call_window_show');
  // A visible call window in the same page's origin hides the bar.
  await p.page.evaluate(() => { const c = new BroadcastChannel('melvok-call'); window.__tell = setInterval(() => c.postMessage({ visible: true }), 300); });
  await p.page.locator('#call-bar').waitFor({ state: 'hidden' });
  await p.page.evaluate(() => clearInterval(window.__tell));
  // No call here, the group's call goes on: Join under its header.
  view = Object.assign({}, NONE, { ongoing: [CHAT] });
  await p.page.locator('.list-row', { has: p.page.locator('.row-title', { hasText: 'Club' }) }).first().click();
  await p.page.locator('#chat-call-join').waitFor();
  await p.page.locator('#chat-call-join').click();
  assert.deepEqual((await p.waitCall('call_start')).args, { conversation: CHAT });
  view = NONE;
  await p.page.locator('#chat-call').waitFor({ state: 'detached' });
  await p.close();
});

test('hostile chat names stay text in the card, the tiles and the people to add', async () => {
  for (const name of require('../harness/hostile.js').hostile) {
    const contacts = [{ id: 'u1', name, username: null, tone: 0, chat: null, added: true }];
    const p = await callWindow(() => state({ screens: [ACTIVE.screens[0]] }), { home: homeWith(name), replies: { contacts } });
    await p.page.locator('.call-tile-name .said').waitFor();
    assert.equal(await p.page.locator('#call-title').textContent(), name);
    assert.equal(await p.page.locator('.call-tile-name').textContent(), name);
    assert.equal(await p.page.locator('#call-title .said').getAttribute('dir'), 'auto');
    await p.page.locator('#call-add').click();
    await p.page.locator('.call-person').waitFor();
    assert.equal(await p.page.locator('.call-person').textContent(), name);
    assert.equal(await p.page.evaluate(() => window.__melvokHostile), undefined);
    await p.close();
  }
});
