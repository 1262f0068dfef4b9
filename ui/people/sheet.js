// The sheets of people (person view, report, photos, safety number): one modal dialog each,
// opened again in place of an older one of the same id, giving the focus back to what
// opened it.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  // title: a text (translated by the caller) or a node. body: nodes. Gives the dialog with
  // .people-title (the heading) and .people-status (a line for what went wrong).
  function sheet(id, title, opener, body) {
    const el = M.dom.el;
    const t = M.i18n.t;
    const old = document.getElementById(id);
    // An older sheet of the same id goes at once, so one id names one sheet.
    if (old && typeof old.close === 'function') {
      if (old.open) old.close();
      old.remove();
    }
    const titleId = id + '-title';
    const heading = el('h2', { class: 'people-title', attrs: { id: titleId } });
    if (typeof title === 'string') heading.textContent = title;
    else if (title) heading.appendChild(title);
    const close = el('button', {
      class: 'icon-button', attrs: { type: 'button', title: t('Close'), 'aria-label': t('Close') },
    }, [M.icons.icon('close')]);
    const status = el('p', { class: 'status people-status', attrs: { role: 'status', 'aria-live': 'polite' } });
    const dialog = el('dialog', { class: 'sheet people-sheet', attrs: { id, 'aria-labelledby': titleId } }, [
      el('header', { class: 'sheet-head' }, [heading, close]),
      ...body,
      status,
    ]);
    close.addEventListener('click', () => dialog.close());
    dialog.addEventListener('close', () => {
      const at = document.activeElement;
      if (opener && opener.isConnected && typeof opener.focus === 'function' &&
          (!at || at === document.body || dialog.contains(at))) opener.focus();
    }, { once: true });
    M.app.sheet(dialog);
    return dialog;
  }

  // Shows what went wrong (an error from the bridge, or a translated text) in a sheet's
  // status line, or with `good` an outcome that went well; null clears it.
  function status(dialog, what, good) {
    const line = dialog.querySelector('.people-status');
    if (!line) return;
    M.dom.clear(line);
    line.classList.toggle('is-good', good === true);
    if (what === null || what === undefined) return;
    if (typeof what === 'string') line.textContent = what;
    else line.appendChild(M.dom.sentence(what));
  }

  function button(text, cls, onClick, attrs) {
    return M.dom.el('button', {
      class: cls || 'button', text, attrs: Object.assign({ type: 'button' }, attrs || {}), on: { click: onClick },
    });
  }

  M.peopleSheet = { sheet, status, button };
})();
