// The grey pictures the code readers take: the fitted size of a picture or a camera frame,
// one brightness byte a pixel by the fixed weights, laid on white, in standard Base64.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const grey = require('../../../ui/scan/grey.js');

test('a picture is scaled so its long side fits, never enlarged', () => {
  const cases = [
    [1280, 720, 720, 720, 405],
    [720, 1280, 720, 405, 720],
    [640, 480, 720, 640, 480],
    [720, 720, 720, 720, 720],
    [4000, 3000, 1600, 1600, 1200],
    [3000, 4000, 1600, 1200, 1600],
    [10000, 3, 1600, 1600, 1],
    [0, 480, 720, 0, 0],
    [NaN, 480, 720, 0, 0],
  ];
  for (const [w, h, max, width, height] of cases) assert.deepEqual(grey.fit(w, h, max), { width, height }, `${w}x${h} in ${max}`);
  assert.equal(grey.CAMERA_SIDE, 720);
  assert.equal(grey.PICTURE_SIDE, 1600);
});

test('each pixel becomes (77 R + 150 G + 29 B) >> 8, a see-through one over white', () => {
  const px = [
    [0, 0, 0, 255, 0],
    [255, 255, 255, 255, 255],
    [255, 0, 0, 255, 76],
    [0, 255, 0, 255, 149],
    [0, 0, 255, 255, 28],
    [10, 200, 30, 255, (77 * 10 + 150 * 200 + 29 * 30) >> 8],
    [0, 0, 0, 0, 255],
    [0, 0, 0, 128, (256 * 127) >> 8],
  ];
  const rgba = new Uint8ClampedArray(px.flatMap((p) => p.slice(0, 4)));
  assert.deepEqual(Array.from(grey.luma(rgba, px.length, 1)), px.map((p) => p[4]));
});

test('the bytes go as standard Base64 with padding, long pictures too', () => {
  for (const n of [0, 1, 2, 3, 100000]) {
    const bytes = new Uint8Array(n).map((_, i) => (i * 37) & 255);
    const text = grey.base64(bytes);
    assert.equal(text, Buffer.from(bytes).toString('base64'), String(n));
  }
  const f = grey.frame(new Uint8ClampedArray([255, 255, 255, 255, 0, 0, 0, 255]), 2, 1);
  assert.deepEqual(f, { width: 2, height: 1, luma: Buffer.from([255, 0]).toString('base64') });
});
