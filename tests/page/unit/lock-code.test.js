'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const L = require('../../../ui/core/lock-code.js');

const shapes = (name) => JSON.parse(fs.readFileSync(path.join(__dirname, '../../fixtures/page', name), 'utf8'));

test('a code is 4 to 8 ASCII digits', () => {
  const cases = [
    ['1234', true], ['12345678', true], ['0000', true],
    ['123', false], ['123456789', false], ['12a4', false], ['', false], ['12 34', false],
    ['-1234', false], ['１２３４', false], ['١٢٣٤', false], ['1234\n', false],
    [1234, false], [null, false], [undefined, false],
  ];
  for (const [code, want] of cases) assert.equal(L.valid(code), want, JSON.stringify(code));
});

test('a code field keeps only ASCII digits, at most 8', () => {
  const cases = [
    ['12 34', '1234'], ['١٢٣٤5', '5'], ['123456789', '12345678'], ['a1b2c3d4e5', '12345'],
    ['', ''], [null, ''], [undefined, ''], ['１２３４', ''],
  ];
  for (const [text, want] of cases) assert.equal(L.typed(text), want, JSON.stringify(text));
});

test('a new code must be valid and repeated exactly', () => {
  const cases = [
    ['1234', '1234', null], ['12345678', '12345678', null],
    ['123', '123', 'bad_code'], ['12a4', '12a4', 'bad_code'],
    ['1234', '1235', 'differ'], ['1234', '', 'differ'], ['1234', '01234', 'differ'],
  ];
  for (const [code, repeat, want] of cases) assert.equal(L.check(code, repeat), want, `${code}/${repeat}`);
});

test('what a lock_try answer means', () => {
  const wait = (values) => ({ error: { word: 'wait', values, text: 'wait' } });
  const cases = [
    [{ value: true }, { kind: 'open' }],
    [{ value: false }, { kind: 'wrong' }],
    // Only a plain true opens.
    [{ value: 'true' }, { kind: 'wrong' }],
    [{ value: 1 }, { kind: 'wrong' }],
    [{ value: null }, { kind: 'wrong' }],
    [{}, { kind: 'wrong' }],
    [wait([30]), { kind: 'wait', seconds: 30 }],
    [wait([1]), { kind: 'wait', seconds: 1 }],
  ];
  for (const [settled, want] of cases) assert.deepEqual(L.outcome(settled), want, JSON.stringify(settled));
  // A wait without a usable number, and any other word, is an error to show as it is.
  for (const error of [
    { word: 'wait', values: [], text: 'wait' }, { word: 'wait', values: [0] }, { word: 'wait', values: ['x'] },
    { word: 'wait', values: [2.5] }, { word: 'locked', values: [] }, { word: 'no_code', values: [] },
  ]) {
    assert.deepEqual(L.outcome({ error }), { kind: 'error', error }, JSON.stringify(error));
  }
});

test('the countdown of a wait counts whole seconds down to 0', () => {
  const start = 1_700_000_000_000;
  const end = L.deadline(start, 30);
  const cases = [[0, 30], [1, 30], [999, 30], [1000, 29], [29_000, 1], [29_001, 1], [29_999, 1], [30_000, 0], [45_000, 0]];
  for (const [after, want] of cases) assert.equal(L.left(end, start + after), want, `after ${after} ms`);
});

test('the countdown shows minutes and two-digit seconds', () => {
  const cases = [[30, '0:30'], [5, '0:05'], [0, '0:00'], [59, '0:59'], [60, '1:00'], [61, '1:01'], [3600, '60:00'], [-4, '0:00']];
  for (const [seconds, want] of cases) assert.equal(L.clock(seconds), want, String(seconds));
});

test('the lock view reads its fixtures and defaults missing or odd keys', () => {
  const fixture = shapes('lock_view.json');
  assert.deepEqual(L.view(JSON.parse(fixture.open)), { on: true, locked: false, after: 60, code_set: true, wait: 0, version: 3 });
  const cases = [
    [{}, { on: false, locked: false, after: 0, code_set: false, wait: 0, version: 0 }],
    [null, { on: false, locked: false, after: 0, code_set: false, wait: 0, version: 0 }],
    [{ on: 'yes', locked: 1, after: 120, wait: -3, version: 2.5 }, { on: false, locked: false, after: 0, code_set: false, wait: 0, version: 0 }],
    [{ on: true, locked: true, after: 3600, code_set: true, wait: 12, version: 9 }, { on: true, locked: true, after: 3600, code_set: true, wait: 12, version: 9 }],
  ];
  for (const [raw, want] of cases) assert.deepEqual(L.view(raw), want, JSON.stringify(raw));
  for (const after of L.AFTERS) assert.equal(L.view({ after }).after, after);
});

test('the second code shows only with the lock on and outside the duress view', () => {
  const lock = shapes('lock_view.json');
  const duress = shapes('duress_view.json');
  const on = JSON.parse(lock.open);
  const off = { ...on, on: false, code_set: false };
  assert.deepEqual(L.duress(JSON.parse(duress.open)), { set: true, now: false, visible: ['0f3c2a1e-7b4d-4c9a-9e21-5d6f7a8b9c0d'] });
  assert.deepEqual(L.duress({ visible: ['a', 3, null, 'b'] }), { set: false, now: false, visible: ['a', 'b'] });
  const cases = [
    [on, JSON.parse(duress.open), true],
    [on, JSON.parse(duress.duress), false],
    [off, JSON.parse(duress.open), false],
    [off, JSON.parse(duress.duress), false],
    [on, {}, true],
  ];
  for (const [l, d, want] of cases) assert.equal(L.duressShown(l, d), want, JSON.stringify([l.on, d.now]));
});
