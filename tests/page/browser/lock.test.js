// The lock screen in the packed page: a locked start sends nothing but the lock screen's own
// commands, a wrong code, the countdown after too many, the reload once the lock opens (with
// nothing of the chats drawn before it left), and the way out when the code is forgotten.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture } = require('../harness/page.js');
const { startReplies } = require('../harness/replies.js');

// The commands the backend lets through while it is locked.
const whileLocked = new Set(['lock_view', 'lock_wait', 'lock_try', 'lock_system', 'lock_forgot', 'ui_lang',
  'ui_report', 'window_drag', 'clock', 'app_build', 'test_do', 'test_run']);

const openView = JSON.parse(fixture('lock_view.json').open);
const lockedView = { ...openView, locked: true, version: 4 };
const home = fixture('home.json').home;

// What a locked start may be answered; anything else it sends is refused and fails the test.
function lockedReplies(extra) {
  const { test_run, ui_lang, clock } = startReplies();
  return { test_run, ui_lang, clock, lock_view: lockedView, ...extra };
}

// What an open start is answered, the Lock settings' reads among them.
function openReplies(extra) {
  return { ...startReplies(), lock_view: openView, duress_view: JSON.parse(fixture('duress_view.json').open), ...extra };
}

function notLetThrough(p) {
  return p.calls.map((c) => c.name).filter((n) => !whileLocked.has(n));
}

async function lockScreen(p) {
  await p.page.locator('#lock-code').waitFor();
  return p.page.locator('#lock-code');
}

const statusText = (p) => p.page.locator('#lock-status').textContent();

test('a locked start shows the lock screen alone and sends only the lock screen\'s commands', async () => {
  const p = await openPage({ replies: lockedReplies({ lock_try: false }) });
  const field = await lockScreen(p);
  await p.waitCall('lock_wait');
  assert.equal(await p.page.locator('[data-region]').count(), 0, 'no part of the main screen');
  assert.equal(await p.page.getByRole('button', { name: /system|password/i }).count(), 0, 'no system-login button');
  // Keys that act on an open page stay quiet here; Ctrl+L would otherwise send lock_now.
  await field.focus();
  for (const key of ['Control+l', 'Control+k', 'F6', 'Alt+ArrowDown']) await p.page.keyboard.press(key);
  await field.fill('9999');
  await field.press('Enter');
  await p.waitCall('lock_try');
  await p.page.getByText('Wrong code.').waitFor();
  assert.deepEqual(notLetThrough(p), []);
  await p.close();
});

test('a wrong code says so and leaves the field ready; a code of the wrong shape is never sent', async () => {
  const tried = [];
  const p = await openPage({ replies: lockedReplies({ lock_try: (args) => { tried.push(args.code); return false; } }) });
  const field = await lockScreen(p);
  for (const typed of ['123', '12']) {
    await field.fill(typed);
    await field.press('Enter');
    assert.equal(await statusText(p), 'A code is 4 to 8 digits.');
  }
  // Letters and spaces never reach the field, and nothing beyond 8 digits does.
  await field.fill('');
  await field.pressSequentially('12 ab345678901');
  assert.equal(await field.inputValue(), '12345678');
  await field.press('Enter');
  await p.page.getByText('Wrong code.').waitFor();
  assert.deepEqual(tried, ['12345678']);
  assert.equal(await field.inputValue(), '');
  assert.equal(await field.isEnabled(), true);
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'lock-code');
  await field.fill('4321');
  await p.page.locator('#lock-unlock').click();
  await p.waitCall('lock_try');
  await p.waitCall('lock_try');
  assert.deepEqual(tried, ['12345678', '4321']);
  assert.deepEqual(notLetThrough(p), []);
  await p.close();
});

