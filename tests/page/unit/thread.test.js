// The message list's layout (day breaks in local time, sender runs, the unread line), row
// fingerprints and the windowing arithmetic.
'use strict';
// Day breaks are local days: this file runs in a zone with summer time.
process.env.TZ = 'Europe/Berlin';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const T = require('../../../ui/core/thread-core.js');

const MIN = 60 * 1000;
let n = 0;
const row = (at, more) => Object.assign({ id: 'm' + (n += 1), kind: 'text', text: 'x', outgoing: false, at, sender: 'ada', name: 'Ada' }, more);
const localDay = (ms) => { const d = new Date(ms); return d.getFullYear() * 10000 + (d.getMonth() + 1) * 100 + d.getDate(); };
// The layout as short marks: 'day', 'unread', or the row's id with [ when a run starts and ]
// when it ends.
const marks = (items) => items.map((i) => (i.type === 'row' ? (i.runStart ? '[' : '') + i.row.id + (i.runEnd ? ']' : '') : i.type));

test('the zone of this file has summer time', () => {
  assert.equal(new Date(Date.UTC(2026, 0, 15)).getTimezoneOffset(), -60);
  assert.equal(new Date(Date.UTC(2026, 6, 15)).getTimezoneOffset(), -120);
});

test('day breaks fall on local midnights across the summer time changes', () => {
  const cases = [
    // [why, UTC times, breaks before which rows (indexes)]
    ['a local midnight that is no UTC midnight',
      [Date.UTC(2026, 2, 27, 22, 30), Date.UTC(2026, 2, 27, 23, 30)], [0, 1]],
    ['the night the clocks go forward: 01:59 and 03:01 are one day',
      [Date.UTC(2026, 2, 29, 0, 59), Date.UTC(2026, 2, 29, 1, 1)], [0]],
    ['the first midnight of summer time (a fixed winter offset would miss it)',
      [Date.UTC(2026, 2, 29, 21, 30), Date.UTC(2026, 2, 29, 22, 10)], [0, 1]],
    ['the night the clocks go back: the hour that comes twice is one day',
      [Date.UTC(2026, 9, 25, 0, 30), Date.UTC(2026, 9, 25, 1, 30), Date.UTC(2026, 9, 25, 22, 59), Date.UTC(2026, 9, 25, 23, 1)], [0, 3]],
    ['no rows, no breaks', [], []],
  ];
  for (const [why, times, breaks] of cases) {
    const lines = times.map((at) => row(at, { sender: 'ada' + at }));
    for (const dayKey of [localDay, undefined]) {
      const items = T.layout(lines, { dayKey });
      const got = [];
      items.forEach((it, i) => { if (it.type === 'day') got.push(lines.indexOf(items[i + 1].row)); });
      assert.deepEqual(got, breaks, why + (dayKey ? '' : ' (the default day key)'));
      for (const it of items.filter((x) => x.type === 'day')) assert.equal(typeof it.at, 'number');
    }
  }
});

test('runs: one sender and direction, person rows, five minutes, no day break', () => {
  const day = Date.UTC(2026, 4, 10, 10, 0);
  n = 0;
  const lines = [
    row(day),                                   // m1 [
    row(day + 5 * MIN),                         // m2   exactly five minutes: carries on
    row(day + 10 * MIN + 1),                    // m3 [ a moment more than five
    row(day + 11 * MIN, { sender: 'bob' }),     // m4 [ another sender
    row(day + 12 * MIN, { sender: 'bob', outgoing: true }), // m5 [ the other direction
    row(day + 13 * MIN, { sender: 'bob', outgoing: true, kind: 'file' }), // m6 person rows of any kind
    row(day + 14 * MIN, { kind: 'notice', sender: '' }),    // m7 [] a notice stands alone
    row(day + 15 * MIN, { sender: 'bob', outgoing: true }), // m8 [
    row(day + 16 * MIN, { sender: 'bob', outgoing: true, kind: 'call' }), // m9 [] a call too
    row(day + 17 * MIN, { sender: 'bob', outgoing: true, kind: 'deleted' }), // m10 []
    row(Date.UTC(2026, 4, 10, 21, 58)),         // m11 [
    row(Date.UTC(2026, 4, 10, 22, 1)),          // m12 [ three minutes later, but past local midnight
  ];
  assert.deepEqual(marks(T.layout(lines, { group: true, dayKey: localDay })),
    ['day', '[m1', 'm2]', '[m3]', '[m4]', '[m5', 'm6]', '[m7]', '[m8]', '[m9]', '[m10]', '[m11]', 'day', '[m12]']);
  // Out of a group, incoming rows are all the one peer's.
  n = 0;
  const peer = [row(day), row(day + MIN, { sender: '' }), row(day + 2 * MIN, { outgoing: true, sender: 'me' }), row(day + 3 * MIN, { outgoing: true, sender: 'me' })];
  assert.deepEqual(marks(T.layout(peer, { group: false, dayKey: localDay })), ['day', '[m1', 'm2]', '[m3', 'm4]']);
});

