// Search of the chat list: a query matches a text when every word of the query appears in
// the text once both are folded, so that case and accents never decide a match ("Zoë" finds
// "zoe", "ÉCOLE" finds "école", "Łódź" finds "lodz"). Pure: no DOM, no clock.
(function (root) {
  'use strict';

  // Letters that carry their mark inside the letter itself, so decomposition leaves them as
  // they are; each folds to the plain letters a person types for it.
  const SPECIAL = {
    'ß': 'ss', 'ẞ': 'ss', 'æ': 'ae', 'Æ': 'ae', 'œ': 'oe', 'Œ': 'oe', 'ø': 'o', 'Ø': 'o',
    'ł': 'l', 'Ł': 'l', 'đ': 'd', 'Đ': 'd', 'ð': 'd', 'Ð': 'd', 'þ': 'th', 'Þ': 'th',
    'ı': 'i', 'ħ': 'h', 'Ħ': 'h', 'ŀ': 'l', 'Ŀ': 'l',
  };
  const SPECIAL_RE = /[ßẞæÆœŒøØłŁđĐðÐþÞıħĦŀĿ]/g;
  const MARKS_RE = /\p{M}+/gu;
  const SPACE_RE = /[\s\u00a0\u200b-\u200d\u2060\ufeff\u202a-\u202e\u2066-\u2069]+/gu;

  // The folded form of a text: compatibility decomposition, marks dropped, lower case,
  // runs of white space and invisible direction marks made one plain space.
  function fold(text) {
    if (typeof text !== 'string' || text === '') return '';
    return text
      .normalize('NFKD')
      .replace(MARKS_RE, '')
      .replace(SPECIAL_RE, (c) => SPECIAL[c])
      .toLowerCase()
      .replace(SPACE_RE, ' ')
      .trim();
  }

  // The query's folded words; an empty list means "no search".
  function words(query) {
    const f = fold(query);
    return f === '' ? [] : f.split(' ');
  }

  // Whether every word is found in the already folded text.
  function hasAll(folded, ws) {
    for (let i = 0; i < ws.length; i++) {
      if (folded.indexOf(ws[i]) < 0) return false;
    }
    return true;
  }

  // Whether `query` matches `text` (an empty query matches everything).
  function matches(query, text) {
    return hasAll(fold(text), words(query));
  }

  // A matcher that keeps the folded form of every text it has seen, so that a keystroke
  // over thousands of rows folds only the query.
  function matcher() {
    const seen = new Map();
    function folded(text) {
      let f = seen.get(text);
      if (f === undefined) {
        f = fold(text);
        seen.set(text, f);
      }
      return f;
    }
    return {
      // Whether any of `texts` holds every word of the folded query words `ws`.
      any(ws, texts) {
        if (ws.length === 0) return true;
        for (let i = 0; i < texts.length; i++) {
          if (typeof texts[i] === 'string' && hasAll(folded(texts[i]), ws)) return true;
        }
        return false;
      },
      size() { return seen.size; },
      clear() { seen.clear(); },
    };
  }

  const api = { fold, words, matches, matcher };
  (root.Melvok = root.Melvok || {}).search = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window === 'object' ? window : globalThis);
