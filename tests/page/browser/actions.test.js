// The message menu in the packed page: which items each kind of row offers, the command and
// arguments each item sends (by mouse and by keyboard alone), the delete question, the
// forward sheet's limits and its partial-failure sentence, copying when the backend cannot,
// the info sheet, outside texts kept as text, focus back at the opener, and nothing left
// open once the chat goes.
//
// The chat pane is drawn by its own part of the page; here a small stand-in puts rows of
// the chat_view fixture on screen as the pane's contract says (a `#chat[data-conversation]`
// holding `.msg[data-id]` with `.msg-text` and `.msg-more`, calling Melvok.actions.open on
// right click, ⋯ and Shift+F10), and records what reaches the composer and the pane.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, hostile, startReplies } = require('../harness/page.js');

const home = fixture('home.json').home;
const lockOpen = JSON.parse(fixture('lock_view.json').open);
const view = fixture('chat_view.json');
const infoAnswer = fixture('message_info.json');
const rows = new Map(view.lines.map((r) => [r.id, r]));
const CHAT = home.chats.find((c) => c.title === 'Ann Lee').id;
const SAVED = home.chats.find((c) => c.own === true).id;

async function open(more, options = {}) {
  const replies = Object.assign({
    test_run: false, ui_lang: null, update_check: { state: 'none', build: 0, version: '', required: false, why: '' }, clock: { tag: 'en', h24: true }, lock_view: lockOpen,
    call_state: JSON.parse(fixture('call_state.json').none),
    emoji_table: [], settings_get: {}, session_left: '', home, seen: null,
    calls_list: startReplies().calls_list, radio_state: startReplies().radio_state,
    avatar: null, presence_watch: null, chats_refresh: false, own_lists: { folders: [], quick: [] }, looks: {},
  }, more || {});
  const p = await openPage(Object.assign({ replies }, options));
  await p.page.locator('.list-row').first().waitFor();
  return p;
}

// Puts rows on screen in a stand-in chat pane; `canSend` false stands for a chat the person
// may not post into.
async function stage(p, ids, { canSend = true } = {}) {
  const list = ids.map((id) => rows.get(id));
  await p.page.evaluate(([chat, lines, can]) => {
    const M = window.Melvok;
    window.seen = [];
    const pane = document.querySelector('[data-region=pane]');
    pane.replaceChildren();
    const box = document.createElement('div');
    box.id = 'chat';
    box.dataset.conversation = chat;
    const thread = document.createElement('div');
    thread.id = 'thread';
    thread.setAttribute('role', 'feed');
    for (const row of lines) {
      const msg = document.createElement('div');
      msg.className = 'msg';
      msg.setAttribute('role', 'article');
      msg.tabIndex = 0;
      msg.dataset.id = row.id;
      msg.dataset.kind = row.kind;
      const words = document.createElement('span');
      words.className = 'msg-text';
      words.textContent = row.text;
      const more = document.createElement('button');
      more.className = 'msg-more';
      more.type = 'button';
      more.textContent = '⋯';
      more.addEventListener('click', () => M.actions.open(row, { anchor: more, opener: more }));
      msg.addEventListener('contextmenu', (e) => { e.preventDefault(); M.actions.open(row, { x: e.clientX, y: e.clientY, opener: msg }); });
      msg.addEventListener('keydown', (e) => {
        if (e.key === 'F10' && e.shiftKey && e.target === msg) { e.preventDefault(); M.actions.open(row, { anchor: msg, opener: msg }); }
      });
      msg.append(words, more);
      thread.appendChild(msg);
    }
    box.appendChild(thread);
    pane.appendChild(box);
    let shown = chat;
    M.chat = {
      current: () => (shown ? { id: shown, view: { can_send: can }, offset: 0 } : null),
      select: (id) => window.seen.push(['select', id]),
      refresh: () => window.seen.push(['refresh']),
      focusList: () => thread.focus(),
      closeForTest: () => { shown = null; box.remove(); },
    };
    M.compose = {
      reply: (row, selected) => window.seen.push(['reply', row.id, selected]),
      edit: (row) => window.seen.push(['edit', row.id]),
    };
    M.emoji = { dock: (o) => { window.dockOpts = o; window.seen.push(['dock']); } };
  }, [CHAT, list, canSend]);
}

