// The Calls tab in the packed page: the missed count on the rail from `calls_list`, the mark
// of `calls_seen` on opening, rows folded by the thread rules, call back of the same kind,
// `calls_delete` of a whole group, a redraw on news, the empty and failed states, and
// hostile chat titles kept as text.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const shape = JSON.parse(fixture('calls_list.json').list);
const [missed, groupVideo, answered] = shape.rows;
const H = 60 * 60 * 1000;
// Two more missed calls of Ada's chat, one and five hours before the newest: all three fold.
const earlier = [1, 5].map((h, i) => Object.assign({}, missed, { id: 'call:extra-' + i, at: missed.at - h * H }));
const list = { rows: [missed, ...earlier, groupVideo, answered], missed: 3 };
const news = { arrived: [], joined: [], changed: true, error: null, line_up: true, lists: false, faces: [] };

async function open(more) {
  const p = await openPage({ locked: false, replies: Object.assign(startReplies(), { calls_list: list, calls_seen: null }, more || {}) });
  await p.page.locator('[data-rail="calls"]').waitFor();
  return p;
}
const rows = (p) => p.page.locator('#calls .call-row');
const badge = (p) => p.page.locator('[data-rail="calls"] [data-calls-missed]');

test('the rail counts missed calls; opening marks them seen and draws the folded rows', async () => {
  let seen = false;
  const p = await open({
    calls_seen: () => { seen = true; return null; },
    calls_list: () => (seen ? Object.assign({}, list, { missed: 0 }) : list),
  });
  await p.waitCall('calls_list');
  await p.page.locator('[data-rail="calls"] [data-calls-missed]:not([hidden])').waitFor();
  assert.equal(await badge(p).textContent(), '3');
  assert.equal(await p.page.locator('[data-rail="calls"]').getAttribute('aria-label'), 'Calls, missed: 3');

  await p.page.locator('[data-rail="calls"]').click();
  await p.waitCall('calls_seen');
  await p.waitCall('calls_list');
  await rows(p).nth(2).waitFor();
  await p.page.locator('[data-rail="calls"] [data-calls-missed][hidden]').waitFor({ state: 'attached' });
  assert.equal(await p.page.locator('[data-rail="calls"]').getAttribute('aria-current'), 'page');
  // Three missed calls of Ada's chat within six hours are one row; the others stay apart.
  assert.equal(await rows(p).count(), 3);
  const first = rows(p).nth(0);
  assert.equal(await first.getAttribute('data-count'), '3');
  assert.equal(await first.getAttribute('data-status'), 'call_missed');
  assert.equal(await first.locator('.call-name').textContent(), 'Ada');
  assert.match(await first.locator('.call-line').textContent(), /^Missed call \(3\)/);
  assert.match(await rows(p).nth(1).locator('.call-line').textContent(), /^Outgoing video call · .* · 12:34$/);
  assert.match(await rows(p).nth(2).locator('.call-line').textContent(), /^Incoming call · .* · 0:38$/);
  assert.ok(await first.locator('.call-mark').evaluate((n) => n.classList.contains('tone-3')));
  // The chats come back from the rail.
  await p.page.locator('[data-rail="chats"]').click();
  assert.equal(await p.page.locator('#calls').count(), 0);
  await p.close();
});

test('call back starts a call of the same kind; delete removes every call of the group', async () => {
  const p = await open({ call_start: null, calls_delete: 3 });
  await p.page.locator('[data-rail="calls"]').click();
  await rows(p).nth(2).waitFor();
  await rows(p).nth(1).locator('.call-back').click();
  assert.deepEqual((await p.waitCall('call_start')).args, { conversation: groupVideo.conversation, video: true });
  await rows(p).nth(0).locator('.call-back').click();
  assert.deepEqual((await p.waitCall('call_start')).args, { conversation: missed.conversation, video: false });

  p.replies.calls_list = { rows: [groupVideo, answered], missed: 0 };
  await rows(p).nth(0).locator('.call-delete').click();
  assert.deepEqual((await p.waitCall('calls_delete')).args, { ids: [missed.id, 'call:extra-0', 'call:extra-1'] });
  await p.page.locator(`#calls .call-row[data-call="${missed.id}"]`).waitFor({ state: 'detached' });
  assert.equal(await rows(p).count(), 2);
  // The focus stays in the list, on the row that took the deleted one's place.
  assert.equal(await p.page.evaluate(() => document.activeElement.closest('.call-row').dataset.call), groupVideo.id);

  // A failed start says why.
  p.replies.call_start = { fail: 'in_a_call' };
  await rows(p).nth(0).locator('.call-back').click();
  await p.waitCall('call_start');
  await p.page.locator('#notice:not([hidden])').waitFor();
  await p.close();
});

test('news draws the tab and the count anew', async () => {
  const p = await open();
  await p.page.locator('[data-rail="calls"]').click();
  await rows(p).nth(2).waitFor();
  const fresh = Object.assign({}, missed, { id: 'call:fresh', conversation: answered.conversation, title: 'Mum', at: missed.at + H });
  p.replies.calls_list = { rows: [fresh, ...list.rows], missed: 4 };
  await p.release('news_wait', news);
  await p.page.locator('#calls .call-row[data-call="call:fresh"]').waitFor();
  assert.equal(await rows(p).count(), 4);
  assert.equal(await badge(p).textContent(), '4');
  await p.close();
});

test('no calls says what to do; a failed list offers Try again', async () => {
  let answer = { fail: 'the sealed data is damaged' };
  const p = await open({ calls_list: () => answer });
  await p.page.locator('[data-rail="calls"]').click();
  const state = p.page.locator('#calls .calls-state');
  await state.locator('button', { hasText: 'Try again' }).waitFor();
  assert.match(await state.textContent(), /The data stored on this computer is damaged\./);
  answer = { rows: [], missed: 0 };
  await state.locator('button', { hasText: 'Try again' }).click();
  await p.page.locator('#calls .calls-empty').waitFor();
  assert.equal(await state.textContent(), 'No calls yet. To call someone, open your chat with them.');
  assert.equal(await rows(p).count(), 0);
  await p.close();
});

test('hostile chat titles stay text', async () => {
  const p = await open();
  p.replies.calls_list = {
    rows: p.hostile.map((title, i) => Object.assign({}, answered, { id: 'call:h' + i, conversation: 'c' + i, title, at: answered.at - i * 10 * H })),
    missed: 0,
  };
  await p.page.locator('[data-rail="calls"]').click();
  await rows(p).nth(p.hostile.length - 1).waitFor();
  const shown = await p.page.locator('#calls .call-name').allTextContents();
  assert.deepEqual(shown, p.hostile);
  assert.equal(await p.page.locator('#calls .call-name span[dir="auto"]').count(), p.hostile.length);
  assert.equal(await p.page.locator('#calls img, #calls script, #calls b').count(), 0);
  assert.equal(await p.page.evaluate(() => window.__melvokHostile), undefined);
  await p.close();
});
