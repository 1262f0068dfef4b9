// A message text split into what the page draws: plain text, web links and the program's own
// emoji. Links are found by the backend's rule (the one its link previews are checked by), so
// the page links exactly what the backend previews; own emoji are a standard emoji (the base)
// followed by the key spelled in Unicode tag characters and the cancel tag, and count only when
// the key is one of the emoji table's. Also: when a text is a few emoji alone (drawn large) and
// where the emoji that ends at the caret begins (Backspace takes it whole).
(function (root) {
  'use strict';

  // The backend's link rule: a case-insensitive "http://", "https://" or "www." (with Unicode
  // case folding: a long s counts as "s") at a word boundary, running to white space, "<",
  // ">", a straight double quote or a guillemet. White space is Unicode's White_Space (a
  // vertical tab and U+0085 end a link, U+FEFF does not). The boundary is checked by hand
  // below, as the backend's regular expressions define it.
  const LINK = /(?:https?:\/\/|www\.)[^\p{White_Space}<>"\u00AB\u00BB]+/giu;
  // Word characters of the boundary test, and the characters it looks through (combining
  // marks and format characters belong to the character before them).
  const WORD = /^[\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\u200C\u200D]$/u;
  const THROUGH = /^[\p{Grapheme_Extend}\p{Cf}]$/u;
  const LINK_MAX_BYTES = 2000;

  // The code point that ends just before index `at` (a surrogate pair read whole).
  function pointBefore(text, at) {
    const low = text.charCodeAt(at - 1);
    if (at >= 2 && low >= 0xDC00 && low <= 0xDFFF) {
      const high = text.charCodeAt(at - 2);
      if (high >= 0xD800 && high <= 0xDBFF) return text.slice(at - 2, at);
    }
    return text.slice(at - 1, at);
  }

  // Whether a link may start at `at`: the nearest character before it that is not a
  // combining mark or a format character is no word character (or there is none).
  function boundaryAt(text, at) {
    let i = at;
    while (i > 0) {
      const c = pointBefore(text, i);
      i -= c.length;
      if (THROUGH.test(c)) continue;
      return !WORD.test(c);
    }
    return true;
  }

  function utf8Bytes(text) {
    let n = 0;
    for (let i = 0; i < text.length; i += 1) {
      const c = text.charCodeAt(i);
      if (c < 0x80) n += 1;
      else if (c < 0x800) n += 2;
      else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.length) {
        const d = text.charCodeAt(i + 1);
        if (d >= 0xDC00 && d <= 0xDFFF) { n += 4; i += 1; } else n += 3;
      } else n += 3; // a lone surrogate is sent as U+FFFD, three bytes
    }
    return n;
  }

  const STOPS = new Set(['!', '"', "'", ',', '.', ':', ';', '?', '\u2019', '\u201D', '\u2026']);
  const OPENERS = { ')': '(', ']': '[', '}': '{' };
  const countOf = (s, c) => s.split(c).length - 1;

  // The end of a found run once the sentence's punctuation and closing brackets without a
  // partner inside it are taken off.
  function trimmed(link) {
    let s = link;
    while (s.length > 0) {
      const last = s[s.length - 1];
      if (STOPS.has(last)) { s = s.slice(0, -1); continue; }
      const opener = OPENERS[last];
      if (opener && countOf(s, last) > countOf(s, opener)) { s = s.slice(0, -1); continue; }
      break;
    }
    return s;
  }

  // The address a kept run stands for, or null when it is no link.
  function address(shown) {
    if (shown === '') return null;
    const url = /^www\./i.test(shown) ? 'https://' + shown : shown;
    const scheme = url.indexOf('://');
    if (scheme < 0 || scheme + 3 >= url.length || url[scheme + 3] === '/') return null;
    if (utf8Bytes(url) > LINK_MAX_BYTES) return null;
    return url;
  }

  // Every candidate run from `from` on: {start, end, shown, url} with url null for a run the
  // rule finds but refuses (the first one counts for linkFind even then).
  function scan(text, from, each) {
    LINK.lastIndex = from;
    for (;;) {
      const m = LINK.exec(text);
      if (m === null) return;
      if (!boundaryAt(text, m.index)) { LINK.lastIndex = m.index + 1; continue; }
      const shown = trimmed(m[0]);
      const next = m.index + m[0].length;
      if (each({ start: m.index, end: m.index + shown.length, shown, url: address(shown) }) === false) return;
      LINK.lastIndex = next;
    }
  }

  // The web link of a text, as the backend finds it: the first run only; null when there is
  // none or that run is refused.
  function linkFind(text) {
    if (typeof text !== 'string') return null;
    let found = null;
    scan(text, 0, (c) => { found = c.url; return false; });
    return found;
  }

  const TAG_END = 0xE007F;
  const KEY = /^[a-z0-9_]{1,32}$/;
  const has = (table, key) => table !== null && typeof table === 'object' &&
    Object.prototype.hasOwnProperty.call(table, key) && typeof table[key] === 'string' && table[key] !== '';

  // An own emoji as it travels in a text: its base, its key in tag characters, the cancel tag.
  // A key outside the table's form gives the base alone (a reader shows that anyway).
  function ownEmoji(key, base) {
    const b = typeof base === 'string' ? base : '';
    if (typeof key !== 'string' || !KEY.test(key)) return b;
    let tags = '';
    for (const c of key) tags += String.fromCodePoint(0xE0000 + c.codePointAt(0));
    return b + tags + String.fromCodePoint(TAG_END);
  }

  // Own emoji in a stretch of plain text: a run of tag characters closed by the cancel tag,
  // whose key is in the table and that follows exactly that key's base. Anything else (a
  // broken sequence, an unknown key, another base: a flag of a region, say) stays text.
  const TAGS = /[\u{E0020}-\u{E007E}]+\u{E007F}/gu;
  function emojiRuns(text, table, out) {
    let at = 0;
    TAGS.lastIndex = 0;
    for (let m = TAGS.exec(text); m !== null; m = TAGS.exec(text)) {
      let key = '';
      for (const c of m[0].slice(0, -2)) key += String.fromCharCode(c.codePointAt(0) - 0xE0000);
      if (!KEY.test(key) || !has(table, key)) continue;
      const base = table[key];
      const start = m.index - base.length;
      if (start < at || text.slice(start, m.index) !== base) continue;
      if (start > at) out.push({ t: 'text', s: text.slice(at, start) });
      out.push({ t: 'emoji', s: text.slice(start, m.index + m[0].length), key, base });
      at = m.index + m[0].length;
    }
    if (at < text.length) out.push({ t: 'text', s: text.slice(at) });
  }

  // The runs of a text, in order: {t:'text', s}, {t:'link', s, url} (s as written, url with
  // "https://" before a "www." link), {t:'emoji', s, key, base}.
  function runs(text, table) {
    const out = [];
    if (typeof text !== 'string' || text === '') return out;
    const t = table && typeof table === 'object' ? table : null;
    let at = 0;
    scan(text, 0, (c) => {
      if (c.url === null) return true;
      if (c.start > at) emojiRuns(text.slice(at, c.start), t, out);
      out.push({ t: 'link', s: c.shown, url: c.url });
      at = c.end;
      return true;
    });
    if (at < text.length) emojiRuns(text.slice(at), t, out);
    return out;
  }

  // A grapheme that is an emoji: a pictograph (with its modifiers, joiners and tags), a
  // flag of two regional indicators or a keycap.
  const EMOJI = /\p{Extended_Pictographic}|\p{Regional_Indicator}|\u20E3/u;
  const WHITE = /^\p{White_Space}+$/u;
  // One segmenter for every text: making one is far dearer than using it.
  let segmenter = null;
  const graphemes = (text) => {
    if (segmenter === null) segmenter = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
    return segmenter.segment(text);
  };

  // 1 to 3 when the runs are that many emoji (own or standard) and nothing but white space:
  // the text is drawn large. 0 otherwise.
  function bigCount(list) {
    let n = 0;
    for (const r of list || []) {
      if (r.t === 'emoji') { n += 1; } else if (r.t === 'text') {
        for (const { segment } of graphemes(r.s)) {
          if (WHITE.test(segment)) continue;
          if (!EMOJI.test(segment)) return 0;
          n += 1;
        }
      } else {
        return 0;
      }
      if (n > 3) return 0;
    }
    return n;
  }

  // Where the character Backspace removes at `caret` begins: the whole grapheme when it is an
  // emoji (an own emoji with its tags, a flag, a family joined by ZWJ); one code point else.
  function sequenceBefore(text, caret) {
    if (typeof text !== 'string') return 0;
    const end = Math.max(0, Math.min(Number.isInteger(caret) ? caret : text.length, text.length));
    if (end === 0) return 0;
    let last = null;
    for (const s of graphemes(text.slice(0, end))) last = s;
    if (last !== null && EMOJI.test(last.segment)) return last.index;
    return end - pointBefore(text, end).length;
  }

  const api = { linkFind, runs, bigCount, ownEmoji, sequenceBefore, LINK_MAX_BYTES };
  (root.Melvok = root.Melvok || {}).markup = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window === 'object' ? window : globalThis);
