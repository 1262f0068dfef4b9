// The settings' desktop and calls parts: staying in the tray, starting at login, hiding the
// window from screen capture, spelling, and the call's microphone and speaker.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  const parts = (M.settingsParts = M.settingsParts || {});

  // Screen capture cannot be refused on this desktop once it said so: the switch stays
  // hidden for the rest of the page's life.
  let screenUnsupported = false;

  parts.desktop = function desktop(box, ctx) {
    const t = M.i18n.t;
    const s = ctx.s;
    const tray = M.dom.el('div', { class: 'desktop-tray' });
    box.append(tray);
    M.bridge.call('stay_get').then((v) => {
      const rows = [];
      if (v && typeof v.stay === 'boolean') {
        rows.push(ctx.switcher(ctx, 'set-stay', t('Keep running in the tray when the window is closed'), v.stay, 'stay_set',
          (on) => ({ on }), (on) => { s.no_stay = !on; }));
      }
      if (v && typeof v.atLogin === 'boolean') {
        rows.push(ctx.switcher(ctx, 'set-login', t('Start Melvok when I log in'), v.atLogin, 'at_login_set', (on) => ({ on })));
      }
      tray.replaceChildren(...rows);
    }, () => {});
    if (!screenUnsupported) {
      const row = ctx.check('set-screen', t('Hide the window from screenshots and screen recordings'), s.screen_hidden === true, (on, b) => {
        M.bridge.call('screen_hide', { on }).then(() => { s.screen_hidden = on; ctx.status.textContent = ''; }, (err) => {
          b.checked = !on;
          if (err.word === 'unsupported') {
            screenUnsupported = true;
            row.hidden = true;
            ctx.status.textContent = t('This desktop cannot hide the window from screen capture.');
          } else ctx.status.replaceChildren(M.dom.sentence(err));
        });
      });
      box.append(row);
    }
    const spelling = M.dom.el('div', { class: 'desktop-spelling' });
    box.append(spelling);
    M.bridge.call('spelling_can').then((v) => {
      if (!v || v.can !== true) return;
      spelling.replaceChildren(ctx.switcher(ctx, 'set-spelling', t('Check spelling while typing'), s.no_spelling !== true, 'spelling_set',
        (on) => ({ on }), (on) => { s.no_spelling = !on; }));
    }, () => {});
  };

  parts.calls = function calls(box, ctx) {
    const { el, say } = M.dom;
    const t = M.i18n.t;
    const part = el('div', { class: 'call-devices' }, [el('p', { class: 'hint', text: t('Loading…') })]);
    box.append(part);
    M.bridge.call('call_devices').then((v) => {
      const rows = [];
      const one = (kind, id, label, list, chosen) => {
        const seen = new Set();
        const options = [el('option', { text: t('System default'), attrs: { value: '' } })];
        for (const d of Array.isArray(list) ? list : []) {
          if (!d || typeof d.id !== 'string' || seen.has(d.id)) continue;
          seen.add(d.id);
          const o = el('option', { attrs: { value: d.id } }, [say(typeof d.name === 'string' && d.name !== '' ? d.name : d.id)]);
          options.push(o);
        }
        const sel = el('select', { attrs: { id } }, options);
        sel.value = typeof chosen === 'string' && seen.has(chosen) ? chosen : '';
        let before = sel.value;
        sel.addEventListener('change', () => {
          const value = sel.value;
          ctx.report(M.bridge.call('call_device_set', { kind, id: value }).then(() => { before = value; }), () => { sel.value = before; });
        });
        rows.push(el('label', { class: 'field' }, [el('span', { text: label }), sel]));
        return seen.size;
      };
      const mics = one('mic', 'set-mic', t('Microphone'), v && v.mics, v && v.mic);
      const speakers = one('speaker', 'set-speaker', t('Speaker'), v && v.speakers, v && v.speaker);
      if (mics + speakers === 0) {
        rows.length = 0;
        rows.push(el('p', { class: 'hint', text: t('The microphone and speaker can be chosen here during a call.') }));
      }
      part.replaceChildren(...rows);
    }, (err) => { part.replaceChildren(el('p', { class: 'hint' }, [M.dom.sentence(err)])); });
  };
})();
