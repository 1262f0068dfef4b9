// The message menu on the real chat pane: a chat of the list opened with the chat_view
// fixture, the menu opened on its rows by right click, by the ⋯ button and by the keyboard,
// and what the menu's commands and the chips send for those rows.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const home = fixture('home.json').home;
const lockOpen = JSON.parse(fixture('lock_view.json').open);
const view = fixture('chat_view.json');
const CHAT = home.chats.find((c) => c.title === 'Ann Lee').id;

async function openChat(more) {
  const replies = Object.assign({
    test_run: false, ui_lang: null, update_check: { state: 'none', build: 0, version: '', required: false, why: '' }, clock: { tag: 'en', h24: true }, lock_view: lockOpen,
    call_state: JSON.parse(fixture('call_state.json').none),
    emoji_table: {}, settings_get: {}, session_left: '', home, seen: null,
    calls_list: startReplies().calls_list, radio_state: startReplies().radio_state,
    avatar: null, presence_watch: null, chats_refresh: false, own_lists: { folders: [], quick: [] },
    chat_open: view, chat_seen: null, chat_members: [], sticker: { fail: 'not_available' }, voice_text_ready: false,
    looks: {},
    // The chat's photos load by themselves once in view.
    file_photo: startReplies().file_photo, transfer_state: null,
  }, more || {});
  const p = await openPage({ replies });
  await p.page.locator('.list-row', { hasText: 'Ann Lee' }).click();
  await p.page.locator('#chat .msg[data-id]').first().waitFor();
  return p;
}

const menu = (p) => p.page.locator('#msg-menu');
const msg = (p, id) => p.page.locator(`#chat .msg[data-id="${id}"]`);
// The list draws only the rows in view: a row is brought into view before it is used.
async function shown(p, id) {
  await p.page.evaluate((rowId) => window.Melvok.chat.jump(rowId), id);
  await msg(p, id).waitFor();
  // The jump's scroll has ended before the menu opens (a scroll closes the menu).
  await p.page.waitForFunction(() => {
    const box = document.querySelector('.thread-scroll');
    const w = window.__stillScroll || (window.__stillScroll = { top: -1, same: 0 });
    if (box.scrollTop === w.top) w.same += 1; else { w.top = box.scrollTop; w.same = 0; }
    return w.same >= 5;
  }, null, { polling: 'raf' });
  await p.page.evaluate(() => { window.__stillScroll = null; });
  return msg(p, id);
}

test('the pane opens the menu on its rows, and its items act on that row of that chat', async () => {
  const p = await openChat({ message_react: null, message_pin: null });
  // A message that failed to go out: it can be copied or deleted, nothing more.
  // The list redraws rows as they are measured, so the events go to the row as it is now.
  await (await shown(p, 's-failed')).dispatchEvent('contextmenu', { clientX: 200, clientY: 200 });
  await menu(p).waitFor();
  assert.deepEqual(await menu(p).locator('[data-action]').evaluateAll((els) => els.map((e) => e.dataset.action)), ['copy', 'delete']);
  await p.page.keyboard.press('Escape');
  await menu(p).waitFor({ state: 'detached' });
  assert.ok(await msg(p, 's-failed').evaluate((e) => e === document.activeElement), 'the focus is back on the message');

  // Enter on a focused message opens the menu; its pin pins that message of that chat.
  await (await shown(p, 'f-save')).evaluate((e) => e.focus());
  await p.page.keyboard.press('Enter');
  await menu(p).waitFor();
  assert.equal(await menu(p).getAttribute('data-for'), 'f-save');
  await menu(p).locator('[data-action=pin]').click();
  assert.deepEqual((await p.waitCall('message_pin')).args, { conversation: CHAT, message: 'f-save', pin: true });

  // The ⋯ button of a row: the first quick reaction.
  await (await shown(p, 'c-contact')).locator('.msg-more').evaluate((e) => e.click());
  await menu(p).locator('[data-react="👍"]').click();
  assert.deepEqual((await p.waitCall('message_react')).args, { conversation: CHAT, message: 'c-contact', emoji: '👍' });
  await p.close();
});