test('the unread line stands before the first unread row, after its day break', () => {
  const day = Date.UTC(2026, 4, 10, 10, 0);
  n = 0;
  const lines = [row(day), row(day + MIN), row(Date.UTC(2026, 4, 11, 10, 0)), row(Date.UTC(2026, 4, 11, 10, 1))];
  const cases = [
    ['m2', ['day', '[m1', 'unread', 'm2]', 'day', '[m3', 'm4]']],
    ['m3', ['day', '[m1', 'm2]', 'day', 'unread', '[m3', 'm4]']],
    ['m1', ['day', 'unread', '[m1', 'm2]', 'day', '[m3', 'm4]']],
    ['gone', ['day', '[m1', 'm2]', 'day', '[m3', 'm4]']],
    ['', ['day', '[m1', 'm2]', 'day', '[m3', 'm4]']],
    [null, ['day', '[m1', 'm2]', 'day', '[m3', 'm4]']],
  ];
  for (const [firstUnread, want] of cases) assert.deepEqual(marks(T.layout(lines, { firstUnread, dayKey: localDay })), want, String(firstUnread));
});

test('every row of the chat fixture is laid out once, in order', () => {
  const view = JSON.parse(fs.readFileSync(path.join(__dirname, '../../fixtures/page/chat_view.json'), 'utf8'));
  const items = T.layout(view.lines, { group: view.group, firstUnread: view.first_unread, dayKey: localDay });
  assert.deepEqual(items.filter((i) => i.type === 'row').map((i) => i.row), view.lines);
  assert.equal(items.filter((i) => i.type === 'unread').length, view.lines.some((r) => r.id === view.first_unread) ? 1 : 0);
  assert.equal(items[0].type, 'day');
  // Item keys are unique, so heights kept by key never mix.
  const keys = items.map((i) => T.key(i, localDay));
  assert.equal(new Set(keys).size, keys.length);
});

test('a fingerprint changes exactly when the row does', () => {
  const view = JSON.parse(fs.readFileSync(path.join(__dirname, '../../fixtures/page/chat_view.json'), 'utf8'));
  const base = view.lines.find((r) => r.reactions.length > 0) || view.lines[0];
  const same = JSON.parse(JSON.stringify(base));
  // The same values in another key order: the same fingerprint.
  const reordered = Object.fromEntries(Object.entries(same).reverse());
  assert.equal(T.fingerprint(reordered), T.fingerprint(base));
  const changes = [
    ['text', (r) => { r.text += '!'; }],
    ['edited', (r) => { r.edited = !r.edited; }],
    ['status', (r) => { r.status = 'read'; }],
    ['a reaction added', (r) => { r.reactions.push({ emoji: '\u{1F44D}', n: 1, mine: true, by: 'me', at: 1, by_me: true, who: [] }); }],
    ['a name among those who reacted', (r) => { r.reactions = [{ emoji: 'x', n: 1, mine: false, by: 'a', at: 1, by_me: false, who: [{ id: 'a', name: 'Ada', tone: 1, at: 1, me: false }] }]; }],
    ['pinned', (r) => { r.pinned = !r.pinned; }],
    ['a file size', (r) => { r.files = [{ what: 'File', name: 'a', size: 2, seconds: 0, view: 'save', thumb: null, w: 0, h: 0 }]; }],
    ['null against empty', (r) => { r.quote = r.quote === null ? '' : null; }],
    ['a text that looks like JSON', (r) => { r.text = '","edited":true,"x":"'; }],
  ];
  const seen = new Set([T.fingerprint(base)]);
  for (const [why, change] of changes) {
    const r = JSON.parse(JSON.stringify(base));
    change(r);
    const f = T.fingerprint(r);
    assert.ok(!seen.has(f), why);
    seen.add(f);
  }
});

test('heights: measured by key and drawing context, estimated for the rest', () => {
  const h = new T.Heights({ estimate: (item) => (item.type === 'day' ? 30 : 50) });
  const items = [{ type: 'day', at: 0 }, { type: 'row', row: { id: 'a' } }, { type: 'row', row: { id: 'b' } }];
  h.context(600, 'normal', 'de');
  assert.equal(h.layout(items), 130);
  h.measure('r:a', 80);
  assert.equal(h.layout(items), 160);
  assert.deepEqual([h.top(0), h.top(1), h.top(2), h.top(3), h.heightAt(1)], [0, 30, 110, 160, 80]);
  assert.deepEqual([-5, 0, 29, 30, 109, 110, 159, 500].map((y) => h.indexAt(y)), [0, 0, 0, 1, 1, 2, 2, 2]);
  // Another width, text size or language: measured anew (the old ones come back with it).
  for (const [w, size, lang] of [[601, 'normal', 'de'], [600, 'large', 'de'], [600, 'normal', 'fr']]) {
    h.context(w, size, lang);
    assert.equal(h.layout(items), 130, `${w} ${size} ${lang}`);
  }
  h.context(600, 'normal', 'de');
  assert.equal(h.layout(items), 160);
  // A bad measure or estimate is not taken.
  h.measure('r:b', NaN);
  h.measure('r:b', -1);
  assert.equal(h.layout(items), 160);
  const odd = new T.Heights({ estimate: () => NaN });
  assert.equal(odd.layout(items), 0);
  assert.equal(new T.Heights().layout([]), 0);
  assert.equal(new T.Heights().indexAt(10), -1);
});

