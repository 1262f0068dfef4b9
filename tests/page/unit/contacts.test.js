// The Contacts tab's pure rules: where the add field's text goes, what each search answer
// says, the collated order with its letter index, the rows a window draws, and the QR
// drawing of the own code.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const rules = require('../../../ui/contacts/rules.js');
const search = require('../../../ui/core/search.js');

const fixture = (name) => JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'fixtures', 'page', name), 'utf8'));

test('the add field sends links, user names and phone numbers each to its command', () => {
  const cases = [
    ['https://melvok.app/c#q9Xz-3Lm_Pw7RtYb2Nc8Vg', 'contact_link', { text: 'https://melvok.app/c#q9Xz-3Lm_Pw7RtYb2Nc8Vg' }],
    ['  melvok://contact?t=abcdefghijklmnop  ', 'contact_link', { text: 'melvok://contact?t=abcdefghijklmnop' }],
    ['see MELVOK for me', 'contact_link', { text: 'see MELVOK for me' }],
    ['ftp://somewhere', 'contact_link', { text: 'ftp://somewhere' }],
    ['#abc', 'contact_link', { text: '#abc' }],
    ['ada_l', 'contact_find', { name: 'ada_l' }],
    ['@@Ada_L ', 'contact_find', { name: '@@Ada_L' }],
    ['@123', 'contact_find', { name: '@123' }],
    ['kim.2', 'contact_find', { name: 'kim.2' }],
    ['Ada Lovelace', 'contact_find', { name: 'Ada Lovelace' }],
    ['+49 170 1234567', 'contact_phone', { number: '+49 170 1234567' }],
    ['0049 (170) 123-45.67', 'contact_phone', { number: '0049 (170) 123-45.67' }],
    ['+49 170 1234567 mobile', 'contact_phone', { number: '+49 170 1234567 mobile' }],
    ['0170123456', 'contact_phone', { number: '0170123456' }],
    ['a1 b2', 'contact_phone', { number: 'a1 b2' }],
  ];
  for (const [text, command, args] of cases) assert.deepEqual(rules.route(text), { command, args }, text);
  for (const text of ['', '   ', null, undefined, 5]) assert.equal(rules.route(text), null, String(text));
});

test('each answer of a search gives a person or the sentence for its word', () => {
  const found = fixture('find_reply.json');
  const row = fixture('contact_find.json');
  assert.deepEqual(rules.found('contact_link', found), { word: 'person', person: found.person });
  assert.deepEqual(rules.found('contact_find', row), { word: 'person', person: Object.assign({}, row, { chat: null, added: false }) });
  assert.deepEqual(rules.found('contact_find', null), { word: 'no_user', person: null });
  // A person without an id is no person.
  assert.equal(rules.found('contact_code', { found: 'person', person: { name: 'x' } }).word, 'broken');
  const words = [
    ['no_user', 'text', 'No one has the user name {0}.'],
    ['other', 'text', 'This is not a Melvok contact link.'],
    ['other', 'code', 'This code is not a Melvok contact code.'],
    ['dead', 'code', 'This contact link no longer works. Ask for a new one.'],
    ['invalid', 'text', 'This is not a phone number.'],
    ['no_country', 'text', 'Add the country code, starting with + or 00.'],
    ['nobody', 'text', 'No one with this phone number uses Melvok.'],
    ['broken', 'text', null],
    ['', 'text', null],
  ];
  for (const [word, from, want] of words) assert.equal(rules.sentence(word, from), want, word + ' ' + from);
  // Missing fields read as their defaults.
  assert.deepEqual(rules.person({ id: 'x', tone: 9, chat: '', username: '' }), { id: 'x', name: '', username: null, tone: 0, chat: null, added: false });
});

const ids = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const people = (names) => names.map((name, i) => ({ id: ids(i), name, username: null, tone: 0, chat: null, added: true }));
const shown = (view) => view.items.map((it) => (it.type === 'letter' ? '[' + it.letter + ']' : it.contact.name));

