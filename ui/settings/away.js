// The settings' away note: its words, when it ends (after some hours or at the end of a
// day), the hours and the days it shows, saved with `away_set`.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  const parts = (M.settingsParts = M.settingsParts || {});
  const DAY_MS = 86400000;
  // 1 January 2024 was a Monday: the weekday names are read from that week.
  const A_MONDAY = Date.UTC(2024, 0, 1, 12, 0);

  const two = (n) => (n < 10 ? '0' : '') + n;
  const dayText = (ms) => {
    const d = new Date(ms);
    return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate());
  };

  parts.away = function away(box) {
    const { el } = M.dom;
    const t = M.i18n.t;
    const A = M.away;
    const status = el('p', { class: 'hint', attrs: { role: 'status', id: 'away-status' } });
    const on = el('input', { attrs: { id: 'away-on', type: 'checkbox' } });
    const words = el('input', { attrs: { id: 'away-words', type: 'text', maxlength: A.WORDS_MAX, dir: 'auto', autocomplete: 'off' } });
    const end = el('select', { attrs: { id: 'away-end' } }, [
      ['none', t('Until I turn it off')], ['1', t('For 1 hour')], ['8', t('For 8 hours')], ['24', t('For 24 hours')],
      ['day', t('Until the end of a day')],
    ].map(([v, text]) => el('option', { text, attrs: { value: v } })));
    const endDay = el('input', { attrs: { id: 'away-end-day', type: 'date', 'aria-label': t('Last day') } });
    const useHours = el('input', { attrs: { id: 'away-hours', type: 'checkbox' } });
    const from = el('input', { attrs: { id: 'away-from', type: 'time', 'aria-label': t('From') } });
    const to = el('input', { attrs: { id: 'away-to', type: 'time', 'aria-label': t('To') } });
    const names = new Intl.DateTimeFormat(M.i18n.lang, { weekday: 'short', timeZone: 'UTC' });
    const days = [];
    for (let i = 0; i < 7; i++) {
      days.push(el('input', { attrs: { id: 'away-day-' + i, type: 'checkbox' } }));
    }
    const save = el('button', { class: 'button', text: t('Save'), attrs: { type: 'button', id: 'away-save' } });
    const sync = () => {
      endDay.hidden = end.value !== 'day';
      from.disabled = !useHours.checked;
      to.disabled = !useHours.checked;
    };
    end.addEventListener('change', sync);
    useHours.addEventListener('change', sync);

    const fill = (note) => {
      const n = note && typeof note === 'object' ? note : {};
      on.checked = typeof n.words === 'string' && n.words !== '';
      words.value = typeof n.words === 'string' ? n.words : '';
      if (typeof n.until === 'number' && n.until > 0) { end.value = 'day'; endDay.value = dayText(n.until); } else end.value = 'none';
      const hours = A.hoursCheck(n.hours);
      useHours.checked = !!hours;
      const [a, b] = (hours ? n.hours : A.DEFAULT_HOURS).split('-');
      from.value = a.length === 4 ? '0' + a : a;
      to.value = b.length === 4 ? '0' + b : b;
      const mask = typeof n.days === 'number' ? n.days : 0;
      days.forEach((d, i) => { d.checked = (mask & (1 << i)) !== 0; });
      sync();
    };
    fill(null);
    if (!endDay.value) endDay.value = dayText(Date.now() + DAY_MS);

    save.addEventListener('click', () => {
      const form = {
        on: on.checked, words: words.value,
        end: end.value === 'none' ? 'none' : end.value === 'day' ? 'day' : 'hours',
        endHours: Number(end.value), endDay: endDay.value,
        useHours: useHours.checked, from: from.value, to: to.value, days: days.map((d) => d.checked),
      };
      const args = A.toArgs(form, Date.now(), { zone: A.localZone() });
      save.disabled = true;
      M.bridge.call('away_set', args).then(() => {
        save.disabled = false;
        status.textContent = args.words === null ? t('Your away note is off.') : t('Your away note is saved.');
      }, (err) => { save.disabled = false; status.replaceChildren(M.dom.sentence(err)); });
    });

    box.append(
      el('label', { class: 'field check' }, [on, el('span', { text: t('Show an away note') })]),
      el('label', { class: 'field' }, [el('span', { text: t('Note') }), words]),
      el('div', { class: 'field' }, [el('label', { attrs: { for: 'away-end' }, text: t('Shown') }), end, endDay]),
      el('label', { class: 'field check' }, [useHours, el('span', { text: t('Only between these hours') })]),
      el('div', { class: 'field away-hours' }, [from, to]),
      el('fieldset', { class: 'away-days' }, [el('legend', { text: t('All day on') })].concat(days.map((d, i) =>
        el('label', { class: 'away-day' }, [d, el('span', { text: names.format(new Date(A_MONDAY + i * DAY_MS)) })])))),
      el('div', { class: 'field' }, [save]), status);
    M.bridge.call('away_own').then(fill, (err) => { status.replaceChildren(M.dom.sentence(err)); });
  };
})();
