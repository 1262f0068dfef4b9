// The chat pane in the packed page: opening from the chat list, the header and bars, every row
// kind of the chat view fixture, redraws after news that keep unchanged rows, windowing of a
// long chat, staying at the bottom and the new-messages button, jumps, failures, the why-not
// sentences, typing and members in the subtitle, the seen mark only with the window in front,
// the keyboard, selecting many, and hostile texts kept as text.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const home = fixture('home.json').home;
const view = fixture('chat_view.json');
const groupView = fixture('chat_view_group.json');
const ANN = home.chats.find((c) => c.title === 'Ann Lee');
const TEAM = home.chats.find((c) => c.title === 'Team');
const NOW = view.server_now;

const copy = (v) => JSON.parse(JSON.stringify(v));

// A page with the chat list, the window in front or not (`focused`), and its chat_open
// answering `chat` (a value or a function of the arguments).
async function open({ chat = view, more = {}, focused = true, clock = null, home: h = home, viewport } = {}) {
  const replies = Object.assign(startReplies({ home: h }), {
    chat_open: chat, chat_members: 3, chat_seen: null, message_pin: null,
    // Not built in the backend yet: it answers as an unknown command does.
    sticker: { fail: 'unknown command `sticker`' },
  }, more);
  const options = { locked: false, replies, viewport: viewport || { width: 1100, height: 800 } };
  if (clock) options.clock = clock;
  const p = await openPage(options);
  await p.page.evaluate((f) => {
    window.__focused = f;
    document.hasFocus = () => window.__focused;
  }, focused);
  await p.page.locator('.list-row').first().waitFor();
  return p;
}

async function choose(p, title) {
  await p.page.locator('.list-row', { has: p.page.locator('.row-title', { hasText: title }) }).first().click();
  await p.page.locator('#chat').waitFor();
}

// The ids of the rows drawn now, in the list's order.
const drawnIds = (p) => p.page.evaluate(() => Array.from(document.querySelectorAll('#thread .msg'))
  .sort((a, b) => Number(a.getAttribute('aria-posinset')) - Number(b.getAttribute('aria-posinset')))
  .map((e) => e.dataset.id));

// n text rows, a minute apart, every fifth one own.
function longChat(n, from = 0) {
  const base = view.lines.find((r) => r.id === 't-plain') || view.lines.find((r) => r.kind === 'text');
  const lines = [];
  for (let i = from; i < from + n; i++) {
    lines.push(Object.assign(copy(base), {
      id: 'm-' + i, text: 'Message number ' + i + (i % 7 === 0 ? '\nwith a second line' : ''),
      at: NOW - (100000 - i) * 60000, outgoing: i % 5 === 0, reactions: [], quote: null, quote_id: null, pinned: false, fx: null,
      expires_at: null, link: null, link_title: null,
    }));
  }
  return lines;
}
const chatOf = (lines, extra) => Object.assign(copy(view), { lines, first_unread: null, pinned: [] }, extra || {});

// Reads how far the list is from its end, and the first row fully in view with its offset.
const where = (p) => p.page.evaluate(() => {
  const sc = document.querySelector('.thread-scroll');
  const box = sc.getBoundingClientRect();
  const rows = Array.from(document.querySelectorAll('#thread .msg'))
    .map((e) => ({ id: e.dataset.id, top: e.getBoundingClientRect().top - box.top }))
    .filter((r) => r.top >= 0).sort((a, b) => a.top - b.top);
  return { fromEnd: sc.scrollHeight - sc.scrollTop - sc.clientHeight, first: rows[0] || null, top: sc.scrollTop };
});