const msg = (p, id) => p.page.locator(`.msg[data-id="${id}"]`);
const menu = (p) => p.page.locator('#msg-menu');
const seen = (p) => p.page.evaluate(() => window.seen);
const focusedIs = (p, selector) => p.page.evaluate((s) => document.activeElement === document.querySelector(s), selector);
const notice = (p) => p.page.locator('#notice');

async function menuOf(p, id) {
  await msg(p, id).click({ button: 'right', position: { x: 5, y: 5 } });
  await menu(p).waitFor();
  return menu(p).locator('[data-action]').evaluateAll((els) => els.map((e) => e.dataset.action).filter((a) => a !== 'dock'));
}

test('each kind of row offers only the items that apply to it', async () => {
  const all = ['t-plain', 't-fx', 't-old-own', 't-pinned', 's-scheduled', 's-failed', 's-sending', 'f-phone', 'f-photo', 'c-contact', 'n-29', 'n-32', 'd-deleted'];
  const cases = [
    // [row, items, quick reactions shown]
    ['t-plain', ['reply', 'copy', 'forward', 'pin', 'delete', 'select'], true],
    ['t-fx', ['reply', 'copy', 'forward', 'pin', 'info', 'edit', 'delete', 'select'], true],
    ['t-old-own', ['reply', 'copy', 'forward', 'pin', 'info', 'delete', 'select'], true],
    ['s-scheduled', ['copy', 'unschedule'], false],
    ['s-failed', ['copy', 'delete'], false],
    ['s-sending', ['copy', 'delete'], false],
    ['f-phone', ['reply', 'pin', 'delete', 'select'], true],
    ['f-photo', ['reply', 'copy', 'forward', 'pin', 'delete', 'select'], true],
    ['c-contact', ['reply', 'copy', 'forward', 'pin', 'delete', 'select'], true],
    ['n-29', ['delete'], false],
    ['n-32', ['delete'], false],
    ['d-deleted', ['delete'], false],
  ];
  const p = await open();
  await stage(p, all);
  for (const [id, want, reacts] of cases) {
    assert.deepEqual(await menuOf(p, id), want, id);
    assert.equal(await menu(p).locator('[data-react]').count(), reacts ? 6 : 0, id);
    await p.page.keyboard.press('Escape');
    await menu(p).waitFor({ state: 'detached' });
  }
  assert.equal(await menuOf(p, 't-pinned').then(() => menu(p).locator('[data-action=pin]').textContent()), 'Unpin');
  await p.page.keyboard.press('Escape');

  // Where the person may not post, nothing that posts is offered.
  await stage(p, all, { canSend: false });
  assert.deepEqual(await menuOf(p, 't-fx'), ['copy', 'forward', 'info', 'delete', 'select']);
  assert.equal(await menu(p).locator('[data-react]').count(), 0);
  await p.close();
});

// What drawing rows asks for by itself.
// Asked for by the rows in view, or polled by the main window (the call bar, the update
// check, the calls tab's count, the walkie-talkie) at any moment: never an item's command.
const DRAWING = new Set(['avatar', 'file_photo', 'transfer_state', 'looks',
  'call_state', 'call_look', 'update_check', 'calls_list', 'radio_state']);