test('"wait 30" counts down on the page clock with the field shut until it ends', async () => {
  let answer = { fail: 'wait 30' };
  const p = await openPage({ clock: true, replies: lockedReplies({ lock_try: () => answer }) });
  const field = await lockScreen(p);
  await field.fill('1111');
  await field.press('Enter');
  await p.page.getByText('Too many wrong codes. Try again in 0:30.').waitFor();
  assert.equal(await field.isDisabled(), true);
  assert.equal(await p.page.locator('#lock-unlock').isDisabled(), true);
  await p.tick(1000);
  assert.equal(await statusText(p), 'Too many wrong codes. Try again in 0:29.');
  await p.tick(28000);
  assert.equal(await statusText(p), 'Too many wrong codes. Try again in 0:01.');
  assert.equal(await field.isDisabled(), true);
  // Enter during the wait sends nothing.
  await p.page.evaluate(() => document.getElementById('lock-code').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
  await p.tick(1000);
  assert.equal(await statusText(p), '');
  assert.equal(await field.isEnabled(), true);
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'lock-code');
  assert.equal(p.calls.filter((c) => c.name === 'lock_try').length, 1);
  answer = false;
  await field.fill('2222');
  await field.press('Enter');
  await p.page.getByText('Wrong code.').waitFor();
  assert.deepEqual(notLetThrough(p), []);
  await p.close();
});

test('a wait still running when the lock screen opens counts down from the lock view', async () => {
  const p = await openPage({ clock: true, replies: lockedReplies({ lock_view: { ...lockedView, wait: 12 } }) });
  const field = await lockScreen(p);
  await p.page.getByText('Too many wrong codes. Try again in 0:12.').waitFor();
  assert.equal(await field.isDisabled(), true);
  await p.tick(12000);
  assert.equal(await field.isEnabled(), true);
  await p.close();
});

test('locking hides every chat, and the right code reloads the page open', async () => {
  const chatTexts = home.chats.flatMap((c) => [c.title, c.last]).filter((s) => typeof s === 'string' && s.length > 2);
  let locked = false;
  const p = await openPage({
    replies: openReplies({
      lock_view: () => (locked ? lockedView : openView),
      lock_now: () => { locked = true; return true; },
      lock_try: (args) => { if (args.code !== '2468') return false; locked = false; return true; },
    }),
  });
  // The chats drawn before the lock: the second code's choices in the Lock settings show them.
  await p.page.evaluate(() => window.Melvok.settings.open());
  await p.page.locator('#duress-chats').getByText('Ann Lee').waitFor();
  await p.page.keyboard.press('Control+l');
  await p.waitCall('lock_now');
  const reloaded = p.page.waitForEvent('load');
  await p.waitCall('lock_wait');
  await p.release('lock_wait', lockedView);
  await reloaded;
  const field = await lockScreen(p);
  const shown = await p.page.evaluate(() => document.documentElement.outerHTML);
  const kept = await p.page.evaluate(() => JSON.stringify(Object.entries(window.localStorage)));
  for (const text of chatTexts) {
    assert.equal(shown.includes(text), false, `the DOM still holds "${text}"`);
    assert.equal(kept.includes(text), false, `localStorage still holds "${text}"`);
  }
  for (const chat of home.chats) assert.equal(kept.includes(chat.id), false, 'localStorage holds a chat id');
  const fromLock = p.calls.length;
  await field.fill('2468');
  await field.press('Enter');
  await p.waitCall('lock_try');
  const reopened = p.page.waitForEvent('load');
  await p.waitCall('lock_wait');
  await p.release('lock_wait', { ...openView, version: 5 });
  await reopened;
  await p.waitCall('home');
  const whileLockedCalls = p.calls.slice(fromLock).map((c) => c.name);
  const unlockAt = whileLockedCalls.indexOf('lock_try');
  assert.deepEqual(whileLockedCalls.slice(0, unlockAt + 1).filter((n) => !whileLocked.has(n)), []);
  await p.close();
});

