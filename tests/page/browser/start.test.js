// How the page starts: which window, locked or open, linked or not, and what it sends on
// the way. Each start ends with no refused command, policy violation or page error.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

// The commands the backend runs while locked.
const whileLocked = new Set(['lock_view', 'lock_wait', 'lock_try', 'lock_system', 'lock_forgot', 'ui_lang', 'ui_report',
  'window_drag', 'clock', 'app_build', 'test_do', 'test_run']);
const openView = () => JSON.parse(fixture('lock_view.json').open);
const news = (extra) => Object.assign({ arrived: [], joined: [], changed: false, error: null, line_up: true, lists: false, faces: [] }, extra);
const screen = (p) => p.page.evaluate(() => document.getElementById('app').dataset.screen || '');
const names = (p) => p.calls.map((c) => c.name);
const settle = (p) => p.page.evaluate(() => new Promise((r) => setTimeout(r, 80)));
const signedOut = 'This computer was signed out. Scan the code with your phone to link it again.';
const linkReplies = () => ({
  keystore_ready: null,
  link_start: JSON.parse(fixture('link_start.json').answer),
  link_poll: JSON.parse(fixture('link_poll.json').waiting),
  link_cancel: null,
  app_version: { version: '1.0.0', build: 1, commit: 'abcdef0' },
});

test('locked: the lock screen, and nothing outside the locked commands is sent', async () => {
  const p = await openPage({ locked: true, replies: { test_run: false, ui_lang: null, clock: { tag: 'en', h24: null } } });
  await p.waitCall('lock_wait');
  await p.page.waitForSelector('#app[data-screen="lock"]');
  await p.release('lock_wait', Object.assign(openView(), { locked: true, version: 3 }));
  await p.waitCall('lock_wait');
  await settle(p);
  const outside = names(p).filter((n) => !whileLocked.has(n));
  assert.deepEqual(outside, []);
  assert.equal(names(p).filter((n) => n === 'lock_wait').length, 2, 'one loop');
  assert.deepEqual(p.calls.filter((c) => c.name === 'lock_wait').map((c) => c.args.seen), [0, 3]);
  await p.close();
});

test('open and linked: look, emoji, the chats and every long wait', async () => {
  const replies = startReplies();
  replies.settings_get = Object.assign({}, replies.settings_get, { style: 'dark', look: 'amber', text_size: 17 });
  const p = await openPage({ locked: false, replies });
  for (const n of ['news_wait', 'signs_wait', 'opened_wait', 'lock_wait']) await p.waitCall(n);
  assert.equal(await screen(p), 'main');
  const order = names(p);
  for (const n of ['test_run', 'ui_lang', 'clock', 'lock_view', 'emoji_table', 'settings_get', 'home']) assert.ok(order.includes(n), n);
  assert.ok(order.indexOf('lock_view') < order.indexOf('emoji_table'), 'the lock is asked first');
  assert.equal(p.calls.find((c) => c.name === 'ui_lang').args.lang, 'en');
  const look = await p.page.evaluate(() => ({
    style: document.documentElement.dataset.style,
    look: document.documentElement.dataset.look,
    size: getComputedStyle(document.documentElement).fontSize,
    kept: [localStorage.getItem('style'), localStorage.getItem('look'), localStorage.getItem('text_size')],
    pane: document.querySelector('[data-region="pane"]').textContent,
  }));
  assert.deepEqual(look, { style: 'dark', look: 'amber', size: '17px', kept: ['dark', 'amber', '17'], pane: 'Choose a chat to start messaging.' });
  await p.close();
});

test('text sizes other than the four read as 14', async () => {
  for (const [size, want] of [[13, '13px'], [15, '15px'], [16, '14px'], [null, '14px'], ['17', '14px']]) {
    const replies = startReplies();
    replies.settings_get = Object.assign({}, replies.settings_get, { text_size: size });
    const p = await openPage({ locked: false, replies });
    await p.waitCall('news_wait');
    assert.equal(await p.page.evaluate(() => getComputedStyle(document.documentElement).fontSize), want, String(size));
    await p.close();
  }
});

