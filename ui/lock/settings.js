// The Lock section of the settings: switching the lock on and off, when it closes by itself,
// changing the code, locking at once (also Ctrl+L), and the second code with the chats it
// shows. The backend keeps every code; the page only passes what was typed.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  let started = false;

  function t(text) {
    return M.i18n.t(text);
  }

  // The sentences of the lock's own error words.
  function words() {
    const key = M.i18n.key;
    M.errors.add({
      wrong_code: key('That is not the current code.'),
      same_as_duress: key('The lock code must differ from the second code.'),
      same_as_lock: key('The second code must differ from the lock code.'),
      bad_code: key('A code is 4 to 8 digits.'),
      no_code: key('Set a lock code first.'),
      bad_time: key('Choose one of the times offered.'),
      not_now: key('This cannot be changed now.'),
      not_locked: key('Melvok is not locked.'),
    });
  }

  // The delays offered for the lock to close after the window went away.
  function afterLabel(seconds) {
    const labels = {
      0: M.i18n.key('Immediately'),
      60: M.i18n.key('After 1 minute'),
      900: M.i18n.key('After 15 minutes'),
      3600: M.i18n.key('After 1 hour'),
    };
    return t(labels[seconds]);
  }

  // Locks at once; only on a page that started open and shows no lock screen, since a locked
  // page may send nothing but the lock screen's own commands.
  function lockNow() {
    const view = M.app.lock && M.app.lock.view;
    if (!view || view.locked !== false || (M.screens.lock && M.screens.lock.showing())) return Promise.resolve(false);
    return M.bridge.call('lock_now', {}).catch(() => false);
  }

  function build(box) {
    const L = M.lockCode;
    const el = M.dom.el;
    const call = M.bridge.call;
    const s = { view: null, duress: null, chats: null, editor: null };
    const status = el('p', { class: 'settings-status', attrs: { id: 'lock-set-status', role: 'status', 'aria-live': 'polite' } });
    const body = el('div', { class: 'lock-settings', attrs: { id: 'lock-settings' } });
    box.append(body, status);

    function say(text, isError) {
      status.textContent = text || '';
      status.classList.toggle('error', !!isError);
    }
    const failed = (error) => say(M.errors.sentence(error), true);

    function load() {
      const lock = call('lock_view', {});
      const duress = call('duress_view', {}).then(L.duress, () => null);
      return Promise.all([lock, duress]).then(([view, d]) => {
        s.view = L.view(view);
        s.duress = d;
        draw();
        return true;
      }, (error) => {
        failed(error);
        return false;
      });
    }

    function button(id, text, onClick, cls) {
      return el('button', { class: cls || '', text, attrs: { id, type: 'button' }, on: { click: onClick } });
    }

    // One small editor at a time for the codes an action needs; Enter in its last field or
    // its button sends them.
    function editor(kind) {
      const needsCurrent = kind === 'change' || kind === 'off' || (kind === 'on' && s.view.code_set);
      const needsNew = kind !== 'off';
      let codeStored = false;
      const confirmText = {
        on: t('Turn on the lock'),
        change: t('Change the code'),
        off: t('Turn off the lock'),
        duress: s.duress && s.duress.set ? t('Change the second code') : t('Set a second code'),
      }[kind];
      const fields = [];
      const field = (id, label) => {
        const input = el('input', { class: 'code-field', attrs: { id, type: 'password', inputmode: 'numeric', autocomplete: 'off', maxlength: String(L.MAX) } });
        input.addEventListener('input', () => {
          const kept = L.typed(input.value);
          if (kept !== input.value) input.value = kept;
        });
        fields.push(input);
        return el('label', { class: 'field' }, [el('span', { text: label }), input]);
      };
      const rows = [];
      if (needsCurrent) rows.push(field('lock-current', t('Current code')));
      if (needsNew) rows.push(field('lock-new', kind === 'duress' ? t('Second code') : t('New code')), field('lock-repeat', t('Repeat the code')));
      const value = (id) => {
        const f = fields.find((x) => x.id === id);
        return f ? f.value : '';
      };

      function send() {
        if (confirm.disabled) return;
        if (needsNew) {
          const why = L.check(value('lock-new'), value('lock-repeat'));
          if (why) return say(why === 'differ' ? t('The two codes differ.') : t('A code is 4 to 8 digits.'), true);
        }
        const current = needsCurrent ? value('lock-current') : null;
        const code = value('lock-new');
        let job;
        if (kind === 'on') {
          // Once the code is stored a second try only switches the lock on: storing it again
          // would need the code just set as the current one.
          const stored = codeStored ? Promise.resolve() : call('lock_code', { code, current }).then(() => { codeStored = true; });
          job = stored.then(() => call('lock_set', { on: true, after: null, current: null }));
        } else if (kind === 'change') job = call('lock_code', { code, current }).then(() => t('The code is changed.'));
        else if (kind === 'off') job = call('lock_set', { on: false, after: null, current });
        else job = call('duress_set', { code });
        confirm.disabled = true;
        job.then((done) => {
          close();
          return load().then((drawn) => {
            if (!drawn) return;
            say(typeof done === 'string' ? done : '');
            back();
          });
        }, (error) => {
          confirm.disabled = false;
          failed(error);
        });
      }

      const confirm = button('lock-save', confirmText, send, 'primary');
      const cancel = button('lock-cancel', t('Cancel'), () => {
        close();
        draw();
        back();
      });
      for (const f of fields) {
        f.addEventListener('keydown', (e) => {
          if (e.key !== 'Enter') return;
          e.preventDefault();
          const next = fields[fields.indexOf(f) + 1];
          if (next) next.focus();
          else send();
        });
      }
      return { kind, node: el('div', { class: 'lock-editor', attrs: { id: 'lock-editor' } }, [...rows, el('div', { class: 'sheet-buttons' }, [cancel, confirm])]), first: fields[0] };
    }

    // The editor opens in place of the button that asked for it; when it closes the focus
    // goes back to that button, or to the section's first one when the button is gone.
    let opener = null;
    function open(kind) {
      opener = document.activeElement && document.activeElement.id;
      s.editor = editor(kind);
      say('');
      draw();
      s.editor.first.focus();
    }
    function close() {
      s.editor = null;
    }
    function back() {
      const target = (opener && body.querySelector('#' + opener)) || body.querySelector('button, select');
      opener = null;
      if (target) target.focus();
    }

    function draw() {
      const v = s.view;
      M.dom.clear(body);
      if (!v) return;
      if (!v.on) {
        body.append(el('p', { class: 'hint', text: t('Ask for a code of 4 to 8 digits when Melvok opens and after it was away.') }));
        if (s.editor && s.editor.kind === 'on') body.append(s.editor.node);
        else body.append(button('lock-turn-on', t('Turn on the lock'), () => open('on'), 'primary'));
        return;
      }
      const after = el('select', { attrs: { id: 'lock-after' } }, L.AFTERS.map((n) => el('option', { text: afterLabel(n), attrs: { value: String(n) } })));
      after.value = String(v.after);
      after.addEventListener('change', () => {
        call('lock_set', { on: null, after: Number(after.value), current: null }).then((next) => {
          s.view = L.view(next);
          say('');
          draw();
        }, (error) => {
          after.value = String(s.view.after);
          failed(error);
        });
      });
      body.append(
        el('label', { class: 'field' }, [el('span', { text: t('Lock after') }), after]),
        el('div', { class: 'lock-actions' }, [
          el('button', { text: t('Lock now'), attrs: { id: 'lock-now', type: 'button', 'aria-keyshortcuts': 'Control+L' }, on: { click: lockNow } }),
          button('lock-change', t('Change the code'), () => open('change')),
          button('lock-turn-off', t('Turn off the lock'), () => open('off')),
        ]));
      if (s.editor && s.editor.kind !== 'duress') body.append(s.editor.node);
      if (s.duress && L.duressShown(v, s.duress)) body.append(drawDuress());
    }

    // The second code and the chats it shows.
    function drawDuress() {
      const d = s.duress;
      const part = el('div', { class: 'duress', attrs: { id: 'duress' } }, [
        el('h3', { text: t('Second code') }),
        el('p', { class: 'hint', text: t('Typed on the lock screen, the second code opens Melvok showing only the chats chosen here.') }),
      ]);
      if (s.editor && s.editor.kind === 'duress') part.append(s.editor.node);
      else if (d.set) {
        part.append(el('div', { class: 'lock-actions' }, [
          button('duress-change', t('Change the second code'), () => open('duress')),
          button('duress-remove', t('Remove the second code'), () => {
            call('duress_set', { code: null }).then(() => load(), failed);
          }),
        ]));
      } else part.append(button('duress-set', t('Set a second code'), () => open('duress')));
      const list = el('div', { class: 'duress-chats', attrs: { id: 'duress-chats', role: 'group', 'aria-labelledby': 'duress-chats-title' } });
      part.append(el('h4', { text: t('Chats the second code shows'), attrs: { id: 'duress-chats-title' } }), list);
      drawChats(list);
      return part;
    }

    function drawChats(list) {
      if (!s.chats) {
        call('home', {}).then((home) => {
          s.chats = home && Array.isArray(home.chats) ? home.chats.filter((c) => c && typeof c.id === 'string') : [];
          if (list.isConnected) drawChats(list);
        }, failed);
        return;
      }
      M.dom.clear(list);
      const chosen = new Set(s.duress.visible);
      for (const chat of s.chats) {
        const box = el('input', { attrs: { type: 'checkbox' } });
        box.checked = chosen.has(chat.id);
        box.dataset.chat = chat.id;
        box.addEventListener('change', () => saveChats(list, box));
        list.append(el('label', { class: 'check duress-chat' }, [box, M.dom.say(typeof chat.title === 'string' ? chat.title : '')]));
      }
    }

    // Saves the chosen chats in the list's order. Chosen ids that the list does not show
    // (hidden chats, say) stay chosen, so one change never drops them.
    function saveChats(list, box) {
      const listed = new Set(s.chats.map((c) => c.id));
      const boxes = [...list.querySelectorAll('input[type=checkbox]')];
      const chats = boxes.filter((b) => b.checked).map((b) => b.dataset.chat).concat(s.duress.visible.filter((id) => !listed.has(id)));
      call('duress_visible_set', { chats }).then(() => {
        s.duress.visible = chats;
      }, (error) => {
        box.checked = !box.checked;
        failed(error);
      });
    }

    load();
  }

  // Starts the lock's part of the page: its error sentences, the settings section and Ctrl+L.
  // A call window follows the lock only and gets neither.
  function start() {
    if (started || window.MELVOK_CALL_WINDOW === true) return;
    started = true;
    words();
    M.settings.section('lock', M.i18n.key('Lock'), build);
    M.app.keys.on('Ctrl+L', () => {
      lockNow();
    });
  }

  M.lock = { start, words, lockNow };
  // Runs once every script has loaded, before the page's start routes to a screen.
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
