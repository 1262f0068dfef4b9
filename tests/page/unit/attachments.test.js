// The rules of files in rows, as tables: the transfer percentage, which photos load by
// themselves and which start next, the player's clock, speeds, waveform and seeks, the
// addresses taken from the backend, the drag-out picture's size, the viewer's zoom and pan,
// and the chat's photos in order.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const R = require('../../../ui/attachments/rules.js');

test('a transfer state becomes a percentage only once the total is known', () => {
  const cases = [
    [null, null],
    [[0, 0], null],
    [[5, 0], null],
    [[0, 2000], 0],
    [[500, 2000], 25],
    [[1999, 2000], 99],
    [[2000, 2000], 100],
    [[3000, 2000], 100],
    [[1, 3], 33],
    [[-1, 10], null],
    [[1.5, 10], null],
    [['1', 10], null],
    [[1, 2, 3], null],
    [{ done: 1, total: 2 }, null],
  ];
  for (const [state, want] of cases) assert.equal(R.percent(state), want, JSON.stringify(state));
});

test('photos load by themselves up to 12 MiB and never in a message request', () => {
  const MiB = 1024 * 1024;
  const cases = [
    [{ view: 'photo', size: 50000 }, false, true],
    [{ view: 'photo', size: 12 * MiB }, false, true],
    [{ view: 'photo', size: 12 * MiB + 1 }, false, false],
    [{ view: 'photo' }, false, true],
    [{ view: 'photo', size: 10 }, true, false],
    [{ view: 'video', size: 10 }, false, false],
    [{ view: 'voice', size: 10 }, false, false],
    [null, false, false],
  ];
  for (const [file, request, want] of cases) assert.equal(R.autoLoads(file, request), want, JSON.stringify([file, request]));
});

test('at most two photos load at once, the first in view first', () => {
  const inView = (keys) => (k) => keys.includes(k);
  const cases = [
    [['a', 'b', 'c'], 0, ['a', 'b', 'c'], ['a', 'b']],
    [['a', 'b', 'c'], 1, ['a', 'b', 'c'], ['a']],
    [['a', 'b', 'c'], 2, ['a', 'b', 'c'], []],
    [['a', 'b', 'c'], 0, ['c'], ['c']],
    [['a', 'b', 'c'], 0, ['b', 'c'], ['b', 'c']],
    [[], 0, [], []],
  ];
  for (const [waiting, running, shown, want] of cases) {
    assert.deepEqual(R.nextLoads(waiting, running, inView(shown)), want, JSON.stringify([waiting, running, shown]));
  }
});

test('the player: its clock, speeds and seeks', () => {
  for (const [s, want] of [[0, '0:00'], [5.9, '0:05'], [75, '1:15'], [600, '10:00'], [3725, '1:02:05'], [-3, '0:00'], [NaN, '0:00'], [undefined, '0:00']]) {
    assert.equal(R.clock(s), want, String(s));
  }
  assert.deepEqual([R.nextSpeed(1), R.nextSpeed(1.5), R.nextSpeed(2), R.nextSpeed(3)], [1.5, 2, 1, 1]);
  for (const [share, length, want] of [[0.5, 10, 5], [-1, 10, 0], [2, 10, 10], [0.5, 0, 0], [0.5, Infinity, 0], [NaN, 10, 0]]) {
    assert.equal(R.seekTo(share, length), want, JSON.stringify([share, length]));
  }
});

test('the waveform holds the loudest sample of each stretch, the loudest bar at 1', () => {
  const loudThenQuiet = [0.1, -0.8, 0.2, 0.4, 0, 0.05, -0.1, 0.02];
  assert.deepEqual(R.peaks(loudThenQuiet, 4), [1, 0.5, 0.0625, 0.125]);
  assert.deepEqual(R.peaks([0, 0, 0], 2), [0, 0]);
  assert.deepEqual(R.peaks([], 3), [0, 0, 0]);
  // More bars than samples: each bar reads at least one sample.
  assert.deepEqual(R.peaks([0.5, -1], 4), [0.5, 0.5, 1, 1]);
  assert.equal(R.peaks(new Float32Array(48000).map((_, i) => Math.sin(i / 10)), 40).length, 40);
});