test('each item sends its command with the row\'s arguments', async () => {
  const cases = [
    // [row, how to pick it, the call it makes]
    ['t-plain', '[data-react="👍"]', ['message_react', { conversation: CHAT, message: 't-plain', emoji: '👍' }]],
    ['t-plain', '[data-react="🙏"]', ['message_react', { conversation: CHAT, message: 't-plain', emoji: '🙏' }]],
    ['t-plain', '[data-action=pin]', ['message_pin', { conversation: CHAT, message: 't-plain', pin: true }]],
    ['t-pinned', '[data-action=pin]', ['message_pin', { conversation: CHAT, message: 't-pinned', pin: false }]],
    ['s-scheduled', '[data-action=unschedule]', ['chat_unschedule', { conversation: CHAT, message: 's-scheduled' }]],
    ['t-fx', '[data-action=info]', ['message_info', { conversation: CHAT, message: 't-fx' }]],
    ['t-fx', '[data-action=copy]', ['copy_text', { text: 'Happy birthday!' }]],
  ];
  const p = await open({ message_react: null, message_pin: null, chat_unschedule: true, message_info: infoAnswer, copy_text: null });
  await stage(p, ['t-plain', 't-pinned', 's-scheduled', 't-fx']);
  for (const [id, pick, [name, args]] of cases) {
    await p.page.evaluate(() => { window.seen = []; });
    await menuOf(p, id);
    const before = p.calls.length;
    await menu(p).locator(pick).click();
    const call = await p.waitCall(name);
    assert.deepEqual(call.args, args, `${id} ${pick}`);
    // Pictures and looks of the rows in view may be asked for at any moment; they are not the pick's.
    const made = p.calls.slice(before).map((c) => c.name).filter((n) => !DRAWING.has(n));
    assert.deepEqual(made, [name], `${id} ${pick}: one command`);
    assert.equal(await menu(p).count(), 0, 'the menu closes on a pick');
    await p.page.keyboard.press('Escape'); // the info sheet, where one opened
  }
  // A change made here has the pane ask for its view again.
  await p.page.evaluate(() => { window.seen = []; });
  await menuOf(p, 't-plain');
  await menu(p).locator('[data-react="❤️"]').click();
  await p.page.waitForFunction(() => window.seen.some((s) => s[0] === 'refresh'));

  // The composer's and the pane's items call them, not the backend.
  const local = [
    ['t-plain', 'reply', ['reply', 't-plain', '']],
    ['t-fx', 'edit', ['edit', 't-fx']],
    ['t-plain', 'select', ['select', 't-plain']],
  ];
  const sent = () => p.calls.filter((c) => !DRAWING.has(c.name)).length;
  for (const [id, action, want] of local) {
    await p.page.evaluate(() => { window.seen = []; });
    const before = sent();
    await menuOf(p, id);
    await menu(p).locator(`[data-action=${action}]`).click();
    assert.deepEqual(await seen(p), [want], action);
    assert.equal(sent(), before, `${action} sends nothing itself`);
  }
  await p.close();
});

test('the emoji dock button opens the dock, and its pick reacts', async () => {
  const p = await open({ message_react: null });
  await stage(p, ['t-plain']);
  await p.page.locator('.msg[data-id="t-plain"] .msg-more').click();
  await menu(p).locator('[data-action=dock]').click();
  assert.deepEqual(await seen(p), [['dock']]);
  assert.equal(await p.page.evaluate(() => window.dockOpts.opener.className), 'msg-more');
  await p.page.evaluate(() => window.dockOpts.onPick('🔥'));
  assert.deepEqual((await p.waitCall('message_react')).args, { conversation: CHAT, message: 't-plain', emoji: '🔥' });
  await p.close();
});

