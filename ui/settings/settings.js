// The settings sheet: language, theme and look, text size, typing signs and link previews,
// then the sections other features add.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  // Each language named in itself.
  const languages = [
    ['en', 'English'], ['ar', 'العربية'], ['bn', 'বাংলা'], ['de', 'Deutsch'], ['es', 'Español'],
    ['fr', 'Français'], ['hi', 'हिन्दी'], ['id', 'Bahasa Indonesia'], ['it', 'Italiano'], ['ja', '日本語'],
    ['ko', '한국어'], ['pl', 'Polski'], ['pt-BR', 'Português (Brasil)'], ['pt-PT', 'Português (Portugal)'],
    ['ru', 'Русский'], ['th', 'ไทย'], ['tr', 'Türkçe'], ['uk', 'Українська'], ['vi', 'Tiếng Việt'],
    ['zh-Hans', '简体中文'], ['zh-Hant', '繁體中文'],
  ];

  const sections = [];
  let sheet = null;

  function lookNames() {
    const key = M.i18n.key;
    return {
      noir: key('Noir'), amber: key('Amber'), melvok: 'Melvok', graphite: key('Graphite'),
      sapphire: key('Sapphire'), amethyst: key('Amethyst'), rhodolite: key('Rhodolite'),
    };
  }

  function select(id, label, options, value, onChange) {
    const { el } = M.dom;
    const box = el('select', { attrs: { id } }, options.map(([v, text]) => el('option', { text, attrs: { value: v } })));
    box.value = value;
    box.addEventListener('change', () => onChange(box.value, box));
    return el('label', { class: 'field' }, [el('span', { text: label }), box]);
  }

  function check(id, label, on, onChange) {
    const { el } = M.dom;
    const box = el('input', { attrs: { id, type: 'checkbox' } });
    box.checked = on;
    box.addEventListener('change', () => onChange(box.checked, box));
    return el('label', { class: 'field check' }, [box, el('span', { text: label })]);
  }

  function general(status) {
    const t = M.i18n.t;
    const s = settings.current || {};
    const { el } = M.dom;
    const report = (p, undo) => p.then(() => { status.textContent = ''; }, (err) => {
      status.replaceChildren(M.dom.sentence(err));
      if (undo) undo();
    });
    const applied = () => ({
      style: s.style || '', look: s.look || 'melvok',
      text_size: [13, 14, 15, 17].includes(s.text_size) ? s.text_size : 14,
    });
    const names = lookNames();

    const lang = select('set-lang', t('Language'),
      [['', t('System language')], ...languages], s.lang || '', (value) => {
        report(M.bridge.call('lang_set', { lang: value }).then(() => {
          s.lang = value;
          const tag = value ? M.i18n.pick(value) : M.i18n.pick(navigator.language);
          M.i18n.keep('lang', value ? tag : null);
          return M.bridge.call('ui_lang', { lang: tag }).catch(() => null).then(() => window.location.reload());
        }));
      });
    const style = select('set-style', t('Theme'),
      [['', t('Same as the system')], ['light', t('Light')], ['dark', t('Dark')]], applied().style, (value, box) => {
        const before = s.style;
        report(M.bridge.call('look_set', { style: value }).then(() => {
          s.style = value;
          M.i18n.keepLook(applied());
        }), () => { box.value = before || ''; });
      });
    const look = select('set-look', t('Look'),
      M.i18n.looks.map((n) => [n, t(names[n])]), applied().look, (value, box) => {
        const before = s.look;
        report(M.bridge.call('look_set', { look: value }).then(() => {
          s.look = value;
          M.i18n.keepLook(applied());
        }), () => { box.value = before || 'melvok'; });
      });
    const size = select('set-size', t('Text size'),
      [13, 14, 15, 17].map((n) => [String(n), String(n)]), String(applied().text_size), (value, box) => {
        const before = s.text_size;
        report(M.bridge.call('look_set', { textSize: Number(value) }).then(() => {
          s.text_size = Number(value);
          M.i18n.keepLook(applied());
        }), () => { box.value = String(before || 14); });
      });
    const typing = check('set-typing', t('Show when I am typing'), !s.no_typing, (on, box) => {
      report(M.bridge.call('typing_set', { on }).then(() => { s.no_typing = !on; }), () => { box.checked = !on; });
    });
    const previews = check('set-previews', t('Show link previews'), !s.no_link_previews, (on, box) => {
      report(M.bridge.call('link_previews_set', { on }).then(() => { s.no_link_previews = !on; }), () => { box.checked = !on; });
    });
    return el('section', { class: 'settings-section', attrs: { 'data-section': 'general' } },
      [lang, style, look, size, typing, previews]);
  }

  function open() {
    const { el } = M.dom;
    const t = M.i18n.t;
    if (sheet && sheet.open) return sheet;
    const status = el('p', { class: 'status', attrs: { role: 'status' } });
    const body = el('div', { class: 'settings-body' }, [general(status)]);
    for (const s of sections) {
      const box = el('section', { class: 'settings-section', attrs: { 'data-section': s.id } },
        [el('h3', { text: t(s.title) })]);
      try { s.build(box); } catch (e) { continue; }
      body.appendChild(box);
    }
    const close = el('button', { class: 'icon-button', attrs: { type: 'button', title: t('Close'), 'aria-label': t('Close') },
      on: { click: () => sheet.close() } }, [M.icons.icon('close')]);
    sheet = el('dialog', { class: 'sheet settings', attrs: { 'aria-labelledby': 'settings-title' } }, [
      el('header', { class: 'sheet-head' }, [el('h2', { text: t('Settings'), attrs: { id: 'settings-title' } }), close]),
      body, status,
    ]);
    sheet.addEventListener('close', () => { sheet = null; }, { once: true });
    M.app.sheet(sheet);
    return sheet;
  }

  // A feature's own part of the sheet: title is an English text (marked with key()),
  // build(sectionEl) fills it each time the sheet opens.
  function section(id, title, build) {
    const at = sections.findIndex((s) => s.id === id);
    const entry = { id, title, build };
    if (at >= 0) sections[at] = entry;
    else sections.push(entry);
  }

  const settings = { open, section, current: null };
  M.settings = settings;
})();
