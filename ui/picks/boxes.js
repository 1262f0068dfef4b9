// The top-level boxes of a recorded MP4 file. The web view's recorder sometimes writes a box
// twice in a row (the file type box, a fragment's header); a second copy that repeats the box
// before it byte for byte is dropped, so stricter readers take the file.
(function (root) {
  'use strict';

  // -> [{type, start, size}] of the top-level boxes; a box whose size does not fit ends the
  // list there (what follows is kept as it is by dropRepeats).
  function boxes(bytes) {
    const out = [];
    let at = 0;
    const n = bytes.length;
    while (at + 8 <= n) {
      let size = ((bytes[at] << 24) >>> 0) + (bytes[at + 1] << 16) + (bytes[at + 2] << 8) + bytes[at + 3];
      const type = String.fromCharCode(bytes[at + 4], bytes[at + 5], bytes[at + 6], bytes[at + 7]);
      if (size === 1) {
        if (at + 16 > n) break;
        let big = 0;
        for (let i = 8; i < 16; i += 1) big = big * 256 + bytes[at + i];
        size = big;
        if (size < 16) break;
      } else if (size === 0) {
        size = n - at;
      } else if (size < 8) {
        break;
      }
      if (at + size > n) break;
      out.push({ type, start: at, size });
      at += size;
    }
    return out;
  }

  function same(bytes, a, b) {
    if (a.size !== b.size) return false;
    for (let i = 0; i < a.size; i += 1) if (bytes[a.start + i] !== bytes[b.start + i]) return false;
    return true;
  }

  // bytes: Uint8Array -> Uint8Array without boxes that repeat the one just before them.
  function dropRepeats(bytes) {
    const list = boxes(bytes);
    const keep = [];
    for (let i = 0; i < list.length; i += 1) {
      if (i > 0 && same(bytes, list[i - 1], list[i])) continue;
      keep.push(list[i]);
    }
    const end = list.length ? list[list.length - 1].start + list[list.length - 1].size : 0;
    if (keep.length === list.length) return bytes;
    const tail = bytes.length - end;
    const out = new Uint8Array(keep.reduce((s, b) => s + b.size, 0) + tail);
    let at = 0;
    for (const b of keep) {
      out.set(bytes.subarray(b.start, b.start + b.size), at);
      at += b.size;
    }
    out.set(bytes.subarray(end), at);
    return out;
  }

  // An ISO media file: "ftyp" at bytes 4 to 7.
  function isMp4(bytes) {
    return bytes.length >= 12 && bytes[4] === 0x66 && bytes[5] === 0x74 && bytes[6] === 0x79 && bytes[7] === 0x70;
  }

  const api = { boxes, dropRepeats, isMp4 };
  if (typeof module === 'object' && module.exports) module.exports = api;
  (root.Melvok = root.Melvok || {}).mp4Boxes = api;
})(typeof window === 'object' ? window : globalThis);