test('reply, edit, delete and react by keyboard alone', async () => {
  const p = await open({ message_react: null, message_delete: null });
  await stage(p, ['t-plain', 't-fx']);
  const key = (k) => p.page.keyboard.press(k);

  // Reply: Shift+F10 on the message opens the menu on its first item.
  await msg(p, 't-plain').focus();
  await key('Shift+F10');
  await menu(p).waitFor();
  assert.equal(await p.page.evaluate(() => document.activeElement.dataset.action), 'reply');
  await key('Enter');
  assert.deepEqual(await seen(p), [['reply', 't-plain', '']]);
  assert.equal(await menu(p).count(), 0);

  // Edit: down the items, wrapping past the last one.
  await msg(p, 't-fx').focus();
  await key('Shift+F10');
  for (let i = 0; i < 5; i++) await key('ArrowDown'); // reply copy forward pin info -> edit
  assert.equal(await p.page.evaluate(() => document.activeElement.dataset.action), 'edit');
  await key('Enter');
  assert.deepEqual((await seen(p)).at(-1), ['edit', 't-fx']);

  // React: up from the first item reaches the reactions, the inline arrows move along them.
  await msg(p, 't-plain').focus();
  await key('Shift+F10');
  await key('ArrowUp');
  await key('ArrowRight');
  assert.equal(await p.page.evaluate(() => document.activeElement.dataset.react), '❤️');
  await key('Enter');
  assert.deepEqual((await p.waitCall('message_react')).args, { conversation: CHAT, message: 't-plain', emoji: '❤️' });
  assert.ok(await focusedIs(p, '.msg[data-id="t-plain"]'), 'the focus is back on the message');

  // Delete: the question opens with the focus on Cancel; Shift+Tab reaches "for everyone".
  await msg(p, 't-fx').focus();
  await key('Shift+F10');
  await key('End'); // select
  await key('ArrowUp'); // delete
  assert.equal(await p.page.evaluate(() => document.activeElement.dataset.action), 'delete');
  await key('Enter');
  await p.page.locator('#delete-ask').waitFor();
  assert.ok(await focusedIs(p, '#delete-ask [data-cancel]'));
  await key('Shift+Tab');
  assert.ok(await focusedIs(p, '#delete-ask [data-everyone=true]'));
  await key('Enter');
  assert.deepEqual((await p.waitCall('message_delete')).args, { conversation: CHAT, message: 't-fx', everyone: true });
  await p.page.locator('#delete-ask').waitFor({ state: 'detached' });
  assert.ok(await focusedIs(p, '.msg[data-id="t-fx"]'), 'the focus is back on the message');

  // Escape closes the menu and gives the focus back to its opener.
  await msg(p, 't-plain').focus();
  await key('Shift+F10');
  await key('ArrowDown');
  await key('Escape');
  assert.equal(await menu(p).count(), 0);
  assert.ok(await focusedIs(p, '.msg[data-id="t-plain"]'));
  await p.close();
});

test('delete asks first and sends everyone as chosen', async () => {
  const cases = [
    // [row, button, everyone sent (null: nothing sent)]
    ['t-fx', '[data-everyone=false]', false],
    ['t-fx', '[data-everyone=true]', true],
    ['t-plain', '[data-everyone=false]', false],
    ['t-fx', '[data-cancel]', null],
  ];
  let answer = null;
  const p = await open({ message_delete: () => answer });
  await stage(p, ['t-fx', 't-plain']);
  for (const [id, button, everyone] of cases) {
    const before = p.calls.filter((c) => c.name === 'message_delete').length;
    await p.page.locator(`.msg[data-id="${id}"] .msg-more`).click();
    await menu(p).locator('[data-action=delete]').click();
    const ask = p.page.locator('#delete-ask');
    await ask.waitFor();
    assert.equal(p.calls.filter((c) => c.name === 'message_delete').length, before, 'nothing is sent before the answer');
    assert.equal(await ask.locator('[data-everyone=true]').count(), rows.get(id).can_unsend ? 1 : 0, `${id}: for everyone only when it can be unsent`);
    await ask.locator(button).click();
    await ask.waitFor({ state: 'detached' });
    const sent = p.calls.filter((c) => c.name === 'message_delete');
    if (everyone === null) assert.equal(sent.length, before, 'Cancel sends nothing');
    else assert.deepEqual(sent.at(-1).args, { conversation: CHAT, message: id, everyone }, `${id} ${button}`);
    assert.ok(await focusedIs(p, `.msg[data-id="${id}"] .msg-more`), 'the focus is back on the ⋯ button');
  }

  // A refusal keeps the question open and says why.
  answer = { fail: 'cannot_delete' };
  await p.page.locator('.msg[data-id="t-fx"] .msg-more').click();
  await menu(p).locator('[data-action=delete]').click();
  await p.page.locator('#delete-ask [data-everyone=true]').click();
  await assert.doesNotReject(p.page.locator('#delete-ask .status', { hasText: 'This message cannot be deleted for everyone.' }).waitFor());
  assert.equal(await p.page.locator('#delete-ask').count(), 1);
  await p.close();
});