test('opening a chat asks chat_open and draws its header, pins and rows from the answer', async () => {
  const p = await open();
  await choose(p, 'Ann Lee');
  const call = await p.waitCall('chat_open');
  assert.deepEqual(call.args, { conversation: ANN.id });
  await p.page.locator('#thread .msg').first().waitFor();
  assert.equal(await p.page.getAttribute('#chat', 'data-conversation'), ANN.id);
  assert.equal(await p.page.textContent('#chat-title'), 'Ann Lee');
  assert.equal(await p.page.textContent('.chat-mark .chat-initials'), 'AL');
  // The most recently pinned first.
  assert.equal(await p.page.textContent('#chat-pins .pin-text'), 'Photo');
  assert.equal(await p.page.isHidden('#chat-why-not'), true);
  assert.equal(await p.page.isHidden('#chat-identity'), true);
  assert.equal(await p.page.isVisible('#composer-slot #composer'), true);

  // It opens at the first unread message, with the unread line above it in view.
  const unread = await p.page.evaluate(() => {
    const line = document.querySelector('#thread .unread-line');
    const sc = document.querySelector('.thread-scroll').getBoundingClientRect();
    const b = line && line.getBoundingClientRect();
    return line ? { inView: b.top >= sc.top - 1 && b.bottom <= sc.bottom + 1, text: line.textContent } : null;
  });
  assert.deepEqual(unread, { inView: true, text: 'Unread messages' });

  // Every row of the answer draws by its kind, with its place among all rows.
  const rows = view.lines;
  const drawn = await p.page.evaluate((ids) => ids.map((id) => {
    window.Melvok.chat.jump(id);
    const node = document.querySelector('#thread .msg[data-id="' + CSS.escape(id) + '"]');
    return node ? [node.dataset.kind, node.getAttribute('aria-posinset'), node.getAttribute('aria-setsize')] : null;
  }), rows.map((r) => r.id));
  rows.forEach((r, i) => assert.deepEqual(drawn[i], [r.kind, String(i + 1), String(rows.length)], r.id));
  // The first row of a day comes after its day's break.
  await p.page.evaluate((id) => window.Melvok.chat.jump(id), rows[0].id);
  assert.equal(await p.page.evaluate((id) => {
    const row = document.querySelector('#thread .msg[data-id="' + id + '"]');
    const day = document.querySelector('#thread .day-break');
    return !!day && day.getBoundingClientRect().bottom <= row.getBoundingClientRect().top + 1;
  }, rows[0].id), true);
  await p.close();
});

test('the pinned bar jumps and steps on, and × unpins with the message id', async () => {
  const p = await open();
  await choose(p, 'Ann Lee');
  await p.page.locator('#thread .msg').first().waitFor();
  await p.page.click('#chat-pins .pin-show');
  await p.page.locator('#thread .msg[data-id="f-photo"].is-highlight').waitFor();
  assert.equal(await p.page.textContent('#chat-pins .pin-text'), 'Remember the keys');
  await p.page.click('#chat-pins .pin-show');
  await p.page.locator('#thread .msg[data-id="t-pinned"].is-highlight').waitFor();
  assert.equal(await p.page.textContent('#chat-pins .pin-text'), 'Photo');
  await p.page.click('#chat-pins .pin-remove');
  const call = await p.waitCall('message_pin');
  assert.deepEqual(call.args, { conversation: ANN.id, message: 'f-photo', pin: false });
  await p.close();
});

test('a news redraw replaces only the rows that changed and keeps the others\' nodes', async () => {
  let answer = copy(view);
  const p = await open({ chat: () => answer });
  await choose(p, 'Ann Lee');
  await p.waitCall('chat_open');
  await p.page.locator('#thread .msg').first().waitFor();
  const ids = await drawnIds(p);
  assert.ok(ids.length >= 3);
  const changed = ids[1];
  await p.page.evaluate(() => { for (const e of document.querySelectorAll('#thread .msg')) e.__kept = true; });
  answer = copy(view);
  const row = answer.lines.find((r) => r.id === changed);
  row.edited = !row.edited;
  row.text = row.text + ' (changed)';
  await p.release('news_wait', { version: 2, changed: true, line_up: true });
  await p.waitCall('chat_open');
  await p.page.waitForFunction((id) => {
    const e = document.querySelector('#thread .msg[data-id="' + id + '"]');
    return e && !e.__kept;
  }, changed);
  const now = await p.page.evaluate(() => Array.from(document.querySelectorAll('#thread .msg'))
    .map((e) => [e.dataset.id, e.__kept === true]));
  const both = now.filter(([id]) => ids.includes(id) && id !== changed);
  assert.ok(both.length >= ids.length - 3, 'rows drawn before and after: ' + both.length + ' of ' + ids.length);
  assert.deepEqual(both.filter(([, kept]) => !kept), [], 'unchanged rows keep their nodes');
  await p.close();
});

