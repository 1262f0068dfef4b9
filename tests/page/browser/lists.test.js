// The chat menu of the list's rows and of the chat header: which items each kind of chat
// gets, the command and arguments each item sends (after its question for clear and
// delete), the list read again and the open chat asked again after a change, the keys, and
// refusals said as sentences.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const home = fixture('home.json').home;
const view = fixture('chat_view.json');
const byTitle = (title) => home.chats.find((c) => c.title === title);
const ANN = byTitle('Ann Lee');
const TEAM = byTitle('Team');
const CLUB = byTitle('Old club');
const SAVED = byTitle('Saved messages');

async function open(more) {
  const replies = Object.assign(startReplies(), { home, blocked: false }, more || {});
  return openPage({ locked: false, replies });
}

const exactly = (text) => new RegExp('^' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$');
const row = (p, title) => p.page.locator('.list-row', { has: p.page.locator('.row-title', { hasText: exactly(title) }) });
const item = (p, text) => p.page.locator('#chat-menu [role^=menuitem]', { hasText: exactly(text) });
const itemTexts = (p) => p.page.locator('#chat-menu [role^=menuitem]').allTextContents();
const count = (p, name) => p.calls.filter((c) => c.name === name).length;

async function rowMenu(p, title) {
  await row(p, title).click({ button: 'right' });
  await p.page.locator('#chat-menu').waitFor();
}

test('each kind of chat gets the items that apply to it', async () => {
  const p = await open();
  await row(p, 'Ann Lee').waitFor();
  const cases = [
    // A chat of two with unread messages: everything, delete included.
    ['Ann Lee', ['Pin', 'Mark as read', 'Archive', 'Mute…', 'Disappearing messages…', 'Folders…', 'Block', 'Clear chat', 'Delete chat']],
    // A closed, muted group takes no more messages: nothing to mute or time, no delete.
    ['Team', ['Pin', 'Mark as unread', 'Archive', 'Folders…', 'Clear chat']],
    // A pinned group deleted by its admin.
    ['Old club', ['Unpin', 'Mark as unread', 'Archive', 'Folders…', 'Clear chat']],
    // The own chat is never muted nor deleted.
    ['Saved messages', ['Pin', 'Mark as unread', 'Archive', 'Disappearing messages…', 'Folders…', 'Clear chat']],
  ];
  for (const [title, want] of cases) {
    await rowMenu(p, title);
    if (want.includes('Block')) await item(p, 'Block').waitFor();
    assert.deepEqual(await itemTexts(p), want, title);
    assert.equal(await p.page.getAttribute('#chat-menu', 'data-for'), byTitle(title).id);
    await p.page.keyboard.press('Escape');
    await p.page.locator('#chat-menu').waitFor({ state: 'detached' });
  }
  // Second lists: the mutes and the timers.
  await rowMenu(p, 'Ann Lee');
  await item(p, 'Mute…').click();
  assert.deepEqual(await itemTexts(p), ['For 1 hour', 'For 8 hours', 'For 48 hours', 'Always']);
  await p.page.keyboard.press('Escape');
  assert.deepEqual((await itemTexts(p))[0], 'Pin', 'Escape in a second list goes back to the first');
  await item(p, 'Disappearing messages…').click();
  assert.deepEqual(await itemTexts(p), ['Off', '1 day', '1 week', '90 days']);
  await p.page.keyboard.press('Escape');
  await p.page.keyboard.press('Escape');
  await p.page.locator('#chat-menu').waitFor({ state: 'detached' });
  // A muted chat that still takes messages offers Unmute in place of Mute….
  await p.close();

  const muted = Object.assign({}, ANN, { muted: true, pinned: 3, unread: 0, marked: false, archived: true });
  const q = await open({ home: Object.assign({}, home, { chats: [muted] }) });
  await q.page.locator('.list-row.is-summary.is-archived').click();
  await rowMenu(q, 'Ann Lee');
  await item(q, 'Block').waitFor();
  assert.deepEqual(await itemTexts(q), ['Unpin', 'Mark as unread', 'Unarchive', 'Unmute', 'Disappearing messages…', 'Folders…', 'Block', 'Clear chat', 'Delete chat']);
  await q.close();
});

test('each item sends its command with the chat\'s arguments, then the list is read again', async () => {
  const cases = [
    ['Ann Lee', ['Pin'], 'chat_mark', { conversation: ANN.id, what: 'pin', on: true }],
    ['Old club', ['Unpin'], 'chat_mark', { conversation: CLUB.id, what: 'pin', on: false }],
    ['Ann Lee', ['Mark as read'], 'chat_mark', { conversation: ANN.id, what: 'unread', on: false }],
    ['Saved messages', ['Mark as unread'], 'chat_mark', { conversation: SAVED.id, what: 'unread', on: true }],
    ['Team', ['Archive'], 'chat_mark', { conversation: TEAM.id, what: 'archive', on: true }],
    ['Ann Lee', ['Mute…', 'For 1 hour'], 'chat_mute', { conversation: ANN.id, hours: 1 }],
    ['Ann Lee', ['Mute…', 'For 8 hours'], 'chat_mute', { conversation: ANN.id, hours: 8 }],
    ['Ann Lee', ['Mute…', 'For 48 hours'], 'chat_mute', { conversation: ANN.id, hours: 48 }],
    ['Ann Lee', ['Mute…', 'Always'], 'chat_mute', { conversation: ANN.id, hours: null }],
    ['Ann Lee', ['Disappearing messages…', 'Off'], 'chat_timer', { conversation: ANN.id, seconds: 0 }],
    ['Ann Lee', ['Disappearing messages…', '1 day'], 'chat_timer', { conversation: ANN.id, seconds: 86400 }],
    ['Saved messages', ['Disappearing messages…', '1 week'], 'chat_timer', { conversation: SAVED.id, seconds: 604800 }],
    ['Ann Lee', ['Disappearing messages…', '90 days'], 'chat_timer', { conversation: ANN.id, seconds: 7776000 }],
  ];
  const p = await open({ chat_mark: null, chat_mute: null, chat_timer: null });
  await row(p, 'Ann Lee').waitFor();
  for (const [title, path, name, args] of cases) {
    const homes = count(p, 'home');
    await rowMenu(p, title);
    for (const text of path) await item(p, text).click();
    const call = await p.waitCall(name);
    assert.deepEqual(call.args, args, path.join(' > '));
    await assertSoon(() => count(p, 'home') > homes, 'home is read again after ' + path.join(' > '));
    assert.equal(await p.page.locator('#chat-menu').count(), 0);
  }
  // A muted chat's Unmute ends the mute (no hours).
  await p.close();
  const muted = Object.assign({}, ANN, { muted: true });
  const q = await open({ home: Object.assign({}, home, { chats: [muted] }), chat_mute: null });
  await rowMenu(q, 'Ann Lee');
  await item(q, 'Unmute').click();
  assert.deepEqual((await q.waitCall('chat_mute')).args, { conversation: ANN.id, hours: 0 });
  await q.close();
});

async function assertSoon(fn, message) {
  const until = Date.now() + 5000;
  while (!fn()) {
    if (Date.now() > until) assert.fail(message);
    await new Promise((r) => setTimeout(r, 20));
  }
}

test('clear and delete ask first; Cancel sends nothing, the answer sends the command', async () => {
  const p = await open({ chat_clear: null });
  await row(p, 'Ann Lee').waitFor();
  const cases = [
    ['Team', 'Clear chat', 'Clear this chat?', { conversation: TEAM.id, delete: false }],
    ['Ann Lee', 'Clear chat', 'Clear this chat?', { conversation: ANN.id, delete: false }],
    ['Ann Lee', 'Delete chat', 'Delete this chat?', { conversation: ANN.id, delete: true }],
  ];
  for (const [title, text, question, args] of cases) {
    const before = count(p, 'chat_clear');
    await rowMenu(p, title);
    await item(p, text).click();
    await p.page.locator('#chat-ask').waitFor();
    assert.equal(await p.page.textContent('#chat-ask-title'), question);
    // The safe answer has the focus.
    assert.equal(await p.page.evaluate(() => document.activeElement.hasAttribute('data-cancel')), true);
    await p.page.click('#chat-ask [data-cancel]');
    await p.page.locator('#chat-ask').waitFor({ state: 'detached' });
    assert.equal(count(p, 'chat_clear'), before, 'Cancel sends nothing');

    await rowMenu(p, title);
    await item(p, text).click();
    await p.page.click('#chat-ask [data-yes]');
    assert.deepEqual((await p.waitCall('chat_clear')).args, args);
    await p.page.locator('#chat-ask').waitFor({ state: 'detached' });
  }
  await p.close();
});

test('a refusal is said: in the notice for a menu item, in the question for clear and delete', async () => {
  const p = await open({ chat_mark: { fail: 'gone' }, chat_timer: { fail: 'unchanged' }, chat_clear: { fail: 'not_a_chat_of_two' } });
  await row(p, 'Ann Lee').waitFor();
  await rowMenu(p, 'Ann Lee');
  await item(p, 'Pin').click();
  await p.page.locator('#notice', { hasText: 'This chat no longer exists.' }).waitFor();
  await rowMenu(p, 'Ann Lee');
  await item(p, 'Disappearing messages…').click();
  await item(p, '1 day').click();
  await p.page.locator('#notice', { hasText: 'Nothing changed.' }).waitFor();
  await rowMenu(p, 'Ann Lee');
  await item(p, 'Delete chat').click();
  await p.page.click('#chat-ask [data-yes]');
  await p.page.locator('#chat-ask .status', { hasText: 'This works only in a chat with one person.' }).waitFor();
  // The question stays open with its buttons usable again.
  assert.equal(await p.page.isEnabled('#chat-ask [data-yes]'), true);
  await p.close();
});

test('by keyboard: Shift+F10 on the list, arrows, Enter into a second list, Escape back to the list', async () => {
  const p = await open({ chat_mute: null });
  await row(p, 'Ann Lee').waitFor();
  await p.page.focus('#list-box');
  // The first row (the requests row) has no menu; the next chat does.
  await p.page.keyboard.press('ArrowDown');
  await p.page.keyboard.press('Shift+F10');
  await p.page.locator('#chat-menu').waitFor();
  assert.equal(await p.page.getAttribute('#chat-menu', 'data-for'), CLUB.id);
  await p.page.keyboard.press('Escape');
  await p.page.locator('#chat-menu').waitFor({ state: 'detached' });
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'list-box', 'the focus is back on the list');

  await p.page.keyboard.press('ArrowDown');
  await p.page.keyboard.press('Shift+F10');
  assert.equal(await p.page.getAttribute('#chat-menu', 'data-for'), ANN.id);
  assert.equal(await p.page.evaluate(() => document.activeElement.textContent), 'Pin');
  // Pin, Mark as read, Archive, Mute….
  for (let i = 0; i < 3; i++) await p.page.keyboard.press('ArrowDown');
  await p.page.keyboard.press('Enter');
  assert.equal(await p.page.evaluate(() => document.activeElement.textContent), 'For 1 hour');
  await p.page.keyboard.press('End');
  await p.page.keyboard.press('Enter');
  assert.deepEqual((await p.waitCall('chat_mute')).args, { conversation: ANN.id, hours: null });
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'list-box');
  // The ⋯ button of a row opens the same menu.
  await row(p, 'Team').hover();
  await row(p, 'Team').locator('.row-more').click();
  assert.equal(await p.page.getAttribute('#chat-menu', 'data-for'), TEAM.id);
  assert.equal(await p.page.locator('#chat').count(), 0, 'the ⋯ button does not open the chat');
  await p.close();
});

