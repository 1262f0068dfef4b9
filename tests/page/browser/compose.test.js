// The composer in the packed page, mounted into a slot of its own: what chat_send,
// chat_schedule and message_edit carry, Enter against Shift+Enter and a composing input method,
// the byte count and the size limit, typing signs on the page's clock, drafts per chat, the
// last editable message on ↑, failures shown with the text kept, and paste as plain text.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, mountComposer, fixture, startReplies } = require('../harness/page.js');

const view = fixture('chat_view.json');
const rowOf = (id) => view.lines.find((r) => r.id === id);
const CHAT = 'c0000000-0000-4000-8000-000000000001';
const OTHER = 'c0000000-0000-4000-8000-000000000002';
const NOW = Date.UTC(2026, 5, 1, 10, 0, 0);

// A started page with the composer mounted for `conversation`; `more` adds or replaces replies.
async function open(more, options = {}) {
  const replies = Object.assign(startReplies(), { typing_say: true, chat_send: null, chat_schedule: null, message_edit: null }, more || {});
  const p = await openPage(Object.assign({ locked: false, replies }, options));
  await p.page.waitForFunction(() => window.Melvok && window.Melvok.compose && document.querySelector('#app'));
  await mountComposer(p, CHAT);
  p.field = p.page.locator('#compose-text');
  return p;
}


const named = (p, name) => p.calls.filter((c) => c.name === name);
// Time for a call that should not come to arrive (node's clock: the page's may be paused).
const settle = () => new Promise((r) => setTimeout(r, 100));

test('a send carries the text, the reply, the selected quote and an effect, and nothing else', async () => {
  const cases = [
    ['plain text by Enter', null, null, null, { text: 'hello' }],
    ['a reply without a selection', 't-plain', null, null, { text: 'hello', reply: 't-plain' }],
    ['a reply to a selected part, with an effect', 't-plain', 'there', 'confetti', { text: 'hello', reply: 't-plain', quote: 'there', fx: 'confetti' }],
    ['an effect alone', null, null, 'fire', { text: 'hello', fx: 'fire' }],
  ];
  const p = await open();
  for (const [name, reply, quote, fx, want] of cases) {
    if (reply) await p.page.evaluate(([r, q]) => window.Melvok.compose.reply(r, q), [rowOf(reply), quote]);
    await p.field.fill('  hello ');
    if (reply) {
      assert.equal(await p.page.locator('#compose-plate').isVisible(), true, name);
      assert.equal(await p.page.locator('#compose-plate .plate-what').textContent(), 'Reply to Ada', name);
      assert.equal(await p.page.locator('#compose-plate .plate-text').textContent(), quote || 'Hello there', name);
    }
    if (fx) {
      await p.page.click('#compose-more-button');
      await p.page.click(`#compose-more [data-fx="${fx}"]`);
    } else {
      await p.field.press('Enter');
    }
    const call = await p.waitCall('chat_send');
    assert.deepEqual(call.args, Object.assign({ conversation: CHAT }, want), name);
    await p.page.waitForFunction(() => document.getElementById('compose-text').value === '');
    assert.equal(await p.page.locator('#compose-plate').isHidden(), true, name);
  }
  await p.close();
});

test('a failed send shows the sentence and keeps the text and the reply', async () => {
  const p = await open({ chat_send: { fail: 'chat_closed' } });
  await p.page.evaluate((r) => window.Melvok.compose.reply(r, ''), rowOf('t-plain'));
  await p.field.fill('keep me');
  await p.field.press('Enter');
  await p.waitCall('chat_send');
  await p.page.locator('.compose-error', { hasText: 'This chat is closed.' }).waitFor();
  assert.equal(await p.field.inputValue(), 'keep me');
  assert.equal(await p.page.locator('#compose-plate').isVisible(), true);
  // Typing on takes the failure away.
  await p.field.press('!');
  assert.equal(await p.page.locator('.compose-error').isHidden(), true);
  await p.close();
});

