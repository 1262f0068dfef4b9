// The place sheet of the composer: the person types or pastes coordinates or a map link;
// each change asks place_read what the text holds, and only the answer for the text as it
// is now is shown (an answer for an older text is dropped). A found place is sent with
// place_send, with the address the backend followed a short link to when it did.
//
//   Melvok.placeSheet.open({conversation, opener}) -> {close()}
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  const t = (text) => M.i18n.t(text);
  const el = (tag, props, children) => M.dom.el(tag, props, children);
  const str = (v) => (typeof v === 'string' ? v : '');
  const NOTE_MAX = 200;

  let current = null;

  function open(opts) {
    const o = opts || {};
    if (current) current.close();
    const conversation = str(o.conversation);
    const opener = o.opener || document.activeElement;
    const titleId = 'place-title';
    const text = el('textarea', {
      class: 'place-text',
      attrs: { id: 'place-text', rows: '2', dir: 'auto', spellcheck: 'false', 'aria-label': t('Coordinates or a map link'), placeholder: t('Coordinates or a map link') },
    });
    const found = el('div', { class: 'place-found', attrs: { id: 'place-found', role: 'status', 'aria-live': 'polite' } });
    const note = el('input', {
      class: 'place-note',
      attrs: { id: 'place-note', type: 'text', dir: 'auto', maxlength: String(NOTE_MAX), 'aria-label': t('Note'), placeholder: t('Note') },
    });
    const error = el('p', { class: 'place-error', attrs: { role: 'alert', hidden: true } });
    const send = el('button', { class: 'button', text: t('Send'), attrs: { type: 'button', id: 'place-send', disabled: true } });
    const close = el('button', {
      class: 'icon-button', attrs: { type: 'button', title: t('Close'), 'aria-label': t('Close') },
    }, [M.icons.icon('close')]);
    const dialog = el('dialog', { class: 'sheet place-sheet', attrs: { id: 'place', 'aria-labelledby': titleId } }, [
      el('header', { class: 'sheet-head' }, [el('h2', { text: t('Send a place'), attrs: { id: titleId } }), close]),
      el('div', { class: 'place-body' }, [text, found, note, error, el('div', { class: 'sheet-actions' }, [send])]),
    ]);

    // asked: the number of the last place_read; place: the answer shown, for the text `for`.
    const s = { closed: false, asked: 0, place: null, for: '', noteTouched: false, sending: false };

    function show(answer, typed) {
      s.place = null;
      s.for = typed;
      M.dom.clear(found);
      const a = answer && typeof answer === 'object' ? answer : {};
      if (a.found === 'place' && str(a.label) !== '') {
        s.place = { label: str(a.label), resolved: str(a.resolved) };
        found.appendChild(el('span', { class: 'place-label' }, [M.dom.say(a.label)]));
        if (!s.noteTouched) note.value = str(a.note).slice(0, NOTE_MAX);
      } else if (a.found === 'short') {
        found.appendChild(el('span', {
          class: 'place-none',
          text: a.followed === true ? t('This link does not lead to a place.')
            : t('Link previews are off, so this short link is not followed. Paste the full map link.'),
        }));
      } else if (typed.trim() !== '') {
        found.appendChild(el('span', { class: 'place-none', text: t('No place was found in this text.') }));
      }
      send.disabled = s.place === null;
    }

    function read() {
      const typed = text.value;
      const asked = ++s.asked;
      s.place = null;
      send.disabled = true;
      error.hidden = true;
      if (typed.trim() === '') { show(null, typed); return; }
      M.bridge.call('place_read', { text: typed }).then((answer) => {
        // Only the answer to the newest ask, for the text still in the field, is shown.
        if (s.closed || asked !== s.asked || text.value !== typed) return;
        show(answer, typed);
      }, () => {
        if (s.closed || asked !== s.asked) return;
        show(null, typed);
      });
    }

    function go() {
      if (!s.place || s.sending || conversation === '' || s.for !== text.value) return;
      s.sending = true;
      send.disabled = true;
      const args = { conversation, text: s.place.resolved !== '' ? s.place.resolved : text.value, note: note.value.trim().slice(0, NOTE_MAX) };
      M.bridge.call('place_send', args).then(() => {
        s.sending = false;
        if (!s.closed) dialog.close();
      }, (err) => {
        s.sending = false;
        if (s.closed) return;
        send.disabled = s.place === null;
        M.dom.clear(error).appendChild(M.dom.sentence(err));
        error.hidden = false;
      });
    }

    text.addEventListener('input', read);
    note.addEventListener('input', () => { s.noteTouched = note.value !== ''; });
    note.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); go(); } });
    send.addEventListener('click', go);
    close.addEventListener('click', () => dialog.close());
    dialog.addEventListener('close', () => {
      s.closed = true;
      if (current === handle) current = null;
      if (opener && typeof opener.focus === 'function' && opener.isConnected) opener.focus();
    }, { once: true });
    const handle = { close: () => { if (dialog.open) dialog.close(); }, dialog };
    current = handle;
    M.app.sheet(dialog);
    text.focus();
    return handle;
  }

  function start() {
    M.errors.add({ no_place: M.i18n.key('No place was found in this text.') });
  }

  M.placeSheet = { open: (o) => { start(); return open(o); }, isOpen: () => current !== null };
})();