test('news that remove, insert, repeat or cut rows give every row its right place', async () => {
  const base = longChat(300);
  const without = (lines, id) => lines.filter((r) => r.id !== id);
  const inserted = (lines, after, row) => { const i = lines.findIndex((r) => r.id === after); return [...lines.slice(0, i + 1), row, ...lines.slice(i + 1)]; };
  const extra = Object.assign(copy(base[3]), { id: 'n-1', text: 'In between', at: base[150].at + 1000 });
  // [why, lines of the answer, [id, its aria-posinset], ids no longer there]
  const cases = [
    ['one removed, one inserted further on', inserted(without(base, 'm-100'), 'm-150', extra),
      [['m-99', 100], ['m-120', 120], ['n-1', 151], ['m-200', 201], ['m-299', 300]], ['m-100']],
    ['the end cut off', base.slice(0, 50), [['m-0', 1], ['m-49', 50]], ['m-50', 'm-299', 'n-1']],
    ['a row again in full', base, [['m-0', 1], ['m-100', 101], ['m-299', 300]], ['n-1']],
  ];
  let lines = base;
  const p = await open({ chat: () => chatOf(lines) });
  await choose(p, 'Ann Lee');
  await p.page.locator('#thread .msg[data-id="m-299"]').waitFor();
  let version = 2;
  for (const [why, next, places, gone] of cases) {
    lines = next;
    await p.release('news_wait', { version: version++, changed: true, line_up: true });
    await p.page.waitForFunction((n) => window.Melvok.chat.current().view.lines.length === n, next.length);
    for (const [id, pos] of places) {
      assert.equal(await p.page.evaluate((x) => { window.Melvok.chat.jump(x); return !!window.Melvok.chat.row(x); }, id), true, why + ': ' + id);
      const node = p.page.locator('#thread .msg[data-id="' + id + '"]');
      assert.equal(await node.getAttribute('aria-posinset'), String(pos), why + ': ' + id);
      assert.equal(await node.getAttribute('aria-setsize'), String(next.length), why + ': ' + id);
    }
    for (const id of gone) assert.equal(await p.page.evaluate((x) => window.Melvok.chat.row(x), id), null, why + ': ' + id);
  }
  await p.close();
});

test('a long chat keeps only the rows in view in the document, and the focused one', async () => {
  const lines = longChat(5000);
  const p = await open({ chat: chatOf(lines) });
  await choose(p, 'Ann Lee');
  await p.page.locator('#thread .msg[data-id="m-4999"]').waitFor();
  const bounded = async () => p.page.evaluate(() => document.querySelectorAll('#thread > *').length);
  assert.ok(await bounded() < 120, 'rows in the document: ' + await bounded());
  assert.equal(await p.page.getAttribute('#thread .msg[data-id="m-4999"]', 'aria-setsize'), '5000');
  assert.equal(await p.page.getAttribute('#thread .msg[data-id="m-4999"]', 'aria-posinset'), '5000');
  assert.ok((await where(p)).fromEnd <= 2);

  // Focus the newest row, then scroll to the top: it stays in the document.
  await p.page.focus('#thread .msg[data-id="m-4999"]');
  for (let i = 0; i < 6; i++) {
    await p.page.evaluate(() => { const sc = document.querySelector('.thread-scroll'); sc.scrollTop = 0; });
    await p.page.waitForTimeout(50);
  }
  await p.page.locator('#thread .msg[data-id="m-0"]').waitFor();
  assert.ok(await bounded() < 120, 'rows in the document at the top: ' + await bounded());
  assert.equal(await p.page.locator('#thread .msg[data-id="m-4999"]').count(), 1);
  assert.equal(await p.page.evaluate(() => document.activeElement.dataset.id), 'm-4999');
  await p.close();
});

