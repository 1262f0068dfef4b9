// The call view's rules: how a call ended in words, the running time, the tiles and their
// picture addresses, the camera's picture size and its steps down, the pauses between
// pictures and the call window's own keys.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const C = require('../../../ui/core/call-view.js');

test('the running time reads minutes and seconds, then hours', () => {
  for (const [s, text] of [[0, '0:00'], [7, '0:07'], [750, '12:30'], [3599, '59:59'], [3600, '1:00:00'], [3723, '1:02:03'], [-4, '0:00'], ['x', '0:00']]) {
    assert.equal(C.clock(s), text, String(s));
  }
});

test('each end word has its sentence; an unknown word reads as an ended call and none as nothing', () => {
  assert.equal(C.endedSentence('declined'), 'The call was declined.');
  assert.equal(C.endedSentence('no_answer'), 'No answer.');
  assert.equal(C.endedSentence('toString'), 'The call has ended.');
  assert.equal(C.endedSentence('later_word'), 'The call has ended.');
  assert.equal(C.endedSentence(null), null);
  assert.equal(C.endedSentence(''), null);
});

test('a picture address escapes each part of the key, so a key reaches no other path or query', () => {
  const cases = [
    ['ann', 3, 'media://localhost/call/ann?n=3'],
    ['ann/screen', 1, 'media://localhost/call/ann/screen?n=1'],
    ['a?b#c', 2, 'media://localhost/call/a%3Fb%23c?n=2'],
    ['../x', 5, 'media://localhost/call/%2E%2E/x?n=5'],
    ['a/./b', 6, 'media://localhost/call/a/%2E/b?n=6'],
  ];
  for (const [id, n, url] of cases) assert.equal(C.pictureUrl(id, n), url, id);
});

test('tiles keep well-formed pictures, shared screens first, at most the limit', () => {
  const cam = (id) => ({ id, user: id, w: 640, h: 360, n: 1, share: false });
  const list = [cam('b'), { id: 'a/screen', user: 'a', w: 1600, h: 900, n: 2, share: true }, { id: '', w: 1, h: 1, n: 1 },
    { id: 'c', w: 0, h: 10, n: 1 }, null, cam('d')];
  assert.deepEqual(C.tiles(list).map((t) => t.id), ['a/screen', 'b', 'd']);
  const many = Array.from({ length: 20 }, (_, i) => cam('u' + String(i).padStart(2, '0')));
  assert.equal(C.tiles(many).length, 16);
  assert.equal(C.tiles(many, 4).length, 4);
  assert.deepEqual(C.tiles('nope'), []);
});

test('camera pictures fit the side with even sides; the side steps down below 15 a second and never back', () => {
  const sizes = [
    [1280, 720, 640, { w: 640, h: 360 }], [640, 480, 640, { w: 640, h: 480 }], [1280, 720, 480, { w: 480, h: 270 }],
    [1280, 720, 320, { w: 320, h: 180 }], [321, 241, 640, { w: 320, h: 240 }], [720, 1280, 640, { w: 360, h: 640 }],
    [3, 1, 640, { w: 2, h: 2 }],
  ];
  for (const [w, h, side, want] of sizes) assert.deepEqual(C.frameSize(w, h, side), want, `${w}x${h}@${side}`);
  assert.equal(C.frameSize(0, 360, 640), null);
  for (const [side, rate, next] of [[640, 14.9, 480], [640, 15, 640], [480, 10, 320], [320, 3, 320], [480, 30, 480], [7, 30, 640]]) {
    assert.equal(C.nextSide(side, rate), next, `${side} at ${rate}`);
  }
});

test('camera frames keep a 66 ms beat: the time of the answer is not added, a late answer waits for the next beat', () => {
  // [now, start, wait]: 15 frames a second need the beat, not 66 ms after each answer.
  for (const [now, start, wait] of [[1000, 1000, 66], [1012, 1000, 54], [1065, 1000, 1], [1066, 1000, 66], [1070, 1000, 62],
    [1200, 1000, 64], [999, 1000, 66], [Number.NaN, 0, 66]]) {
    assert.equal(C.frameWait(now, start), wait, `${now} from ${start}`);
  }
  // A loop whose answers take 20 ms sends on every beat: 16 frames in the first 1000 ms.
  let t = 0;
  const sent = [];
  while (t < 1000) { sent.push(t); t += 20; t += C.frameWait(t, 0); }
  assert.equal(sent.length, 16);
  assert.ok(sent.every((at, i) => at === i * 66), sent.join(' '));
});

test('a side steps down when its usual work misses the beat, not for a stall', () => {
  // [median work of a second in ms, frames a second it allows]
  for (const [work, rate] of [[3, 1000 / 66], [66, 1000 / 66], [67, 1000 / 132], [150, 1000 / 198], [0, 1000 / 66], ['x', 1000 / 66]]) {
    assert.ok(Math.abs(C.workRate(work) - rate) < 1e-9, `${work} ms`);
  }
  // A second of 3 ms frames keeps 640 whatever one stalled frame cost; 90 ms frames step down.
  assert.equal(C.nextSide(640, C.workRate(3)), 640);
  assert.equal(C.nextSide(640, C.workRate(90)), 480);
  assert.equal(C.nextSide(480, C.workRate(70)), 320);
});

test('pictures are asked for 66 ms after a load and 400 ms after a failure; the slow mode spares the pinned tile', () => {
  for (const [id, loaded, slow, pinned, ms] of [['a', true, false, null, 66], ['a', false, false, null, 400], ['a', true, true, 'b', 200],
    ['b', true, true, 'b', 66], ['b', false, true, 'b', 400]]) {
    assert.equal(C.tileWait(id, loaded, slow, pinned), ms, `${id} ${loaded} ${slow}`);
  }
});

test('the slow mode spares the speaker: the one camera of a call, none among several', () => {
  const cam = (id) => ({ id, share: false });
  const screen = { id: 'a/screen', share: true };
  for (const [list, speaker] of [[[cam('a')], 'a'], [[screen, cam('a')], 'a'], [[cam('a'), cam('b')], null], [[screen], null], [[], null],
    ['x', null]]) {
    assert.equal(C.speakerTile(list), speaker, JSON.stringify(list));
  }
  // [tile, pinned, speaker, ms] in the slow mode after a load.
  for (const [id, pinned, speaker, ms] of [['a', null, 'a', 66], ['a/screen', null, 'a', 200], ['b', 'c', null, 200], ['c', 'c', null, 66]]) {
    assert.equal(C.tileWait(id, true, true, pinned, speaker), ms, `${id} pinned ${pinned} speaker ${speaker}`);
  }
});

test('M and V act only without Ctrl, Alt or Meta and outside text fields', () => {
  const cases = [
    [{ key: 'm' }, false, 'mute'], [{ key: 'M' }, false, 'mute'], [{ key: 'v' }, false, 'camera'],
    [{ key: 'm', ctrlKey: true, shiftKey: true }, false, null], [{ key: 'v', altKey: true }, false, null],
    [{ key: 'm', metaKey: true }, false, null], [{ key: 'm' }, true, null], [{ key: 'x' }, false, null],
  ];
  for (const [e, field, want] of cases) assert.equal(C.keyAction(e, field), want, JSON.stringify(e) + field);
  assert.equal(C.layout('incoming'), 'card');
  assert.equal(C.layout('active'), 'full');
});