// n chats that can take copies, each with its own id.
function manyChats(n) {
  const chats = [];
  for (let i = 0; i < n; i++) {
    const hex = i.toString(16).padStart(12, '0');
    chats.push(Object.assign({}, home.chats.find((c) => c.title === 'Ann Lee'), { id: '22222222-0000-4000-8000-' + hex, title: 'Person ' + i }));
  }
  return chats;
}

test('the forward sheet offers the chats a copy can go into, Saved messages first, with a search', async () => {
  let failed = 0;
  const p = await open({ message_forward: () => failed });
  await stage(p, ['t-plain']);
  const openSheet = async () => {
    await p.page.locator('.msg[data-id="t-plain"] .msg-more').click();
    await menu(p).locator('[data-action=forward]').click();
    await p.page.locator('#forward .forward-chat').first().waitFor();
  };
  await openSheet();
  const titles = () => p.page.locator('#forward .forward-title').allTextContents();
  // Not the request still waiting, not the closed group, not the deleted one.
  assert.deepEqual(await titles(), ['Save to Saved messages', 'Ann Lee', 'Clips']);
  assert.ok(await focusedIs(p, '#forward .forward-search'));
  assert.equal(await p.page.locator('#forward [data-send]').isDisabled(), true, 'nothing to send to yet');

  await p.page.locator('#forward .forward-search').fill('ANN');
  assert.deepEqual(await titles(), ['Ann Lee']);
  await p.page.locator('#forward .forward-chat', { hasText: 'Ann Lee' }).locator('input').check();
  await p.page.locator('#forward .forward-search').fill('saved');
  assert.deepEqual(await titles(), ['Save to Saved messages']);
  await p.page.locator('#forward .forward-chat.is-own input').check();
  await p.page.locator('#forward .forward-search').fill('nobody here');
  assert.equal(await p.page.locator('#forward .forward-empty').textContent(), 'No chats match “nobody here”.');
  await p.page.locator('#forward .forward-search').fill('');
  assert.equal(await p.page.locator('#forward input[type=checkbox]:checked').count(), 2, 'choices outlive the search');

  await p.page.locator('#forward [data-send]').click();
  const call = await p.waitCall('message_forward');
  assert.deepEqual(call.args, { conversation: CHAT, messages: ['t-plain'], targets: [CHAT, SAVED] });
  await p.page.locator('#forward').waitFor({ state: 'detached' });
  assert.ok(await focusedIs(p, '.msg[data-id="t-plain"] .msg-more'), 'the focus is back on the ⋯ button');

  // The count of copies that could not be made, in the plural the number needs.
  for (const [n, sentence] of [[3, '3 messages could not be sent on.'], [1, '1 message could not be sent on.']]) {
    failed = n;
    await openSheet();
    await p.page.locator('#forward .forward-chat.is-own input').check();
    await p.page.locator('#forward [data-send]').click();
    await p.page.locator('#forward').waitFor({ state: 'detached' });
    assert.equal(await notice(p).textContent(), sentence);
  }

  // A refusal keeps the sheet and the choices.
  failed = { fail: 'cannot_forward' };
  await openSheet();
  await p.page.locator('#forward .forward-chat.is-own input').check();
  await p.page.locator('#forward [data-send]').click();
  await p.page.locator('#forward .status', { hasText: 'These messages cannot be forwarded.' }).waitFor();
  assert.equal(await p.page.locator('#forward input[type=checkbox]:checked').count(), 1);
  assert.equal(await p.page.locator('#forward [data-send]').isDisabled(), false);
  await p.close();
});

