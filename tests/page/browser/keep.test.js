// The backup keep banner on the packed page: read when the signs' vault counter moves and at
// most every 30 minutes for quiet notices; Keep and Later; the desktop notice asked for a
// step that falls due while the window is not in front.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('../harness/page.js');
const { startReplies } = require('../harness/replies.js');

const signs = (vault, quiet, version) => ({ version, typing: [], presence: [], requests: 0, vault, vault_quiet: quiet, writes: 0 });
const state = (step) => ({ vault: true, key: 'match', keep_step: step, erase_at: step ? 1799280000000 : null });

async function open(more, options) {
  const s = { step: 30 };
  const p = await openPage(Object.assign({
    locked: false,
    replies: {
      ...startReplies(), storage_state: () => state(s.step),
      backup_keep: () => { s.step = 0; return null; }, backup_keep_seen: null, backup_keep_shown: null, ...(more || {}),
    },
  }, options || {}));
  p.s = s;
  await p.waitCall('signs_wait');
  return p;
}
const count = (p, name) => p.calls.filter((c) => c.name === name).length;

test('the vault counter reads the state; Keep keeps it; Later puts the step off until a nearer one', async () => {
  const p = await open();
  await p.release('signs_wait', signs(1, 0, 1));
  const bar = p.page.locator('[data-bar="keep"]');
  await bar.waitFor();
  assert.equal(await bar.locator('.bar-text').textContent(), 'Your chats backup will be erased in 30 days unless you keep it.');
  await bar.locator('[data-keep="later"]').click();
  const seen = await p.waitCall('backup_keep_seen');
  assert.deepEqual(seen.args, { step: { step: 30 } });
  await bar.waitFor({ state: 'detached' });
  // The same step read again stays put off; the 7-day step shows.
  await p.release('signs_wait', signs(2, 0, 2));
  await p.waitCall('storage_state');
  await p.waitCall('storage_state');
  await p.page.waitForTimeout(100);
  assert.equal(await bar.count(), 0);
  p.s.step = 7;
  await p.release('signs_wait', signs(3, 0, 3));
  await p.page.locator('[data-bar="keep"][data-step="7"]').waitFor();
  await p.page.locator('[data-keep="keep"]').click();
  await p.waitCall('backup_keep');
  await p.page.locator('[data-bar="keep"]').waitFor({ state: 'detached' });
  await p.close();
});

test('quiet notices read at most every 30 minutes', async () => {
  const p = await open({}, { clock: true });
  await p.release('signs_wait', signs(0, 1, 1));
  await p.tick(10);
  assert.equal(count(p, 'storage_state'), 1);
  await p.release('signs_wait', signs(0, 2, 2));
  await p.tick(29 * 60 * 1000);
  assert.equal(count(p, 'storage_state'), 1);
  await p.release('signs_wait', signs(0, 3, 3));
  await p.tick(60 * 1000);
  await p.release('signs_wait', signs(0, 4, 4));
  await p.tick(10);
  assert.equal(count(p, 'storage_state'), 2);
  await p.close();
});

test('a step falling due while the window is not in front asks for the notice once', async () => {
  const p = await open();
  await p.page.evaluate(() => { document.hasFocus = () => false; });
  await p.release('signs_wait', signs(1, 0, 1));
  const shown = await p.waitCall('backup_keep_shown');
  assert.deepEqual(shown.args, { notice: 30 });
  await p.release('signs_wait', signs(2, 0, 2));
  await p.waitCall('storage_state');
  await p.waitCall('storage_state');
  await p.page.waitForTimeout(100);
  assert.equal(count(p, 'backup_keep_shown'), 1);
  await p.close();
});
