// The spelling of the message field: the web view checks it in the dictionaries of this
// computer, in the page's language, unless the person switched spelling off (`no_spelling`).
// Pure: settings and the page's language in, the field's attributes out.
(function (root) {
  'use strict';

  // {spellcheck, lang} for a text field: spellcheck is true unless the stored settings say
  // no_spelling; lang is the page's language tag (English when none is given).
  function field(settings, lang) {
    const s = settings && typeof settings === 'object' ? settings : {};
    const tag = typeof lang === 'string' && /^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*$/.test(lang) ? lang : 'en';
    return { spellcheck: s.no_spelling !== true, lang: tag };
  }

  // Sets them on a field element.
  function apply(node, settings, lang) {
    if (!node) return null;
    const f = field(settings, lang);
    node.spellcheck = f.spellcheck;
    node.setAttribute('spellcheck', f.spellcheck ? 'true' : 'false');
    node.lang = f.lang;
    return f;
  }

  const api = { field, apply };
  (root.Melvok = root.Melvok || {}).spell = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window === 'object' ? window : globalThis);