test('Enter sends, Shift+Enter breaks the line, and an input method composing sends nothing', async () => {
  const p = await open();
  await p.field.pressSequentially('one');
  await p.field.press('Shift+Enter');
  await p.field.pressSequentially('two');
  assert.equal(await p.field.inputValue(), 'one\ntwo');
  const composing = [
    ['isComposing', { isComposing: true }],
    ['keyCode 229', { keyCode: 229 }],
  ];
  for (const [name, init] of composing) {
    const prevented = await p.page.evaluate((i) => {
      const e = new KeyboardEvent('keydown', Object.assign({ key: 'Enter', bubbles: true, cancelable: true }, i));
      document.getElementById('compose-text').dispatchEvent(e);
      return e.defaultPrevented;
    }, init);
    assert.equal(prevented, false, name);
  }
  await settle();
  assert.equal(named(p, 'chat_send').length, 0);
  await p.field.press('Enter');
  assert.deepEqual((await p.waitCall('chat_send')).args, { conversation: CHAT, text: 'one\ntwo' });
  // White space alone is nothing to send.
  await p.field.fill(' \n ');
  await p.field.press('Enter');
  await settle();
  assert.equal(named(p, 'chat_send').length, 1);
  await p.close();
});

test('the byte count shows past 15,000 bytes and sending stops above 16,384', async () => {
  const cases = [
    // [text, count shown, sendable]
    ['é'.repeat(7500), false, true],
    ['é'.repeat(7501), true, true],
    ['  ' + 'a'.repeat(16384) + '\n ', true, true],
    ['a'.repeat(16385), true, false],
    ['€'.repeat(5461) + 'é', true, false],  // 16,385 bytes in 5,462 characters
  ];
  const p = await open();
  let sends = 0;
  for (const [text, shown, sendable] of cases) {
    await p.field.fill(text);
    const label = `${text.length} units of ${JSON.stringify(text.slice(-1))}`;
    assert.equal(await p.page.locator('#compose-count').isVisible(), shown, label);
    assert.equal(await p.page.locator('#compose-send').isDisabled(), !sendable, label);
    if (shown) {
      const bytes = Buffer.byteLength(text.trim());
      assert.equal(await p.page.locator('#compose-count').textContent(), `${bytes.toLocaleString('en')} of 16,384 bytes`, label);
      assert.equal(await p.page.locator('#compose-count.over').count(), sendable ? 0 : 1, label);
    }
    await p.field.press('Enter');
    if (sendable) {
      sends += 1;
      const call = await p.waitCall('chat_send');
      assert.equal(call.args.text, text.trim(), label);
    } else {
      await settle();
      assert.equal(named(p, 'chat_send').length, sends, label);
      assert.equal(await p.field.inputValue(), text, label);
    }
  }
  await p.close();
});