test('only media scheme addresses and data: addresses of the right type are taken', () => {
  const media = [
    ['media://localhost/0b5e6d2c-1111-4222-8333-444455556666', true],
    ['http://media.localhost/0b5e6d2c-1111-4222-8333-444455556666', true],
    ['media://localhost/', false],
    ['https://example.com/video.mp4', false],
    ['http://media.localhost.example.com/x', false],
    ['media://localhost/a b', false],
    ['media://localhost/x?y="z"', false],
    ['javascript:alert(1)', false],
    [42, false],
  ];
  for (const [url, ok] of media) assert.equal(R.mediaUrl(url), ok ? url : null, String(url));
  const data = [
    ['data:image/jpeg;base64,/9j/4AAQ', R.PHOTO_TYPES, true],
    ['data:image/gif;base64,R0lGODlh', R.PHOTO_TYPES, true],
    ['data:image/svg+xml;base64,PHN2Zz4=', R.PHOTO_TYPES, false],
    ['data:image/heic;base64,AAAA', R.PHOTO_TYPES, false],
    ['data:image/png;base64,abc', R.PHOTO_TYPES, false],
    ['data:image/png;base64,ab"c', R.PHOTO_TYPES, false],
    ['data:text/html;base64,PGI+', R.PHOTO_TYPES, false],
    ['data:audio/mp4;base64,AAAA', R.MEDIA_TYPES.voice, true],
    ['data:video/mp4;base64,AAAA', R.MEDIA_TYPES.voice, false],
    ['data:video/mp4;base64,AAAA', R.MEDIA_TYPES.note, true],
    ['https://example.com/a.png', R.PHOTO_TYPES, false],
  ];
  for (const [url, types, ok] of data) assert.equal(R.dataUrl(url, types), ok ? url : null, url);
});

test('the drag-out picture fits 96 pixels, is never enlarged and keeps 8 on each side', () => {
  const cases = [
    [200, 100, { w: 96, h: 48 }],
    [100, 200, { w: 48, h: 96 }],
    [50, 40, { w: 50, h: 40 }],
    [20, 300, { w: 8, h: 96 }],
    [96, 96, { w: 96, h: 96 }],
    [0, 10, null],
  ];
  for (const [w, h, want] of cases) assert.deepEqual(R.dragSize(w, h), want, `${w}x${h}`);
});

test('the viewer zooms along its ladder and pans only as far as the photo sticks out', () => {
  const cases = [[1, 1, 1.5], [1.5, 1, 2], [8, 1, 8], [1, -1, 1], [2, -1, 1.5], [2.5, 1, 3], [2.5, -1, 1.5]];
  for (const [z, dir, want] of cases) assert.equal(R.zoomStep(z, dir), want, `${z} ${dir}`);
  assert.equal(R.panLimit(400, 800, 1), 0);
  assert.equal(R.panLimit(400, 800, 3), 200);
  assert.equal(R.clampPan(500, 200), 200);
  assert.equal(R.clampPan(-500, 200), -200);
  assert.equal(R.clampPan(50, 0), 0);
});

test('the chat\'s photos in the order of its lines, album photos by their place', () => {
  const lines = [
    { id: 'a', kind: 'file', files: [{ view: 'photo' }] },
    { id: 'b', kind: 'text', files: [] },
    { id: 'c', kind: 'file', files: [{ view: 'video' }, { view: 'photo' }, null, { view: 'photo' }] },
    { id: 'd', kind: 'file', files: [{ view: 'save' }] },
    { kind: 'file', files: [{ view: 'photo' }] },
  ];
  assert.deepEqual(R.photosOf(lines).map((p) => [p.row.id, p.index]), [['a', 0], ['c', 1], ['c', 3]]);
  assert.deepEqual(R.photosOf(null), []);
  assert.equal(R.transferKey('m-1', 2), 'm-1/2');
});
