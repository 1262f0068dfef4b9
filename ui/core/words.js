// The back-matcher: the backend writes some texts of the interface in English, filled in
// from templates ("Photo: {0}", "Missed call"). `match` finds the template a text was made
// from and the values in its slots, so the page can show the template in its own language
// with the values kept as they came.
(function (root) {
  'use strict';
  const key = (s) => s;

  // Whole labels of chat summaries, and the kind labels that may begin one.
  const kinds = [key('File'), key('Photo'), key('Video'), key('Contact'), key('Voice message'),
    key('Video message'), key('View-once photo')];
  const templates = [
    key('Message deleted'), key('Sticker'), key('Screen recording'), key('Screenshot'), key('Call'),
    key('Missed call'), key('Location'),
    ...kinds,
    key('File: {0}'), key('Photo: {0}'), key('Video: {0}'), key('Contact: {0}'), key('Voice message: {0}'),
    key('Video message: {0}'), key('View-once photo: {0}'),
  ];

  // A template split into its literal pieces and slot numbers.
  function parse(template) {
    const parts = [];
    const re = /\{(\d+)\}/g;
    let at = 0;
    let m;
    while ((m = re.exec(template)) !== null) {
      parts.push({ lit: template.slice(at, m.index) });
      parts.push({ slot: Number(m[1]) });
      at = m.index + m[0].length;
    }
    parts.push({ lit: template.slice(at) });
    return parts.filter((p) => p.slot !== undefined || p.lit !== '');
  }

  // Matches `text` against one template; each slot takes at least one character; the first
  // way found from the start wins (a slot takes as little as it can).
  function matchOne(text, parts) {
    const values = [];
    function go(i, at) {
      if (i === parts.length) return at === text.length;
      const p = parts[i];
      if (p.lit !== undefined) return text.startsWith(p.lit, at) && go(i + 1, at + p.lit.length);
      // The slot ends where the next fixed piece starts (or with the text).
      const nextPart = parts[i + 1];
      if (nextPart === undefined) {
        if (text.length <= at) return false;
        values[p.slot] = text.slice(at);
        return true;
      }
      if (nextPart.lit === undefined) {
        for (let end = at + 1; end <= text.length; end += 1) {
          values[p.slot] = text.slice(at, end);
          if (go(i + 1, end)) return true;
        }
        return false;
      }
      for (let end = text.indexOf(nextPart.lit, at + 1); end >= 0; end = text.indexOf(nextPart.lit, end + 1)) {
        values[p.slot] = text.slice(at, end);
        if (go(i + 1, end)) return true;
      }
      return false;
    }
    return go(0, 0) ? values : null;
  }

  const literalLength = (parts) => parts.reduce((n, p) => n + (p.lit ? p.lit.length : 0), 0);

  // The template `text` was filled from: {template, values}, or null when none fits. With
  // several fits, the one with the most fixed text wins (the most specific).
  function match(text, list) {
    if (typeof text !== 'string') return null;
    let best = null;
    for (const template of list || templates) {
      const parts = parse(template);
      const values = matchOne(text, parts);
      if (values === null) continue;
      const score = literalLength(parts);
      if (best === null || score > best.score) best = { template, values, score };
    }
    return best && { template: best.template, values: best.values };
  }

  // Templates of later features; each is an English text also in the dictionaries.
  function add(list) {
    for (const t of list || []) if (typeof t === 'string' && t !== '' && !templates.includes(t)) templates.push(t);
  }

  const api = { match, add, templates, kinds, parse };
  (root.Melvok = root.Melvok || {}).words = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window === 'object' ? window : globalThis);
