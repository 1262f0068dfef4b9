// The top-level boxes of a recorded MP4 file: a box that repeats the one before it byte for
// byte is dropped (the recorder writes some twice), anything else is kept as it is.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { boxes, dropRepeats, isMp4 } = require('../../../ui/picks/boxes.js');

// A box of a type with a body of n bytes of value v.
function box(type, n, v) {
  const b = Buffer.alloc(8 + n, v || 0);
  b.writeUInt32BE(8 + n, 0);
  b.write(type, 4, 'latin1');
  return b;
}
const types = (bytes) => boxes(bytes).map((b) => b.type);

test('repeats of the box just before are dropped, other boxes stay in order', () => {
  const ftyp = box('ftyp', 24, 1);
  const moov = box('moov', 40, 2);
  const moofA = box('moof', 16, 3);
  const moofB = box('moof', 16, 4);
  const mdat = box('mdat', 100, 5);
  const cases = [
    ['a clean file', [ftyp, moov, moofA, mdat], ['ftyp', 'moov', 'moof', 'mdat']],
    ['the file type written twice', [ftyp, ftyp, moov, moofA, mdat], ['ftyp', 'moov', 'moof', 'mdat']],
    ['a fragment header written twice', [ftyp, moov, moofA, moofA, mdat, moofB, mdat], ['ftyp', 'moov', 'moof', 'mdat', 'moof', 'mdat']],
    ['two different fragment headers', [ftyp, moov, moofA, moofB, mdat], ['ftyp', 'moov', 'moof', 'moof', 'mdat']],
    ['the same box again later, not next to it', [ftyp, moov, mdat, moov], ['ftyp', 'moov', 'mdat', 'moov']],
  ];
  for (const [name, parts, want] of cases) {
    const out = dropRepeats(new Uint8Array(Buffer.concat(parts)));
    assert.deepEqual(types(out), want, name);
    assert.ok(isMp4(out), name);
  }
  const clean = new Uint8Array(Buffer.concat([ftyp, moov, moofA, mdat]));
  assert.equal(dropRepeats(clean), clean, 'a clean file is handed back as it is');
  const cleaned = dropRepeats(new Uint8Array(Buffer.concat([ftyp, ftyp, moov])));
  assert.deepEqual(Buffer.from(cleaned), Buffer.concat([ftyp, moov]));
});

test('a broken tail is kept as it is; size 0 runs to the end; a 64-bit size is read', () => {
  const ftyp = box('ftyp', 8, 1);
  const tail = Buffer.from([0, 0, 0, 99, 0x6d, 0x64]);
  let out = dropRepeats(new Uint8Array(Buffer.concat([ftyp, ftyp, tail])));
  assert.deepEqual(Buffer.from(out), Buffer.concat([ftyp, tail]));
  const open = Buffer.concat([Buffer.from([0, 0, 0, 0]), Buffer.from('mdat', 'latin1'), Buffer.alloc(5, 7)]);
  assert.deepEqual(types(new Uint8Array(Buffer.concat([ftyp, open]))), ['ftyp', 'mdat']);
  const large = Buffer.alloc(20, 9);
  large.writeUInt32BE(1, 0);
  large.write('mdat', 4, 'latin1');
  large.writeUInt32BE(0, 8);
  large.writeUInt32BE(20, 12);
  assert.deepEqual(boxes(new Uint8Array(Buffer.concat([ftyp, large]))).map((b) => [b.type, b.size]), [['ftyp', 16], ['mdat', 20]]);
  out = dropRepeats(new Uint8Array(Buffer.concat([ftyp, large, large])));
  assert.equal(out.length, 36);
});

test('an ISO media file has "ftyp" at bytes 4 to 7', () => {
  assert.equal(isMp4(new Uint8Array(box('ftyp', 8))), true);
  assert.equal(isMp4(new Uint8Array([0x1a, 0x45, 0xdf, 0xa3, 0, 0, 0, 0, 0, 0, 0, 0])), false);
  assert.equal(isMp4(new Uint8Array(box('ftyp', 0).subarray(0, 8))), false);
});