test('at the bottom new rows keep it there; scrolled up, the first row stays and the button counts', async () => {
  let lines = longChat(300);
  const p = await open({ chat: () => chatOf(lines) });
  await choose(p, 'Ann Lee');
  await p.page.locator('#thread .msg[data-id="m-299"]').waitFor();

  lines = longChat(301);
  await p.release('news_wait', { version: 2, arrived: ['x'], line_up: true });
  await p.page.locator('#thread .msg[data-id="m-300"]').waitFor();
  await p.page.waitForFunction(() => { const sc = document.querySelector('.thread-scroll'); return sc.scrollHeight - sc.scrollTop - sc.clientHeight <= 2; });
  assert.equal(await p.page.isHidden('#thread-new'), true);

  // Up in the middle of the chat.
  await p.page.evaluate(() => { const sc = document.querySelector('.thread-scroll'); sc.scrollTop = sc.scrollHeight / 2; });
  await p.page.waitForTimeout(100);
  const before = await where(p);
  lines = longChat(303);
  await p.release('news_wait', { version: 3, arrived: ['x'], line_up: true });
  await p.page.locator('#thread-new:not([hidden])').waitFor();
  assert.equal(await p.page.textContent('#thread-new'), '2 new messages');
  const after = await where(p);
  assert.equal(after.first.id, before.first.id);
  assert.ok(Math.abs(after.first.top - before.first.top) <= 1, JSON.stringify([before, after]));
  // Incoming ones are said to screen readers.
  assert.match(await p.page.textContent('.thread-live'), /Message number 30[12]/);

  await p.page.click('#thread-new');
  await p.page.locator('#thread .msg[data-id="m-302"]').waitFor();
  assert.equal(await p.page.isHidden('#thread-new'), true);
  assert.ok((await where(p)).fromEnd <= 2);
  await p.close();
});

test('jumping to a message that is gone says so; an empty chat says it has no messages', async () => {
  const p = await open({ chat: (args) => (args.conversation === ANN.id ? view : chatOf([])) });
  await choose(p, 'Ann Lee');
  await p.page.locator('#thread .msg').first().waitFor();
  await p.page.evaluate(() => window.Melvok.chat.jump('not-here'));
  assert.equal(await p.page.textContent('#notice'), 'This message is no longer here.');
  await choose(p, 'Team');
  await p.page.locator('.thread-empty:not([hidden])').waitFor();
  assert.equal(await p.page.textContent('.thread-empty'), 'No messages yet.');
  assert.equal(await p.page.locator('#thread .msg').count(), 0);
  await p.close();
});

test('failures of chat_open: no_chat closes the pane, others say their sentence', async () => {
  const cases = [
    ['no_chat', 'This chat is not available.', false],
    ['not linked', null, true],
  ];
  for (const [raw, sentence, stays] of cases) {
    const p = await open({ chat: { fail: raw } });
    await p.page.locator('.list-row', { has: p.page.locator('.row-title', { hasText: 'Ann Lee' }) }).click();
    await p.waitCall('chat_open');
    await p.page.locator('#notice:not([hidden])').waitFor();
    const want = sentence || await p.page.evaluate((r) => window.Melvok.errors.sentence(r), raw);
    assert.equal(await p.page.textContent('#notice'), want, raw);
    assert.equal(await p.page.locator('#chat').count(), stays ? 1 : 0, raw);
    if (!stays) assert.equal(await p.page.textContent('.pane'), 'Choose a chat to start messaging.');
    await p.close();
  }
});