test('the list is collated by the language with a head for each letter and names without one last', () => {
  const view = rules.sections(people(['zoë', 'Émile', '42 Club', 'ada', 'Ben', 'Ada', 'éa', 'bea', '🙂 smile', 'Łukasz', 'eve']), { lang: 'en' });
  assert.deepEqual(shown(view), ['[A]', 'ada', 'Ada', '[B]', 'bea', 'Ben', '[E]', 'éa', 'Émile', 'eve', '[Ł]', 'Łukasz', '[Z]', 'zoë', '[#]', '🙂 smile', '42 Club']);
  assert.deepEqual(view.letters, [
    { letter: 'A', at: 0 }, { letter: 'B', at: 3 }, { letter: 'E', at: 6 }, { letter: 'Ł', at: 10 }, { letter: 'Z', at: 12 }, { letter: '#', at: 14 },
  ]);
  assert.equal(view.count, 11);
  // The language decides: Polish puts Ł after L, English does not know it.
  const pl = rules.sections(people(['Łukasz', 'Lena', 'Mia']), { lang: 'pl' });
  assert.deepEqual(shown(pl), ['[L]', 'Lena', '[Ł]', 'Łukasz', '[M]', 'Mia']);
  // Rows without an id are not drawn; a missing name sorts as empty, under "#".
  assert.deepEqual(shown(rules.sections([{ name: 'no id' }, { id: 'a' }, null], { lang: 'en' })), ['[#]', '']);
});

test('a search keeps the matching contacts in order, without heads', () => {
  const list = people(['Zoë Adams', 'Ben', 'zoe b']);
  list[1].username = 'zoe_fan';
  const matcher = search.matcher();
  const view = rules.sections(list, { lang: 'en', query: search.words('ZOE'), matches: (ws, c) => matcher.any(ws, [c.name, c.username]) });
  assert.deepEqual(shown(view), ['Ben', 'Zoë Adams', 'zoe b']);
  assert.deepEqual(view.letters, []);
  const none = rules.sections(list, { lang: 'en', query: ['xyz'], matches: (ws, c) => matcher.any(ws, [c.name]) });
  assert.equal(none.count, 0);
});

test('the window covers the rows in view and a few more, for any heights', () => {
  const top = rules.tops([28, 56, 56, 56, 28, 56, 56, 56, 56, 56]); // 504 in all
  assert.equal(top[top.length - 1], 504);
  const cases = [
    // scrollTop, view, over -> start, end
    [0, 100, 0, 0, 3], // 0..28, 28..84, 84..140
    [84, 56, 0, 2, 3],
    [83, 2, 0, 1, 3],
    [0, 100, 2, 0, 5],
    [500, 100, 1, 8, 10],
    [900, 100, 0, 9, 10], // scrolled past the end: the last row still
    [-50, 30, 0, 0, 2],
    [0, 0, 0, 0, 1],
  ];
  for (const [scroll, view, over, start, end] of cases) assert.deepEqual(rules.span(top, scroll, view, over), { start, end }, `${scroll} ${view} ${over}`);
  assert.deepEqual(rules.span([0], 0, 100, 3), { start: 0, end: 0 });
  // 5,000 rows: only those in view come back.
  const big = rules.tops(new Array(5000).fill(56));
  assert.deepEqual(rules.span(big, 56 * 2500, 560, 6), { start: 2494, end: 2516 });
});

test('a person keeps the tone they chose, else one of seven kept for their id', () => {
  assert.equal(rules.toneOf({ id: 'x', tone: 4 }), 4);
  const seen = new Set();
  for (let i = 0; i < 100; i++) {
    const tone = rules.toneOf({ id: ids(i), tone: 0 });
    assert.ok(tone >= 1 && tone <= 7);
    assert.equal(rules.toneOf({ id: ids(i), tone: 0 }), tone);
    seen.add(tone);
  }
  assert.equal(seen.size, 7);
});

test('the own code is drawn module by module with a quiet zone, and broken rows draw nothing', () => {
  const rows = fixture('contact_mine.json').rows;
  const qr = rules.qrPath(rows);
  assert.equal(qr.size, rows.length + 8);
  // Every dark module, and only those, is inside one of the path's runs.
  const dark = new Set();
  for (const m of qr.d.matchAll(/M(\d+) (\d+)h(\d+)v1h-\3z/g)) {
    for (let x = 0; x < Number(m[3]); x++) dark.add(`${Number(m[1]) + x - 4},${Number(m[2]) - 4}`);
  }
  let count = 0;
  rows.forEach((row, y) => [...row].forEach((c, x) => {
    if (c === '1') count++;
    assert.equal(dark.has(`${x},${y}`), c === '1', `${x},${y}`);
  }));
  assert.equal(dark.size, count);
  const broken = [
    null, 'x', [], rows.slice(1), rows.map((r) => r.slice(1)),
    rows.map((r, i) => (i === 3 ? r.slice(0, -1) + '2' : r)),
    new Array(23).fill('0'.repeat(23)),
  ];
  for (const b of broken) assert.equal(rules.qrPath(b), null, JSON.stringify(b).slice(0, 40));
});
