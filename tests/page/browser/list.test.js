// The chat list in the packed page: the home fixture's rows with every flag, the requests and
// archived rows, outside texts kept as text, search, tabs, keys, the states (skeleton, error
// with Try again, empty), and what the list asks of the backend (home again on news,
// chats_refresh after drawing, avatars two at a time, presence for the people in view).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const home = fixture('home.json').home;
const lockOpen = JSON.parse(fixture('lock_view.json').open);
const NOW = 1700000000000; // just after the fixture's newest row

// An open, linked page; `more` adds or replaces replies.
async function open(more, options = {}) {
  const replies = Object.assign({
    test_run: false, ui_lang: null, update_check: { state: 'none', build: 0, version: '', required: false, why: '' }, clock: { tag: 'en', h24: true }, lock_view: lockOpen,
    call_state: JSON.parse(fixture('call_state.json').none),
    emoji_table: [], settings_get: {}, session_left: '', home, seen: null,
    calls_list: startReplies().calls_list, radio_state: startReplies().radio_state,
    avatar: null, presence_watch: null, chats_refresh: false, own_lists: { folders: [], quick: [] },
    chat_open: fixture('chat_view.json'), chat_members: null, chat_seen: null, sticker: { fail: 'unknown command `sticker`' }, voice_text_ready: false,
    looks: {},
  }, more || {});
  const p = await openPage(Object.assign({ replies }, options));
  p.rows = p.page.locator('.list-row');
  return p;
}

