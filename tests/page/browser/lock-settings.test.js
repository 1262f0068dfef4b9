// The Lock section of the settings in the packed page: switching the lock on (code first,
// then on), when it locks by itself, changing the code, locking now, switching it off, and
// the second code with its chats, hidden in the duress view and while the lock is off.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, hostile } = require('../harness/page.js');
const { startReplies } = require('../harness/replies.js');

const onView = JSON.parse(fixture('lock_view.json').open);
const offView = { on: false, locked: false, after: 0, code_set: false, wait: 0, version: 2 };
const duressShapes = fixture('duress_view.json');
const duressOpen = JSON.parse(duressShapes.open);
const duressNow = JSON.parse(duressShapes.duress);
const home = fixture('home.json').home;
const ann = home.chats.find((c) => c.title === 'Ann Lee');
const unlisted = duressOpen.visible[0];

// An open, linked page whose lock state lives in `state.view`; `more` adds or replaces replies.
async function open(state, more) {
  const sent = [];
  const record = (name, answer) => (args) => {
    sent.push({ name, args });
    return typeof answer === 'function' ? answer(args) : answer;
  };
  const replies = {
    ...startReplies({ home: state.home || home }),
    lock_view: () => state.view,
    duress_view: () => state.duress || duressOpen,
  };
  for (const [name, answer] of Object.entries(more || {})) replies[name] = record(name, answer);
  const p = await openPage({ replies });
  p.sent = sent;
  await p.page.locator('[data-rail="settings"]').click();
  p.section = p.page.locator('[data-section="lock"]');
  await p.section.waitFor();
  return p;
}

const status = (p) => p.page.locator('#lock-set-status').textContent();

test('turning the lock on stores the code, then switches the lock on', async () => {
  // A code may be stored while the lock is off; then the current one is asked for too.
  for (const start of [offView, { ...offView, code_set: true }]) {
    const state = { view: start };
    const p = await open(state, {
      lock_code: null,
      lock_set: () => { state.view = { ...onView, after: 0, version: 3 }; return state.view; },
    });
    await p.section.locator('#lock-turn-on').waitFor();
    assert.equal(await p.section.locator('#lock-after, #lock-now, #duress').count(), 0);
    await p.section.locator('#lock-turn-on').click();
    assert.equal(await p.section.locator('#lock-current').count(), start.code_set ? 1 : 0);
    if (start.code_set) await p.section.locator('#lock-current').fill('1111');
    const fresh = p.section.locator('#lock-new');
    const repeat = p.section.locator('#lock-repeat');
    for (const [a, b, why] of [['2468', '2469', 'The two codes differ.'], ['246', '246', 'A code is 4 to 8 digits.']]) {
      await fresh.fill(a);
      await repeat.fill(b);
      await repeat.press('Enter');
      assert.equal(await status(p), why);
    }
    assert.deepEqual(p.sent, []);
    await fresh.fill('2468');
    await fresh.press('Enter');
    assert.equal(await p.page.evaluate(() => document.activeElement.id), 'lock-repeat');
    await repeat.fill('2468');
    await repeat.press('Enter');
    await p.section.locator('#lock-after').waitFor();
    assert.deepEqual(p.sent, [
      { name: 'lock_code', args: { code: '2468', current: start.code_set ? '1111' : null } },
      { name: 'lock_set', args: { on: true, after: null, current: null } },
    ]);
    assert.equal(await p.section.locator('#lock-after').inputValue(), '0');
    await p.section.locator('#duress').waitFor();
    await p.close();
  }
});

test('a refused code keeps the editor open with the refusal said', async () => {
  const p = await open({ view: offView }, { lock_code: { fail: 'same_as_duress' } });
  await p.section.locator('#lock-turn-on').click();
  await p.section.locator('#lock-new').fill('1234');
  await p.section.locator('#lock-repeat').fill('1234');
  await p.section.locator('#lock-save').click();
  await p.section.getByText('The lock code must differ from the second code.').waitFor();
  assert.deepEqual(p.sent.map((c) => c.name), ['lock_code']);
  assert.equal(await p.section.locator('#lock-save').isEnabled(), true);
  await p.section.locator('#lock-cancel').click();
  await p.section.locator('#lock-turn-on').waitFor();
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'lock-turn-on');
  await p.close();
});