test('not linked: the link screen, without the chats\' waits', async () => {
  const p = await openPage({ locked: false, replies: Object.assign(startReplies({ home: { linked: false, chats: [], messages: 0 } }), linkReplies()) });
  await p.waitCall('link_start');
  assert.equal(await screen(p), 'link');
  await settle(p);
  assert.equal(names(p).includes('news_wait'), false);
  assert.equal(names(p).includes('signs_wait'), false);
  assert.ok(names(p).includes('opened_wait'));
  await p.close();
});

test('signed out: the link screen says so, whichever way the end is heard', async () => {
  const ways = [
    ['session_left answers a word', { session_left: 'unlinked' }, async () => {}],
    ['the news end and session_check says unlinked', { session_check: 'unlinked' },
      async (p) => { await p.waitCall('news_wait'); await p.release('news_wait', news({ error: 'unlinked' })); }],
    ['the news end and session_check says relink', { session_check: 'relink' },
      async (p) => { await p.waitCall('news_wait'); await p.release('news_wait', news({ error: 'relink' })); }],
  ];
  for (const [name, extra, act] of ways) {
    const p = await openPage({ locked: false, replies: Object.assign(startReplies(), linkReplies(), extra) });
    await act(p);
    await p.page.waitForSelector('#app[data-screen="link"]');
    await p.waitCall('link_start');
    assert.ok((await p.page.textContent('#app')).includes(signedOut), name);
    await p.close();
  }
});

test('news ending while the session is still good keep the loop going', async () => {
  const p = await openPage({ locked: false, replies: Object.assign(startReplies(), { session_check: 'ok' }) });
  await p.waitCall('news_wait');
  await p.release('news_wait', news({ error: 'not linked' }));
  await p.waitCall('session_check');
  await p.waitCall('news_wait');
  assert.equal(await screen(p), 'main');
  await p.close();
});

test('a call window follows the lock and draws the call alone, with none of the main window\'s commands', async () => {
  const none = JSON.parse(fixture('call_state.json').none);
  const p = await openPage({ flags: { MELVOK_CALL_WINDOW: true }, replies: { call_state: none } });
  await p.waitCall('lock_wait');
  await p.waitCall('call_state');
  await settle(p);
  assert.deepEqual([...new Set(names(p))].sort(), ['call_state', 'lock_wait']);
  assert.equal(await p.page.evaluate(() => document.getElementById('app').dataset.screen), 'call');
  await p.close();
});

test('a change of locked reloads the page; the same state does not', async () => {
  let locked = false;
  const replies = Object.assign(startReplies(), { lock_view: () => Object.assign(openView(), { locked }) });
  const p = await openPage({ replies });
  await p.waitCall('lock_wait');
  await p.release('lock_wait', Object.assign(openView(), { locked: false, version: 3 }));
  await p.waitCall('lock_wait');
  await p.release('lock_wait', Object.assign(openView(), { locked: false, version: 4 }));
  await p.waitCall('lock_wait');
  assert.equal(names(p).filter((n) => n === 'test_run').length, 1);
  locked = true;
  const reloaded = p.page.waitForEvent('load');
  await p.release('lock_wait', Object.assign(openView(), { locked: true, version: 5 }));
  await reloaded;
  await p.page.waitForSelector('#app[data-screen="lock"]');
  assert.equal(names(p).filter((n) => n === 'test_run').length, 2);
  // Nothing of the chats is left: the page is new and localStorage holds preferences only.
  const kept = await p.page.evaluate(() => Object.keys(localStorage).sort());
  for (const k of kept) assert.ok(['lang', 'style', 'look', 'text_size', 'list_width'].includes(k), k);
  await p.close();
});

test('a stored language other than the page\'s reloads it once in that language', async () => {
  const p = await openPage({ locked: false, lang: 'en', replies: startReplies({ lang: 'de' }) });
  await p.page.waitForFunction(() => window.MelvokI18n && window.MelvokI18n.lang === 'de');
  await p.waitCall('news_wait');
  await settle(p);
  assert.equal(names(p).filter((n) => n === 'test_run').length, 2, 'one reload');
  assert.equal(await p.page.evaluate(() => localStorage.getItem('lang')), 'de');
  assert.equal(p.calls.filter((c) => c.name === 'ui_lang').pop().args.lang, 'de');
  assert.equal(await p.page.textContent('[data-region="pane"]'), 'Wähle einen Chat, um zu schreiben.');
  await p.close();
});

