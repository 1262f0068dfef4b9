// The Contacts tab's rules, without the DOM: where the one field of "Add contact" sends its
// text, what each answer of a person search says, the order of the list with its letter
// index, which rows a scrolled window draws, and the QR code's drawing. Pure: no DOM, no
// bridge, no clock.
(function (root) {
  'use strict';
  const key = (s) => s;

  const str = (v) => (typeof v === 'string' ? v : '');

  // A user name as a person types it: an at sign before it, or a letter first and then only
  // letters, digits, "." and "_" (never a phone number, which starts with a digit or "+").
  const NAME_RE = /^[A-Za-z][A-Za-z0-9._]*$/;

  // Where the field's text goes: {command, args}, or null when there is nothing to look up.
  // Anything that could be a link (the product's word, "://" or "#") is a link; then a user
  // name; then a text with digits is a phone number. A text of neither kind (a name with
  // spaces) is asked as a user name, which finds nobody.
  function route(text) {
    const s = str(text).trim();
    if (s === '') return null;
    if (/melvok/i.test(s) || s.includes('://') || s.includes('#')) return { command: 'contact_link', args: { text: s } };
    if (s.startsWith('@') || NAME_RE.test(s)) return { command: 'contact_find', args: { name: s } };
    if (/[0-9]/.test(s)) return { command: 'contact_phone', args: { number: s } };
    return { command: 'contact_find', args: { name: s } };
  }

  // A person as the page draws them, every field at its default when missing.
  function person(v) {
    const p = v && typeof v === 'object' ? v : {};
    const tone = Number.isInteger(p.tone) && p.tone >= 0 && p.tone <= 7 ? p.tone : 0;
    return {
      id: str(p.id),
      name: str(p.name),
      username: typeof p.username === 'string' && p.username !== '' ? p.username : null,
      tone,
      chat: typeof p.chat === 'string' && p.chat !== '' ? p.chat : null,
      added: p.added === true,
    };
  }

  // The answer of a search, whichever command made it: {word, person}. contact_find answers
  // a row or null; the others a FindReply.
  function found(command, reply) {
    if (command === 'contact_find') {
      if (!reply || typeof reply !== 'object') return { word: 'no_user', person: null };
      const p = person(reply);
      return p.id ? { word: 'person', person: p } : { word: 'no_user', person: null };
    }
    const r = reply && typeof reply === 'object' ? reply : {};
    const word = str(r.found);
    if (word === 'person') {
      const p = person(r.person);
      return p.id ? { word, person: p } : { word: 'broken', person: null };
    }
    return { word, person: null };
  }

  // The English sentence for an answer that found nobody; `from` is 'code' for a scanned
  // code, else the field's text. null for a word without one (the page says it went wrong).
  function sentence(word, from) {
    switch (word) {
      case 'no_user': return key('No one has the user name {0}.');
      case 'other': return from === 'code' ? key('This code is not a Melvok contact code.') : key('This is not a Melvok contact link.');
      case 'dead': return key('This contact link no longer works. Ask for a new one.');
      case 'invalid': return key('This is not a phone number.');
      case 'no_country': return key('Add the country code, starting with + or 00.');
      case 'nobody': return key('No one with this phone number uses Melvok.');
      case 'nothing': return key('No code was found in this picture.');
      default: return null;
    }
  }

  // The index letter of a name: its first letter without marks, in upper case; "#" when
  // the name starts with anything else (a digit, a sign, an emoji).
  function letterOf(name, lang) {
    const s = str(name).trim().normalize('NFD');
    const m = s.match(/^\p{L}/u);
    if (!m) return '#';
    let up = m[0];
    try { up = up.toLocaleUpperCase(lang || undefined); } catch (e) { up = up.toUpperCase(); }
    return Array.from(up.normalize('NFC'))[0];
  }

  // The list as drawn: contacts ordered by the language's collation (names that start with
  // no letter last), a letter head before each run of names of one letter, and the index
  // [{letter, at}] pointing at each head. With a search (`query` words and `matches(words,
  // contact)`) only the matching contacts, in the same order, without heads or index.
  function sections(contacts, opts) {
    const o = opts || {};
    const lang = o.lang || undefined;
    const order = o.collator || new Intl.Collator(lang);
    const same = new Intl.Collator(lang, { sensitivity: 'base' });
    const list = (Array.isArray(contacts) ? contacts : []).map(person).filter((c) => c.id !== '');
    const keyed = list.map((c, i) => ({ c, i, letter: letterOf(c.name, lang) }));
    keyed.sort((a, b) => {
      const la = a.letter === '#' ? 1 : 0;
      const lb = b.letter === '#' ? 1 : 0;
      if (la !== lb) return la - lb;
      return order.compare(a.c.name, b.c.name) || a.i - b.i;
    });
    const words = Array.isArray(o.query) ? o.query : [];
    const items = [];
    const letters = [];
    if (words.length > 0) {
      for (const k of keyed) if (!o.matches || o.matches(words, k.c)) items.push({ type: 'contact', contact: k.c });
      return { items, letters, count: items.length };
    }
    let head = null;
    for (const k of keyed) {
      if (head === null || (k.letter === '#') !== (head === '#') || (head !== '#' && same.compare(k.letter, head) !== 0)) {
        head = k.letter;
        letters.push({ letter: head, at: items.length });
        items.push({ type: 'letter', letter: head });
      }
      items.push({ type: 'contact', contact: k.c });
    }
    return { items, letters, count: keyed.length };
  }

  // The tops of items of the given heights: n + 1 numbers, the last the whole height.
  function tops(heights) {
    const out = [0];
    for (let i = 0; i < heights.length; i++) out.push(out[i] + heights[i]);
    return out;
  }

  // Which items a window shows: every item that overlaps [scrollTop, scrollTop + view),
  // widened by `over` items each way: {start, end} with end not included.
  function span(top, scrollTop, view, over) {
    const n = top.length - 1;
    if (n <= 0) return { start: 0, end: 0 };
    const from = Math.max(0, scrollTop);
    const to = from + Math.max(0, view);
    // The first item whose bottom is below `from`.
    let lo = 0;
    let hi = n;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (top[mid + 1] > from) hi = mid; else lo = mid + 1;
    }
    let end = lo;
    while (end < n && top[end] < to) end++;
    return { start: Math.max(0, Math.min(lo, n - 1) - over), end: Math.min(n, Math.max(end, lo + 1) + over) };
  }

  // The colour of a person's round mark: the tone they chose, else one kept for their id.
  function toneOf(p) {
    if (Number.isInteger(p.tone) && p.tone >= 1 && p.tone <= 7) return p.tone;
    let h = 0;
    for (const ch of str(p.id)) h = (h * 31 + ch.codePointAt(0)) >>> 0;
    return (h % 7) + 1;
  }

  // The QR code's dark modules as one SVG path, with a quiet zone of 4 modules: {size, d},
  // or null when the rows are no QR symbol (not square, not 21, 25, ... 177 wide, not all
  // "0" and "1").
  function qrPath(rows) {
    if (!Array.isArray(rows)) return null;
    const n = rows.length;
    if (n < 21 || n > 177 || (n - 21) % 4 !== 0) return null;
    const parts = [];
    for (let y = 0; y < n; y++) {
      const row = rows[y];
      if (typeof row !== 'string' || row.length !== n || !/^[01]+$/.test(row)) return null;
      let x = 0;
      while (x < n) {
        if (row[x] !== '1') { x++; continue; }
        let run = 1;
        while (x + run < n && row[x + run] === '1') run++;
        parts.push('M' + (x + 4) + ' ' + (y + 4) + 'h' + run + 'v1h-' + run + 'z');
        x += run;
      }
    }
    return { size: n + 8, d: parts.join('') };
  }

  const api = { route, person, found, sentence, letterOf, sections, tops, span, toneOf, qrPath };
  (root.Melvok = root.Melvok || {}).contactRules = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window === 'object' ? window : globalThis);