test('when the code was stored but the lock did not switch on, the next try only switches it on', async () => {
  const state = { view: offView };
  let saves = 0;
  const p = await open(state, {
    lock_code: () => { state.view = { ...offView, code_set: true, version: 3 }; return null; },
    lock_set: () => {
      saves += 1;
      if (saves === 1) return { fail: 'the settings could not be saved' };
      state.view = { ...onView, version: 4 };
      return state.view;
    },
  });
  await p.section.locator('#lock-turn-on').click();
  await p.section.locator('#lock-new').fill('2468');
  await p.section.locator('#lock-repeat').fill('2468');
  await p.section.locator('#lock-save').click();
  await p.section.getByText('the settings could not be saved').waitFor();
  await p.section.locator('#lock-save').click();
  await p.section.locator('#lock-after').waitFor();
  assert.deepEqual(p.sent.map((c) => c.name), ['lock_code', 'lock_set', 'lock_set']);
  await p.close();
});

test('lock after offers the four delays and sends the chosen one', async () => {
  const state = { view: onView };
  let refuse = false;
  const p = await open(state, {
    lock_set: (args) => {
      if (refuse) return { fail: 'bad_time' };
      state.view = { ...state.view, after: args.after, version: state.view.version + 1 };
      return state.view;
    },
  });
  const after = p.section.locator('#lock-after');
  await after.waitFor();
  assert.equal(await after.inputValue(), '60');
  const options = await after.locator('option').evaluateAll((os) => os.map((o) => [o.value, o.textContent]));
  assert.deepEqual(options, [['0', 'Immediately'], ['60', 'After 1 minute'], ['900', 'After 15 minutes'], ['3600', 'After 1 hour']]);
  await after.selectOption('900');
  await p.page.waitForFunction(() => document.getElementById('lock-after') && document.getElementById('lock-after').value === '900');
  assert.deepEqual(p.sent, [{ name: 'lock_set', args: { on: null, after: 900, current: null } }]);
  // A refusal puts the choice back and says why.
  refuse = true;
  await p.section.locator('#lock-after').selectOption('3600');
  await p.section.getByText('Choose one of the times offered.').waitFor();
  assert.equal(await p.section.locator('#lock-after').inputValue(), '900');
  await p.close();
});

test('lock now, from its button and from Ctrl+L', async () => {
  const p = await open({ view: onView }, { lock_now: false });
  await p.section.locator('#lock-now').click();
  await p.page.keyboard.press('Escape');
  await p.section.waitFor({ state: 'detached' });
  await p.page.keyboard.press('Control+l');
  await p.waitCall('lock_now');
  await p.waitCall('lock_now');
  assert.deepEqual(p.sent, [{ name: 'lock_now', args: {} }, { name: 'lock_now', args: {} }]);
  await p.close();
});

test('changing the code asks for the current one', async () => {
  let answer = { fail: 'wrong_code' };
  const p = await open({ view: onView }, { lock_code: () => answer });
  await p.section.locator('#lock-change').click();
  await p.section.locator('#lock-current').fill('0000');
  await p.section.locator('#lock-new').fill('1357');
  await p.section.locator('#lock-repeat').fill('1357');
  await p.section.locator('#lock-repeat').press('Enter');
  await p.section.getByText('That is not the current code.').waitFor();
  answer = null;
  await p.section.locator('#lock-current').fill('2468');
  await p.section.locator('#lock-save').click();
  await p.section.getByText('The code is changed.').waitFor();
  assert.deepEqual(p.sent.map((c) => c.args), [{ code: '1357', current: '0000' }, { code: '1357', current: '2468' }]);
  assert.equal(await p.section.locator('#lock-editor').count(), 0);
  await p.close();
});

test('turning the lock off takes the current code', async () => {
  const state = { view: onView };
  const p = await open(state, {
    lock_set: (args) => {
      if (args.current !== '2468') return { fail: 'wrong_code' };
      state.view = { ...offView, version: 9 };
      return state.view;
    },
  });
  await p.section.locator('#lock-turn-off').click();
  assert.equal(await p.section.locator('#lock-new, #lock-repeat').count(), 0);
  await p.section.locator('#lock-current').fill('1111');
  await p.section.locator('#lock-current').press('Enter');
  await p.section.getByText('That is not the current code.').waitFor();
  await p.section.locator('#lock-current').fill('2468');
  await p.section.locator('#lock-save').click();
  await p.section.locator('#lock-turn-on').waitFor();
  assert.deepEqual(p.sent.map((c) => c.args), [
    { on: false, after: null, current: '1111' }, { on: false, after: null, current: '2468' },
  ]);
  assert.equal(await p.section.locator('#duress, #lock-after').count(), 0);
  await p.close();
});

