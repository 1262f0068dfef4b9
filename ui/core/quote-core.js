// The short text of the reply plate: what a message is, made from its row the way the backend
// makes the preview it sends with a reply, so the plate shows what the other side will see.
// A voice message is its length, a picture or video its kind, another file its name, a
// contact its name, a place without words "Location"; a text is itself, or the part the
// person selected inside it. At most 120 UTF-16 units, never half a surrogate pair.
(function (root) {
  'use strict';

  const PREVIEW_UNITS = 120;
  const DAY_SECONDS = 86400;
  const PERSON = new Set(['text', 'file', 'contact', 'place', 'sticker']);

  const str = (v) => (typeof v === 'string' ? v : '');

  // "m:ss" of a length in seconds: whole seconds, a negative one as 0, at most a day.
  function voiceTime(seconds) {
    let whole = typeof seconds === 'number' && seconds > 0 ? Math.floor(Math.min(seconds, DAY_SECONDS)) : 0;
    if (!Number.isFinite(whole)) whole = 0;
    const s = whole % 60;
    return Math.floor(whole / 60) + ':' + (s < 10 ? '0' : '') + s;
  }

  // The text cut to at most `units` UTF-16 units, stopping before a character that would pass
  // them (a character outside the Basic Multilingual Plane counts two).
  function cut(text, units) {
    const s = str(text);
    const most = Number.isInteger(units) && units >= 0 ? units : PREVIEW_UNITS;
    if (s.length <= most) return s;
    let used = 0;
    for (const c of s) {
      if (used + c.length > most) break;
      used += c.length;
    }
    return s.slice(0, used);
  }

  const lf = (s) => s.replace(/\r\n/g, '\n');
  const trim = (s) => s.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, '');

  // A file by its kind label (the row carries the label the backend made from the file). A
  // recording counts as one when it has a length: shown as a voice message, or labelled one
  // with seconds (a recording without a length is a plain file to the backend too).
  function filePreview(file) {
    const f = file && typeof file === 'object' ? file : {};
    const what = str(f.what);
    const seconds = typeof f.seconds === 'number' ? f.seconds : 0;
    if (f.view === 'voice' || (what === 'Voice message' && seconds > 0)) return '\u{1F3A4} ' + voiceTime(seconds);
    if (what === 'View-once photo') return '\u{1F4F7} View-once photo';
    if (what === 'Photo') return '\u{1F4F7} Photo';
    if (what === 'Video message') return '\u{1F3A5} Video message';
    if (what === 'Video') return '\u{1F3A5} Video';
    return '\u{1F4CE} ' + str(f.name);
  }

  // The plate's text for a person's message row; `selected` the text the person selected in
  // it (used when it occurs in the message's text). Rows that cannot be answered (calls,
  // notices, deleted messages) have none: ''.
  function preview(row, selected) {
    const r = row && typeof row === 'object' ? row : {};
    if (!PERSON.has(r.kind)) return '';
    let text;
    if (r.kind === 'file') {
      text = filePreview(Array.isArray(r.files) ? r.files[0] : null);
    } else if (r.kind === 'contact') {
      text = str(r.text);
    } else if (r.kind === 'place' && str(r.text) === '') {
      text = '\u{1F4CD} Location';
    } else {
      text = lf(str(r.text));
      if (typeof selected === 'string') {
        const q = trim(lf(selected));
        if (q !== '' && text.includes(q)) text = q;
      }
    }
    return cut(text, PREVIEW_UNITS);
  }

  const api = { preview, cut, voiceTime, PREVIEW_UNITS };
  (root.Melvok = root.Melvok || {}).quote = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window === 'object' ? window : globalThis);
