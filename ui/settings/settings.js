// The settings sheet: account, away note, privacy, notifications, appearance, language,
// desktop, calls, push-to-talk, then the sections other features add, and About last. The
// sections of this folder's other files register in M.settingsParts; each builds itself
// when the sheet opens.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  const key = (s) => s;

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

  // What a change's promise comes to: the sheet's status emptied, or the failure's sentence
  // in it and the control put back by undo.
  function reporter(status) {
    return (p, undo) => p.then(() => { status.textContent = ''; }, (err) => {
      status.replaceChildren(M.dom.sentence(err));
      if (undo) undo();
    });
  }

  // A switch kept by a command: `args(on)` its arguments, `keep(on)` the stored record's
  // change once it is taken. A refusal turns the switch back.
  function switcher(ctx, id, label, on, command, args, keep) {
    return check(id, label, on, (value, box) => {
      ctx.report(M.bridge.call(command, args(value)).then(() => { if (keep) keep(value); }), () => { box.checked = !value; });
    });
  }

  function privacy(box, ctx) {
    const t = M.i18n.t;
    const s = ctx.s;
    box.append(
      switcher(ctx, 'set-receipts', t('Send read receipts'), s.read_receipts === true, 'settings_set',
        (on) => ({ readReceipts: on }), (on) => { s.read_receipts = on; }),
      switcher(ctx, 'set-typing', t('Show when I am typing'), !s.no_typing, 'typing_set',
        (on) => ({ on }), (on) => { s.no_typing = !on; }),
      switcher(ctx, 'set-previews', t('Show link previews'), !s.no_link_previews, 'link_previews_set',
        (on) => ({ on }), (on) => { s.no_link_previews = !on; }));
    if (M.settingsParts && M.settingsParts.verified) M.settingsParts.verified(box, ctx);
  }

  function notifications(box, ctx) {
    const t = M.i18n.t;
    const s = ctx.s;
    const now = ['full', 'name', 'none'].includes(s.notice) ? s.notice : 'name';
    box.append(select('set-notice', t('A notification shows'),
      [['full', t('Name and text')], ['name', t('Name only')], ['none', t('Nothing')]], now, (value, b) => {
        const before = ['full', 'name', 'none'].includes(s.notice) ? s.notice : 'name';
        ctx.report(M.bridge.call('settings_set', { notice: value }).then(() => { s.notice = value; }), () => { b.value = before; });
      }));
  }

  function appearance(box, ctx) {
    const t = M.i18n.t;
    const s = ctx.s;
    const applied = () => ({
      style: s.style || '', look: s.look || 'melvok',
      text_size: [13, 14, 15, 17].includes(s.text_size) ? s.text_size : 14,
    });
    const names = lookNames();
    const style = select('set-style', t('Theme'),
      [['', t('Same as the system')], ['light', t('Light')], ['dark', t('Dark')]], applied().style, (value, b) => {
        const before = s.style;
        ctx.report(M.bridge.call('look_set', { style: value }).then(() => {
          s.style = value;
          M.i18n.keepLook(applied());
        }), () => { b.value = before || ''; });
      });
    const look = select('set-look', t('Look'),
      M.i18n.looks.map((n) => [n, t(names[n])]), applied().look, (value, b) => {
        const before = s.look;
        ctx.report(M.bridge.call('look_set', { look: value }).then(() => {
          s.look = value;
          M.i18n.keepLook(applied());
        }), () => { b.value = before || 'melvok'; });
      });
    const size = select('set-size', t('Text size'),
      [13, 14, 15, 17].map((n) => [String(n), String(n)]), String(applied().text_size), (value, b) => {
        const before = s.text_size;
        ctx.report(M.bridge.call('look_set', { textSize: Number(value) }).then(() => {
          s.text_size = Number(value);
          M.i18n.keepLook(applied());
        }), () => { b.value = String(before || 14); });
      });
    box.append(style, look, size);
    // The chat background's chooser belongs to the backgrounds' own feature.
    if (M.ground && typeof M.ground.openChooser === 'function') {
      box.append(M.dom.el('div', { class: 'field' }, [
        M.dom.el('span', { text: t('Chat background') }),
        M.dom.el('button', { class: 'button', text: t('Choose…'), attrs: { type: 'button', id: 'set-ground' },
          on: { click: () => M.ground.openChooser() } }),
      ]));
    }
  }

  function language(box, ctx) {
    const t = M.i18n.t;
    const s = ctx.s;
    box.append(select('set-lang', t('Language'),
      [['', t('System language')], ...languages], s.lang || '', (value) => {
        ctx.report(M.bridge.call('lang_set', { lang: value }).then(() => {
          s.lang = value;
          const tag = value ? M.i18n.pick(value) : M.i18n.pick(navigator.language);
          M.i18n.keep('lang', value ? tag : null);
          return M.bridge.call('ui_lang', { lang: tag }).catch(() => null).then(() => window.location.reload());
        }));
      }));
  }

  function radio(box, ctx) {
    const t = M.i18n.t;
    const s = ctx.s;
    const one = (id, label, name, field, inverted) => switcher(ctx, id, label, inverted ? !s[field] : s[field] === true,
      'radio_settings_set', (on) => ({ [name]: on }), (on) => { s[field] = inverted ? !on : on; });
    box.append(
      one('set-radio-tones', t('Play a tone when a turn starts and ends'), 'tones', 'no_radio_tones', true),
      one('set-radio-sound', t('Play the sound of others on air'), 'sound', 'no_radio_sound', true),
      one('set-radio-headset', t('Talk with the headset button'), 'headset', 'no_radio_headset', true),
      one('set-radio-tap', t('Tap to talk: one press starts, the next stops'), 'tap', 'radio_tap', false));
  }

  function about(box, ctx) {
    const { el } = M.dom;
    const t = M.i18n.t;
    const fill = window.MelvokI18n.fill;
    const version = el('p', { class: 'hint', attrs: { 'data-about': 'version' } });
    const result = el('p', { class: 'hint', attrs: { role: 'status', 'data-about': 'update' } });
    ctx.account.then((a) => {
      if (a && typeof a.version === 'string') version.replaceChildren(fill(key('Version {0} (build {1})'), [a.version, String(a.build)]));
    }, () => {});
    const checkButton = el('button', { class: 'button', text: t('Check for updates'), attrs: { type: 'button', id: 'set-update-check' } });
    checkButton.addEventListener('click', () => {
      if (!M.update) return;
      checkButton.disabled = true;
      result.textContent = t('Checking for updates…');
      M.update.check().then((a) => {
        checkButton.disabled = false;
        if (!a) { result.textContent = t('Updates could not be checked. Try again later.'); return; }
        if (a.state === 'offer' || a.state === 'manual') result.replaceChildren(fill(key('Melvok {0} is available.'), [a.version || String(a.build)]));
        else if (a.why) result.replaceChildren(M.dom.sentence(a.why));
        else result.textContent = t('Melvok is up to date.');
      });
    });
    box.append(version, el('div', { class: 'field' }, [checkButton]), result);
  }

  // The sheet's own sections in their order; the parts of this folder's other files by name.
  const own = [
    ['account', key('Account'), (box, ctx) => M.settingsParts.account(box, ctx)],
    ['away', key('Away note'), (box, ctx) => M.settingsParts.away(box, ctx)],
    ['privacy', key('Privacy'), privacy],
    ['notifications', key('Notifications'), notifications],
    ['appearance', key('Appearance'), appearance],
    ['language', key('Language'), language],
    ['desktop', key('Desktop'), (box, ctx) => M.settingsParts.desktop(box, ctx)],
    ['calls', key('Calls'), (box, ctx) => M.settingsParts.calls(box, ctx)],
    ['radio', key('Push-to-talk'), radio],
  ];

  function open() {
    const { el } = M.dom;
    const t = M.i18n.t;
    if (sheet && sheet.open) return sheet;
    const status = el('p', { class: 'status', attrs: { role: 'status' } });
    const s = settings.current || (settings.current = {});
    // The account is read once for each opening; the account section and About share it.
    const account = M.bridge.call('account');
    account.catch(() => {});
    const ctx = { s, status, report: reporter(status), account, select, check, switcher };
    const body = el('div', { class: 'settings-body' });
    const add = (id, title, build) => {
      const box = el('section', { class: 'settings-section', attrs: { 'data-section': id } }, [el('h3', { text: t(title) })]);
      try { build(box, ctx); } catch (e) { return; }
      body.appendChild(box);
    };
    for (const [id, title, build] of own) add(id, title, build);
    for (const x of sections) add(x.id, x.title, x.build);
    add('about', key('About'), about);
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
    const at = sections.findIndex((x) => x.id === id);
    const entry = { id, title, build };
    if (at >= 0) sections[at] = entry;
    else sections.push(entry);
  }

  const settings = { open, section, current: null };
  M.settings = settings;
})();