test('a forgotten code asks first, then signs this computer out', async () => {
  const forgot = [];
  let answer = { fail: 'not_locked' };
  const p = await openPage({ replies: lockedReplies({ lock_forgot: (args) => { forgot.push(args); return answer; } }) });
  await lockScreen(p);
  await p.page.locator('#lock-forgot').click();
  const sheet = p.page.locator('#lock-forgot-sheet');
  await sheet.waitFor();
  assert.equal(await p.page.evaluate(() => document.getElementById('lock-forgot-sheet').matches(':modal')), true);
  await p.page.locator('#lock-forgot-no').click();
  await sheet.waitFor({ state: 'detached' });
  // Escape closes it too; neither sends anything.
  await p.page.locator('#lock-forgot').click();
  await sheet.waitFor();
  await p.page.keyboard.press('Escape');
  await sheet.waitFor({ state: 'detached' });
  assert.deepEqual(forgot, []);
  // A refusal shows in the sheet and the person may try again.
  await p.page.locator('#lock-forgot').click();
  await p.page.locator('#lock-forgot-yes').click();
  await sheet.getByText('Melvok is not locked.').waitFor();
  answer = null;
  await p.page.locator('#lock-forgot-yes').click();
  await sheet.getByText('Signing out…').waitFor();
  assert.deepEqual(forgot, [{}, {}]);
  // The lock is off once the data is gone: the lock wait's answer reloads the page.
  const reloaded = p.page.waitForEvent('load');
  await p.waitCall('lock_wait');
  await p.release('lock_wait', { on: false, locked: false, after: 0, code_set: false, wait: 0, version: 6 });
  await reloaded;
  await lockScreen(p);
  assert.deepEqual(notLetThrough(p), []);
  await p.close();
});

test('the lock screen speaks the page\'s language, right to left in Arabic', async () => {
  const cases = [
    ['de', 'ltr', 'Melvok ist gesperrt', 'Falscher Code.'],
    ['ar', 'rtl', 'Melvok مقفل', 'رمز خاطئ.'],
    ['ja', 'ltr', 'Melvokはロックされています', 'コードが違います。'],
  ];
  for (const [lang, dir, title, wrong] of cases) {
    const p = await openPage({ lang, replies: lockedReplies({ lock_try: false }) });
    const field = await lockScreen(p);
    assert.equal(await p.page.locator('#lock-title').textContent(), title);
    assert.equal(await p.page.evaluate(() => document.documentElement.dir), dir);
    await field.fill('1234');
    await field.press('Enter');
    await p.page.getByText(wrong).waitFor();
    assert.deepEqual(notLetThrough(p), []);
    await p.close();
  }
});

test('a refusal the backend words itself stays text on the lock screen and in its sheet', async () => {
  const { hostile } = require('../harness/page.js');
  let i = 0;
  const p = await openPage({
    replies: lockedReplies({ lock_try: () => ({ fail: hostile[i] }), lock_forgot: () => ({ fail: hostile[i] }) }),
  });
  const field = await lockScreen(p);
  for (i = 0; i < hostile.length; i += 1) {
    await field.fill('1234');
    await field.press('Enter');
    await p.waitCall('lock_try');
    await p.page.waitForFunction(() => document.getElementById('lock-code').disabled === false);
    await p.page.locator('#lock-forgot').click();
    await p.page.locator('#lock-forgot-yes').click();
    await p.waitCall('lock_forgot');
    await p.page.waitForFunction(() => document.getElementById('lock-forgot-yes').disabled === false);
    assert.equal(await p.page.locator('#lock-status *:not(span[dir="auto"]), #lock-forgot-sheet .lock-status *').count(), 0);
    await p.page.keyboard.press('Escape');
    await p.page.locator('#lock-forgot-sheet').waitFor({ state: 'detached' });
  }
  assert.equal(await p.page.evaluate(() => window.__melvokHostile), undefined);
  assert.deepEqual(notLetThrough(p), []);
  await p.close();
});
