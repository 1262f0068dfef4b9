// The page: draws the start screen of a computer that is not linked yet, its settings, and
// keeps the long waits open. It reaches the backend only through the bridge.
(function () {
  'use strict';
  const bridge = window.__MELVOK__;
  const i18n = window.MelvokI18n;
  const t = (s) => i18n.t(s);
  const $ = (id) => document.getElementById(id);

  // Each language named in itself.
  const languages = [
    ['en', 'English'], ['ar', 'العربية'], ['bn', 'বাংলা'], ['de', 'Deutsch'], ['es', 'Español'],
    ['fr', 'Français'], ['hi', 'हिन्दी'], ['id', 'Bahasa Indonesia'], ['it', 'Italiano'], ['ja', '日本語'],
    ['ko', '한국어'], ['pl', 'Polski'], ['pt-BR', 'Português (Brasil)'], ['pt-PT', 'Português (Portugal)'],
    ['ru', 'Русский'], ['th', 'ไทย'], ['tr', 'Türkçe'], ['uk', 'Українська'], ['vi', 'Tiếng Việt'],
    ['zh-Hans', '简体中文'], ['zh-Hant', '繁體中文'],
  ];

  function invoke(name, args) {
    if (!bridge) return Promise.reject('no_bridge');
    return bridge.invoke(name, args || {});
  }

  function status(el, text, isError) {
    el.textContent = text;
    el.classList.toggle('error', !!isError);
  }

  // A long wait: ask, hand the answer on, ask again; after a failure wait `retry` ms.
  function keepWaiting(name, args, onAnswer, retry) {
    const next = (extra) => {
      invoke(name, Object.assign({}, args(), extra)).then(
        (answer) => { onAnswer(answer); next(); },
        () => setTimeout(next, retry));
    };
    next();
  }

  function applyLooks(s) {
    const root = document.documentElement;
    root.classList.toggle('theme-dark', s.style === 'dark');
    root.classList.toggle('theme-light', s.style === 'light');
    root.style.fontSize = s.text_size ? s.text_size + 'px' : '';
    document.body.style.fontSize = s.text_size ? s.text_size + 'px' : '';
  }

  function rememberLanguage(tag) {
    try { window.localStorage.setItem('lang', tag); } catch (e) { /* the page still works */ }
  }

  function setupSettings(settings) {
    const lang = $('set-lang');
    lang.replaceChildren();
    const system = document.createElement('option');
    system.value = '';
    system.textContent = t('System language');
    lang.appendChild(system);
    for (const [tag, name] of languages) {
      const o = document.createElement('option');
      o.value = tag;
      o.textContent = name;
      lang.appendChild(o);
    }
    lang.value = settings.lang || '';
    $('set-style').value = settings.style || '';
    $('set-size').value = String(settings.text_size || 15);
    $('set-typing').checked = !settings.no_typing;
    $('set-previews').checked = !settings.no_link_previews;
    const report = (p) => p.catch((word) => status($('settings-status'), String(word), true));

    lang.onchange = () => report(invoke('lang_set', { lang: lang.value }).then(() => {
      const tag = lang.value ? i18n.pick(lang.value) : i18n.pick(navigator.language);
      rememberLanguage(tag);
      return invoke('ui_lang', { lang: tag }).then(() => window.location.reload());
    }));
    $('set-style').onchange = () => report(invoke('look_set', { style: $('set-style').value }).then(refresh));
    $('set-size').onchange = () => report(invoke('look_set', { textSize: Number($('set-size').value) }).then(refresh));
    $('set-typing').onchange = () => report(invoke('typing_set', { on: $('set-typing').checked }));
    $('set-previews').onchange = () => report(invoke('link_previews_set', { on: $('set-previews').checked }));
  }

  function refresh() {
    return invoke('settings_get').then((s) => {
      applyLooks(s);
      setupSettings(s);
      // The stored language wins over the one this page guessed.
      const wanted = s.lang ? i18n.pick(s.lang) : null;
      if (wanted && wanted !== i18n.lang) {
        rememberLanguage(wanted);
        window.location.reload();
      }
      return s;
    });
  }

  function setupBar() {
    const bar = $('bar');
    bar.addEventListener('mousedown', (e) => {
      if (e.button === 0 && e.target === bar || e.target.classList.contains('bar-title')) {
        invoke('window_drag', { twice: e.detail === 2 }).catch(() => {});
      }
    });
    $('open-settings').onclick = () => {
      status($('settings-status'), '');
      $('settings').showModal();
    };
  }

  function start() {
    i18n.apply(document);
    for (const el of document.querySelectorAll('[data-t-title]')) el.title = t(el.dataset.tTitle);
    setupBar();
    invoke('ui_lang', { lang: i18n.lang }).catch(() => {});
    refresh().catch(() => {});
    document.body.dataset.ready = '1';

    invoke('app_version').then(
      (v) => { $('version').textContent = 'Melvok ' + (v && v.version ? v.version : v); },
      () => {});
    // link_start itself tells whether this computer is linked yet ("already_linked").
    window.MelvokLink.start(invoke, t,
      { code: $('code'), status: $('status'), digits: $('digits'), confirm: $('link-confirm') }, status);
    if (bridge) bridge.listen('link-waiting', () => status($('status'), t('A phone is waiting for your chats')));

    let openedSeen = 0;
    keepWaiting('opened_wait', () => ({ seen: openedSeen }), (item) => {
      if (!item) return;
      openedSeen = item.id;
      invoke('opened_taken', { id: item.id }).catch(() => {});
      status($('status'), item.kind === 'join' ? t('Invitations to groups open on your phone.')
                                               : t('Contact links open once this computer is linked.'));
    }, 1000);
    let lockSeen = 0;
    keepWaiting('lock_wait', () => ({ seen: lockSeen }), (view) => {
      if (view && typeof view.version === 'number') lockSeen = view.version;
    }, 2000);

    try {
      const ticker = new Worker('ticker.js');
      ticker.onmessage = () => {};
    } catch (e) {
      status($('status'), t('Could not reach the backend.'), true);
    }
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