test('the header menu works on the open chat: its timer checked, the chat asked again, a deleted chat closed', async () => {
  const p = await open({ chat_timer: null, chat_clear: null, chat_open: Object.assign({}, view, { timer: 604800 }) });
  await row(p, 'Ann Lee').click();
  await p.page.locator('#thread .msg').first().waitFor();
  const opens = count(p, 'chat_open');
  await p.page.click('#chat-more');
  assert.equal(await p.page.getAttribute('#chat-menu', 'data-for'), ANN.id);
  await item(p, 'Disappearing messages…').click();
  const checked = await p.page.locator('#chat-menu [aria-checked=true]').allTextContents();
  assert.deepEqual(checked, ['1 week']);
  await item(p, '1 day').click();
  assert.deepEqual((await p.waitCall('chat_timer')).args, { conversation: ANN.id, seconds: 86400 });
  await assertSoon(() => count(p, 'chat_open') > opens, 'the open chat asks for its view again');
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'chat-more');

  // Shift+F10 in the header opens it too; deleting the open chat closes the pane.
  await p.page.focus('#chat-more');
  await p.page.keyboard.press('Shift+F10');
  await item(p, 'Delete chat').click();
  await p.page.click('#chat-ask [data-yes]');
  assert.deepEqual((await p.waitCall('chat_clear')).args, { conversation: ANN.id, delete: true });
  await p.page.locator('#chat').waitFor({ state: 'detached' });
  await p.close();
});

