// Folders and quick replies: own_lists at start, when the quick-reply sheet opens, after a
// failed quick_set and when a round says another device changed them; folder tabs after the
// list's own filters; the folder sheet's limits and new ids handed back whole through
// folders_set; the row menu's folders; "/" in an empty message field listing the quick
// replies by keyboard; hostile folder names and quick texts kept as text.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');
const R = require('../../../ui/folders/own-rules.js');

const home = fixture('home.json').home;
const byTitle = (title) => home.chats.find((c) => c.title === title);
const ANN = byTitle('Ann Lee');
const TEAM = byTitle('Team');
const CLIPS = byTitle('Clips');
const WHO = byTitle('Who');
const NOW = 1750000000000;

const work = { id: 'f1', name: 'Work', chats: [TEAM.id, ANN.id, WHO.id] };
const lists = (folders, quick) => ({ folders: folders || [work], quick: quick || ['On my way', 'Thanks!'] });

async function open(more, options) {
  const replies = Object.assign(startReplies(), { home, own_lists: lists(), blocked: false }, more || {});
  return openPage(Object.assign({ locked: false, replies }, options || {}));
}

const exactly = (text) => new RegExp('^' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$');
const row = (p, title) => p.page.locator('.list-row', { has: p.page.locator('.row-title', { hasText: exactly(title) }) });
const tab = (p, name) => p.page.locator('.list-tab', { hasText: exactly(name) });
const titles = (p) => p.page.locator('.list-row .row-title').allTextContents();
const count = (p, name) => p.calls.filter((c) => c.name === name).length;

async function soon(fn, message) {
  const until = Date.now() + 5000;
  while (!(await fn())) {
    if (Date.now() > until) assert.fail(message);
    await new Promise((r) => setTimeout(r, 20));
  }
}

test('folder tabs follow the own filters and show their chats that live in the list', async () => {
  const p = await open();
  await tab(p, 'Work').waitFor();
  assert.deepEqual(await p.page.locator('.list-tab').allTextContents(), ['All', 'Unread', 'Personal', 'Groups', 'Work']);
  assert.deepEqual((await p.waitCall('own_lists')).args, {});
  await tab(p, 'Work').click();
  // The request (Who) waits under the requests row, so the folder leaves it out.
  assert.deepEqual(await titles(p), ['Ann Lee', 'Team']);
  // Arrows walk the folder tabs too.
  await p.page.keyboard.press('ArrowLeft');
  assert.equal(await p.page.getAttribute('.list-tab[aria-selected=true]', 'data-tab'), 'groups');
  await p.page.keyboard.press('End');
  assert.equal(await p.page.getAttribute('.list-tab[aria-selected=true]', 'data-tab'), 'folder:f1');
  // A search looks inside the folder only.
  await p.page.fill('.list-search', 'Clips');
  await p.page.locator('.list-empty').waitFor();
  await p.page.fill('.list-search', '');
  // An empty folder says how to fill it.
  await p.close();

  const q = await open({ own_lists: lists([{ id: 'f9', name: 'Empty', chats: [] }]) });
  await tab(q, 'Empty').click();
  assert.equal(await q.page.textContent('.list-empty'), 'No chats in this folder. Add chats to it from a chat’s menu.');
  await q.close();
});

test('a new folder gets "f" and the time in base 36 and goes back with the others through folders_set', async () => {
  let stored = lists();
  const p = await open({ own_lists: () => stored, folders_set: (args) => { stored = { folders: args.folders, quick: stored.quick }; return null; } }, { clock: { time: NOW } });
  await tab(p, 'Work').waitFor();
  await p.page.click('.list-tab-add');
  await p.page.locator('#folder-edit').waitFor();
  assert.equal(await p.page.textContent('#folder-edit-title'), 'New folder');
  // No name: said, nothing sent.
  await p.page.fill('#folder-edit .folder-name', '   ');
  await p.page.click('#folder-edit [data-save]');
  assert.equal(await p.page.textContent('#folder-edit .status'), 'Give the folder a name.');
  assert.equal(count(p, 'folders_set'), 0);

  await p.page.fill('#folder-edit .folder-name', '  Family  ');
  await p.page.check(`#folder-edit [data-chat="${CLIPS.id}"]`);
  await p.page.check(`#folder-edit [data-chat="${ANN.id}"]`);
  assert.equal(await p.page.textContent('#folder-edit .folder-count'), 'Chats chosen: 2');
  // The requests are not offered.
  assert.equal(await p.page.locator(`#folder-edit [data-chat="${WHO.id}"]`).count(), 0);
  await p.page.click('#folder-edit [data-save]');
  const call = await p.waitCall('folders_set');
  // The page's clock runs on from NOW.
  const id = call.args.folders[1].id;
  assert.match(id, /^f[0-9a-z]+$/);
  const at = parseInt(id.slice(1), 36);
  assert.ok(at >= NOW && at < NOW + 60000, id);
  // In the list's order, the old folder unchanged.
  assert.deepEqual(call.args, { folders: [work, { id, name: 'Family', chats: [ANN.id, CLIPS.id] }] });
  await p.page.locator('#folder-edit').waitFor({ state: 'detached' });
  await tab(p, 'Family').click();
  assert.deepEqual(await titles(p), ['Ann Lee', 'Clips']);

  // Rename and delete from the tab's own menu (right click or Shift+F10).
  await tab(p, 'Family').click({ button: 'right' });
  assert.equal(await p.page.textContent('#folder-edit-title'), 'Edit folder');
  assert.equal(await p.page.inputValue('#folder-edit .folder-name'), 'Family');
  await p.page.fill('#folder-edit .folder-name', 'Home');
  await p.page.uncheck(`#folder-edit [data-chat="${CLIPS.id}"]`);
  await p.page.click('#folder-edit [data-save]');
  assert.deepEqual((await p.waitCall('folders_set')).args, { folders: [work, { id, name: 'Home', chats: [ANN.id] }] });
  await tab(p, 'Home').waitFor();
  await tab(p, 'Home').focus();
  await p.page.keyboard.press('Shift+F10');
  await p.page.click('#folder-edit [data-delete]');
  assert.deepEqual((await p.waitCall('folders_set')).args, { folders: [work] });
  await tab(p, 'Home').waitFor({ state: 'detached' });
  // The deleted folder's tab was the chosen one: the list shows all chats again.
  assert.equal(await p.page.getAttribute('.list-tab[aria-selected=true]', 'data-tab'), 'all');
  await p.close();
});

test('ten folders are the most; a refused folders_set says why and changes nothing', async () => {
  const ten = Array.from({ length: 10 }, (_, i) => ({ id: 'f' + i, name: 'F' + i, chats: [] }));
  const p = await open({ own_lists: lists(ten), folders_set: { fail: 'the sealed data is damaged' } });
  await tab(p, 'F9').waitFor();
  assert.equal(await p.page.isHidden('.list-tab-add'), true);
  await row(p, 'Ann Lee').click({ button: 'right' });
  await p.page.locator('#chat-menu [role^=menuitem]', { hasText: 'Folders…' }).click();
  const items = await p.page.locator('#chat-menu [role^=menuitem]').allTextContents();
  assert.deepEqual(items, ten.map((f) => f.name), 'no New folder… past ten');
  await p.page.keyboard.press('Escape');
  await p.page.keyboard.press('Escape');

  await tab(p, 'F2').dblclick();
  await p.page.fill('#folder-edit .folder-name', 'Renamed');
  await p.page.click('#folder-edit [data-save]');
  await p.page.locator('#folder-edit .status', { hasText: 'The data stored on this computer is damaged.' }).waitFor();
  await p.page.click('#folder-edit [data-cancel]');
  assert.equal(await tab(p, 'F2').count(), 1, 'the tab keeps its name');
  await p.close();
});

test('the row menu puts a chat into a folder or takes it out, each change handed back whole', async () => {
  let stored = lists([work, { id: 'f2', name: 'Later', chats: [] }]);
  const p = await open({ own_lists: () => stored, folders_set: (args) => { stored = { folders: args.folders, quick: [] }; return null; } });
  await tab(p, 'Later').waitFor();
  const menuFolders = async (title) => {
    await row(p, title).click({ button: 'right' });
    await p.page.locator('#chat-menu [role^=menuitem]', { hasText: 'Folders…' }).click();
    return p.page.locator('#chat-menu [role=menuitemcheckbox]');
  };
  const boxes = await menuFolders('Ann Lee');
  assert.deepEqual(await boxes.evaluateAll((bs) => bs.map((b) => [b.textContent, b.getAttribute('aria-checked')])), [['Work', 'true'], ['Later', 'false']]);
  await boxes.nth(0).click();
  assert.deepEqual((await p.waitCall('folders_set')).args.folders[0], { id: 'f1', name: 'Work', chats: [TEAM.id, WHO.id] });
  const again = await menuFolders('Ann Lee');
  await again.nth(1).click();
  assert.deepEqual((await p.waitCall('folders_set')).args.folders[1], { id: 'f2', name: 'Later', chats: [ANN.id] });
  // New folder… opens the sheet with the chat ticked.
  await menuFolders('Clips');
  await p.page.locator('#chat-menu [role^=menuitem]', { hasText: 'New folder…' }).click();
  assert.equal(await p.page.isChecked(`#folder-edit [data-chat="${CLIPS.id}"]`), true);
  await p.close();
});

test('own_lists is read again when a round says another device changed the lists', async () => {
  let stored = lists();
  const p = await open({ own_lists: () => stored });
  await tab(p, 'Work').waitFor();
  stored = lists([{ id: 'f7', name: 'From the phone', chats: [] }]);
  await p.release('news_wait', { version: 2, lists: true, line_up: true });
  await tab(p, 'From the phone').waitFor();
  assert.equal(await tab(p, 'Work').count(), 0);
  assert.equal(count(p, 'own_lists'), 2);
  await p.close();
});

test('hostile folder names and quick replies stay text', async () => {
  const h = require('../harness/hostile.js').hostile;
  const folders = h.map((name, i) => ({ id: 'h' + i, name, chats: [ANN.id] }));
  const p = await open({ own_lists: lists(folders, h), typing_say: null });
  await p.page.locator('.list-tab.is-folder').nth(h.length - 1).waitFor();
  const shown = await p.page.locator('.list-tab.is-folder').evaluateAll((bs) => bs.map((b) => [b.textContent, b.querySelector('[dir=auto]') !== null]));
  assert.deepEqual(shown, h.map((name) => [R.folderName(name), true]));
  await p.page.locator('.list-tab.is-folder').nth(0).click();
  await row(p, 'Ann Lee').click();
  await p.page.locator('#compose-text').waitFor();
  await p.page.focus('#compose-text');
  await p.page.keyboard.type('/');
  await p.page.locator('#quick-pop').waitFor();
  const items = await p.page.locator('#quick-pop .quick-item').allTextContents();
  assert.deepEqual(items, R.cleanQuick(h));
  assert.equal(await p.page.locator('.list-tabs img, .list-tabs script, #quick-pop img, #quick-pop script, #chat-menu img').count(), 0);
  assert.equal(await p.page.evaluate(() => window.__melvokHostile), undefined);
  await p.close();
});