test('Schedule sends chat_schedule with `at` from 30 seconds to 30 days ahead, refusing the rest', async () => {
  const p = await open({}, { clock: { time: NOW - 60000 } });
  await p.page.clock.pauseAt(NOW);
  const DAY = 24 * 3600 * 1000;
  // [what the date-time field is given, ms after now, accepted]
  const cases = [
    ['30 s ahead', 30000, true],
    ['29 s ahead', 29000, false],
    ['now', 0, false],
    ['30 days ahead', 30 * DAY, true],
    ['30 days and a minute ahead', 30 * DAY + 60000, false],
    ['2 days ahead', 2 * DAY + 5 * 60000, true],
  ];
  await p.page.evaluate((r) => window.Melvok.compose.reply(r, 'there'), rowOf('t-plain'));
  let made = 0;
  for (const [name, ahead, ok] of cases) {
    await p.field.fill('later');
    await p.page.click('#compose-more-button');
    await p.page.click('#compose-more [data-action="schedule"]');
    const value = await p.page.evaluate((ms) => {
      const d = new Date(ms);
      const two = (n) => String(n).padStart(2, '0');
      return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}${d.getSeconds() ? ':' + two(d.getSeconds()) : ''}`;
    }, NOW + ahead);
    await p.page.fill('#compose-when', value);
    await p.page.click('#compose-more .compose-when-go');
    if (ok) {
      made += 1;
      const call = await p.waitCall('chat_schedule');
      assert.deepEqual(call.args, { conversation: CHAT, text: 'later', reply: 't-plain', quote: 'there', at: NOW + ahead }, name);
      await p.page.waitForFunction(() => document.getElementById('compose-text').value === '');
      await p.page.evaluate((r) => window.Melvok.compose.reply(r, 'there'), rowOf('t-plain'));
    } else {
      await p.page.locator('.compose-error', { hasText: 'Choose a time from 30 seconds to 30 days from now.' }).waitFor();
      assert.equal(named(p, 'chat_schedule').length, made, name);
      await p.page.keyboard.press('Escape');
    }
  }
  // The quick picks: an hour from now, and tomorrow at 9:00 of this computer's clock.
  const tomorrow = await p.page.evaluate((now) => { const d = new Date(now); d.setDate(d.getDate() + 1); d.setHours(9, 0, 0, 0); return d.getTime(); }, NOW);
  for (const [index, at] of [[0, NOW + 3600000], [1, tomorrow]]) {
    await p.field.fill('soon');
    await p.page.click('#compose-more-button');
    await p.page.click('#compose-more [data-action="schedule"]');
    await p.page.locator('#compose-more .compose-when-pick').nth(index).click();
    const call = await p.waitCall('chat_schedule');
    assert.equal(call.args.at, at);
    assert.equal(call.args.text, 'soon');
  }
  assert.equal(named(p, 'chat_send').length, 0);
  await p.close();
});

test('the send menu works by keyboard and Escape gives the focus back to its button', async () => {
  const p = await open();
  await p.field.fill('hi');
  await p.page.focus('#compose-more-button');
  await p.page.keyboard.press('Enter');
  await p.page.waitForFunction(() => document.activeElement && document.activeElement.dataset.fx === 'fire');
  await p.page.keyboard.press('ArrowDown');
  assert.equal(await p.page.evaluate(() => document.activeElement.dataset.fx), 'stars');
  await p.page.keyboard.press('Escape');
  assert.equal(await p.page.locator('#compose-more').isHidden(), true);
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'compose-more-button');
  await p.page.keyboard.press('Enter');
  await p.page.keyboard.press('ArrowDown');
  await p.page.keyboard.press('Enter');
  assert.deepEqual((await p.waitCall('chat_send')).args, { conversation: CHAT, text: 'hi', fx: 'stars' });
  await p.close();
});

test('an edit sends only message_edit, and its answers close it, keep it or say why', async () => {
  const cases = [
    // [answer, the new text, mode left, sentence shown]
    [null, 'sent two', true, null],
    [{ fail: 'unchanged' }, 'sent one', true, null],
    [{ fail: 'cannot_edit' }, 'sent two', false, 'This message can no longer be edited.'],
    [{ fail: 'gone' }, 'sent two', false, 'This chat no longer exists.'],
  ];
  for (const [answer, text, left, sentence] of cases) {
    const p = await open({ message_edit: answer });
    await p.field.fill('my draft');
    await p.waitCall('typing_say');
    const before = p.calls.length;
    await p.page.evaluate((r) => window.Melvok.compose.edit(r), rowOf('s-sent'));
    assert.equal(await p.field.inputValue(), 'sent one');
    assert.equal(await p.page.locator('#compose-plate .plate-what').textContent(), 'Edit message');
    await p.field.fill(text);
    await p.field.press('Enter');
    const call = await p.waitCall('message_edit');
    assert.deepEqual(call.args, { conversation: CHAT, message: 's-sent', text });
    const label = JSON.stringify(answer);
    if (left) {
      await p.page.locator('#compose-plate').waitFor({ state: 'hidden' });
      assert.equal(await p.field.inputValue(), 'my draft', label);
      assert.equal(await p.page.locator('.compose-error').isHidden(), true, label);
    } else {
      await p.page.locator('.compose-error', { hasText: sentence }).waitFor();
      assert.equal(await p.field.inputValue(), text, label);
      assert.equal(await p.page.locator('#compose-plate').isVisible(), true, label);
    }
    // Nothing but the edit went out: no send, no typing sign while editing.
    assert.deepEqual(p.calls.slice(before).map((c) => c.name), ['message_edit'], label);
    await p.close();
  }
});

test('an edit is held to 4,000 characters, counted as characters, and Escape drops it', async () => {
  const p = await open();
  await p.field.fill('draft');
  await p.page.evaluate((r) => window.Melvok.compose.edit(r), rowOf('s-sent'));
  await p.field.fill('x'.repeat(4001));
  await p.field.press('Enter');
  await p.page.locator('.compose-error', { hasText: 'An edited message can hold up to 4,000 characters.' }).waitFor();
  assert.equal(named(p, 'message_edit').length, 0);
  const long = '😀'.repeat(4000); // 8,000 UTF-16 units, 4,000 characters
  await p.field.fill(long);
  await p.field.press('Enter');
  assert.equal((await p.waitCall('message_edit')).args.text, long);
  await p.page.locator('#compose-plate').waitFor({ state: 'hidden' });
  await p.page.evaluate((r) => window.Melvok.compose.edit(r), rowOf('s-read'));
  await p.field.press('Escape');
  assert.equal(await p.page.locator('#compose-plate').isHidden(), true);
  assert.equal(await p.field.inputValue(), 'draft');
  // Escape drops a reply too.
  await p.page.evaluate((r) => window.Melvok.compose.reply(r, ''), rowOf('t-plain'));
  await p.field.press('Escape');
  assert.equal(await p.page.locator('#compose-plate').isHidden(), true);
  assert.equal(await p.field.inputValue(), 'draft');
  assert.equal(named(p, 'chat_send').length, 0);
  await p.close();
});

test('↑ in an empty field edits the last editable message, and only then', async () => {
  const p = await open();
  await p.page.evaluate((r) => {
    const M = window.Melvok;
    M.chat = Object.assign(M.chat || {}, { lastEditable: () => r });
  }, rowOf('t-fx'));
  await p.field.fill('not empty');
  await p.field.press('ArrowUp');
  assert.equal(await p.page.locator('#compose-plate').isHidden(), true);
  await p.field.fill('');
  await p.field.press('ArrowUp');
  assert.equal(await p.field.inputValue(), 'Happy birthday!');
  assert.equal(await p.page.locator('#compose-plate').getAttribute('data-kind'), 'edit');
  await p.field.fill('Happy birthday, Ada!');
  await p.field.press('Enter');
  assert.deepEqual((await p.waitCall('message_edit')).args, { conversation: CHAT, message: 't-fx', text: 'Happy birthday, Ada!' });
  // No editable message: ↑ leaves the field alone.
  await p.page.evaluate(() => { window.Melvok.chat.lastEditable = () => null; });
  await p.page.locator('#compose-plate').waitFor({ state: 'hidden' });
  await p.field.press('ArrowUp');
  assert.equal(await p.field.inputValue(), '');
  await p.close();
});

test('typing_say goes out on keystrokes at most every 3 s, never for an empty field or an edit', async () => {
  const p = await open({ typing_say: { fail: 'offline' } }, { clock: { time: NOW - 60000 } });
  await p.page.clock.pauseAt(NOW);
  const signs = () => named(p, 'typing_say').length;
  await p.field.pressSequentially('  ');
  assert.equal(signs(), 0, 'white space alone is an empty field');
  await p.field.pressSequentially('h');
  await p.waitCall('typing_say').then((c) => assert.deepEqual(c.args, { conversation: CHAT, state: 'typing' }));
  await p.field.pressSequentially('ell');
  await p.tick(2999);
  await p.field.pressSequentially('o');
  assert.equal(signs(), 1, 'within 3 s');
  await p.tick(1);
  await p.field.pressSequentially('!');
  await p.waitCall('typing_say');
  // Another chat has its own count.
  await mountComposer(p, OTHER);
  await p.field.pressSequentially('x');
  assert.deepEqual((await p.waitCall('typing_say')).args, { conversation: OTHER, state: 'typing' });
  await p.tick(5000);
  await p.page.evaluate((r) => window.Melvok.compose.edit(r), rowOf('s-sent'));
  await p.field.pressSequentially(' more');
  await settle();
  assert.equal(signs(), 3, 'never while editing');
  // The refusals were ignored: no sentence shown.
  assert.equal(await p.page.locator('.compose-error').isHidden(), true);
  await p.close();
});

test('drafts stay per chat in memory, with their reply, across opening other chats', async () => {
  const p = await open();
  await p.field.fill('for the first');
  await p.page.evaluate((r) => window.Melvok.compose.reply(r, 'Hello'), rowOf('t-plain'));
  await mountComposer(p, OTHER);
  assert.equal(await p.field.inputValue(), '');
  assert.equal(await p.page.locator('#compose-plate').isHidden(), true);
  await p.field.fill('for the second');
  await mountComposer(p, CHAT);
  assert.equal(await p.field.inputValue(), 'for the first');
  assert.equal(await p.page.locator('#compose-plate .plate-text').textContent(), 'Hello');
  await p.page.evaluate(() => window.Melvok.compose.unmount());
  assert.equal(await p.page.locator('#composer').count(), 0);
  await mountComposer(p, OTHER);
  assert.equal(await p.field.inputValue(), 'for the second');
  // Sending from the first chat carries its reply; the draft is gone after.
  await mountComposer(p, CHAT);
  await p.field.press('Enter');
  assert.deepEqual((await p.waitCall('chat_send')).args, { conversation: CHAT, text: 'for the first', reply: 't-plain', quote: 'Hello' });
  await p.page.waitForFunction(() => document.getElementById('compose-text').value === '');
  await mountComposer(p, OTHER);
  await mountComposer(p, CHAT);
  assert.equal(await p.field.inputValue(), '');
  const stored = await p.page.evaluate(() => JSON.stringify(Object.entries(localStorage)));
  assert.ok(!stored.includes('for the'), stored);
  await p.close();
});

test('a chat that cannot be written in hides the composer', async () => {
  const p = await open();
  await p.page.evaluate((v) => window.Melvok.compose.update(v), Object.assign({}, view, { can_send: false, why_not: 'chat_closed' }));
  assert.equal(await p.page.locator('#composer').isHidden(), true);
  await p.page.evaluate((v) => window.Melvok.compose.update(v), view);
  assert.equal(await p.page.locator('#composer').isVisible(), true);
  await p.close();
});

test('paste takes the plain text only, at the caret', async () => {
  const p = await open();
  await p.field.fill('ab');
  await p.page.evaluate(() => {
    const f = document.getElementById('compose-text');
    f.setSelectionRange(1, 1);
    const data = new DataTransfer();
    data.setData('text/html', '<b>bold</b><img src="x" onerror="window.__pasted = 1">');
    data.setData('text/plain', 'bold');
    f.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  });
  assert.equal(await p.field.inputValue(), 'aboldb');
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('#composer img, #composer b').length), 0);
  assert.equal(await p.page.evaluate(() => window.__pasted), undefined);
  // Hostile texts pasted stay exactly what they are.
  for (const text of p.hostile) {
    await p.field.fill('');
    await p.page.evaluate((t) => {
      const data = new DataTransfer();
      data.setData('text/plain', t);
      document.getElementById('compose-text').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, text);
    assert.equal(await p.field.inputValue(), text);
  }
  await p.close();
});