test('range: the items a viewport needs, with the space around them', () => {
  const tens = (i) => 10;
  const mixed = [5, 100, 5, 5, 40];
  const cases = [
    // [why, options, want]
    ['the top', { count: 100, heightOf: tens, top: 0, viewport: 35, overscan: 0 }, { start: 0, end: 4, before: 0, after: 960 }],
    ['a viewport ending exactly on an item edge draws no item below', { count: 100, heightOf: tens, top: 20, viewport: 30, overscan: 0 }, { start: 2, end: 5, before: 20, after: 950 }],
    ['overscan above and below', { count: 100, heightOf: tens, top: 500, viewport: 100, overscan: 25 }, { start: 47, end: 63, before: 470, after: 370 }],
    ['overscan past both ends is clamped', { count: 5, heightOf: tens, top: 0, viewport: 50, overscan: 1000 }, { start: 0, end: 5, before: 0, after: 0 }],
    ['the bottom', { count: 100, heightOf: tens, top: 950, viewport: 50, overscan: 0 }, { start: 95, end: 100, before: 950, after: 0 }],
    ['a scroll past the end (the list got shorter) shows the end', { count: 10, heightOf: tens, top: 5000, viewport: 30, overscan: 0 }, { start: 7, end: 10, before: 70, after: 0 }],
    ['a negative scroll is the top', { count: 10, heightOf: tens, top: -50, viewport: 20, overscan: 0 }, { start: 0, end: 2, before: 0, after: 80 }],
    ['a tall item in view alone', { count: 5, heightOf: (i) => mixed[i], top: 20, viewport: 10, overscan: 0 }, { start: 1, end: 2, before: 5, after: 50 }],
    ['a list shorter than the viewport', { count: 3, heightOf: tens, top: 0, viewport: 500, overscan: 0 }, { start: 0, end: 3, before: 0, after: 0 }],
    ['no items', { count: 0, heightOf: tens, top: 0, viewport: 500, overscan: 10 }, { start: 0, end: 0, before: 0, after: 0 }],
    ['items of no height still give one item', { count: 4, heightOf: () => 0, top: 0, viewport: 100, overscan: 0 }, { start: 0, end: 4, before: 0, after: 0 }],
    ['bad heights count as none', { count: 3, heightOf: (i) => [NaN, -4, 10][i], top: 0, viewport: 5, overscan: 0 }, { start: 0, end: 3, before: 0, after: 0 }],
  ];
  for (const [why, options, want] of cases) {
    const got = T.range(options);
    assert.deepEqual(got, want, why);
    // before + drawn + after is always the whole list.
    let drawn = 0;
    for (let i = got.start; i < got.end; i += 1) { const v = options.heightOf(i); drawn += Number.isFinite(v) && v > 0 ? v : 0; }
    let total = 0;
    for (let i = 0; i < options.count; i += 1) { const v = options.heightOf(i); total += Number.isFinite(v) && v > 0 ? v : 0; }
    assert.equal(got.before + drawn + got.after, total, why);
  }
  // The heights' own range agrees with the one from heightOf.
  const h = new T.Heights({ estimate: () => 10 });
  const items = Array.from({ length: 100 }, (_, i) => ({ type: 'row', row: { id: 'r' + i } }));
  h.layout(items);
  assert.deepEqual(h.range(500, 100, 25), T.range({ count: 100, heightOf: tens, top: 500, viewport: 100, overscan: 25 }));
});

test('heights: measures by index keep the sums equal to a fresh layout', () => {
  const items = Array.from({ length: 40 }, (_, i) => (i % 7 === 0 ? { type: 'day', at: i } : { type: 'row', row: { id: 'r' + i } }));
  const keys = items.map((it) => T.key(it));
  const h = new T.Heights({ estimate: (item) => (item.type === 'day' ? 30 : 50) });
  h.context(600, 'normal', 'en');
  h.layout(items, keys);
  // [index, px, whether the height changed]
  const steps = [[5, 80, true], [5, 80, false], [0, 30, false], [39, 12, true], [2, NaN, false], [2, -1, false], [3, 0, true], [40, 10, false], [-1, 10, false]];
  for (const [i, px, changes] of steps) {
    assert.equal(h.measureAt(i, px), changes, `${i} ${px}`);
    const total = h.resum();
    const again = new T.Heights({ estimate: (item) => (item.type === 'day' ? 30 : 50) });
    again.measured = h.measured;
    again.context(600, 'normal', 'en');
    assert.equal(total, again.layout(items, keys), `${i} ${px}`);
    assert.deepEqual(h.sums, again.sums, `${i} ${px}`);
  }
  // What was measured by index is known by key for the next layout.
  const total = h.total();
  assert.ok(h.known('r:r5') && h.known('r:r3') && !h.known('r:r2'));
  assert.equal(h.layout(items, keys), total);
});
