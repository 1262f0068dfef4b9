// Quick replies: "/" typed into an empty message field lists them (the words typed after it
// narrow the list; ↑/↓ move, Enter puts the chosen one in the field, Escape closes); nothing
// is sent by itself. The quick-reply sheet adds and deletes them, from the settings or from
// the list's last entry.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  const I = () => M.i18n || window.MelvokI18n;
  const t = (text) => I().t(text);
  const key = (text) => text;
  const el = (tag, props, children) => M.dom.el(tag, props, children);
  const R = () => M.ownRules;
  const lists = () => M.ownLists;

  const PROBLEMS = {
    empty: key('Write the reply first.'),
    repeat: key('This quick reply is already there.'),
    too_many_quick: key('You can keep up to 20 quick replies.'),
  };

  // The open list: {box, field, items, at, listen}.
  let pop = null;
  const fields = new WeakSet();

  function close() {
    if (!pop) return;
    const p = pop;
    pop = null;
    p.box.remove();
    p.field.removeAttribute('aria-activedescendant');
    p.field.setAttribute('aria-expanded', 'false');
  }

  // What follows the "/" at the start of the field, or null when the field holds no such text.
  function queryOf(field) {
    const v = field.value;
    if (!v.startsWith('/') || v.includes('\n')) return null;
    return v.slice(1);
  }

  function choose(p, i) {
    const text = p.items[i];
    if (typeof text !== 'string') return;
    const field = p.field;
    close();
    field.focus();
    // The "/" and the words after it give way to the reply, as if typed there.
    field.setSelectionRange(0, field.value.length);
    if (M.compose && typeof M.compose.insert === 'function') M.compose.insert(text);
    else {
      field.setRangeText(text, 0, field.value.length, 'end');
      field.dispatchEvent(new Event('input', { bubbles: true }));
    }
  }

  function mark(p) {
    const opts = p.box.querySelectorAll('[role=option]');
    opts.forEach((o, i) => o.setAttribute('aria-selected', i === p.at ? 'true' : 'false'));
    const now = opts[p.at];
    if (now) {
      p.field.setAttribute('aria-activedescendant', now.id);
      if (typeof now.scrollIntoView === 'function') now.scrollIntoView({ block: 'nearest' });
    } else p.field.removeAttribute('aria-activedescendant');
  }

  // Draws (or closes) the list for what the field holds now.
  function draw(field) {
    const q = queryOf(field);
    const all = lists() ? lists().quick() : [];
    if (q === null || all.length === 0) { close(); return; }
    const items = R().quickMatches(all, q);
    if (items.length === 0) { close(); return; }
    if (!pop || pop.field !== field) {
      close();
      const box = el('div', { class: 'quick-pop', attrs: { id: 'quick-pop', role: 'listbox', 'aria-label': t('Quick replies') } });
      pop = { box, field, items: [], at: 0 };
      const slot = field.closest('#composer') || field.parentNode;
      slot.appendChild(box);
      field.setAttribute('aria-controls', 'quick-pop');
      field.setAttribute('aria-expanded', 'true');
    }
    const p = pop;
    p.items = items;
    p.at = 0;
    M.dom.clear(p.box);
    items.forEach((text, i) => {
      const opt = el('div', { class: 'quick-item', attrs: { role: 'option', id: 'quick-item-' + i, 'aria-selected': 'false' } }, [M.dom.say(text)]);
      // Pressed, not clicked: the field keeps the focus.
      opt.addEventListener('mousedown', (e) => { e.preventDefault(); choose(p, i); });
      p.box.appendChild(opt);
    });
    p.box.appendChild(el('button', {
      class: 'quick-edit', text: t('Edit quick replies…'),
      attrs: { type: 'button', tabindex: '-1' },
      on: { mousedown: (e) => { e.preventDefault(); close(); edit({ opener: field }); } },
    }));
    mark(p);
  }

  // The composer's keys go here first. "/" in an empty field opens the list once the "/" is
  // in it; while the list is open ↑/↓, Enter, Tab and Escape belong to it. True when the
  // key was taken.
  function onKey(e, field) {
    if (!field) return false;
    if (!fields.has(field)) {
      fields.add(field);
      field.addEventListener('input', () => { if (pop && pop.field === field) draw(field); });
      field.addEventListener('blur', () => { if (pop && pop.field === field) close(); });
    }
    if (pop && pop.field === field) {
      const p = pop;
      const n = p.items.length;
      switch (e.key) {
        case 'ArrowDown': p.at = (p.at + 1) % n; mark(p); break;
        case 'ArrowUp': p.at = (p.at - 1 + n) % n; mark(p); break;
        case 'Enter':
        case 'Tab':
          if (e.shiftKey && e.key === 'Enter') return false;
          choose(p, p.at);
          break;
        case 'Escape': close(); break;
        default: return false;
      }
      e.preventDefault();
      e.stopPropagation();
      return true;
    }
    if (e.key === '/' && !e.ctrlKey && !e.altKey && !e.metaKey && field.value === '') {
      const show = () => { if (document.activeElement === field) draw(field); };
      // Lists that could not be read at start are asked for now, and shown once they come.
      if (lists() && !lists().loaded()) Promise.resolve(lists().load()).then(show);
      // After the "/" is typed in.
      window.setTimeout(show, 0);
    }
    return false;
  }

  // ---- The quick-reply sheet ----

  let sheet = null;
  function edit(opts) {
    const o = opts || {};
    const opener = o.opener || document.activeElement;
    if (sheet && sheet.open) sheet.close();
    const status = el('p', { class: 'status', attrs: { role: 'status' } });
    const list = el('ul', { class: 'quick-list', attrs: { 'aria-label': t('Quick replies') } });
    const text = el('textarea', {
      class: 'quick-new',
      attrs: { rows: '2', dir: 'auto', maxlength: String(R().MAX_QUICK_TEXT), 'aria-label': t('New quick reply'), placeholder: t('New quick reply') },
    });
    const add = el('button', { class: 'button', text: t('Add'), attrs: { type: 'button', 'data-add': '' } });
    const count = el('p', { class: 'quick-count', attrs: { 'aria-live': 'polite' } });
    let busy = false;
    const drawList = () => {
      M.dom.clear(list);
      const have = lists().quick();
      for (const q of have) {
        const del = el('button', {
          class: 'quick-delete', text: t('Delete'),
          attrs: { type: 'button' },
          on: { click: () => save(have.filter((x) => x !== q), null) },
        });
        list.appendChild(el('li', { class: 'quick-row' }, [el('span', { class: 'quick-text' }, [M.dom.say(q)]), del]));
      }
      if (have.length === 0) list.appendChild(el('li', { class: 'quick-none', text: t('No quick replies yet. Add a phrase you often write.') }));
      M.dom.clear(count);
      count.appendChild(I().fill('{0} of {1}', [String(have.length), String(R().MAX_QUICK)]));
      add.disabled = busy || have.length >= R().MAX_QUICK;
    };
    const save = (next, after) => {
      if (busy) return;
      busy = true;
      status.textContent = '';
      lists().saveQuick(next).then(() => {
        busy = false;
        if (after) after();
        drawList();
      }, (err) => {
        busy = false;
        status.textContent = M.errors.sentence(err);
        drawList();
      });
    };
    add.addEventListener('click', () => {
      const have = lists().quick();
      const problem = R().quickProblem(have, text.value);
      if (problem) { status.textContent = t(PROBLEMS[problem]); text.focus(); return; }
      save(have.concat([R().cut(text.value.trim(), R().MAX_QUICK_TEXT)]), () => { text.value = ''; text.focus(); });
    });
    const close = el('button', { class: 'icon-button', attrs: { type: 'button', title: t('Close'), 'aria-label': t('Close') }, on: { click: () => dialog.close() } }, [M.icons.icon('close')]);
    const dialog = el('dialog', { class: 'sheet quick-sheet', attrs: { id: 'quick-edit', 'aria-labelledby': 'quick-edit-title' } }, [
      el('header', { class: 'sheet-head' }, [el('h2', { text: t('Quick replies'), attrs: { id: 'quick-edit-title' } }), close]),
      el('div', { class: 'sheet-body' }, [
        el('p', { class: 'quick-about', text: t('Type / in an empty message to put one of these in.') }),
        list, count, text, el('div', { class: 'sheet-actions' }, [add]),
      ]),
      status,
    ]);
    const off = lists().on(() => { if (dialog.open) drawList(); });
    dialog.addEventListener('close', () => {
      off();
      if (sheet === dialog) sheet = null;
      if (opener && opener.isConnected && typeof opener.focus === 'function') opener.focus();
    }, { once: true });
    sheet = dialog;
    drawList();
    M.app.sheet(dialog);
    text.focus();
    // The lists are read again each time the sheet opens: another device may have changed them.
    lists().load();
    return dialog;
  }

  // A part of the settings sheet that opens the quick-reply sheet.
  function start() {
    if (!M.settings || typeof M.settings.section !== 'function') return;
    M.settings.section('quick', key('Quick replies'), (box) => {
      box.appendChild(el('button', { class: 'button is-quiet', text: t('Edit quick replies…'), attrs: { type: 'button', 'data-quick-edit': '' }, on: { click: (e) => edit({ opener: e.currentTarget }) } }));
    });
  }
  document.addEventListener('DOMContentLoaded', start);

  M.quick = { key: onKey, edit, close, isOpen: () => pop !== null };
})();
