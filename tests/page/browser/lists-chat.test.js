// The open chat's own answers: the message request bar (Accept; Block, then the chat
// deleted; Block and report, the report first), the answers to a held safety key (Accept,
// Verify), the header's title opening the group's page or the person's view, the group's
// member count, and the slot for the away note.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const home = fixture('home.json').home;
const view = fixture('chat_view.json');
const group = fixture('chat_view_group.json');
const byTitle = (title) => home.chats.find((c) => c.title === title);
const WHO = byTitle('Who');
const ANN = byTitle('Ann Lee');
const TEAM = byTitle('Team');
const ADA = group.identity.held[0];

async function open(more, setup) {
  const replies = Object.assign(startReplies(), { home, chat_open: Object.assign({}, view, { peer: WHO.peer }) }, more || {});
  const p = await openPage({ locked: false, replies });
  if (setup) await p.page.evaluate(setup);
  return p;
}

const exactly = (text) => new RegExp('^' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$');
const row = (p, title) => p.page.locator('.list-row', { has: p.page.locator('.row-title', { hasText: exactly(title) }) });
const names = (p) => p.calls.map((c) => c.name);

async function openRequest(p) {
  await p.page.locator('.list-row.is-summary.is-requests').click();
  await row(p, 'Who').click();
  await p.page.locator('#chat-request:not([hidden])').waitFor();
}

test('a message request shows its bar; Accept answers it and the bar goes', async () => {
  const p = await open({ request_accept: null });
  await openRequest(p);
  assert.equal(await p.page.textContent('#chat-request .request-text'), '@' + WHO.handle + ' wants to message you. They will not know you saw it until you accept.');
  assert.deepEqual(await p.page.locator('#chat-request button').allTextContents(), ['Accept', 'Block', 'Block and report']);
  const opens = names(p).filter((n) => n === 'chat_open').length;
  const homes = names(p).filter((n) => n === 'home').length;
  await p.page.click('#chat-request [data-request=accept]');
  assert.deepEqual((await p.waitCall('request_accept')).args, { conversation: WHO.id });
  await p.page.locator('#chat-request').waitFor({ state: 'hidden' });
  const until = Date.now() + 5000;
  while (names(p).filter((n) => n === 'home').length === homes || names(p).filter((n) => n === 'chat_open').length === opens) {
    if (Date.now() > until) assert.fail('the list and the chat are read again');
    await new Promise((r) => setTimeout(r, 20));
  }
  // Another chat shows no bar.
  await p.close();
  const q = await open();
  await q.page.evaluate(() => { delete window.Melvok.people; delete window.Melvok.groups; });
  await row(q, 'Ann Lee').click();
  await q.page.locator('#thread .msg').first().waitFor();
  assert.equal(await q.page.isHidden('#chat-request'), true);
  await q.close();
});

test('Block asks, blocks the person, then deletes the chat and closes it', async () => {
  const p = await open({ block_set: null, chat_clear: null });
  await openRequest(p);
  await p.page.click('#chat-request [data-request=block]');
  await p.page.locator('#request-block').waitFor();
  assert.equal(await p.page.textContent('#request-block-title'), 'Block Who?');
  await p.page.click('#request-block [data-cancel]');
  assert.equal(names(p).includes('block_set'), false, 'Cancel blocks nobody');
  await p.page.click('#chat-request [data-request=block]');
  await p.page.click('#request-block [data-yes]');
  assert.deepEqual((await p.waitCall('block_set')).args, { user: WHO.peer, on: true });
  assert.deepEqual((await p.waitCall('chat_clear')).args, { conversation: WHO.id, delete: true });
  assert.ok(names(p).indexOf('block_set') < names(p).indexOf('chat_clear'));
  await p.page.locator('#chat').waitFor({ state: 'detached' });
  await p.page.locator('#request-block').waitFor({ state: 'detached' });
  await p.close();
});

test('a refused block deletes nothing and says why', async () => {
  const p = await open({ block_set: { fail: 'not_done' } });
  await openRequest(p);
  await p.page.click('#chat-request [data-request=block]');
  await p.page.click('#request-block [data-yes]');
  await p.page.locator('#request-block .status', { hasText: 'That did not work. Try again.' }).waitFor();
  assert.equal(names(p).includes('chat_clear'), false);
  assert.equal(await p.page.locator('#chat').count(), 1);
  await p.close();
});

test('Block and report sends the report first, then the block and the deletion', async () => {
  const h = require('../harness/hostile.js').hostile;
  let reports = 0;
  const p = await open({
    person_report: () => (++reports === 1 ? { fail: 'rate_limited' } : null),
    block_set: null, chat_clear: null,
  });
  await openRequest(p);
  await p.page.click('#chat-request [data-request=report]');
  await p.page.locator('#request-report').waitFor();
  assert.deepEqual(await p.page.locator('#request-report .report-reason').allTextContents(),
    ['Spam', 'Abuse or harassment', 'Pretending to be someone else', 'Something illegal', 'Something else']);
  await p.page.locator('#request-report .report-reason', { hasText: 'Pretending to be someone else' }).click();
  // The details keep to 1000 characters.
  await p.page.fill('#request-report .report-details', '  ' + h[0] + ' ' + 'x'.repeat(1200));
  assert.equal(Array.from(await p.page.inputValue('#request-report .report-details')).length, 1000);
  await p.page.fill('#request-report .report-details', '  ' + h[0] + '  ');
  await p.page.click('#request-report [data-yes]');
  const want = { user: WHO.peer, reason: 'impersonation', details: h[0], conversation: WHO.id };
  assert.deepEqual((await p.waitCall('person_report')).args, want);
  // Too many reports: said, and nobody is blocked.
  await p.page.locator('#request-report .status', { hasText: 'Too many reports for today.' }).waitFor();
  assert.equal(names(p).includes('block_set'), false);
  await p.page.click('#request-report [data-yes]');
  assert.deepEqual((await p.waitCall('person_report')).args, want);
  assert.deepEqual((await p.waitCall('block_set')).args, { user: WHO.peer, on: true });
  assert.deepEqual((await p.waitCall('chat_clear')).args, { conversation: WHO.id, delete: true });
  const order = names(p).filter((n) => ['person_report', 'block_set', 'chat_clear'].includes(n));
  assert.deepEqual(order, ['person_report', 'person_report', 'block_set', 'chat_clear']);
  await p.page.locator('#chat').waitFor({ state: 'detached' });
  await p.close();
});

test('a held safety key: Accept takes it and asks the chat again; Verify opens the safety sheet', async () => {
  const setup = () => { window.Melvok.people = { safety: (id) => { window.__safety = id; }, open: (id) => { window.__person = id; } }; };
  const p = await open({ chat_open: group, chat_members: 3, identity_accept: null }, setup);
  await row(p, 'Team').click();
  await p.page.locator('#chat-identity:not([hidden])').waitFor();
  assert.deepEqual(await p.page.locator('#chat-identity button').allTextContents(), ['Accept', 'Verify']);
  const opens = names(p).filter((n) => n === 'chat_open').length;
  await p.page.click('#chat-identity .identity-verify');
  assert.equal(await p.page.evaluate(() => window.__safety), ADA.id);
  await p.page.click('#chat-identity .identity-accept');
  assert.deepEqual((await p.waitCall('identity_accept')).args, { user: ADA.id });
  const until = Date.now() + 5000;
  while (names(p).filter((n) => n === 'chat_open').length === opens) {
    if (Date.now() > until) assert.fail('the chat is asked again');
    await new Promise((r) => setTimeout(r, 20));
  }
  await p.close();

  // Without the people's part there is nothing to verify with, so only Accept shows.
  const q = await open({ chat_open: group, chat_members: null });
  await q.page.evaluate(() => { delete window.Melvok.people; });
  await row(q, 'Team').click();
  await q.page.locator('#chat-identity:not([hidden])').waitFor();
  assert.deepEqual(await q.page.locator('#chat-identity button').allTextContents(), ['Accept']);
  await q.close();
});

test('the title opens the group page or the person; a group\'s subtitle counts its members', async () => {
  const setup = () => {
    window.Melvok.groups = { page: (id, o) => { window.__group = [id, !!(o && o.opener)]; } };
    window.Melvok.people = { open: (id, o) => { window.__person = [id, !!(o && o.opener)]; }, safety: () => {} };
  };
  const p = await open({ chat_open: (args) => (args.conversation === TEAM.id ? group : view), chat_members: 3 }, setup);
  await row(p, 'Team').click();
  await p.page.locator('#chat-subtitle', { hasText: '3 members' }).waitFor();
  assert.deepEqual((await p.waitCall('chat_members')).args, { conversation: TEAM.id });
  await p.page.click('#chat-title .chat-title-button');
  assert.deepEqual(await p.page.evaluate(() => window.__group), [TEAM.id, true]);

  await row(p, 'Ann Lee').click();
  await p.page.locator('#chat[data-conversation="' + ANN.id + '"] #thread .msg').first().waitFor();
  assert.equal(await p.page.textContent('#chat-title'), 'Ann Lee');
  await p.page.click('#chat-title .chat-title-button');
  assert.deepEqual(await p.page.evaluate(() => window.__person), [view.peer, true]);
  // The away note's slot sits above the messages.
  assert.equal(await p.page.evaluate(() => {
    const away = document.getElementById('chat-away');
    const thread = document.getElementById('thread');
    return !!away && away.childElementCount === 0 && (away.compareDocumentPosition(thread) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
  }), true);
  await p.close();

  // Without those parts the title is plain text; the own chat never opens anything.
  const q = await open();
  await q.page.evaluate(() => { delete window.Melvok.people; delete window.Melvok.groups; });
  await row(q, 'Ann Lee').click();
  await q.page.locator('#thread .msg').first().waitFor();
  assert.equal(await q.page.locator('#chat-title button').count(), 0);
  await q.close();
});

test('hostile titles and handles in the request bar stay text', async () => {
  const h = require('../harness/hostile.js').hostile;
  for (const text of h.slice(0, 5)) {
    const chats = [Object.assign({}, WHO, { title: text, handle: text, archived: false })];
    const p = await open({ home: Object.assign({}, home, { chats }), block_set: null });
    await p.page.locator('.list-row.is-summary.is-requests').click();
    await p.page.locator('.list-row:not(.is-back)').click();
    await p.page.locator('#chat-request:not([hidden])').waitFor();
    assert.ok((await p.page.textContent('#chat-request .request-text')).startsWith('@' + text));
    await p.page.click('#chat-request [data-request=block]');
    assert.equal(await p.page.textContent('#request-block-title'), 'Block ' + text + '?');
    assert.equal(await p.page.locator('#chat-request img, #chat-request b, #request-block img, #request-block b').count(), 0);
    assert.equal(await p.page.evaluate(() => window.__melvokHostile), undefined);
    await p.close();
  }
});

test('a chat opened by its id alone takes its title from the list, and a new name at the next draw', async () => {
  const fresh = Object.assign({}, TEAM, { id: 'c-new-group', title: 'Just made' });
  let chats = home.chats;
  const p = await open({ home: () => Object.assign({}, home, { chats }), chat_open: group, chat_members: 2 });
  await row(p, 'Ann Lee').waitFor();
  // As a group made here is opened: by its id, before the list has it.
  await p.page.evaluate(() => window.Melvok.chat.open('c-new-group'));
  await p.page.locator('#chat[data-conversation="c-new-group"] #thread .msg').first().waitFor();
  assert.equal(await p.page.textContent('#chat-title'), '');
  chats = [fresh].concat(home.chats);
  await p.page.evaluate(() => window.Melvok.list.redraw());
  await p.page.locator('#chat-title', { hasText: exactly('Just made') }).waitFor();
  chats = [Object.assign({}, fresh, { title: 'Renamed <b>' })].concat(home.chats);
  await p.page.evaluate(() => window.Melvok.list.redraw());
  await p.page.locator('#chat-title', { hasText: exactly('Renamed <b>') }).waitFor();
  assert.equal(await p.page.locator('#chat-title b').count(), 0);
  await p.close();
});
