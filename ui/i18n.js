// The page's language: English is built in; any other of the twenty brings its dictionary,
// loaded here before the page's other scripts run.
(function () {
  'use strict';
  const tags = ['ar', 'bn', 'de', 'es', 'fr', 'hi', 'id', 'it', 'ja', 'ko', 'pl', 'pt-BR', 'pt-PT', 'ru', 'th', 'tr', 'uk', 'vi', 'zh-Hans', 'zh-Hant'];

  function pick(wanted) {
    if (!wanted) return 'en';
    if (tags.includes(wanted)) return wanted;
    const lower = wanted.toLowerCase();
    if (lower === 'en' || lower.startsWith('en-')) return 'en';
    if (lower.startsWith('pt')) return lower === 'pt-pt' ? 'pt-PT' : 'pt-BR';
    if (lower.startsWith('zh')) return /tw|hk|mo|hant/.test(lower) ? 'zh-Hant' : 'zh-Hans';
    const base = lower.split('-')[0];
    return tags.includes(base) ? base : 'en';
  }

  let stored = null;
  try { stored = window.localStorage.getItem('lang'); } catch (e) { stored = null; }
  const lang = pick(stored || navigator.language);
  const dictionaries = {};

  window.MelvokI18n = {
    tags,
    lang,
    pick,
    add(tag, table) { dictionaries[tag] = table; },
    t(text) {
      const table = dictionaries[lang];
      return (table && table[text]) || text;
    },
    apply(root) {
      for (const el of (root || document).querySelectorAll('[data-t]')) el.textContent = this.t(el.dataset.t);
      document.documentElement.lang = lang;
      document.documentElement.dir = lang === 'ar' ? 'rtl' : 'ltr';
    },
  };

  if (lang !== 'en') document.write('<script src="i18n/' + lang + '.js"><\/script>');
})();
