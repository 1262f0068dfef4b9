// Quick replies: "/" in an empty message field lists them, the words after it narrow the
// list, ↑/↓ and Enter put one in the field (nothing is sent), Escape closes; the sheet adds
// and deletes them through quick_set with the whole list, reads the lists when it opens and
// after a refused save, and keeps to twenty.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const home = fixture('home.json').home;

async function open(more) {
  const replies = Object.assign(startReplies(), {
    home, typing_say: null, own_lists: { folders: [], quick: ['On my way', 'Running late, sorry', 'Thanks!'] },
  }, more || {});
  const p = await openPage({ locked: false, replies });
  await p.page.locator('.list-row', { hasText: 'Ann Lee' }).click();
  await p.page.locator('#compose-text').waitFor();
  await p.page.focus('#compose-text');
  return p;
}

const items = (p) => p.page.locator('#quick-pop .quick-item').allTextContents();
const chosen = (p) => p.page.locator('#quick-pop [aria-selected=true]').textContent();
const sends = (p) => p.calls.filter((c) => /^message_send|^chat_send|^send/.test(c.name)).length;
const count = (p, name) => p.calls.filter((c) => c.name === name).length;

test('"/" in an empty field lists the quick replies; keys choose one into the field, nothing is sent', async () => {
  const p = await open();
  await p.page.keyboard.type('/');
  await p.page.locator('#quick-pop').waitFor();
  assert.deepEqual(await items(p), ['On my way', 'Running late, sorry', 'Thanks!']);
  assert.equal(await p.page.inputValue('#compose-text'), '/', 'the slash is typed as usual');
  assert.equal(await p.page.getAttribute('#compose-text', 'aria-expanded'), 'true');
  assert.equal(await chosen(p), 'On my way');
  await p.page.keyboard.press('ArrowDown');
  assert.equal(await chosen(p), 'Running late, sorry');
  await p.page.keyboard.press('ArrowUp');
  await p.page.keyboard.press('ArrowUp');
  assert.equal(await chosen(p), 'Thanks!', 'the arrows wrap around');
  // Words after the slash narrow the list.
  await p.page.keyboard.type('la');
  assert.deepEqual(await items(p), ['Running late, sorry']);
  await p.page.keyboard.press('Enter');
  await p.page.locator('#quick-pop').waitFor({ state: 'detached' });
  assert.equal(await p.page.inputValue('#compose-text'), 'Running late, sorry');
  assert.equal(sends(p), 0, 'Enter on the list sends nothing');
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'compose-text');

  // A slash typed after words is only a slash.
  await p.page.keyboard.type(' /');
  assert.equal(await p.page.locator('#quick-pop').count(), 0);
  // Escape closes the list and keeps the slash; no match closes it too.
  await p.page.fill('#compose-text', '');
  await p.page.keyboard.type('/');
  await p.page.locator('#quick-pop').waitFor();
  await p.page.keyboard.press('Escape');
  await p.page.locator('#quick-pop').waitFor({ state: 'detached' });
  assert.equal(await p.page.inputValue('#compose-text'), '/');
  await p.page.fill('#compose-text', '');
  await p.page.keyboard.type('/zzz');
  assert.equal(await p.page.locator('#quick-pop').count(), 0);
  // A click on an entry puts it in as well.
  await p.page.fill('#compose-text', '');
  await p.page.keyboard.type('/');
  await p.page.locator('#quick-pop .quick-item', { hasText: 'Thanks!' }).click();
  assert.equal(await p.page.inputValue('#compose-text'), 'Thanks!');
  await p.close();
});

test('without quick replies "/" opens nothing', async () => {
  const p = await open({ own_lists: { folders: [], quick: [] } });
  await p.page.keyboard.type('/');
  await p.page.waitForTimeout(100);
  assert.equal(await p.page.locator('#quick-pop').count(), 0);
  await p.close();
});