test('an invitation handed over is taken and told; seen goes out when the window has focus', async () => {
  const p = await openPage({ locked: false, replies: Object.assign(startReplies(), { opened_taken: null }) });
  await p.waitCall('opened_wait');
  await p.release('opened_wait', { id: 7, kind: 'join', link: null });
  const taken = await p.waitCall('opened_taken');
  assert.deepEqual(taken.args, { id: 7 });
  await p.page.waitForSelector('#notice:not([hidden])');
  assert.equal(await p.page.textContent('#notice'), 'Invitations to groups open on your phone.');
  const next = await p.waitCall('opened_wait');
  assert.deepEqual(next.args, { seen: 7 });
  const before = names(p).filter((n) => n === 'seen').length;
  await p.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await p.waitCall('seen');
  assert.ok(names(p).filter((n) => n === 'seen').length > before);
  await p.close();
});

test('failure texts from outside stay text: not markup, not translated, not filled', async () => {
  const p = await openPage({ locked: false, lang: 'de', replies: startReplies({ lang: 'de' }) });
  await p.waitCall('news_wait');
  for (const raw of p.hostile) {
    const got = await p.page.evaluate((text) => {
      const box = document.createElement('p');
      box.appendChild(window.Melvok.dom.sentence(text));
      document.querySelector('[data-region="pane"]').appendChild(box);
      const out = { text: box.textContent, elements: [...box.querySelectorAll('*')].map((e) => e.tagName + ':' + e.dir) };
      box.remove();
      return out;
    }, raw);
    assert.equal(got.text, raw, raw.slice(0, 40));
    assert.deepEqual(got.elements, ['SPAN:auto'], raw.slice(0, 40));
  }
  // A word with no sentence is named in the page's language, the word itself kept.
  const unknown = await p.page.evaluate(() => window.Melvok.dom.sentence('zzz_unheard').textContent);
  assert.equal(unknown, 'Etwas ist schiefgelaufen (zzz_unheard).');
  assert.equal(await p.page.evaluate(() => window.__melvokHostile), undefined);
  await p.close();
});

test('without a working localStorage the stored language does not reload the page over and over', async () => {
  const p = await openPage({ locked: false, replies: startReplies({ lang: 'de' }) });
  await p.page.waitForFunction(() => window.MelvokI18n && window.MelvokI18n.lang === 'de');
  await p.page.addInitScript(() => {
    Storage.prototype.getItem = () => null;
    Storage.prototype.setItem = () => { throw new Error('storage is off'); };
  });
  const before = names(p).filter((n) => n === 'test_run').length;
  await p.page.reload();
  await p.page.waitForFunction(() => window.Melvok && window.Melvok.app && window.Melvok.app.screen === 'main');
  await settle(p);
  await settle(p);
  assert.equal(names(p).filter((n) => n === 'test_run').length, before + 1);
  assert.equal(await p.page.evaluate(() => window.MelvokI18n.lang), 'en');
  await p.close();
});

test('a lock or session state not set up yet does not stop the start', async () => {
  const notUp = (state, name) => ({ fail: `state \`${state}\` of command \`${name}\` is not available` });
  const replies = Object.assign(startReplies({ home: { linked: false, chats: [], messages: 0 } }), linkReplies(), {
    lock_view: notUp('lock', 'lock_view'),
    session_left: notUp('live', 'session_left'),
  });
  const p = await openPage({ replies });
  await p.waitCall('link_start');
  assert.equal(await screen(p), 'link');
  // The lock's first answer saying locked brings the lock screen.
  await p.waitCall('lock_wait');
  p.replies.lock_view = Object.assign(openView(), { locked: true });
  const reloaded = p.page.waitForEvent('load');
  await p.release('lock_wait', Object.assign(openView(), { locked: true, version: 9 }));
  await reloaded;
  await p.page.waitForSelector('#app[data-screen="lock"]');
  await p.close();
});
