// The chat list's rules: places, tabs, summary rows, search items, stepping, labels and the
// scrolled window, over the home fixture the backend tests compare their answer with.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const rows = require('../../../ui/core/rows.js');

const home = JSON.parse(fs.readFileSync(path.join(__dirname, '../../fixtures/page/home.json'), 'utf8')).home;
const titles = (list) => list.map((it) => (it.kind === 'chat' ? it.chat.title : it.kind));

test('the main view keeps home order, requests above and archived below', () => {
  const chats = home.chats.concat([{ id: 'x', title: 'Old', archived: true, unread: 3 }]);
  assert.deepEqual(titles(rows.items(chats, { tab: 'all' })),
    ['requests', 'Old club', 'Ann Lee', 'Team', 'Saved messages', 'Clips', 'archived']);
  const list = rows.items(chats, {});
  assert.deepEqual(list[0], { kind: 'requests', count: 1, unread: 1 }, 'a marked request counts as unread');
  assert.deepEqual(list[list.length - 1], { kind: 'archived', count: 1, unread: 1 });
  // A request that is also archived waits under requests, not archived.
  assert.equal(rows.place({ request: true, archived: true }), 'requests');
});

test('tabs filter the main view and leave out the summary rows', () => {
  const cases = [
    ['unread', ['Ann Lee']],
    ['personal', ['Ann Lee', 'Saved messages']],
    ['groups', ['Old club', 'Team', 'Clips']],
    ['nonsense', ['requests', 'Old club', 'Ann Lee', 'Team', 'Saved messages', 'Clips']],
  ];
  for (const [tab, want] of cases) assert.deepEqual(titles(rows.items(home.chats, { tab })), want, tab);
});

test('the requests and archived views lead back and hold their chats', () => {
  const chats = home.chats.concat([{ id: 'x', title: 'Old', archived: true }]);
  assert.deepEqual(rows.items(chats, { view: 'requests' }).map((it) => it.kind === 'back' ? 'back:' + it.from : it.chat.title),
    ['back:requests', 'Who']);
  assert.deepEqual(titles(rows.items(chats, { view: 'archived' })).slice(1), ['Old']);
});

test('a search looks through every chat in home order and honours the tab', () => {
  const match = (c) => /o/i.test(c.title);
  assert.deepEqual(titles(rows.items(home.chats, { match })), ['Old club', 'Who']);
  assert.deepEqual(titles(rows.items(home.chats, { match, tab: 'groups' })), ['Old club']);
  assert.deepEqual(titles(rows.items(home.chats, { match, view: 'archived' })), ['Old club', 'Who'], 'a search ignores the view');
});

test('emptiness tells apart no chats, no match, an empty tab and an emptied view', () => {
  const none = () => false;
  const cases = [
    [[], {}, 'none'],
    [home.chats, { match: none }, 'search'],
    [home.chats.filter((c) => !c.unread && !c.marked), { tab: 'unread' }, 'tab'],
    [home.chats.filter((c) => !c.request), { view: 'requests' }, 'view'],
    [home.chats, {}, ''],
  ];
  for (const [chats, opts, want] of cases) assert.equal(rows.emptiness(chats, rows.items(chats, opts), opts), want, want);
  // Only requests: the main view still shows their summary row, so it is not empty.
  const onlyRequest = home.chats.filter((c) => c.request);
  assert.equal(rows.emptiness(onlyRequest, rows.items(onlyRequest, {}), {}), '');
});

test('stepChat skips summary and back rows and stops at the ends', () => {
  const list = rows.items(home.chats.concat([{ id: 'x', archived: true }]), {});
  const last = list.length - 2;
  const cases = [[-1, 1, 1], [0, 1, 1], [1, -1, -1], [1, 1, 2], [last, 1, -1], [list.length, -1, last]];
  for (const [from, dir, want] of cases) assert.equal(rows.stepChat(list, from, dir), want, `${from} ${dir}`);
  assert.equal(rows.indexOf(list, rows.key(list[3])), 3);
  assert.equal(rows.indexOf(list, 'c:nothing'), -1);
});

