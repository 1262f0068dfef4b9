// The update bar on the packed page: the states of `update_check` (an offer with Install, a
// build to install by hand, a required one without dismiss), the install with its progress
// read every 250 ms and no check meanwhile, an install's error as a sentence, and the checks
// hourly, after ten minutes away and once on the news that this version is refused.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture } = require('../harness/page.js');
const { startReplies } = require('../harness/replies.js');

const offer = fixture('update_check.json');
const progress = fixture('update_progress.json');

async function open(answer, more, options) {
  const state = { answer };
  const replies = { ...startReplies(), update_check: () => state.answer, ...(more || {}) };
  const p = await openPage(Object.assign({ locked: false, replies }, options || {}));
  p.state = state;
  await p.waitCall('update_check');
  return p;
}
const checks = (p) => p.calls.filter((c) => c.name === 'update_check').length;

test('the bar by state: offer, manual, required, none', async () => {
  const cases = [
    [offer, { text: 'Melvok 0.2.0 is available.', install: 1, hint: 0, dismiss: 1 }],
    [{ ...offer, state: 'manual', why: 'not_installed' }, { text: 'Melvok 0.2.0 is available.', install: 0, hint: 1, dismiss: 1 }],
    [{ ...offer, required: true }, { text: 'Melvok 0.2.0 is required to go on using your account.', install: 1, hint: 0, dismiss: 0 }],
    [{ ...offer, state: 'none', build: 0, version: '' }, null],
    [{ ...offer, state: 'refused', build: 0, version: '', why: 'bad_signature' }, null],
  ];
  for (const [answer, want] of cases) {
    const p = await open(answer);
    await p.waitCall('news_wait');
    const bar = p.page.locator('[data-bar="update"]');
    if (!want) {
      await p.page.waitForTimeout(100);
      assert.equal(await bar.count(), 0, answer.state);
    } else {
      await bar.waitFor();
      assert.deepEqual({
        text: await bar.locator('.bar-text').textContent(),
        install: await bar.locator('[data-update="install"]').count(),
        hint: await bar.locator('.bar-hint', { hasText: 'Install it with your package manager.' }).count(),
        dismiss: await bar.locator('[data-update="dismiss"]').count(),
      }, want, JSON.stringify(answer));
    }
    await p.close();
  }
});

test('install reads the progress every 250 ms, checks nothing meanwhile, and says its error', async () => {
  let finish = null;
  const p = await open(offer, {
    update_progress: () => progress,
    update_install: () => new Promise((resolve) => { finish = resolve; }),
  }, { clock: true });
  await p.tick(10);
  await p.page.locator('[data-update="install"]').click();
  await p.tick(10);
  const reads = () => p.calls.filter((c) => c.name === 'update_progress').length;
  assert.equal(reads(), 0);
  await p.tick(250);
  assert.equal(reads(), 1);
  // One read in flight at a time, each 250 ms after the one before.
  for (let i = 0; i < 4; i++) await p.tick(250);
  assert.equal(reads(), 5);
  await p.tick(10);
  assert.equal(await p.page.locator('.update-bar .bar-status').textContent(), 'Downloading the update… 25 %');
  // An hour later the hourly check stays away while the install runs.
  const before = checks(p);
  await p.tick(3600 * 1000);
  assert.equal(checks(p), before);
  finish({ fail: 'install_cancelled' });
  await p.tick(10);
  await p.page.locator('.update-bar .bar-status', { hasText: 'The update was cancelled.' }).waitFor();
  const after = reads();
  await p.tick(1000);
  assert.equal(reads(), after, 'no progress read after the install answered');
  assert.equal(await p.page.locator('[data-update="install"]').isDisabled(), false);
  await p.close();
});

test('checks: hourly, after ten minutes away, once on update_required news', async () => {
  const p = await open({ ...offer, state: 'none' }, { session_check: null }, { clock: true });
  await p.waitCall('news_wait');
  assert.equal(checks(p), 1);
  await p.tick(3600 * 1000);
  assert.equal(checks(p), 2);
  // Away for nine minutes: no check; for ten: one.
  for (const [away, more] of [[9 * 60 * 1000, 0], [10 * 60 * 1000, 1]]) {
    const was = checks(p);
    await p.page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await p.tick(away);
    await p.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await p.tick(10);
    assert.equal(checks(p) - was, more, `away ${away}`);
  }
  const was = checks(p);
  p.state.answer = { ...offer, required: true };
  await p.release('news_wait', { line_up: true, error: 'update_required' });
  await p.page.locator('[data-bar="update"].required').waitFor();
  assert.equal(checks(p), was + 1);
  await p.release('news_wait', { line_up: true, error: 'update_required' });
  await p.tick(100);
  assert.equal(checks(p), was + 1, 'once only');
  await p.close();
});
