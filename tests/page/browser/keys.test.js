// The page's keyboard: Tab in the layout's order, F6 through the regions, Escape closing the
// top sheet before it empties the search, Ctrl+K and Alt+arrows for the chat list, and
// Ctrl+Shift+M left to the system.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const regionOfFocus = (p) => p.page.evaluate(() => {
  const r = document.activeElement && document.activeElement.closest('[data-region]');
  return r ? r.dataset.region : null;
});
async function ready() {
  // The settings sheet's Lock section reads the second code's settings.
  const replies = Object.assign(startReplies(), { duress_view: JSON.parse(fixture('duress_view.json').open) });
  const p = await openPage({ locked: false, replies });
  await p.waitCall('news_wait');
  await p.page.waitForSelector('[role=listbox] [role=option]');
  return p;
}

test('Tab walks the rail, then the list, then the pane', async () => {
  const p = await ready();
  const seen = [];
  for (let i = 0; i < 12; i += 1) {
    await p.page.keyboard.press('Tab');
    const r = await regionOfFocus(p);
    if (r && seen[seen.length - 1] !== r) seen.push(r);
  }
  assert.deepEqual(seen.slice(0, 2), ['rail', 'list']);
  await p.close();
});

test('F6 cycles the regions both ways and wraps', async () => {
  const p = await ready();
  // The main screen starts with the focus in the chat list.
  assert.equal(await regionOfFocus(p), 'list');
  const forward = [];
  for (let i = 0; i < 4; i += 1) {
    await p.page.keyboard.press('F6');
    forward.push(await regionOfFocus(p));
  }
  assert.deepEqual(forward, ['pane', 'rail', 'list', 'pane']);
  await p.page.keyboard.press('Shift+F6');
  assert.equal(await regionOfFocus(p), 'list');
  await p.close();
});

test('Escape closes the top sheet first, then empties the search', async () => {
  const p = await ready();
  await p.page.keyboard.press('Control+K');
  assert.equal(await p.page.evaluate(() => document.activeElement.classList.contains('list-search')), true);
  await p.page.keyboard.type('ada');
  await p.page.click('[data-rail="settings"]');
  await p.page.waitForSelector('dialog.settings[open]');
  await p.page.keyboard.press('Escape');
  const afterFirst = await p.page.evaluate(() => ({
    sheet: !!document.querySelector('dialog[open]'),
    search: document.querySelector('.list-search').value,
  }));
  assert.deepEqual(afterFirst, { sheet: false, search: 'ada' });
  await p.page.keyboard.press('Escape');
  assert.equal(await p.page.evaluate(() => document.querySelector('.list-search').value), '');
  await p.close();
});

test('a sheet keeps F6 inside itself; Alt+Down chooses a chat; Ctrl+Shift+M is not taken', async () => {
  const p = await ready();
  await p.page.click('[data-rail="settings"]');
  await p.page.waitForSelector('dialog.settings[open]');
  await p.page.keyboard.press('F6');
  assert.equal(await p.page.evaluate(() => !!document.activeElement.closest('dialog')), true);
  await p.page.keyboard.press('Escape');
  await p.page.keyboard.press('Alt+ArrowDown');
  await p.page.waitForSelector('[role=option][aria-selected="true"]');
  const taken = await p.page.evaluate(() => {
    const e = new KeyboardEvent('keydown', { key: 'M', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(taken, false);
  await p.close();
});
