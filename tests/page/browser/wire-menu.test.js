// The chat menu of a group leaves it through the groups' question: "Leave group" for an open
// group, "Delete chat" for one closed already, none for a group its admin deleted; after
// the answer the list is read again and the open chat closes.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const home = fixture('home.json').home;
const groupView = fixture('chat_view_group.json');
const byTitle = (title) => home.chats.find((c) => c.title === title);
const exactly = (text) => new RegExp('^' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$');

async function open(more) {
  const replies = Object.assign(startReplies({ home }), { chat_open: groupView, chat_members: 3, group_leave: null, blocked: false }, more || {});
  const p = await openPage({ locked: false, replies });
  await p.page.locator('.list-row').first().waitFor();
  return p;
}
const row = (p, title) => p.page.locator('.list-row', { has: p.page.locator('.row-title', { hasText: exactly(title) }) });
const item = (p, action) => p.page.locator(`#chat-menu [data-action=${action}]`);
const homes = (p) => p.calls.filter((c) => c.name === 'home').length;

test('a group\'s row menu leaves it, or deletes a closed one, after the question', async () => {
  const p = await open();
  for (const [title, label, ask] of [['Clips', 'Leave group', 'Leave this group?'], ['Team', 'Delete chat', 'Delete this chat?']]) {
    await row(p, title).click({ button: 'right' });
    await p.page.locator('#chat-menu').waitFor();
    assert.equal(await item(p, 'leave').textContent(), label, title);
    await item(p, 'leave').click();
    const sheet = p.page.locator('dialog#group-leave-ask');
    await sheet.waitFor();
    assert.match(await sheet.textContent(), new RegExp(ask.replace('?', '\\?')));
    const before = homes(p);
    await sheet.locator('[data-yes]').click();
    assert.deepEqual((await p.waitCall('group_leave')).args, { conversation: byTitle(title).id });
    await sheet.waitFor({ state: 'detached' }).catch(() => sheet.waitFor({ state: 'hidden' }));
    for (let i = 0; i < 100 && homes(p) <= before; i++) await new Promise((r) => setTimeout(r, 20));
    assert.ok(homes(p) > before, 'the list is read again');
  }
  // A group its admin deleted has its own sheet; a chat of two has Delete chat, not this.
  for (const title of ['Old club', 'Ann Lee']) {
    await row(p, title).click({ button: 'right' });
    await p.page.locator('#chat-menu').waitFor();
    assert.equal(await item(p, 'leave').count(), 0, title);
    await p.page.keyboard.press('Escape');
    await p.page.locator('#chat-menu').waitFor({ state: 'detached' });
  }
  await p.close();
});

test('leaving from the open group\'s header closes the chat; a refusal leaves it open', async () => {
  for (const [answer, closes] of [[null, true], [{ fail: 'offline' }, false]]) {
    const p = await open({ group_leave: answer, group_info: { fail: 'offline' } });
    await row(p, 'Clips').click();
    await p.page.locator('#chat.is-group').waitFor();
    await p.page.locator('#chat-more').click();
    await item(p, 'leave').click();
    await p.page.locator('dialog#group-leave-ask [data-yes]').click();
    await p.waitCall('group_leave');
    if (closes) await p.page.locator('#chat').waitFor({ state: 'detached' });
    else {
      await p.page.waitForTimeout(300);
      assert.equal(await p.page.locator('#chat').count(), 1, 'still open after a refusal');
    }
    await p.close();
  }
});
