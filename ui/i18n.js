// The page's language and look, settled before anything is drawn. English is built in; any
// other of the twenty brings its dictionary, written here as the one script before the
// page's other scripts run. The look kept from the last run goes on the root element now,
// so a dark page never flashes light while it starts.
(function () {
  'use strict';
  const tags = ['ar', 'bn', 'de', 'es', 'fr', 'hi', 'id', 'it', 'ja', 'ko', 'pl', 'pt-BR', 'pt-PT', 'ru', 'th', 'tr', 'uk', 'vi', 'zh-Hans', 'zh-Hant'];
  const rtl = ['ar'];
  const looks = ['noir', 'amber', 'melvok', 'graphite', 'sapphire', 'amethyst', 'rhodolite'];
  const sizes = [13, 14, 15, 17];

  function pick(wanted) {
    if (!wanted || typeof wanted !== 'string') return 'en';
    if (tags.includes(wanted)) return wanted;
    const lower = wanted.toLowerCase();
    if (lower === 'en' || lower.startsWith('en-')) return 'en';
    if (lower.startsWith('pt')) return lower === 'pt-pt' ? 'pt-PT' : 'pt-BR';
    if (lower.startsWith('zh')) return /tw|hk|mo|hant/.test(lower) ? 'zh-Hant' : 'zh-Hans';
    const base = lower.split('-')[0];
    return tags.includes(base) ? base : 'en';
  }

  function stored(name) {
    try { return window.localStorage.getItem(name); } catch (e) { return null; }
  }
  function keep(name, value) {
    try {
      if (value === null || value === undefined || value === '') window.localStorage.removeItem(name);
      else window.localStorage.setItem(name, String(value));
    } catch (e) { /* the page works without remembering */ }
  }

  const lang = pick(stored('lang') || navigator.language);
  const dir = rtl.includes(lang) ? 'rtl' : 'ltr';
  const dictionaries = {};
  const table = () => dictionaries[lang] || null;
  let plurals = null;
  function pluralRule(n) {
    if (!plurals) {
      try { plurals = new Intl.PluralRules(lang); } catch (e) { plurals = new Intl.PluralRules('en'); }
    }
    return plurals.select(n);
  }

  // The look: style "dark" / "light" / "" (the system's), one of the seven looks, a text size.
  function applyLook(look) {
    const rootEl = document.documentElement;
    const style = look.style === 'dark' || look.style === 'light' ? look.style : '';
    const name = looks.includes(look.look) ? look.look : 'melvok';
    const size = sizes.includes(Number(look.text_size)) ? Number(look.text_size) : 14;
    rootEl.dataset.style = style || 'system';
    rootEl.dataset.look = name;
    rootEl.style.fontSize = size + 'px';
    return { style, look: name, text_size: size };
  }
  function keepLook(look) {
    const applied = applyLook(look);
    keep('style', applied.style);
    keep('look', applied.look);
    keep('text_size', applied.text_size);
    return applied;
  }

  function t(text) {
    const d = table();
    return (d && typeof d[text] === 'string' && d[text]) || text;
  }
  const key = (text) => text;

  function number(v) {
    if (typeof v !== 'number') return String(v);
    try { return new Intl.NumberFormat(lang).format(v); } catch (e) { return String(v); }
  }

  // An outside text: its own text node in an isolated span that takes its direction from
  // what it holds.
  function say(text) {
    const span = document.createElement('span');
    span.dir = 'auto';
    span.className = 'said';
    span.textContent = text === null || text === undefined ? '' : String(text);
    return span;
  }

  // Builds the translated `translated` with each {n} slot as an isolated text span, or as
  // the node given for it (a caller's own node, built of text nodes).
  function slots(translated, values) {
    const out = document.createDocumentFragment();
    const re = /\{(\d+)\}/g;
    let at = 0;
    let m;
    while ((m = re.exec(translated)) !== null) {
      if (m.index > at) out.appendChild(document.createTextNode(translated.slice(at, m.index)));
      const v = values ? values[Number(m[1])] : undefined;
      if (v === undefined) out.appendChild(document.createTextNode(m[0]));
      else out.appendChild(typeof v === 'object' && typeof v.nodeType === 'number' ? v : say(number(v)));
      at = m.index + m[0].length;
    }
    if (at < translated.length) out.appendChild(document.createTextNode(translated.slice(at)));
    return out;
  }

  function fill(template, values) {
    return slots(t(template), values || []);
  }

  // The plural template for n: English picks between one and other; a dictionary keys the
  // `other` form and adds "<other>#few" and the like for its further forms.
  function countTemplate(one, other, n) {
    const d = table();
    if (!d) return new Intl.PluralRules('en').select(n) === 'one' ? one : other;
    const form = pluralRule(n);
    return (form !== 'other' && d[other + '#' + form]) || d[other] || other;
  }
  function count(one, other, n, values) {
    const v = values ? values.slice() : [n];
    if (values && values[0] === undefined) v[0] = n;
    return slots(countTemplate(one, other, n), v);
  }

  // The service's clock settings: h24 true / false, or null for the language's habit.
  // The formatters are made once (a list draws a time on every row) and the time's again
  // when the clock settings change.
  let h24 = null;
  let timeFormatter = null;
  let dayFormatter = null;
  function setClock(clock) {
    h24 = clock && typeof clock.h24 === 'boolean' ? clock.h24 : null;
    timeFormatter = null;
  }
  function timeFormat() {
    if (!timeFormatter) {
      const o = { hour: 'numeric', minute: '2-digit' };
      if (h24 !== null) o.hourCycle = h24 ? 'h23' : 'h12';
      timeFormatter = new Intl.DateTimeFormat(lang, o);
    }
    return timeFormatter;
  }
  function dayFormat() {
    if (!dayFormatter) dayFormatter = new Intl.DateTimeFormat(lang, { year: 'numeric', month: 'short', day: 'numeric' });
    return dayFormatter;
  }
  function time(ms) { return timeFormat().format(new Date(ms)); }
  function day(ms) { return dayFormat().format(new Date(ms)); }

  // A filled English template from the backend, in the page's language: the template
  // translated, the values as they came. A text no template made stays an outside text.
  function back(text) {
    const words = window.Melvok && window.Melvok.words;
    const found = words ? words.match(text) : null;
    if (!found) {
      const out = document.createDocumentFragment();
      out.appendChild(say(text));
      return out;
    }
    return slots(t(found.template), found.values);
  }
  function backText(text) {
    return back(text).textContent;
  }

  function apply(rootNode) {
    const scope = rootNode || document;
    for (const el of scope.querySelectorAll('[data-t]')) el.textContent = t(el.dataset.t);
    for (const el of scope.querySelectorAll('[data-t-title]')) el.title = t(el.dataset.tTitle);
    for (const el of scope.querySelectorAll('[data-t-label]')) el.setAttribute('aria-label', t(el.dataset.tLabel));
  }

  window.MelvokI18n = {
    tags, lang, dir, pick, looks, sizes,
    add(tag, d) { dictionaries[tag] = d; },
    t, key, fill, slots, count, time, day, back, backText, say, apply,
    applyLook, keepLook, stored, keep, setClock,
  };
  (window.Melvok = window.Melvok || {}).i18n = window.MelvokI18n;

  const rootEl = document.documentElement;
  rootEl.lang = lang;
  rootEl.dir = dir;
  applyLook({ style: stored('style'), look: stored('look'), text_size: stored('text_size') });
  if (lang !== 'en') document.write('<script src="i18n/' + lang + '.js"><\/script>');
})();