test('forwarding takes at most 20 chats and 100 messages', async () => {
  const chats = manyChats(25);
  const p = await open({ home: Object.assign({}, home, { chats }), message_forward: 0 });
  await stage(p, ['t-plain']);
  const boxes = p.page.locator('#forward input[type=checkbox]');

  const ids = (n) => Array.from({ length: n }, (_, i) => 'm-' + i);
  await p.page.evaluate((list) => window.Melvok.actions.forward(list, null), ids(100));
  await boxes.first().waitFor();
  for (let i = 0; i < 20; i++) await boxes.nth(i).check();
  assert.equal(await p.page.locator('#forward input[type=checkbox]:disabled').count(), 5, 'the rest cannot be chosen');
  assert.equal(await p.page.locator('#forward .forward-limit').textContent(), 'You can choose up to 20 chats.');
  await boxes.nth(24).dispatchEvent('click'); // a disabled box takes no click either way
  await boxes.nth(3).uncheck();
  assert.equal(await p.page.locator('#forward input[type=checkbox]:disabled').count(), 0, 'one fewer frees the others');
  await boxes.nth(22).check();
  await p.page.locator('#forward [data-send]').click();
  const call = await p.waitCall('message_forward');
  assert.equal(call.args.messages.length, 100);
  assert.equal(call.args.conversation, CHAT);
  const want = chats.slice(0, 20).map((c) => c.id).filter((_, i) => i !== 3).concat([chats[22].id]);
  assert.deepEqual(call.args.targets, want);

  // 101 messages: the sheet says so and cannot send.
  await p.page.locator('#forward').waitFor({ state: 'detached' });
  await p.page.evaluate((list) => window.Melvok.actions.forward(list, null), ids(101));
  await boxes.first().waitFor();
  await boxes.first().check();
  assert.equal(await p.page.locator('#forward .forward-limit.is-over').textContent(), 'You can forward up to 100 messages at once.');
  assert.equal(await p.page.locator('#forward [data-send]').isDisabled(), true);
  assert.equal(p.calls.filter((c) => c.name === 'message_forward').length, 1);
  await p.close();
});

test('copy goes through the backend, and through the web view while the backend cannot', async () => {
  let answer = null;
  const p = await open({ copy_text: () => answer });
  await p.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: p.url.replace(/\/$/, '') });
  await stage(p, ['t-fx', 't-plain']);
  const clipboard = () => p.page.evaluate(() => navigator.clipboard.readText());
  const copyFrom = async (id) => {
    await p.page.locator(`.msg[data-id="${id}"] .msg-more`).click();
    await menu(p).locator('[data-action=copy]').click();
    return (await p.waitCall('copy_text')).args;
  };
  await p.page.evaluate(() => navigator.clipboard.writeText('before'));

  // The backend copies: the web view's clipboard is left alone.
  assert.deepEqual(await copyFrom('t-fx'), { text: 'Happy birthday!' });
  assert.equal(await clipboard(), 'before');

  // The unbuilt command: the web view copies the words itself.
  answer = { fail: 'not_available' };
  assert.deepEqual(await copyFrom('t-plain'), { text: 'Hello there' });
  await p.page.waitForFunction(() => navigator.clipboard.readText().then((t) => t === 'Hello there'));

  // Without the clipboard API it copies a selection of the words.
  await p.page.evaluate(() => {
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
    window.copied = [];
    document.addEventListener('copy', () => window.copied.push(String(window.getSelection()) || document.activeElement.value));
  });
  await copyFrom('t-fx');
  await p.page.waitForFunction(() => window.copied.length === 1);
  assert.deepEqual(await p.page.evaluate(() => window.copied), ['Happy birthday!']);
  assert.equal(await p.page.locator('.copy-well').count(), 0, 'the field it selected in is gone');

  // The backend's own failure is said.
  answer = { fail: 'could_not_copy' };
  await copyFrom('t-fx');
  await notice(p).filter({ hasText: 'The words could not be copied.' }).waitFor();
  await p.close();
});

