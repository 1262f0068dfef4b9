// People's looks where names are drawn: the chat list asks for the people of the chats of two
// it draws, an open group asks for the senders of its rows, and the status emoji and tone
// they chose show beside the name in list rows, the head of a chat of two and a group's
// sender names, drawn again when the looks change. An emoji is an outside text.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const home = fixture('home.json').home;
const view = fixture('chat_view.json');
const groupView = fixture('chat_view_group.json');
const ANN = home.chats.find((c) => c.title === 'Ann Lee').peer;
const PEER = view.peer; // also Ada, the other sender of the group
const OWN = groupView.lines.find((l) => l.outgoing === true).sender;

// looks answers from a table that the test changes as it goes.
async function open(table, more) {
  const replies = Object.assign(startReplies(), {
    chat_members: 2,
    looks: (args) => Object.fromEntries(args.users.filter((u) => table[u]).map((u) => [u, table[u]])),
  }, more || {});
  const p = await openPage({ locked: false, replies });
  await p.page.locator('.list-row').first().waitFor();
  return p;
}
const looksCalls = (p) => p.calls.filter((c) => c.name === 'looks').map((c) => c.args);
const mark = (emoji, tone) => ({ emoji, tone, away: null });

test('the chat list asks for the people of its chats of two and shows their marks, drawn again on a change', async () => {
  const table = { [ANN]: mark('⛵', 5) };
  const p = await open(table);
  const row = p.page.locator('.list-row', { hasText: 'Ann Lee' });
  await row.locator('.row-emoji', { hasText: '⛵' }).waitFor();
  // Only the people of chats of two drawn: groups, saved messages and the requests' summary have none.
  const plain = looksCalls(p).filter((c) => !c.fresh);
  assert.deepEqual(plain.flatMap((c) => c.users), [ANN]);
  assert.match(await row.locator('.row-mark').getAttribute('class'), /\btone-5\b/, 'the chosen tone over the row\'s');
  // Other rows show no emoji.
  assert.equal(await p.page.locator('.list-row .row-emoji').count(), 1);

  // A new answer (a chat of two opening asks fresh) draws the row again.
  table[ANN] = mark('🌙', null);
  await p.page.evaluate((id) => window.Melvok.looks.want([id], { fresh: true }), ANN);
  await row.locator('.row-emoji', { hasText: '🌙' }).waitFor();
  assert.match(await row.locator('.row-mark').getAttribute('class'), /\btone-3\b/, 'no chosen tone: the row\'s own');
  // Scrolling or drawing again within the minute asks nothing more.
  const n = looksCalls(p).length;
  await p.page.evaluate(() => window.Melvok.list.redraw());
  await p.page.waitForTimeout(150);
  assert.equal(looksCalls(p).length, n);
  await p.close();
});

test('the head of a chat of two shows the person\'s emoji as text, and its tone on the mark', async () => {
  const table = {};
  const p = await open(table);
  const [markup] = p.hostile;
  table[PEER] = mark(markup, 6);
  await p.page.locator('.list-row', { hasText: 'Ann Lee' }).first().click();
  const emoji = p.page.locator('#chat-title .chat-emoji');
  await emoji.waitFor();
  assert.equal(await emoji.textContent(), markup);
  assert.equal(await p.page.locator('#chat-title script, #chat-title b').count(), 0);
  assert.equal(await p.page.evaluate(() => window.__melvokHostile), undefined);
  assert.match(await p.page.locator('#chat .chat-mark').getAttribute('class'), /\btone-6\b/);
  // The title still opens the person's view: the emoji sits in the same button.
  assert.equal(await p.page.locator('#chat-title .chat-title-button .chat-emoji').count(), 1);

  table[PEER] = mark('☕', null);
  await p.page.evaluate((id) => window.Melvok.looks.want([id], { fresh: true }), PEER);
  await emoji.filter({ hasText: '☕' }).waitFor();
  assert.match(await p.page.locator('#chat .chat-mark').getAttribute('class'), /\btone-3\b/, 'no chosen tone: the chat\'s own');
  await p.close();
});

test('a group asks for the senders of its rows and marks their names, drawn again on a change', async () => {
  const table = { [PEER]: mark('🎈', 2) };
  const p = await open(table, { chat_open: groupView });
  await p.page.locator('.list-row', { hasText: 'Team' }).first().click();
  const name = p.page.locator('#thread .msg-name').first();
  await name.locator('.msg-emoji', { hasText: '🎈' }).waitFor();
  assert.equal((await name.textContent()).replace('🎈', ''), 'Ada');
  assert.match(await name.getAttribute('class'), /\btone-2\b/);
  const asked = looksCalls(p).flatMap((c) => c.users);
  assert.ok(asked.includes(PEER), 'the sender is asked for');
  assert.ok(!asked.includes(OWN), 'own rows are not');

  table[PEER] = mark(null, null);
  await p.page.evaluate((id) => window.Melvok.looks.want([id], { fresh: true }), PEER);
  await p.page.waitForFunction(() => !document.querySelector('#thread .msg-name .msg-emoji'));
  assert.match(await p.page.locator('#thread .msg-name').first().getAttribute('class'), /\btone-3\b/, 'back to the row\'s tone');
  await p.close();
});
