// What the linking screen makes of each answer: the QR rows it accepts, the pixel size of a
// module, the poll states, failures, the progress of the chats brought over, and countdowns.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const L = require('../../../ui/core/linking.js');

const square = (n, fill = '0') => Array.from({ length: n }, () => fill.repeat(n));

test('QR rows are accepted only as a square of a QR size made of 0 and 1', () => {
  const cases = [
    [square(21), true],
    [square(25, '1'), true],
    [square(177), true],
    [square(20), false],            // below the smallest symbol
    [square(22), false],            // not a QR size
    [square(181), false],           // above the largest
    [square(21).slice(0, 20), false],
    [[...square(21).slice(0, 20), '0'.repeat(22)], false],
    [[...square(21).slice(0, 20), '0'.repeat(20) + '2'], false],
    [[...square(21).slice(0, 20), 21], false],
    ['0'.repeat(21), false],
    [null, false],
    [undefined, false],
  ];
  for (const [rows, want] of cases) assert.equal(L.rowsValid(rows), want, String(JSON.stringify(rows)).slice(0, 80));
});

test('modules are whole device pixels and the symbol keeps about its box at every ratio', () => {
  for (const ratio of [1, 1.25, 1.5, 2, 3]) {
    for (let n = 21; n <= 177; n += 4) {
      const scale = L.moduleScale(n, ratio);
      assert.ok(Number.isInteger(scale) && scale >= 2, `n ${n} ratio ${ratio}: ${scale}`);
      const side = L.symbolSide(n, scale);
      assert.equal(side, (n + 2 * L.QUIET) * scale);
      // The largest whole scale that fits, unless even 2 pixels a module do not.
      if (scale > 2) assert.ok(side <= L.BOX * ratio && L.symbolSide(n, scale + 1) > L.BOX * ratio, `n ${n} ratio ${ratio}`);
    }
  }
  for (const ratio of [0, -1, NaN, undefined]) assert.equal(L.moduleScale(33, ratio), L.moduleScale(33, 1));
});

test('each poll state says what the screen shows and what comes next', () => {
  const hostile = '<img src=x onerror=alert(1)>\u202e{0}';
  const cases = [
    [{ state: 'waiting', code: null, name: null, platform: null, why: null }, { show: 'code', scanned: false, next: 'poll' }],
    [{ state: 'scanned' }, { show: 'code', scanned: true, next: 'poll' }],
    [{ state: 'ready', code: '123456', name: hostile, platform: 'android', why: null },
      { show: 'ready', code: '123456', name: hostile, platform: 'android', next: 'stop' }],
    [{ state: 'ready', code: 123456, name: null }, { show: 'ready', code: '', name: '', platform: '', next: 'stop' }],
    [{ state: 'expired' }, { show: 'code', scanned: false, next: 'start' }],
    [{ state: 'failed', why: hostile }, { show: 'failed', why: hostile, next: 'stop' }],
    [{ state: 'failed' }, { show: 'failed', why: '', next: 'stop' }],
    // A missing or later state keeps waiting.
    [{}, { show: 'code', scanned: false, next: 'poll' }],
    [{ state: 'something_new' }, { show: 'code', scanned: false, next: 'poll' }],
    [null, { show: 'code', scanned: false, next: 'poll' }],
  ];
  for (const [answer, want] of cases) assert.deepEqual(L.pollStep(answer), want, JSON.stringify(answer));
});

test('failures: a gone request gets a new code, a linked computer the main screen, the rest a retry', () => {
  const cases = [
    [{ word: 'no_link', values: [], text: 'no_link' }, 'start'],
    [{ word: 'already_linked', values: [], text: 'already_linked' }, 'linked'],
    [{ word: 'no connection to the server', values: ['timed out'], text: 'no connection to the server: timed out' }, 'retry'],
    [{ word: 'offline', values: [], text: 'offline' }, 'retry'],
    [{ word: 'the server did not answer', values: [502], text: 'the server did not answer (502)' }, 'retry'],
    [{ word: '', values: [], text: 'A sentence the backend wrote.' }, 'retry'],
    [{ word: 'link_too_large', values: [], text: 'link_too_large' }, 'retry'],
    [null, 'retry'],
  ];
  for (const [err, step] of cases) assert.equal(L.failureStep(err), step, JSON.stringify(err));
});

test('progress of the chats brought over reads missing keys as their defaults', () => {
  const cases = [
    [{ done: 0, total: 0, running: false }, { running: false, done: 0, total: 0 }],
    [{ done: 3, total: 7, running: true }, { running: true, done: 3, total: 7 }],
    [{ done: 9, total: 7, running: true }, { running: true, done: 7, total: 7 }],
    [{ running: 'yes', done: -1, total: 2.5 }, { running: false, done: 0, total: 0 }],
    [{}, { running: false, done: 0, total: 0 }],
    [null, { running: false, done: 0, total: 0 }],
  ];
  for (const [answer, want] of cases) assert.deepEqual(L.progress(answer), want, JSON.stringify(answer));
});

test('a countdown is due on its last beat and stays at zero', () => {
  const c = L.countdown(3);
  const seen = [];
  for (let i = 0; i < 5; i++) seen.push([c.beat(), c.left]);
  assert.deepEqual(seen, [[false, 2], [false, 1], [true, 0], [true, 0], [true, 0]]);
  assert.equal(L.countdown(L.POLL_BEATS).left, 2);
});