test('a chat of two offers Block or Unblock as the service says; blocking asks and keeps the chat', async () => {
  let on = false;
  const p = await open({ blocked: () => on, block_set: (args) => { on = args.on; return null; } });
  await rowMenu(p, 'Ann Lee');
  await item(p, 'Block').waitFor();
  assert.deepEqual((await p.waitCall('blocked')).args, { user: ANN.peer });
  await item(p, 'Block').click();
  await p.page.locator('#chat-ask').waitFor();
  assert.equal(await p.page.textContent('#chat-ask-title'), 'Block Ann Lee?');
  await p.page.click('#chat-ask [data-yes]');
  assert.deepEqual((await p.waitCall('block_set')).args, { user: ANN.peer, on: true });
  await p.page.locator('#chat-ask').waitFor({ state: 'detached' });
  assert.equal(count(p, 'chat_clear'), 0, 'blocking from the menu keeps the chat');

  await rowMenu(p, 'Ann Lee');
  await item(p, 'Unblock').click();
  assert.deepEqual((await p.waitCall('block_set')).args, { user: ANN.peer, on: false });
  // Groups and the own chat are not asked about.
  const asked = count(p, 'blocked');
  await rowMenu(p, 'Team');
  await p.page.keyboard.press('Escape');
  await rowMenu(p, 'Saved messages');
  await p.page.keyboard.press('Escape');
  assert.equal(count(p, 'blocked'), asked);
  await p.close();
});