test('a chat that cannot be written to says why in place of the composer', async () => {
  const words = [
    ['not_in_chat_yet', 'This chat is still being set up on this computer. You can write once it is ready.'],
    ['chat_closed', 'This group is closed. No one can send messages here any more.'],
    ['direct_only', 'Messages can only be sent to this person in a direct chat.'],
    ['admins_only_send', 'Only admins can send messages in this group.'],
  ];
  let answer = null;
  const p = await open({ chat: () => answer });
  for (const [word, sentence] of words) {
    answer = Object.assign(copy(view), { can_send: false, why_not: word });
    await p.page.evaluate(() => window.Melvok.chat.close());
    await choose(p, 'Ann Lee');
    await p.page.locator('#chat-why-not:not([hidden])').waitFor();
    assert.equal(await p.page.textContent('#chat-why-not'), sentence, word);
    assert.equal(await p.page.isHidden('#composer-slot #composer'), true, word);
  }
  // Writable again: the composer is back and the bar gone.
  answer = copy(view);
  await p.page.evaluate(() => window.Melvok.chat.refresh());
  await p.page.locator('#composer-slot #composer:not([hidden])').waitFor();
  assert.equal(await p.page.isHidden('#chat-why-not'), true);
  await p.close();
});

test('the group header: members, timer and mute marks, held names, and typing by name on the clock', async () => {
  const typingAt = Date.UTC(2025, 5, 15, 12, 0, 0);
  const p = await open({ chat: groupView, clock: { time: typingAt } });
  await choose(p, 'Team');
  await p.page.locator('#thread .msg').first().waitFor();
  assert.deepEqual((await p.waitCall('chat_members')).args, { conversation: TEAM.id });
  await p.page.waitForFunction(() => document.querySelector('#chat-subtitle').textContent === '3 members');
  assert.equal(await p.page.locator('.chat-marks .chat-timer').count(), 1);
  assert.equal(await p.page.locator('.chat-marks .chat-muted').count(), 1);
  assert.match(await p.page.textContent('#chat-identity'), /Ada/);
  assert.equal(await p.page.isHidden('#chat-why-not'), false);

  const ada = groupView.lines.find((r) => r.name === 'Ada').sender;
  // The page's clock stands still from the sign on, so its age is what the ticks make it.
  const signAt = (await p.page.evaluate(() => Date.now())) + 1000;
  await p.page.clock.pauseAt(signAt);
  await p.release('signs_wait', { version: 1, typing: [{ conversation: TEAM.id, user: ada, state: 'typing', at: signAt }], presence: [], requests: 0, writes: 0 });
  await p.page.waitForFunction(() => document.querySelector('#chat-subtitle').textContent === 'Ada is typing…');
  await p.tick(4000);
  assert.equal(await p.page.textContent('#chat-subtitle'), 'Ada is typing…');
  await p.tick(3000);
  assert.equal(await p.page.textContent('#chat-subtitle'), '3 members');
  await p.close();
});

test('a direct chat shows typing, then presence', async () => {
  const at = Date.UTC(2025, 5, 15, 12, 0, 0);
  const p = await open({ clock: { time: at } });
  await choose(p, 'Ann Lee');
  await p.page.locator('#thread .msg').first().waitFor();
  await p.release('signs_wait', {
    version: 1, typing: [{ conversation: ANN.id, user: view.peer, state: 'recording', at }],
    presence: [{ user: view.peer, online: true, last_seen: null }], requests: 0, writes: 0,
  });
  await p.page.waitForFunction(() => document.querySelector('#chat-subtitle').textContent === 'recording a voice message…');
  await p.tick(7000);
  assert.equal(await p.page.textContent('#chat-subtitle'), 'online');
  await p.close();
});

test('signs that change `writes` read an open group again', async () => {
  const p = await open({ chat: groupView });
  await choose(p, 'Team');
  await p.waitCall('chat_open');
  await p.page.locator('#thread .msg').first().waitFor();
  const signs = (writes) => ({ version: writes, typing: [], presence: [], requests: 0, writes });
  await p.release('signs_wait', signs(1));
  await p.release('signs_wait', signs(2));
  await p.waitCall('chat_open');
  await p.close();
});