test('lastBody strips only the writer the row names; initials take whole letters', () => {
  const bodies = [
    [{ last: 'Ann: hi all', who: 'Ann' }, 'hi all'],
    [{ last: 'You: clip', who: 'You' }, 'clip'],
    [{ last: 'Ann: hi all', who: '' }, 'Ann: hi all'],
    [{ last: 'Bob: hi', who: 'Ann' }, 'Bob: hi'],
    [{}, ''],
  ];
  for (const [chat, want] of bodies) assert.equal(rows.lastBody(chat), want);
  const inits = [
    ['Ann Lee', 'AL'], ['team', 'T'], ['Élodie du Pont', 'ÉD'], ['  (Old) club!', 'OC'],
    ['😀 Party', 'P'], ['李小龙', '李'], ['', ''], [undefined, ''], ['a\u0301b c', 'ÁC'],
  ];
  for (const [title, want] of inits) assert.equal(rows.initials(title).normalize('NFC'), want.normalize('NFC'), String(title));
});

test('label names the title, the unread count and the last line', () => {
  const words = {
    count: (one, other, n, v) => `${n === 1 ? one : other}|${v.join('/')}`,
    fill: (tpl, v) => `${tpl}|${v.join('/')}`,
  };
  const cases = [
    ['Ann', 2, 'see you', '{0}, {1} unread, {2}|Ann/2/see you'],
    ['Ann', 1, '', '{0}, {1} unread|Ann/1'],
    ['Ann', 0, 'see you', '{0}, {1}|Ann/see you'],
    ['Ann', 0, '', 'Ann'],
    ['Ann', -3, 'x', '{0}, {1}|Ann/x'],
  ];
  for (const [title, n, last, want] of cases) assert.equal(rows.label(words, title, n, last), want);
});

test('windowOf draws the view with a margin and always the kept row', () => {
  const cases = [
    // total, height, top, view, over, keep -> first, last, extra
    [5000, 60, 0, 600, 2, -1, [0, 11]],
    [5000, 60, 6000, 600, 2, -1, [98, 111]],
    [5000, 60, 6000, 600, 2, 3, [98, 111], 3],
    [5000, 60, 6000, 600, 2, 4999, [98, 111], 4999],
    [5000, 60, 6000, 600, 2, 100, [98, 111]],
    [5, 60, 0, 600, 2, -1, [0, 4]],
    [5, 60, 9999, 600, 2, 0, [], 0],
  ];
  for (const [total, h, top, view, over, keep, [a, b], extra] of cases) {
    const got = rows.windowOf(total, h, top, view, over, keep);
    const want = [];
    if (extra !== undefined && extra < a) want.push(extra);
    for (let i = a; i <= b && b >= a; i++) want.push(i);
    if (extra !== undefined && extra > b) want.push(extra);
    if (extra !== undefined && want.indexOf(extra) < 0) want.push(extra);
    assert.deepEqual(got, want, `${top} keep ${keep}`);
  }
  assert.deepEqual(rows.windowOf(0, 60, 0, 600, 2, 0), []);
  assert.deepEqual(rows.windowOf(10, 0, 0, 600, 2, 0), []);
});

test('peersOf takes each drawn peer once, no groups, at most max', () => {
  const chats = [];
  for (let i = 0; i < 100; i++) chats.push({ id: 'c' + i, peer: 'p' + (i % 80), group: i % 10 === 9 });
  chats.push({ id: 'g', group: true, peer: 'gp' }, { id: 'n', peer: null });
  const list = chats.map((chat) => ({ kind: 'chat', chat }));
  const all = list.map((_, i) => i);
  const got = rows.peersOf(list, all, 64);
  assert.equal(got.length, 64);
  assert.equal(new Set(got).size, 64);
  assert.ok(!got.includes('p9') && !got.includes('gp'));
  assert.deepEqual(rows.peersOf(list, [101, 100, 2, 1, 2], 64), ['p2', 'p1']);
});