test('the words the person selected go to the reply and to the copy', async () => {
  const p = await open({ copy_text: null });
  await stage(p, ['t-plain']);
  const selectThere = () => p.page.evaluate(() => {
    const words = document.querySelector('.msg[data-id="t-plain"] .msg-text').firstChild;
    window.getSelection().setBaseAndExtent(words, 6, words, 11);
    const r = window.getSelection().getRangeAt(0).getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  });
  // A right click on the selected words keeps them selected.
  const at = await selectThere();
  await p.page.mouse.click(at.x, at.y, { button: 'right' });
  await menu(p).locator('[data-action=reply]').click();
  assert.deepEqual(await seen(p), [['reply', 't-plain', 'there']]);
  await selectThere();
  await p.page.locator('.msg[data-id="t-plain"] .msg-more').click();
  await menu(p).locator('[data-action=copy]').click();
  assert.deepEqual((await p.waitCall('copy_text')).args, { text: 'there' });
  await p.close();
});

test('the info sheet draws the answer: sent, read and delivered with times', async () => {
  const p = await open({ message_info: infoAnswer }, { clock: { time: view.server_now } });
  await stage(p, ['t-fx']);
  await p.page.locator('.msg[data-id="t-fx"] .msg-more').click();
  await menu(p).locator('[data-action=info]').click();
  const sheet = p.page.locator('#message-info');
  await sheet.waitFor();
  const fmt = (ms) => {
    const d = new Date(ms);
    return new Intl.DateTimeFormat('en', { year: 'numeric', month: 'short', day: 'numeric' }).format(d) + ' ' +
      new Intl.DateTimeFormat('en', { hour: 'numeric', minute: '2-digit', hourCycle: 'h23' }).format(d);
  };
  assert.equal(await sheet.locator('.info-sent .info-when').textContent(), fmt(infoAnswer.sent));
  const people = (cls) => sheet.locator(`.${cls} .info-person`).evaluateAll((els) => els.map((e) => [
    e.querySelector('.info-name').textContent, e.querySelector('.info-when').textContent,
  ]));
  assert.deepEqual(await people('info-read'), infoAnswer.read.map((x) => [x.name, fmt(x.at)]));
  assert.deepEqual(await people('info-delivered'), infoAnswer.delivered.map((x) => [x.name, fmt(x.at)]));
  assert.equal(await sheet.locator('.info-read h3').textContent(), 'Read by');
  assert.equal(await sheet.locator('.info-delivered h3').textContent(), 'Delivered to');

  await p.page.keyboard.press('Escape');
  await sheet.waitFor({ state: 'detached' });
  assert.ok(await focusedIs(p, '.msg[data-id="t-fx"] .msg-more'), 'the focus is back on the ⋯ button');
  await p.close();
});