test('chat_seen goes only while the window is in front, and again when focus returns', async () => {
  const p = await open({ focused: false });
  await choose(p, 'Ann Lee');
  await p.page.locator('#thread .msg').first().waitFor();
  await p.page.waitForTimeout(200);
  assert.equal(p.calls.filter((c) => c.name === 'chat_seen').length, 0);
  await p.page.evaluate(() => { window.__focused = true; window.dispatchEvent(new Event('focus')); });
  const call = await p.waitCall('chat_seen');
  assert.deepEqual(call.args, { conversation: ANN.id });

  // A chat with nothing unread is not marked.
  const q = await open({ chat: Object.assign(copy(view), { first_unread: null }) });
  await choose(q, 'Ann Lee');
  await q.page.locator('#thread .msg').first().waitFor();
  await q.page.waitForTimeout(200);
  assert.equal(q.calls.filter((c) => c.name === 'chat_seen').length, 0);
  await q.close();
  await p.close();
});

test('keys: F6 reaches the list, arrows move, Enter and Shift+F10 open the menu, Escape the composer', async () => {
  const p = await open({ chat: chatOf(longChat(40)) });
  await choose(p, 'Ann Lee');
  await p.page.locator('#thread .msg[data-id="m-39"]').waitFor();
  await p.page.evaluate(() => {
    window.__calls = [];
    window.Melvok.actions = { open: (row, o) => window.__calls.push(['open', row.id, o.opener === document.activeElement]) };
    window.Melvok.compose = { focus: () => window.__calls.push(['compose']) };
  });
  const focused = () => p.page.evaluate(() => document.activeElement && document.activeElement.dataset.id);
  for (let i = 0; i < 4 && !(await focused()); i++) await p.page.keyboard.press('F6');
  assert.equal(await focused(), 'm-39');
  await p.page.keyboard.press('ArrowUp');
  await p.page.keyboard.press('ArrowUp');
  assert.equal(await focused(), 'm-37');
  await p.page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'm-38');
  assert.deepEqual(await p.page.evaluate(() => Array.from(document.querySelectorAll('#thread .msg[tabindex="0"]')).map((e) => e.dataset.id)), ['m-38']);
  await p.page.keyboard.press('Enter');
  await p.page.keyboard.press('Shift+F10');
  await p.page.keyboard.press('Escape');
  assert.deepEqual(await p.page.evaluate(() => window.__calls), [['open', 'm-38', true], ['open', 'm-38', true], ['compose']]);
  await p.close();
});

test('selecting many: checkboxes, at most 100, Forward hands the ids in order', async () => {
  const p = await open({ chat: chatOf(longChat(120)) });
  await choose(p, 'Ann Lee');
  await p.page.locator('#thread .msg[data-id="m-119"]').waitFor();
  await p.page.evaluate(() => { window.Melvok.actions = { forward: (ids, c) => { window.__forward = [ids, c]; } }; });
  await p.page.evaluate(() => window.Melvok.chat.select('m-119'));
  await p.page.click('#thread .msg[data-id="m-118"]');
  assert.deepEqual(await p.page.evaluate(() => window.Melvok.chat.selected()), ['m-118', 'm-119']);
  assert.equal(await p.page.locator('#thread .msg.is-selected .msg-check:checked').count(), 2);
  const count = await p.page.evaluate(() => {
    for (let i = 0; i < 110; i++) window.Melvok.chat.select('m-' + i);
    return window.Melvok.chat.selected().length;
  });
  assert.equal(count, 100);
  await p.page.click('.chat-select .select-forward');
  const [ids, conversation] = await p.page.evaluate(() => window.__forward);
  assert.equal(conversation, ANN.id);
  assert.equal(ids.length, 100);
  assert.deepEqual(ids.slice(0, 3), ['m-0', 'm-1', 'm-2']);
  assert.equal(await p.page.isHidden('.chat-select'), true);
  assert.equal(await p.page.locator('#thread .msg-check').count(), 0);
  await p.close();
});

