// The calls tab's folding: same chat, same kind, all missed or all answered, within six hours
// of the group's newest call, and only neighbours in the newest-first list.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { foldCalls } = require('../../../ui/core/thread-core.js');

const H = 60 * 60 * 1000;
const T0 = 1700000000000;
let n = 0;
const call = (conversation, status, hoursAgo, more) =>
  Object.assign({ id: 'call:' + (n += 1), conversation, status, video: false, seconds: 0, at: T0 - hoursAgo * H }, more);
// The groups as their rows' ids, for comparing.
const shape = (groups) => groups.map((g) => g.rows.map((r) => r.id));

test('rows fold by chat, kind, missed or answered, and time from the newest of the group', () => {
  const cases = [
    ['three missed calls of one chat within an hour fold', () => {
      const r = [call('a', 'call_missed', 0), call('a', 'call_missed', 0.5), call('a', 'call_missed', 1)];
      return [r, [[r[0].id, r[1].id, r[2].id]]];
    }],
    ['answered calls in and out fold together', () => {
      const r = [call('a', 'call_in', 0), call('a', 'call_out', 1)];
      return [r, [[r[0].id, r[1].id]]];
    }],
    ['a missed call does not fold with an answered one', () => {
      const r = [call('a', 'call_missed', 0), call('a', 'call_in', 1)];
      return [r, [[r[0].id], [r[1].id]]];
    }],
    ['a video call does not fold with a voice call', () => {
      const r = [call('a', 'call_out', 0, { video: true }), call('a', 'call_out', 1)];
      return [r, [[r[0].id], [r[1].id]]];
    }],
    ['another chat does not fold', () => {
      const r = [call('a', 'call_missed', 0), call('b', 'call_missed', 1)];
      return [r, [[r[0].id], [r[1].id]]];
    }],
    ['exactly six hours after the newest still folds; a millisecond more does not', () => {
      const r = [call('a', 'call_missed', 0), call('a', 'call_missed', 6), call('a', 'call_missed', 0, { at: T0 - 6 * H - 1 })];
      return [r, [[r[0].id, r[1].id], [r[2].id]]];
    }],
    ['the window counts from the group\'s newest call, not the last one joined', () => {
      const r = [call('a', 'call_in', 0), call('a', 'call_in', 4), call('a', 'call_in', 8), call('a', 'call_in', 11)];
      return [r, [[r[0].id, r[1].id], [r[2].id, r[3].id]]];
    }],
    ['a call of another chat between two breaks the group', () => {
      const r = [call('a', 'call_missed', 0), call('b', 'call_missed', 0.2), call('a', 'call_missed', 0.4)];
      return [r, [[r[0].id], [r[1].id], [r[2].id]]];
    }],
    ['rows without an id or not objects are left out', () => {
      const r = [call('a', 'call_in', 0), null, { conversation: 'a', status: 'call_in', at: T0 }, call('a', 'call_in', 1)];
      return [r, [[r[0].id, r[3].id]]];
    }],
  ];
  for (const [name, make] of cases) {
    const [rows, want] = make();
    assert.deepEqual(shape(foldCalls(rows)), want, name);
  }
});

test('a group carries its newest row\'s id, every id, the count and its kind', () => {
  const r = [call('a', 'call_missed', 0, { video: true }), call('a', 'call_missed', 2, { video: true })];
  const [g] = foldCalls(r);
  assert.deepEqual(
    { id: g.id, ids: g.ids, count: g.count, missed: g.missed, video: g.video },
    { id: r[0].id, ids: [r[0].id, r[1].id], count: 2, missed: true, video: true });
  assert.deepEqual(foldCalls(null), []);
});
