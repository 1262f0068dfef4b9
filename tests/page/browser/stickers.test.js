// The sticker sheet of the composer in the packed page: the sets of sticker_sets as tabs,
// a pack's pictures asked at most two at a time with the emoji where one cannot be had, a
// pick sent by sticker_send, and hostile pack titles kept as text.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, mountComposer, fixture, startReplies } = require('../harness/page.js');
const { hostile } = require('../harness/hostile.js');

const CHAT = 'c0000000-0000-4000-8000-000000000001';
const WEBP = 'data:image/webp;base64,UklGRhoAAABXRUJQVlA4TA0AAAAvAAAAEAcQERGIiP4HAA==';
const sets = JSON.parse(fixture('sticker_sets.json').sets);
const named = (p, name) => p.calls.filter((c) => c.name === name);

async function open(more) {
  const replies = Object.assign(startReplies(), { typing_say: true, sticker_sets: sets, sticker_send: null }, more || {});
  const p = await openPage({ locked: false, replies });
  await p.page.waitForFunction(() => window.Melvok && window.Melvok.compose && document.body.dataset.ready === '1');
  await mountComposer(p, CHAT);
  return p;
}

test('a pack\'s pictures come two at a time, a failed one shows its emoji, and a pick is sent', async () => {
  const held = [];
  let most = 0;
  const p = await open({
    sticker: (args) => new Promise((resolve) => {
      held.push({ id: args.id, resolve });
      most = Math.max(most, held.length);
    }),
  });
  await p.page.click('#compose-sticker');
  await p.waitCall('sticker_sets');
  // The built-in set draws from the page's own pictures and asks the backend nothing.
  await p.page.locator('#sticker-grid [data-sticker="mascot/hello"]').waitFor();
  assert.equal(await p.page.locator('#sticker-grid .sticker-cell').count(), 16);
  assert.deepEqual(await p.page.locator('.sticker-tab').allTextContents(), ['Moods', 'Phrases', 'Night sky', 'Treats']);
  assert.equal(named(p, 'sticker').length, 0);

  await p.page.click('.sticker-tab[data-set="treats"]');
  await p.waitCall('sticker');
  await p.waitCall('sticker');
  await new Promise((r) => setTimeout(r, 150));
  assert.equal(held.length, 2, 'two in flight');
  const answer = async (value) => {
    const job = held.shift();
    job.resolve(value);
    await p.waitCall('sticker');
    return job.id;
  };
  const first = await answer(WEBP);
  const second = await answer({ fail: 'the stickers did not pass their check' });
  assert.equal(held.length, 2, 'the next two as the first two answered');
  held.shift().resolve(WEBP);
  held.shift().resolve(WEBP);
  assert.equal(most, 2);
  await p.page.locator(`[data-sticker="${first}"] img`).waitFor();
  assert.equal(await p.page.locator(`[data-sticker="${first}"] img`).getAttribute('src'), WEBP);
  assert.equal(await p.page.locator(`[data-sticker="${second}"] img`).count(), 0);
  assert.ok((await p.page.locator(`[data-sticker="${second}"] .sticker-emoji`).textContent()).length > 0, 'the emoji stands in');
  assert.deepEqual([first, second].sort(), ['treats/cake', 'treats/tea']);

  await p.page.click('[data-sticker="treats/cake"]');
  assert.deepEqual((await p.waitCall('sticker_send')).args, { conversation: CHAT, id: 'treats/cake' });
  await p.page.locator('#stickers').waitFor({ state: 'detached' });
  await p.close();
});

test('a refused send says why and keeps the sheet; hostile pack titles and emoji stay text', async () => {
  const hostileSets = { sets: sets.sets.slice(0, 1) };
  hostile.forEach((h, i) => hostileSets.sets.push({ id: 'pack' + i, title: h, items: [{ key: 'a', emoji: h }] }));
  const p = await open({ sticker_sets: hostileSets, sticker: { fail: 'not_available' }, sticker_send: { fail: 'chat_closed' } });
  await p.page.click('#compose-sticker');
  await p.page.locator('.sticker-tab[data-set="pack0"]').waitFor();
  for (let i = 0; i < hostile.length; i += 1) {
    const tab = p.page.locator(`.sticker-tab[data-set="pack${i}"] .said`);
    assert.equal(await tab.textContent(), hostile[i]);
    assert.equal(await tab.getAttribute('dir'), 'auto');
    await p.page.click(`.sticker-tab[data-set="pack${i}"]`);
    await p.page.locator(`[data-sticker="pack${i}/a"] .sticker-emoji .said`).waitFor();
    assert.equal(await p.page.locator(`[data-sticker="pack${i}/a"] .sticker-emoji .said`).textContent(), hostile[i]);
  }
  await p.page.click('.sticker-tab[data-set="pack0"]');
  await p.page.click('[data-sticker="pack0/a"]');
  assert.deepEqual((await p.waitCall('sticker_send')).args, { conversation: CHAT, id: 'pack0/a' });
  await p.page.locator('.sticker-status', { hasText: 'This chat is closed.' }).waitFor();
  assert.equal(await p.page.locator('#stickers').count(), 1);
  assert.equal(await p.page.evaluate(() => window.__melvokHostile), undefined);
  await p.close();
});
