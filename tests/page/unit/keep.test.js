// The backup keep rules: the due step of a storage answer, a step put off, a step falling
// due, and the 30-minute spacing of reads for quiet notices.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const keep = require('../../../ui/core/keep-core.js');

const state = (over) => Object.assign({ vault: true, key: 'match', keep_step: 0, erase_at: null }, over);

test('the due step is the service step when there is a backup and it is 30, 7 or 1', () => {
  const cases = [
    [state({ keep_step: 30 }), 30], [state({ keep_step: 7 }), 7], [state({ keep_step: 1 }), 1],
    [state({ keep_step: 0 }), 0], [state({ keep_step: 5 }), 0], [state({ keep_step: '7' }), 0],
    [state({ keep_step: 7, vault: false }), 0], [null, 0], ['7', 0], [{}, 0],
  ];
  for (const [s, want] of cases) assert.equal(keep.stepOf(s), want, JSON.stringify(s));
});

test('a step put off is seen only for that step; a nearer step shows again', () => {
  const cases = [
    [30, null, { step: 30, seen: false, show: true }],
    [30, 30, { step: 30, seen: true, show: false }],
    [7, 30, { step: 7, seen: false, show: true }],
    [1, 7, { step: 1, seen: false, show: true }],
    [0, 7, { step: 0, seen: false, show: false }],
  ];
  for (const [step, later, want] of cases) assert.deepEqual(keep.pick(state({ keep_step: step }), later), want, `${step}/${later}`);
});

test('a step falls due when it is new and not put off', () => {
  const p = (step, later) => keep.pick(state({ keep_step: step }), later);
  const cases = [
    [null, p(30), true], [p(0), p(30), true], [p(30), p(7), true],
    [p(30), p(30), false], [null, p(30, 30), false], [p(7), p(0), false], [null, p(0), false],
  ];
  for (const [before, now, want] of cases) assert.equal(keep.fellDue(before, now), want, JSON.stringify([before, now]));
});

test('quiet notices read again only 30 minutes after the last read they made', () => {
  const T = 1_700_000_000_000;
  const M30 = 30 * 60 * 1000;
  const cases = [[null, T, true], [T, T + M30 - 1, false], [T, T + M30, true], [T, T - 1000, true]];
  for (const [last, now, want] of cases) assert.equal(keep.quietDue(last, now), want, `${last} ${now}`);
});
