// People's looks in the packed page: ids asked for together go in calls of at most 64, an id
// is not asked again within a minute unless fresh, a chat of two asks for its person fresh
// when it opens and shows their away note atop the chat while the note's rule says so, and
// hostile notes stay text.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const looks = fixture('looks.json');
const view = fixture('chat_view.json');
const groupView = fixture('chat_view_group.json');
const PEER = view.peer;
const id = (n) => `0b8c1d2e-0000-4000-8000-${String(n).padStart(12, '0')}`;

async function open(more, options) {
  const replies = Object.assign(startReplies(), { chat_open: view, chat_members: 2, chat_seen: null }, more || {});
  const p = await openPage(Object.assign({ locked: false, replies }, options || {}));
  await p.page.locator('.list-row').first().waitFor();
  return p;
}
const looksCalls = (p) => p.calls.filter((c) => c.name === 'looks').map((c) => c.args);

test('ids asked together go in calls of at most 64, each once a minute unless fresh', async () => {
  const known = Object.keys(looks);
  const p = await open({ looks: (args) => Object.fromEntries(args.users.filter((u) => looks[u]).map((u) => [u, looks[u]])) });
  const ids = Array.from({ length: 98 }, (_, i) => id(i + 1)).concat(known);
  await p.page.evaluate((list) => Promise.all([
    window.Melvok.looks.want(list.slice(0, 50).concat(['not-an-id', list[3]])),
    window.Melvok.looks.want(list.slice(50)),
  ]), ids);
  const calls = looksCalls(p);
  assert.deepEqual(calls.map((c) => [c.users.length, c.fresh]), [[64, false], [36, false]]);
  assert.deepEqual(calls.flatMap((c) => c.users), ids, 'every id once, in order, no malformed one');

  assert.deepEqual(await p.page.evaluate((k) => k.map((u) => window.Melvok.looks.of(u)), known), [
    { emoji: '⛵', tone: 1, away: { words: 'Back soon', until: null, hours: null, days: null, zone: null } },
    { emoji: null, tone: null, away: null },
  ]);
  assert.equal(await p.page.evaluate(() => window.Melvok.looks.of('0b8c1d2e-0000-4000-8000-0000000000ff')), null);

  // The same ids again: nothing asked. Fresh: asked again at once.
  await p.page.evaluate((list) => window.Melvok.looks.want(list), ids);
  assert.equal(looksCalls(p).length, 2);
  await p.page.evaluate((u) => window.Melvok.looks.want([u], { fresh: true }), known[0]);
  assert.deepEqual(looksCalls(p)[2], { users: [known[0]], fresh: true });
  await p.close();
});

test('a chat of two asks for its person fresh once and shows their away note atop the chat', async () => {
  const p = await open({
    looks: { [PEER]: { emoji: '⛵', tone: 1, away: { words: 'Back soon', until: null, hours: null, days: null, zone: null } } },
  });
  await p.page.locator('.list-row', { hasText: 'Ann Lee' }).first().click();
  const away = p.page.locator('#chat #chat-away');
  await away.locator('.away-words', { hasText: 'Back soon' }).waitFor();
  assert.deepEqual(looksCalls(p), [{ users: [PEER], fresh: true }]);
  // It sits above the messages.
  assert.ok(await p.page.evaluate(() => {
    const a = document.getElementById('chat-away');
    return !!(a.compareDocumentPosition(document.getElementById('thread')) & Node.DOCUMENT_POSITION_FOLLOWING);
  }));
  // The chat asked again (news): no second fresh ask.
  const opened = p.calls.filter((c) => c.name === 'chat_open').length;
  await p.page.evaluate(() => window.Melvok.chat.refresh());
  while (p.calls.filter((c) => c.name === 'chat_open').length <= opened) await new Promise((r) => setTimeout(r, 20));
  await p.page.waitForTimeout(100);
  assert.equal(looksCalls(p).length, 1);

  // A group chat shows no note.
  p.replies.chat_open = groupView;
  await p.page.locator('.list-row', { hasText: 'Team' }).first().click();
  await p.page.waitForFunction(() => document.querySelector('#chat.is-group'));
  assert.ok(await p.page.locator('#chat-away').isHidden());
  await p.close();
});

test('the note atop the chat goes when it ends and when its hours are over', async () => {
  const start = Date.UTC(2027, 0, 4, 12, 0);
  const p = await open({
    looks: { [PEER]: { emoji: null, tone: null, away: { words: 'At lunch', until: start + 5 * 60000, hours: null, days: null, zone: null } } },
  }, { clock: { time: start } });
  await p.page.locator('.list-row', { hasText: 'Ann Lee' }).first().click();
  const away = p.page.locator('#chat-away');
  await away.locator('.away-words', { hasText: 'At lunch' }).waitFor();
  // The end reads in this computer's zone.
  const end = await p.page.evaluate((ms) => new Intl.DateTimeFormat('en', { hour: 'numeric', minute: '2-digit' }).format(ms), start + 5 * 60000);
  assert.equal(await away.locator('.away-when').textContent(), 'until ' + end);
  await p.tick(4 * 60000);
  assert.ok(await away.isVisible());
  await p.tick(61000);
  assert.ok(await away.isHidden(), 'the note ended');

  // Hours in the note's zone: shown from 12:00 to 12:10 UTC; it is 12:05 now.
  p.replies.looks = { [PEER]: { emoji: null, tone: null, away: { words: 'Meeting', until: null, hours: '12:00-12:10', days: null, zone: 'UTC' } } };
  await p.page.evaluate((peer) => window.Melvok.looks.want([peer], { fresh: true }), PEER);
  await away.locator('.away-words', { hasText: 'Meeting' }).waitFor();
  // The hours read as written, naming the note's zone when it is not this computer's.
  assert.match(await away.locator('.away-when').textContent(), /^from 12:00 PM to 12:10 PM(, time zone UTC)?$/);
  await p.tick(5 * 60000);
  assert.ok(await away.isHidden(), 'the hours are over');
  await p.close();
});

test('hostile away notes stay text atop the chat', async () => {
  const p = await open({ looks: {} });
  await p.page.locator('.list-row', { hasText: 'Ann Lee' }).first().click();
  await p.page.locator('#chat-away').waitFor({ state: 'attached' });
  for (const h of p.hostile) {
    p.replies.looks = { [PEER]: { emoji: null, tone: null, away: { words: h, until: null, hours: null, days: null, zone: null } } };
    await p.page.evaluate((peer) => window.Melvok.looks.want([peer], { fresh: true }), PEER);
    await p.page.waitForFunction((w) => {
      const s = document.querySelector('#chat-away .away-words .said');
      return s && s.textContent === w;
    }, h);
    assert.equal(await p.page.locator('#chat-away script, #chat-away b, #chat-away img').count(), 0);
    assert.equal(await p.page.locator('#chat-away .said[dir=auto]').count(), 1);
  }
  assert.equal(await p.page.evaluate(() => window.__melvokHostile), undefined);
  // The pane keeps its width with 10,000 unbroken characters.
  const [pane, note] = await p.page.evaluate(() => [
    document.querySelector('#chat').getBoundingClientRect().width,
    document.getElementById('chat-away').getBoundingClientRect().width,
  ]);
  assert.ok(note <= pane, `the note is ${note} px in a pane of ${pane}`);
  await p.close();
});