test('the sheet adds and deletes with the whole list, reads the lists on opening and after a refusal', async () => {
  let stored = ['On my way', 'Thanks!'];
  let refuse = false;
  const p = await open({
    own_lists: () => ({ folders: [], quick: stored }),
    quick_set: (args) => {
      if (refuse) return { fail: 'the sealed data is damaged' };
      stored = args.quick;
      return null;
    },
  });
  await p.page.keyboard.type('/');
  const reads = count(p, 'own_lists');
  await p.page.locator('#quick-pop .quick-edit').click();
  await p.page.locator('#quick-edit').waitFor();
  assert.equal(count(p, 'own_lists'), reads + 1, 'opening the sheet reads the lists');
  const texts = () => p.page.locator('#quick-edit .quick-text').allTextContents();
  assert.deepEqual(await texts(), ['On my way', 'Thanks!']);

  // An empty reply and a repeat are said, not sent.
  await p.page.fill('#quick-edit .quick-new', '   ');
  await p.page.click('#quick-edit [data-add]');
  assert.equal(await p.page.textContent('#quick-edit .status'), 'Write the reply first.');
  await p.page.fill('#quick-edit .quick-new', ' Thanks! ');
  await p.page.click('#quick-edit [data-add]');
  assert.equal(await p.page.textContent('#quick-edit .status'), 'This quick reply is already there.');
  assert.equal(count(p, 'quick_set'), 0);

  await p.page.fill('#quick-edit .quick-new', '  See you soon  ');
  await p.page.click('#quick-edit [data-add]');
  assert.deepEqual((await p.waitCall('quick_set')).args, { quick: ['On my way', 'Thanks!', 'See you soon'] });
  await p.page.locator('#quick-edit .quick-text', { hasText: 'See you soon' }).waitFor();
  assert.equal(await p.page.inputValue('#quick-edit .quick-new'), '');
  await p.page.locator('#quick-edit .quick-row', { hasText: 'On my way' }).locator('.quick-delete').click();
  assert.deepEqual((await p.waitCall('quick_set')).args, { quick: ['Thanks!', 'See you soon'] });

  // A refused save says why and reads the stored lists again.
  refuse = true;
  const before = count(p, 'own_lists');
  await p.page.locator('#quick-edit .quick-row', { hasText: 'Thanks!' }).locator('.quick-delete').click();
  await p.page.locator('#quick-edit .status', { hasText: 'The data stored on this computer is damaged.' }).waitFor();
  await p.waitCall('quick_set');
  assert.ok(count(p, 'own_lists') > before, 'a failed quick_set reads the lists again');
  assert.deepEqual(await texts(), ['Thanks!', 'See you soon']);
  await p.page.keyboard.press('Escape');
  await p.page.locator('#quick-edit').waitFor({ state: 'detached' });
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'compose-text');
  await p.close();
});

test('twenty quick replies are the most the sheet takes', async () => {
  const twenty = Array.from({ length: 20 }, (_, i) => 'Reply ' + i);
  const p = await open({ own_lists: { folders: [], quick: twenty } });
  await p.page.evaluate(() => window.Melvok.quick.edit({}));
  await p.page.locator('#quick-edit .quick-row').nth(19).waitFor();
  assert.equal(await p.page.isDisabled('#quick-edit [data-add]'), true);
  assert.equal(await p.page.textContent('#quick-edit .quick-count'), '20 of 20');
  await p.close();
});

test('the settings sheet opens the quick-reply sheet', async () => {
  const p = await open({ duress_view: JSON.parse(fixture('duress_view.json').open) });
  await p.page.locator('[data-rail="settings"]').click();
  await p.page.click('[data-section=quick] [data-quick-edit]');
  await p.page.locator('#quick-edit').waitFor();
  assert.equal(await p.page.textContent('#quick-edit-title'), 'Quick replies');
  await p.close();
});

test('hostile quick replies stay text in the sheet', async () => {
  const h = require('../harness/hostile.js').hostile;
  const R = require('../../../ui/folders/own-rules.js');
  const p = await open({ own_lists: { folders: [], quick: h } });
  await p.page.evaluate(() => window.Melvok.quick.edit({}));
  await p.page.locator('#quick-edit .quick-row').nth(h.length - 1).waitFor();
  assert.deepEqual(await p.page.locator('#quick-edit .quick-text').allTextContents(), R.cleanQuick(h));
  assert.equal(await p.page.locator('#quick-edit img, #quick-edit script, #quick-edit b').count(), 0);
  assert.equal(await p.page.evaluate(() => window.__melvokHostile), undefined);
  await p.close();
});