test('hostile titles, names and pins stay text', async () => {
  const p0 = await open();
  const hostile = p0.hostile;
  await p0.close();
  for (const text of hostile) {
    const h = copy(home);
    const chat = h.chats.find((c) => c.id === ANN.id);
    chat.title = text;
    const answer = copy(view);
    answer.pinned = [{ id: 't-pinned', name: text, text, said: true }];
    const g = copy(groupView);
    g.identity.held = [{ id: g.identity.held[0].id, name: text, changed: true }];
    const p = await open({ home: h, chat: (args) => (args.conversation === ANN.id ? answer : g) });
    await p.page.locator('.list-row').nth(2).click();
    await p.page.locator('#chat-pins .pin-text').waitFor();
    assert.equal(await p.page.textContent('#chat-title'), text);
    assert.equal(await p.page.textContent('#chat-pins .pin-name'), text);
    assert.equal(await p.page.textContent('#chat-pins .pin-text'), text);
    await choose(p, 'Team');
    await p.page.locator('#chat-identity:not([hidden])').waitFor();
    assert.ok((await p.page.textContent('#chat-identity')).includes(text));
    assert.equal(await p.page.locator('.chat-head img, #chat-pins img, #chat-identity img, #chat script').count(), 0);
    assert.equal(await p.page.evaluate(() => window.__pwned === undefined), true);
    await p.close();
  }
});

test('the open chat\'s state for the others, and countdowns on the service clock each beat', async () => {
  const ahead = 10 * 60000; // the service clock runs ten minutes ahead of this computer's
  const p = await open({ clock: { time: NOW - ahead } });
  await p.page.evaluate(() => { window.__views = []; window.Melvok.chat.onView((v) => window.__views.push(v.server_now)); });
  await choose(p, 'Ann Lee');
  await p.page.locator('#thread .msg').first().waitFor();
  const state = await p.page.evaluate(() => {
    const c = window.Melvok.chat;
    const cur = c.current();
    return {
      id: cur.id, serverNow: cur.view.server_now, offset: cur.offset, views: window.__views,
      editable: c.lastEditable().id, row: c.row('t-expires').id, missing: c.row('not-here'),
    };
  });
  assert.equal(state.id, ANN.id);
  assert.equal(state.serverNow, NOW);
  assert.ok(Math.abs(state.offset - ahead) < 5000, 'offset ' + state.offset);
  assert.deepEqual(state.views, [NOW]);
  assert.equal(state.editable, 's-read');
  assert.equal(state.row, 't-expires');
  assert.equal(state.missing, null);

  await p.page.evaluate(() => window.Melvok.chat.jump('t-expires'));
  const left = () => p.page.textContent('#thread .msg[data-id="t-expires"] .msg-left');
  const before = await left();
  await p.tick(20 * 60000);
  const after = await left();
  assert.notEqual(after, before);
  // What a row drawn on the service clock shows now, or at the last beat up to a second ago.
  const fresh = await p.page.evaluate(() => [0, 1000].map((back) => {
    const c = window.Melvok.chat;
    const node = window.Melvok.message.draw(c.row('t-expires'), { offset: c.current().offset, now: () => Date.now() - back });
    return node.querySelector('.msg-left').textContent;
  }));
  assert.ok(fresh.includes(after), JSON.stringify([after, fresh]));

  // refresh() asks again at once.
  const asked = p.calls.filter((c) => c.name === 'chat_open').length;
  await p.page.evaluate(() => window.Melvok.chat.refresh());
  await p.page.waitForFunction(() => window.__views.length === 2);
  assert.equal(p.calls.filter((c) => c.name === 'chat_open').length, asked + 1);
  await p.close();
});