test('the second code shows only with the lock on and outside the duress view', async () => {
  const cases = [
    [onView, duressOpen, true],
    [onView, duressNow, false],
    [offView, duressOpen, false],
    [{ ...offView, code_set: true }, duressNow, false],
  ];
  for (const [view, duress, shown] of cases) {
    const p = await open({ view, duress });
    await p.section.locator(view.on ? '#lock-after' : '#lock-turn-on').waitFor();
    assert.equal(await p.section.locator('#duress').count(), shown ? 1 : 0, JSON.stringify([view.on, duress.now]));
    if (!shown) assert.equal(await p.section.getByText('Second code').count(), 0);
    await p.close();
  }
});

test('the second code is set, changed and removed', async () => {
  const state = { view: onView, duress: { ...duressOpen, set: false } };
  let refuse = true;
  const p = await open(state, {
    duress_set: (args) => {
      if (args.code !== null && refuse) return { fail: 'same_as_lock' };
      state.duress = { ...state.duress, set: args.code !== null };
      return null;
    },
  });
  await p.section.locator('#duress-set').click();
  await p.section.locator('#lock-new').fill('9753');
  await p.section.locator('#lock-repeat').fill('9753');
  await p.section.locator('#lock-save').click();
  await p.section.getByText('The second code must differ from the lock code.').waitFor();
  refuse = false;
  await p.section.locator('#lock-save').click();
  await p.section.locator('#duress-change').waitFor();
  await p.section.locator('#duress-change').click();
  assert.equal(await p.section.locator('#lock-current').count(), 0, 'the lock code is not asked');
  await p.section.locator('#lock-new').fill('86420');
  await p.section.locator('#lock-repeat').fill('86420');
  await p.section.locator('#lock-repeat').press('Enter');
  await p.section.locator('#duress-remove').waitFor();
  await p.section.locator('#duress-remove').click();
  await p.section.locator('#duress-set').waitFor();
  assert.deepEqual(p.sent.map((c) => c.args), [{ code: '9753' }, { code: '9753' }, { code: '86420' }, { code: null }]);
  await p.close();
});

test('choosing the second code\'s chats keeps chosen chats the list does not show', async () => {
  let refuse = false;
  const p = await open({ view: onView }, { duress_visible_set: () => (refuse ? { fail: 'the stored history is damaged' } : null) });
  const list = p.section.locator('#duress-chats');
  const annBox = list.locator(`input[data-chat="${ann.id}"]`);
  await annBox.waitFor();
  assert.equal(await list.locator('input').count(), home.chats.length);
  assert.equal(await list.locator('input:checked').count(), 0);
  await annBox.check();
  await p.waitCall('duress_visible_set');
  await annBox.uncheck();
  await p.waitCall('duress_visible_set');
  assert.deepEqual(p.sent.map((c) => c.args), [{ chats: [ann.id, unlisted] }, { chats: [unlisted] }]);
  // A refused save says so and puts the box back.
  refuse = true;
  await annBox.click();
  await p.section.getByText('The chat history on this computer is damaged.').waitFor();
  assert.equal(await annBox.isChecked(), false);
  await p.close();
});

test('chat titles among the second code\'s chats stay plain, untranslated text', async () => {
  const chats = hostile.map((title, i) => ({ ...ann, id: `22222222-0000-4000-8000-00000000000${i}`, title }));
  const p = await open({ view: onView, home: { ...home, chats } });
  const labels = p.section.locator('.duress-chat');
  await labels.first().waitFor();
  const shown = await labels.evaluateAll((ls) => ls.map((l) => {
    const span = l.querySelector('span[dir="auto"]');
    return span ? span.textContent : null;
  }));
  assert.deepEqual(shown, chats.map((c) => c.title));
  assert.equal(await p.page.evaluate(() => window.__melvokHostile), undefined);
  assert.equal(await p.section.locator('img, script, b').count(), 0);
  await p.close();
});