const exactly = (text) => new RegExp('^' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$');
const row = (p, title) => p.page.locator('.list-row', { has: p.page.locator('.row-title', { hasText: exactly(title) }) });
const titles = (p) => p.page.locator('.list-row .row-title').allTextContents();
const classesOf = (loc) => loc.evaluate((e) => Array.from(e.classList).filter((c) => c.startsWith('is-')).sort());

function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

// n chats of two, newest first, each with its own peer.
function many(n, extra) {
  const chats = [];
  for (let i = 0; i < n; i++) {
    const hex = i.toString(16).padStart(12, '0');
    chats.push(Object.assign({}, home.chats[2], {
      id: '22222222-0000-4000-8000-' + hex, title: 'Person ' + i, peer: '33333333-0000-4000-8000-' + hex,
      at: NOW - i * 60000, unread: 0, status: '', tone: (i % 7) + 1,
    }, extra ? extra(i) : {}));
  }
  return { linked: true, chats, messages: n };
}

test('the home fixture draws each flag of its rows', async () => {
  const archivedOnly = Object.assign({}, home.chats[2], { id: 'a-1', title: 'Quiet place', archived: true, request: false, peer: null });
  const p = await open({ home: Object.assign({}, home, { chats: home.chats.concat([archivedOnly]) }) }, { clock: { time: NOW } });
  await p.rows.first().waitFor();
  // Requests above, archived below, the rest in home's order.
  assert.deepEqual(await titles(p), ['Message requests', 'Old club', 'Ann Lee', 'Team', 'Saved messages', 'Clips', 'Archived chats']);

  const cases = [
    ['Old club', ['is-call', 'is-gone', 'is-group', 'is-missed', 'is-pinned']],
    ['Ann Lee', ['is-said', 'is-unread']],
    ['Team', ['is-closed', 'is-group', 'is-muted', 'is-said']],
    ['Saved messages', ['is-own', 'is-said']],
    ['Clips', ['is-group', 'is-said']],
  ];
  for (const [title, want] of cases) assert.deepEqual(await classesOf(row(p, title)), want, title);

  const club = row(p, 'Old club');
  assert.equal(await club.locator('.row-last').textContent(), 'Missed call');
  assert.equal(await club.locator('.icon-call.is-missed').count(), 1);
  assert.equal(await club.locator('.row-tag.is-gone').textContent(), 'Group deleted');
  assert.equal(await club.locator('.row-flag.is-pinned').count(), 1);
  const hhmm = new Intl.DateTimeFormat('en', { hour: 'numeric', minute: '2-digit', hourCycle: 'h23' });
  assert.equal(await club.locator('.row-time').textContent(), hhmm.format(new Date(home.chats[0].at)));

  const ann = row(p, 'Ann Lee');
  assert.equal(await ann.locator('.row-badge').textContent(), '2');
  assert.equal(await ann.locator('.row-status.status-delivered').count(), 1);
  assert.equal(await ann.locator('.row-mark.tone-3 .row-initials').textContent(), 'AL');
  assert.equal(await ann.getAttribute('aria-label'), 'Ann Lee, 2 unread, see you');

  const team = row(p, 'Team');
  assert.equal(await team.locator('.row-tag.is-closed').textContent(), 'Group closed');
  assert.equal(await team.locator('.row-flag.is-muted').count(), 1);
  assert.equal(await team.locator('.row-who').textContent(), 'Ann');
  assert.equal(await team.locator('.row-last').textContent(), 'Ann: hi all');
  assert.equal(await team.locator('.row-thumb img').getAttribute('src'), 'data:image/jpeg;base64,/9j/4AAQ');
  assert.equal(await team.locator('.row-thumb.is-video').count(), 0);
  assert.equal(await team.locator('.row-status').count(), 0);

  const clips = row(p, 'Clips');
  assert.equal(await clips.locator('.row-thumb.is-video .row-play').count(), 1);
  assert.equal(await clips.locator('.row-status.status-sent').count(), 1);
  assert.equal(await clips.locator('.row-last').textContent(), 'You: clip');

  assert.equal(await row(p, 'Saved messages').locator('.row-mark.is-saved').count(), 1);
  const requests = row(p, 'Message requests');
  assert.equal(await requests.locator('.row-last').textContent(), '1 chat');
  assert.equal(await requests.locator('.row-badge').textContent(), '1');

  // The requests row opens its chats: the request waits there, archived and marked.
  await requests.click();
  assert.deepEqual(await titles(p), ['Back to chats', 'Who']);
  const who = row(p, 'Who');
  assert.deepEqual(await classesOf(who), ['is-archived', 'is-marked', 'is-pinned', 'is-request', 'is-said']);
  assert.equal(await who.locator('.row-handle').textContent(), '@stranger');
  assert.equal(await who.locator('.row-badge.is-dot').count(), 1);
  await row(p, 'Back to chats').click();
  await row(p, 'Archived chats').click();
  assert.deepEqual(await titles(p), ['Back to chats', 'Quiet place']);
  await p.close();
});

test('labels and the writer are translated, outside texts are not', async () => {
  const chats = [
    Object.assign({}, home.chats[0], { title: 'Settings' }),          // a dictionary key as a name
    Object.assign({}, home.chats[5]),                                  // "You: clip"
    Object.assign({}, home.chats[4]),                                  // the own chat
    Object.assign({}, home.chats[2], { last: 'Sent', said: true }),    // somebody's words
    Object.assign({}, home.chats[2], { id: 'k1', title: 'Kay', last: 'Photo: at the lake', said: true, kinded: true }),
    Object.assign({}, home.chats[2], { id: 'k2', title: 'Lou', last: 'Photo: at the lake', said: true, kinded: false }),
  ];
  const p = await open({ home: { linked: true, chats, messages: 4 }, settings_get: { lang: 'de' } }, { lang: 'de' });
  await p.rows.first().waitFor();
  assert.deepEqual(await titles(p), ['Settings', 'Clips', 'Gespeicherte Nachrichten', 'Ann Lee', 'Kay', 'Lou']);
  // The app's own labels are translated (the missed call), a kind label only when the row
  // says the last message carries one; the caption stays as it came.
  assert.equal(await row(p, 'Settings').locator('.row-last').textContent(), 'Verpasster Anruf');
  assert.equal(await row(p, 'Kay').locator('.row-last').textContent(), 'Foto: at the lake');
  assert.equal(await row(p, 'Kay').locator('.row-last [dir="auto"]').textContent(), 'at the lake');
  assert.equal(await row(p, 'Lou').locator('.row-last').textContent(), 'Photo: at the lake');
  assert.equal(await row(p, 'Clips').locator('.row-last').textContent(), 'Du: clip');
  assert.equal(await row(p, 'Ann Lee').locator('.row-last').textContent(), 'Sent');
  assert.equal(await row(p, 'Ann Lee').getAttribute('aria-label'), 'Ann Lee, 2 ungelesen, Sent');
  assert.equal(await p.page.locator('.list-tab[data-tab="unread"]').textContent(), 'Ungelesen');
  await p.close();
});

test('hostile names, lines and handles stay text; only JPEG thumbs become pictures', async () => {
  const p0 = await open();
  const hostile = p0.hostile;
  await p0.close();
  const chats = hostile.map((h, i) => Object.assign({}, home.chats[1], {
    id: 'h-' + i, title: h, last: h + ': ' + h, who: h, handle: h, group: true, said: true,
    thumb: ['iVBORw0KGgo=', '/9j/"><img src=x onerror=alert(1)>', 'data:image/jpeg;base64,/9j/', null, 42, '/9j/4AAQ'][i % 6],
  }));
  const p = await open({ home: { linked: true, chats, messages: 1 }, chats_refresh: false });
  await p.page.locator('.list-row').first().waitFor();
  await p.page.locator('.list-row .row-title').first().waitFor();
  await row(p, 'Message requests').click();
  const drawn = await p.page.locator('.list-row:not(.is-back)').evaluateAll((els) => els.map((e) => ({
    title: e.querySelector('.row-title').textContent,
    last: e.querySelector('.row-last').textContent,
    handle: e.querySelector('.row-handle').textContent,
    imgs: Array.from(e.querySelectorAll('img')).map((i) => i.getAttribute('src')),
    dirAuto: e.querySelector('.row-title [dir="auto"]') !== null,
  })));
  assert.ok(drawn.length >= 4, 'the window shows several of them');
  for (const d of drawn) {
    const i = hostile.indexOf(d.title);
    assert.ok(i >= 0, 'the title is the hostile text itself');
    assert.equal(d.last, hostile[i] + ': ' + hostile[i]);
    assert.equal(d.handle, '@' + hostile[i]);
    assert.ok(d.dirAuto);
    assert.deepEqual(d.imgs, i % 6 === 5 ? ['data:image/jpeg;base64,/9j/4AAQ'] : []);
  }
  assert.equal(await p.page.locator('.list img[onerror], .list [onerror]').count(), 0);
  await p.close();
});

test('search folds case and accents and names a query nothing matches', async () => {
  const chats = ['Zoë Martin', 'École du Parc', 'Łukasz', 'zoo keepers'].map((title, i) =>
    Object.assign({}, home.chats[2], { id: 's-' + i, title, peer: null }));
  chats.push(Object.assign({}, home.chats[1], { title: 'Zoé asks' })); // a request is found too
  const p = await open({ home: { linked: true, chats, messages: 1 } });
  await p.rows.first().waitFor();
  await p.page.keyboard.press('Control+K');
  const search = p.page.locator('.list-search');
  assert.equal(await search.evaluate((e) => e === document.activeElement), true, 'Ctrl+K focuses the search');
  const cases = [
    ['ZOE', ['Zoë Martin', 'Zoé asks']],
    ['ecole', ['École du Parc']],
    ['lukasz', ['Łukasz']],
    ['zo', ['Zoë Martin', 'zoo keepers', 'Zoé asks']],
    ['parc ÉCO', ['École du Parc']],
    ['stranger', ['Zoé asks']],
  ];
  for (const [q, want] of cases) {
    await search.fill(q);
    assert.deepEqual(await titles(p), want, q);
  }
  for (const q of p.hostile.slice(0, 5)) {
    await search.fill(q);
    const empty = p.page.locator('.list-empty');
    assert.equal(await empty.textContent(), `No chats match “${q}”.`);
    assert.equal(await empty.locator('[dir="auto"]').textContent(), q);
    assert.equal(await p.rows.count(), 0);
  }
  // Escape clears the search first; a second Escape has nothing left to clear.
  await search.focus();
  await p.page.keyboard.press('Escape');
  assert.equal(await search.inputValue(), '');
  assert.equal(await titles(p).then((t) => t.length), 5);
  assert.equal(await p.page.evaluate(() => window.Melvok.list.clearSearch()), false);
  await p.close();
});

test('tabs pick unread, personal and group chats and say when one is empty', async () => {
  const p = await open();
  await p.rows.first().waitFor();
  const tab = (name) => p.page.locator(`.list-tab[data-tab="${name}"]`);
  const cases = [
    ['unread', ['Ann Lee']],
    ['personal', ['Ann Lee', 'Saved messages']],
    ['groups', ['Old club', 'Team', 'Clips']],
    ['all', ['Message requests', 'Old club', 'Ann Lee', 'Team', 'Saved messages', 'Clips']],
  ];
  for (const [name, want] of cases) {
    await tab(name).click();
    assert.deepEqual(await titles(p), want, name);
    assert.equal(await tab(name).getAttribute('aria-selected'), 'true');
  }
  // One tab stop: arrows move between the tabs.
  await tab('all').focus();
  await p.page.keyboard.press('ArrowRight');
  assert.equal(await tab('unread').evaluate((e) => e === document.activeElement && e.tabIndex === 0), true);
  assert.equal(await tab('all').getAttribute('tabindex'), '-1');
  await p.close();

  const q = await open({ home: { linked: true, chats: home.chats.filter((c) => c.group), messages: 1 } });
  await q.rows.first().waitFor();
  for (const [name, sentence] of [['unread', 'No unread chats.'], ['personal', 'No personal chats.']]) {
    await q.page.locator(`.list-tab[data-tab="${name}"]`).click();
    assert.equal(await q.page.locator('.list-empty').textContent(), sentence);
  }
  await q.close();

  const none = await open({ home: { linked: true, chats: [], messages: 0 } });
  assert.equal(await none.page.locator('.list-empty').textContent(), 'No chats yet.');
  await none.close();
});

test('the listbox takes one tab stop; arrows move, Enter and Alt+arrows choose', async () => {
  const p = await open();
  await p.rows.first().waitFor();
  await p.page.evaluate(() => {
    window.opened = [];
    window.Melvok.list.onOpen((chat) => window.opened.push(chat.title));
  });
  const box = p.page.locator('[role="listbox"]');
  assert.equal(await p.page.locator('[role="option"][tabindex]').count(), 0, 'rows are no tab stops');
  await box.focus();
  const active = () => box.evaluate((b) => document.getElementById(b.getAttribute('aria-activedescendant')).querySelector('.row-title').textContent);
  assert.equal(await active(), 'Message requests');
  await p.page.keyboard.press('ArrowDown');
  await p.page.keyboard.press('ArrowDown');
  assert.equal(await active(), 'Ann Lee');
  await p.page.keyboard.press('Enter');
  assert.equal(await row(p, 'Ann Lee').getAttribute('aria-selected'), 'true');
  // The chat chosen is written in next: the focus goes to its message field.
  await p.page.waitForFunction(() => document.activeElement && document.activeElement.id === 'compose-text');
  await p.page.keyboard.press('Alt+ArrowDown');
  await p.page.keyboard.press('Alt+ArrowDown');
  await p.page.keyboard.press('Alt+ArrowUp');
  assert.equal(await row(p, 'Team').getAttribute('aria-selected'), 'true');
  assert.equal(await row(p, 'Ann Lee').getAttribute('aria-selected'), 'false');
  await box.focus();
  await p.page.keyboard.press('End');
  assert.equal(await active(), 'Clips');
  // Alt+Up from the first chat stays; summary rows are never stepped onto.
  await p.page.keyboard.press('Home');
  await p.page.keyboard.press('ArrowDown');
  await p.page.keyboard.press('Enter');
  await p.page.waitForFunction(() => document.activeElement && document.activeElement.id === 'compose-text');
  await p.page.keyboard.press('Alt+ArrowUp');
  assert.deepEqual(await p.page.evaluate(() => window.opened), ['Ann Lee', 'Team', 'Saved messages', 'Team', 'Old club']);
  assert.equal(await row(p, 'Old club').getAttribute('aria-selected'), 'true');
  await p.close();
});

test('windowing draws a few rows of 5,000 and keeps the focused one', async () => {
  const p = await open({ home: many(5000), presence_watch: null });
  await p.rows.first().waitFor();
  assert.ok(await p.rows.count() < 60, 'only the rows in view and a margin');
  const box = p.page.locator('[role="listbox"]');
  await box.focus();
  await p.page.keyboard.press('ArrowDown');
  await p.page.keyboard.press('ArrowDown');
  const focusedId = await box.getAttribute('aria-activedescendant');
  await p.page.locator('.list-scroll').evaluate((s) => { s.scrollTop = s.scrollHeight / 2; });
  await p.page.waitForFunction(() => document.querySelector('.list-row[aria-posinset="2500"]') !== null);
  assert.equal(await p.page.locator('#' + focusedId).count(), 1, 'the focused row stays drawn');
  assert.equal(await p.page.locator('#' + focusedId + ' .row-title').textContent(), 'Person 2');
  assert.equal(await p.page.locator('.list-row[aria-posinset="1"]').count(), 0);
  assert.ok(await p.rows.count() < 60);
  // Moving on from the kept row brings the view back to it.
  await p.page.keyboard.press('ArrowDown');
  await p.page.locator('.list-row[aria-posinset="4"].is-active').waitFor();
  assert.equal(await p.page.locator('.list-row[aria-posinset="4"]').getAttribute('aria-setsize'), '5000');
  // A click far down chooses the row under the pointer, and the list stays where it is.
  await p.page.locator('.list-tab[data-tab="personal"]').click(); // a new view: nothing active
  await p.page.locator('.list-scroll').evaluate((s) => { s.scrollTop = s.scrollHeight / 2; });
  await p.page.locator('.list-row[aria-posinset="2500"]').waitFor();
  // A row wholly in view, so the click itself needs no scrolling.
  const at = await p.page.locator('.list-scroll').evaluate((s) => {
    const h = s.querySelector('.list-row').getBoundingClientRect().height;
    return Math.ceil(s.scrollTop / h) + 3;
  });
  const far = p.page.locator(`.list-row[aria-posinset="${at}"]`);
  const top = await p.page.locator('.list-scroll').evaluate((s) => s.scrollTop);
  await far.click();
  assert.equal(await far.getAttribute('aria-selected'), 'true');
  assert.equal(await p.page.locator('.list-scroll').evaluate((s) => s.scrollTop), top);
  await p.close();
});

test('at most two avatar calls run; initials stay until a photo comes, then it is asked fresh', async () => {
  const pending = [];
  let running = 0;
  let most = 0;
  const avatar = (args) => {
    running++;
    most = Math.max(most, running);
    const d = deferred();
    pending.push({ args, d });
    return d.promise.then((v) => { running--; return v; });
  };
  const p = await open({ home: many(12), avatar }, { clock: { time: NOW } });
  await p.rows.first().waitFor();
  const drawn = await p.rows.count();
  const answer = async (value) => {
    await p.page.waitForFunction(() => true);
    while (pending.length === 0) await p.tick(10);
    const job = pending.shift();
    job.d.resolve(typeof value === 'function' ? value(job.args) : value);
    await p.tick(10);
    return job.args;
  };
  const photo = 'data:image/png;base64,iVBORw0KGgo=';
  const first = await answer(photo);
  assert.deepEqual(Object.keys(first).sort(), ['fresh', 'group', 'id']);
  assert.equal(first.fresh, false);
  assert.equal(first.group, false);
  assert.equal(first.id, '33333333-0000-4000-8000-000000000000');
  await row(p, 'Person 0').locator('.row-photo').waitFor();
  assert.equal(await row(p, 'Person 0').locator('.row-photo').getAttribute('src'), photo);
  // A reply that is no picture's data: URL leaves the initials.
  for (const bad of ['javascript:alert(1)', 'data:text/html;base64,PGI+', null, 'data:image/png;base64,<x>']) await answer(bad);
  for (let i = 1; i <= 4; i++) {
    assert.equal(await row(p, 'Person ' + i).locator('.row-photo').count(), 0);
    assert.equal(await row(p, 'Person ' + i).locator('.row-initials').textContent(), 'P' + i);
  }
  while (p.calls.filter((c) => c.name === 'avatar' && !c.args.fresh).length < drawn) await answer(null);
  while (pending.length > 0) await answer(null);
  // A few seconds later each mark is asked again from the service, still two at a time.
  await p.tick(3500);
  for (let n = 0; n < drawn; n++) await answer(null);
  const fresh = p.calls.filter((c) => c.name === 'avatar' && c.args.fresh === true);
  assert.equal(fresh.length, drawn);
  assert.equal(new Set(fresh.map((c) => c.args.id)).size, drawn);
  assert.equal(most, 2);
  await p.close();
});

test('presence is followed for at most 64 people in view, and signs draw presence and typing', async () => {
  const data = many(400, (i) => (i % 5 === 4 ? { group: true, peer: null } : {}));
  const p = await open({ home: data }, { viewport: { width: 1024, height: 6000 }, clock: { time: NOW } });
  await p.rows.first().waitFor();
  const watch = await p.waitCall('presence_watch');
  assert.equal(watch.args.users.length, 64);
  assert.equal(new Set(watch.args.users).size, 64);
  const peers = data.chats.filter((c) => !c.group).map((c) => c.peer);
  assert.deepEqual(watch.args.users, peers.slice(0, 64), 'the people in view, in order');

  await p.page.locator('.list-scroll').evaluate((s) => { s.scrollTop = 200 * 64; });
  await p.tick(50);
  const moved = await p.waitCall('presence_watch');
  assert.ok(moved.args.users.length <= 64);
  assert.ok(!moved.args.users.includes(peers[0]));
  await p.page.locator('.list-scroll').evaluate((s) => { s.scrollTop = 0; });
  await p.tick(50);

  const ann = data.chats[0];
  await p.release('signs_wait', {
    version: 1,
    typing: [{ conversation: ann.id, user: ann.peer, state: 'typing', at: NOW + 100 }],
    presence: [{ user: ann.peer, online: true, last_seen: null }],
    requests: 0, vault: 0, vault_quiet: 0, writes: 0,
  });
  const first = row(p, 'Person 0');
  await first.locator('.row-typing').waitFor();
  assert.equal(await first.locator('.row-typing').textContent(), 'typing…');
  assert.equal(await first.locator('.row-mark.is-online').count(), 1);
  assert.equal(await first.getAttribute('aria-label'), 'Person 0, typing…');
  // Old signs go on the beat after their 6 s: within 7 s, whatever the beat's phase.
  await p.tick(7000);
  assert.equal(await first.locator('.row-typing').count(), 0, 'a typing sign goes after 6 s');
  assert.equal(await first.locator('.row-last').textContent(), 'see you');
  assert.equal(await first.locator('.row-mark.is-online').count(), 1);
  await p.close();
});

test('the skeleton shows after 300 ms of waiting, then the rows', async () => {
  let reads = 0;
  const first = deferred();
  const held = deferred();
  const p = await open({
    home: () => (++reads === 1 ? first.promise : held.promise),
  }, { clock: { time: NOW } });
  await p.waitCall('home');
  // The page's time flows on its own once installed: stop it, then let the first read fail,
  // so the list asks itself and waits.
  await p.page.clock.pauseAt(NOW + 5000);
  first.resolve({ fail: 'offline' });
  await p.waitCall('home');
  await new Promise((r) => setTimeout(r, 400));
  assert.equal(await p.page.locator('.list-skeleton').count(), 0);
  await p.tick(299);
  assert.equal(await p.page.locator('.list-skeleton').count(), 0, 'nothing before 300 ms');
  await p.tick(2);
  await p.page.locator('.list-skeleton').waitFor();
  assert.equal(await p.page.locator('.list-skeleton').getAttribute('aria-label'), 'Loading chats…');
  held.resolve(home);
  await p.rows.first().waitFor();
  assert.equal(await p.page.locator('.list-skeleton').count(), 0);
  assert.equal(await p.page.locator('.list.is-skeleton').count(), 0);
  await p.close();
});

test('a failed read shows its sentence with Try again, which reads home again', async () => {
  let answerWith = { fail: 'offline' };
  const p = await open({ home: () => answerWith });
  const error = p.page.locator('.list-error');
  await error.waitFor();
  assert.equal(await p.page.evaluate(() => document.querySelector('.list-error').getAttribute('role')), 'alert');
  assert.equal(await p.page.locator('.list-error .list-why').textContent(),
    await p.page.evaluate(() => window.Melvok.errors.sentence(window.Melvok.errors.from('offline'))));
  answerWith = { fail: 'the stored history is damaged' };
  const damaged = await p.page.evaluate(() => window.Melvok.errors.sentence(window.Melvok.errors.from('the stored history is damaged')));
  await p.page.locator('.list-again').click();
  await p.page.locator('.list-error .list-why', { hasText: damaged }).waitFor();
  answerWith = home;
  await p.page.locator('.list-again').click();
  await p.rows.first().waitFor();
  assert.equal(await error.count(), 0);
  // Rows already shown stay when a later read fails; the failure shows above them.
  answerWith = { fail: 'offline' };
  await p.release('news_wait', { arrived: [], joined: [], changed: true, error: null, line_up: true, lists: false, faces: [] });
  await p.page.locator('.list-notice .list-again').waitFor();
  assert.equal(await row(p, 'Ann Lee').count(), 1);
  answerWith = home;
  await p.page.locator('.list-notice .list-again').click();
  await p.page.locator('.list-notice[hidden]').waitFor({ state: 'attached' });
  await p.close();
});

test('news read home again, line_up ends Connecting…, refreshes follow drawing', async () => {
  let current = home;
  let refreshed = false;
  const p = await open({
    home: () => current,
    chats_refresh: (args) => {
      if (args.now === true) return false;
      const first = !refreshed;
      refreshed = true;
      return first; // the first merge changed the list, later ones did not
    },
  });
  await p.rows.first().waitFor();
  assert.equal(await p.page.locator('.list-line').isVisible(), true);
  assert.equal(await p.page.locator('.list-line').textContent(), 'Connecting…');
  // The first chats_refresh said true: home is read again, and that redraw asks no refresh.
  await p.page.waitForFunction(() => true);
  const count = (name) => p.calls.filter((c) => c.name === name).length;
  while (count('home') < 2) await new Promise((r) => setTimeout(r, 20));
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(count('chats_refresh'), 1);

  current = Object.assign({}, home, { chats: [Object.assign({}, home.chats[2], { last: 'new words', unread: 3 })] });
  await p.release('news_wait', { arrived: [{ conversation: home.chats[2].id, text: 'new words', mine: false, about: {} }], joined: [], changed: false, error: null, line_up: true, lists: false, faces: [] });
  await row(p, 'Ann Lee').locator('.row-last', { hasText: 'new words' }).waitFor();
  assert.deepEqual(await titles(p), ['Ann Lee']);
  assert.equal(await p.page.locator('.list-line').isVisible(), false);
  assert.equal(count('chats_refresh'), 2, 'each drawn home answer asks for a refresh');

  // The requests counter of the signs asks the server's list at once.
  await p.release('signs_wait', { version: 2, typing: [], presence: [], requests: 1, vault: 0, vault_quiet: 0, writes: 0 });
  const now = await p.waitCall('chats_refresh').then(() => p.waitCall('chats_refresh')).then(() => p.waitCall('chats_refresh'));
  assert.deepEqual(now.args, { now: true });
  await p.close();
});