test('outside names stay text in the info and forward sheets', async () => {
  const hostileChats = manyChats(hostile.length).map((c, i) => Object.assign(c, { title: hostile[i] }));
  const p = await open({
    message_info: () => ({
      sent: 1, status: 'read', sees_reads: true, delivered: [],
      read: hostileChats.map((c, i) => ({ user: 'u' + i, name: c.title, at: 1700000000000 + i })),
    }),
    home: () => Object.assign({}, home, { chats: hostileChats }),
  });
  await stage(p, ['t-fx']);

  await p.page.locator('.msg[data-id="t-fx"] .msg-more').click();
  await menu(p).locator('[data-action=info]').click();
  await p.page.locator('#message-info').waitFor();
  const names = p.page.locator('#message-info .info-name');
  assert.deepEqual(await names.allTextContents(), p.hostile);
  for (const span of await names.locator('.said').all()) assert.equal(await span.getAttribute('dir'), 'auto');
  await p.page.keyboard.press('Escape');

  await p.page.locator('.msg[data-id="t-fx"] .msg-more').click();
  await menu(p).locator('[data-action=forward]').click();
  await p.page.locator('#forward .forward-chat').first().waitFor();
  assert.deepEqual(await p.page.locator('#forward .forward-title').allTextContents(), p.hostile);
  assert.equal(await p.page.locator('#forward .forward-title img, #forward .forward-title b, #forward script').count(), 0);
  assert.equal(await p.page.evaluate(() => window.__melvokHostile), undefined);
  await p.close();
});

test('nothing stays open once its chat has gone', async () => {
  const p = await open({ message_info: infoAnswer });
  await stage(p, ['t-fx']);
  const gone = () => p.page.evaluate(() => window.Melvok.chat.closeForTest());

  await p.page.locator('.msg[data-id="t-fx"] .msg-more').click();
  await menu(p).waitFor();
  await gone();
  await menu(p).waitFor({ state: 'detached' });

  for (const action of ['delete', 'forward', 'info']) {
    await stage(p, ['t-fx']);
    await p.page.locator('.msg[data-id="t-fx"] .msg-more').click();
    await menu(p).locator(`[data-action=${action}]`).click();
    const id = { delete: '#delete-ask', forward: '#forward', info: '#message-info' }[action];
    await p.page.locator(id).waitFor();
    await gone();
    await p.page.locator(id).waitFor({ state: 'detached' });
  }
  await p.close();
});

test('the menu stays inside the window wherever it opens, also right to left', async () => {
  for (const lang of ['en', 'ar']) {
    const p = await open({}, { lang, viewport: { width: 800, height: 600 } });
    await stage(p, ['t-plain']);
    // Opened at the window's far corner, the menu turns back inside.
    await p.page.evaluate(() => {
      const row = { id: 't-plain', kind: 'text', text: 'x', status: '', reactions: [], files: [] };
      window.Melvok.actions.open(row, { x: 799, y: 599, opener: document.querySelector('.msg') });
    });
    const r = await menu(p).boundingBox();
    assert.ok(r.x >= 0 && r.y >= 0 && r.x + r.width <= 800 && r.y + r.height <= 600, `${lang}: ${JSON.stringify(r)}`);
    await p.close();
  }
});

test('an action the backend refuses, or that came too late, says so in the notice', async () => {
  const cases = [
    // [row, item, the command's answer, the sentence]
    ['t-plain', '[data-action=pin]', { message_pin: { fail: 'gone' } }, 'This message is not in the chat any more.'],
    ['t-plain', '[data-react="👍"]', { message_react: { fail: 'offline' } }, 'You are offline.'],
    ['s-scheduled', '[data-action=unschedule]', { chat_unschedule: false }, 'This message has already been sent.'],
    ['s-scheduled', '[data-action=unschedule]', { chat_unschedule: { fail: 'not_held' } }, 'This message is no longer scheduled.'],
    ['t-fx', '[data-action=info]', { message_info: { fail: 'no_such_message' } }, 'This message is not in the chat any more.'],
  ];
  for (const [id, pick, replies, sentence] of cases) {
    const p = await open(replies);
    await stage(p, [id]);
    await p.page.locator(`.msg[data-id="${id}"] .msg-more`).click();
    await menu(p).locator(pick).click();
    await notice(p).filter({ hasText: sentence }).waitFor();
    assert.equal(await p.page.locator('dialog[open]').count(), 0, `${id} ${pick}: no sheet`);
    await p.close();
  }
});
