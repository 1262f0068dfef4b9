// The composer under the open chat: a plain-text field, the reply or edit plate, the send
// button and its menu (send effects, scheduling), the byte count near the size limit and the
// emoji dock. Enter sends, Shift+Enter breaks the line, and nothing happens while an input
// method is composing. Drafts live in memory only, one per chat, for the life of the window.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  const MAX_BYTES = 16384;        // the backend refuses a longer trimmed text
  const SHOW_BYTES = 15000;       // the count shows past this many
  const EDIT_MAX_CHARS = 4000;    // an edited text, in Unicode scalar values
  const TYPING_EVERY_MS = 3000;
  const SCHEDULE_MIN_MS = 30 * 1000;
  const SCHEDULE_MAX_MS = 30 * 24 * 3600 * 1000;
  const HOUR_MS = 3600 * 1000;
  const EFFECTS = ['fire', 'stars', 'hearts', 'confetti'];
  const key = (text) => text;
  const EFFECT_NAMES = {
    fire: key('Send with fire'), stars: key('Send with stars'), hearts: key('Send with hearts'), confetti: key('Send with confetti'),
  };

  const I = () => M.i18n || window.MelvokI18n;
  const t = (text) => I().t(text);
  const el = (tag, props, children) => M.dom.el(tag, props, children);
  const encoder = new TextEncoder();

  // Drafts by chat id: {text, reply, quote}. Never stored anywhere but here.
  const drafts = new Map();
  const s = {
    slot: null, root: null, field: null, plate: null, count: null, send: null, more: null, moreButton: null,
    error: null, emojiButton: null, conversation: '', view: null,
    mode: null,           // null | {kind: 'reply', row, quote} | {kind: 'edit', row, before}
    busy: false, typingAt: -Infinity, typingFor: '', menuOpen: false,
  };

  const bytesOf = (text) => encoder.encode(text).length;
  const charsOf = (text) => [...text].length;

  const icon = (d) => M.icons.draw(d);
  const ICONS = {
    send: 'M1 14.5l14-6.5L1 1.5 1 6.5 11 8 1 9.5z',
    more: 'M4 6l4 4 4-4z',
    emoji: 'M8 1a7 7 0 1 1 0 14A7 7 0 0 1 8 1zm0 1.4a5.6 5.6 0 1 0 0 11.2A5.6 5.6 0 0 0 8 2.4zM5.5 5.5a1 1 0 1 1 0 2 1 1 0 0 1 0-2zm5 0a1 1 0 1 1 0 2 1 1 0 0 1 0-2zM4.6 9.2h6.8a3.6 3.6 0 0 1-6.8 0z',
    attach: 'M10.5 3.5l-5.6 5.6a1.6 1.6 0 0 0 2.3 2.3l5.3-5.3a3 3 0 0 0-4.2-4.2L2.9 7.3a4.4 4.4 0 0 0 6.2 6.2l4.2-4.2-1-1-4.2 4.2a3 3 0 0 1-4.2-4.2l5.4-5.4a1.6 1.6 0 0 1 2.2 2.2l-5.3 5.3a.2.2 0 0 1-.3-.3l5.6-5.6z',
    close: 'M3.5 2.5L8 7l4.5-4.5 1 1L9 8l4.5 4.5-1 1L8 9l-4.5 4.5-1-1L7 8 2.5 3.5z',
    sticker: 'M3 1.5h10A1.5 1.5 0 0 1 14.5 3v6L9 14.5H3A1.5 1.5 0 0 1 1.5 13V3A1.5 1.5 0 0 1 3 1.5zm10 8.4V3H3v10h5.9V11a1.1 1.1 0 0 1 1.1-1.1zM5.5 5.5a1 1 0 1 1 0 2 1 1 0 0 1 0-2zm5 0a1 1 0 1 1 0 2 1 1 0 0 1 0-2z',
    place: 'M8 1a4.5 4.5 0 0 1 4.5 4.5C12.5 9 8 15 8 15S3.5 9 3.5 5.5A4.5 4.5 0 0 1 8 1zm0 2.6a1.9 1.9 0 1 0 0 3.8 1.9 1.9 0 0 0 0-3.8z',
  };

  // ---- The field ----

  function trimmed() {
    return s.field ? s.field.value.trim() : '';
  }

  function keepDraft() {
    if (!s.conversation || !s.field) return;
    const text = s.mode && s.mode.kind === 'edit' ? s.mode.before : s.field.value;
    const reply = s.mode && s.mode.kind === 'reply' ? s.mode : null;
    if (text === '' && !reply) drafts.delete(s.conversation);
    else drafts.set(s.conversation, { text, reply: reply ? reply.row : null, quote: reply ? reply.quote : '' });
  }

  // The count shows past 15,000 bytes of the trimmed text; above 16,384 sending is blocked.
  function measure() {
    if (!s.field) return;
    const text = trimmed();
    const editing = s.mode && s.mode.kind === 'edit';
    const bytes = bytesOf(text);
    const over = editing ? charsOf(text) > EDIT_MAX_CHARS : bytes > MAX_BYTES;
    if (!editing && bytes > SHOW_BYTES) {
      const i18n = I();
      M.dom.clear(s.count).appendChild(i18n.fill('{0} of {1} bytes', [bytes, MAX_BYTES]));
      s.count.hidden = false;
    } else {
      s.count.hidden = true;
      M.dom.clear(s.count);
    }
    s.count.classList.toggle('over', over);
    s.root.classList.toggle('over', over);
    s.send.disabled = text === '' || over;
    if (s.mic) s.mic.refresh(text === '' && !editing);
    s.send.setAttribute('aria-disabled', s.send.disabled ? 'true' : 'false');
  }

  function showError(err) {
    if (!s.error) return;
    M.dom.clear(s.error);
    if (err === null) {
      s.error.hidden = true;
      return;
    }
    s.error.appendChild(typeof err === 'string' ? document.createTextNode(err) : M.dom.sentence(err));
    s.error.hidden = false;
  }

  // Grows the field with its text up to the cap the style sheet sets.
  function fit() {
    const f = s.field;
    if (!f) return;
    f.style.height = 'auto';
    f.style.height = f.scrollHeight + 'px';
  }

  // A keystroke that leaves text in the field tells the chat someone types, at most every 3 s
  // for the same chat; never while editing. The answer does not matter.
  function typed() {
    if (!s.conversation || trimmed() === '' || (s.mode && s.mode.kind === 'edit')) return;
    const now = Date.now();
    if (s.typingFor === s.conversation && now - s.typingAt < TYPING_EVERY_MS) return;
    s.typingAt = now;
    s.typingFor = s.conversation;
    M.bridge.call('typing_say', { conversation: s.conversation, state: 'typing' }).catch(() => {});
  }

  function changed(fromKey) {
    measure();
    fit();
    keepDraft();
    if (s.preview) s.preview.changed();
    if (s.error && !s.error.hidden) showError(null);
    if (fromKey) typed();
  }

  // Puts text in place of the field's selection, the caret after it, as typing would.
  function insert(text) {
    const f = s.field;
    if (!f || typeof text !== 'string' || text === '') return;
    const start = f.selectionStart;
    const end = f.selectionEnd;
    f.focus();
    f.setRangeText(text, start, end, 'end');
    changed(true);
  }

  // ---- The plate ----

  function drawPlate() {
    const plate = s.plate;
    M.dom.clear(plate);
    const m = s.mode;
    if (!m) {
      plate.hidden = true;
      delete plate.dataset.kind;
      return;
    }
    plate.dataset.kind = m.kind;
    const what = el('span', { class: 'plate-what' });
    what.appendChild(m.kind === 'edit' ? document.createTextNode(t('Edit message'))
      : I().fill('Reply to {0}', [M.dom.say(typeof m.row.name === 'string' ? m.row.name : '')]));
    const preview = el('span', { class: 'plate-text' }, [M.dom.say(M.quote.preview(m.row, m.kind === 'reply' ? m.quote : ''))]);
    const drop = el('button', {
      class: 'plate-drop',
      attrs: { type: 'button', title: m.kind === 'edit' ? t('Stop editing') : t('Stop replying'), 'aria-label': m.kind === 'edit' ? t('Stop editing') : t('Stop replying') },
      on: { click: () => { dropMode(); focus(); } },
    }, [icon(ICONS.close)]);
    plate.appendChild(el('div', { class: 'plate-body' }, [what, preview]));
    plate.appendChild(drop);
    plate.hidden = false;
  }

  // Leaves reply or edit mode; an edit gives the field back the text it held before.
  function dropMode() {
    const m = s.mode;
    if (!m) return false;
    s.mode = null;
    if (m.kind === 'edit' && s.field) s.field.value = m.before;
    drawPlate();
    changed(false);
    return true;
  }

  function reply(row, selectedText) {
    if (!s.field || !row || typeof row.id !== 'string') return;
    if (s.mode && s.mode.kind === 'edit') dropMode();
    const quote = typeof selectedText === 'string' ? selectedText.replace(/\r\n/g, '\n').trim() : '';
    s.mode = { kind: 'reply', row, quote };
    drawPlate();
    changed(false);
    focus();
  }

  function edit(row) {
    if (!s.field || !row || typeof row.id !== 'string' || row.can_edit !== true) return;
    const before = s.mode && s.mode.kind === 'edit' ? s.mode.before : s.field.value;
    s.mode = { kind: 'edit', row, before };
    s.field.value = typeof row.text === 'string' ? row.text : '';
    drawPlate();
    changed(false);
    focus();
    s.field.setSelectionRange(s.field.value.length, s.field.value.length);
  }

  // ---- Sending ----

  // What a send or schedule carries besides the text: the reply and the selected quote.
  function replyArgs(args) {
    if (s.mode && s.mode.kind === 'reply') {
      args.reply = s.mode.row.id;
      if (s.mode.quote !== '') args.quote = s.mode.quote;
    }
    return args;
  }

  // Clears what was sent: the field (unless it was typed on meanwhile), the mode and the draft.
  function sent(conversation, text, mode) {
    if (conversation !== s.conversation || !s.field) {
      drafts.delete(conversation);
      return;
    }
    if (s.mode === mode) {
      s.mode = null;
      drawPlate();
    }
    if (s.field.value.trim() === text) {
      s.field.value = mode && mode.kind === 'edit' ? mode.before : '';
      if (s.preview) s.preview.clear();
    }
    changed(false);
  }

  function run(name, args, text, mode) {
    const conversation = s.conversation;
    s.busy = true;
    s.root.setAttribute('aria-busy', 'true');
    showError(null);
    return M.bridge.call(name, args).then(
      () => sent(conversation, text, mode),
      (err) => {
        const e = M.errors.from(err);
        // An edit to the same text changed nothing: leave edit mode without a word.
        if (name === 'message_edit' && e.word === 'unchanged') sent(conversation, s.field ? s.field.value.trim() : '', mode);
        else if (conversation === s.conversation) showError(e);
      }).then(() => {
      s.busy = false;
      if (s.root) s.root.removeAttribute('aria-busy');
    });
  }

  function check() {
    const text = trimmed();
    if (text === '' || s.busy || !s.conversation) return null;
    if (s.mode && s.mode.kind === 'edit') {
      if (charsOf(text) > EDIT_MAX_CHARS) {
        showError(t('An edited message can hold up to 4,000 characters.'));
        return null;
      }
    } else if (bytesOf(text) > MAX_BYTES) {
      return null;
    }
    return text;
  }

  function sendNow(fx) {
    const text = check();
    if (text === null) return;
    const mode = s.mode;
    if (mode && mode.kind === 'edit') {
      run('message_edit', { conversation: s.conversation, message: mode.row.id, text }, text, mode);
      return;
    }
    const args = replyArgs({ conversation: s.conversation, text });
    const card = s.preview ? s.preview.card() : null;
    if (card) args.link = card;
    if (fx && EFFECTS.includes(fx)) args.fx = fx;
    run('chat_send', args, text, mode);
  }

  // `at` in this computer's ms; outside 30 s to 30 days from now it is refused here already.
  function schedule(at) {
    if (!Number.isFinite(at)) return false;
    const now = Date.now();
    if (at < now + SCHEDULE_MIN_MS || at > now + SCHEDULE_MAX_MS) {
      showError(t('Choose a time from 30 seconds to 30 days from now.'));
      return false;
    }
    const text = check();
    if (text === null) return false;
    const mode = s.mode;
    if (mode && mode.kind === 'edit') return false;
    run('chat_schedule', replyArgs({ conversation: s.conversation, text, at: Math.round(at) }), text, mode);
    return true;
  }

  // ---- The send button's menu ----

  // The quick times: in an hour, tomorrow at 9:00 and next Monday at 9:00 (local time).
  function quickTimes(now) {
    const tomorrow = new Date(now);
    tomorrow.setDate(tomorrow.getDate() + 1);
    tomorrow.setHours(9, 0, 0, 0);
    const monday = new Date(now);
    monday.setDate(monday.getDate() + (((8 - monday.getDay()) % 7) || 7));
    monday.setHours(9, 0, 0, 0);
    return [
      [I().fill('In 1 hour', []), now + HOUR_MS],
      [I().fill('Tomorrow at {0}', [I().time(tomorrow.getTime())]), tomorrow.getTime()],
      [document.createTextNode(weekday(monday.getTime())), monday.getTime()],
    ];
  }

  // "Monday, 9:00" in the page's language and clock.
  function weekday(ms) {
    const o = { weekday: 'long', hour: 'numeric', minute: '2-digit' };
    try { return new Intl.DateTimeFormat(I().lang, o).format(new Date(ms)); } catch (e) { return new Date(ms).toLocaleString(); }
  }

  // The value of a datetime-local input for a moment of this computer's clock.
  function localValue(ms) {
    const d = new Date(ms);
    const two = (n) => String(n).padStart(2, '0');
    return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + 'T' + two(d.getHours()) + ':' + two(d.getMinutes());
  }

  function closeMenu(focusBack) {
    if (!s.menuOpen) return;
    s.menuOpen = false;
    s.more.hidden = true;
    M.dom.clear(s.more);
    s.moreButton.setAttribute('aria-expanded', 'false');
    document.removeEventListener('pointerdown', outsideMenu, true);
    if (focusBack) s.moreButton.focus();
  }
  function outsideMenu(e) {
    if (s.more && !s.more.contains(e.target) && !s.moreButton.contains(e.target) && !s.send.contains(e.target)) closeMenu(false);
  }

  function menuItems() {
    return [...s.more.querySelectorAll('[role=menuitem], input, .compose-when-go')].filter((x) => !x.closest('[hidden]'));
  }

  function openMenu() {
    if (!s.root || s.menuOpen) return;
    s.menuOpen = true;
    const more = M.dom.clear(s.more);
    for (const fx of EFFECTS) {
      more.appendChild(el('button', {
        class: 'compose-fx',
        text: t(EFFECT_NAMES[fx]),
        attrs: { type: 'button', role: 'menuitem', tabindex: '-1', 'data-fx': fx },
        on: { click: () => { closeMenu(false); sendNow(fx); focus(); } },
      }));
    }
    more.appendChild(el('div', { class: 'compose-more-line', attrs: { role: 'separator' } }));
    const pane = el('div', { class: 'compose-when', attrs: { hidden: true } });
    more.appendChild(el('button', {
      class: 'compose-schedule',
      text: t('Schedule…'),
      attrs: { type: 'button', role: 'menuitem', tabindex: '-1', 'data-action': 'schedule', 'aria-haspopup': 'true' },
      on: { click: () => { pane.hidden = false; const first = pane.querySelector('button'); if (first) first.focus(); } },
    }));
    const now = Date.now();
    for (const [label, at] of quickTimes(now)) {
      const b = el('button', {
        class: 'compose-when-pick',
        attrs: { type: 'button', role: 'menuitem', tabindex: '-1', 'data-at': String(at) },
        on: { click: () => { if (schedule(at)) { closeMenu(false); focus(); } } },
      });
      b.appendChild(label);
      pane.appendChild(b);
    }
    const input = el('input', {
      class: 'compose-when-input',
      attrs: {
        id: 'compose-when', type: 'datetime-local', 'aria-label': t('Date and time'),
        min: localValue(Math.ceil((now + SCHEDULE_MIN_MS) / 60000) * 60000), max: localValue(now + SCHEDULE_MAX_MS), value: localValue(now + HOUR_MS),
      },
    });
    const go = el('button', {
      class: 'compose-when-go',
      text: t('Schedule'),
      attrs: { type: 'button' },
      on: { click: () => { const at = input.value ? new Date(input.value).getTime() : NaN; if (schedule(at)) { closeMenu(false); focus(); } } },
    });
    input.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); go.click(); } });
    pane.appendChild(el('div', { class: 'compose-when-own' }, [input, go]));
    more.appendChild(pane);
    more.hidden = false;
    s.moreButton.setAttribute('aria-expanded', 'true');
    document.addEventListener('pointerdown', outsideMenu, true);
    const first = menuItems()[0];
    if (first) first.focus();
  }

  function onMenuKey(e) {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeMenu(true);
      return;
    }
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    if (e.target.tagName === 'INPUT') return;
    const items = menuItems();
    const at = items.indexOf(document.activeElement);
    const to = e.key === 'ArrowDown' ? (at + 1) % items.length : (at - 1 + items.length) % items.length;
    e.preventDefault();
    items[to].focus();
  }

  // ---- Keys of the field ----

  function onKey(e) {
    const f = s.field;
    if (e.isComposing || e.keyCode === 229) return;
    if (M.quick && typeof M.quick.key === 'function' && M.quick.key(e, f)) return;
    if (e.key === 'Enter' && !e.shiftKey && !e.altKey && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      sendNow(null);
      return;
    }
    if (e.key === 'Escape') {
      if (s.menuOpen) { closeMenu(false); e.preventDefault(); e.stopPropagation(); return; }
      if (dropMode()) { e.preventDefault(); e.stopPropagation(); }
      return;
    }
    if (e.key === 'ArrowUp' && f.value === '' && !e.shiftKey && !s.mode) {
      const row = M.chat && typeof M.chat.lastEditable === 'function' ? M.chat.lastEditable() : null;
      if (row) {
        e.preventDefault();
        edit(row);
      }
      return;
    }
    if ((e.key === 'e' || e.key === 'E') && e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey) {
      e.preventDefault();
      openDock();
      return;
    }
    // Backspace takes a whole emoji sequence (an own emoji's base and tags, a joined or
    // flagged emoji) by selecting it for the key's own deletion.
    if (e.key === 'Backspace' && !e.ctrlKey && !e.altKey && f.selectionStart === f.selectionEnd && f.selectionStart > 0) {
      const caret = f.selectionStart;
      const start = M.markup.sequenceBefore(f.value, caret);
      if (typeof start === 'number' && start >= 0 && start < caret - 1) f.setSelectionRange(start, caret);
    }
  }

  function onPaste(e) {
    const data = e.clipboardData;
    e.preventDefault();
    if (!data) return;
    insert(data.getData('text/plain'));
  }

  function openDock() {
    if (!M.emoji || !s.field) return;
    const field = s.field;
    M.emoji.dock({ anchor: s.emojiButton, opener: field, onPick: (text) => { if (s.field === field) insert(text); } });
  }

  // ---- Mounting ----

  function build() {
    const field = el('textarea', {
      class: 'compose-text',
      attrs: { id: 'compose-text', rows: '1', dir: 'auto', spellcheck: 'true', placeholder: t('Message'), 'aria-label': t('Message') },
      on: { keydown: onKey, input: () => changed(true), paste: onPaste },
    });
    const count = el('span', { class: 'compose-count', attrs: { id: 'compose-count', hidden: true, 'aria-live': 'polite' } });
    const send = el('button', {
      class: 'compose-send',
      attrs: { id: 'compose-send', type: 'button', title: t('Send'), 'aria-label': t('Send') },
      on: {
        click: () => { sendNow(null); focus(); },
        contextmenu: (e) => { e.preventDefault(); openMenu(); },
      },
    }, [icon(ICONS.send)]);
    const moreButton = el('button', {
      class: 'compose-more-button',
      attrs: { id: 'compose-more-button', type: 'button', title: t('More sending options'), 'aria-label': t('More sending options'), 'aria-haspopup': 'menu', 'aria-expanded': 'false', 'aria-controls': 'compose-more' },
      on: { click: () => (s.menuOpen ? closeMenu(true) : openMenu()) },
    }, [icon(ICONS.more)]);
    const more = el('div', {
      class: 'compose-more',
      attrs: { id: 'compose-more', role: 'menu', hidden: true, 'aria-label': t('More sending options') },
      on: { keydown: onMenuKey },
    });
    const emojiButton = el('button', {
      class: 'compose-emoji',
      attrs: { id: 'compose-emoji', type: 'button', title: t('Emoji (Ctrl+E)'), 'aria-label': t('Emoji (Ctrl+E)'), 'aria-keyshortcuts': 'Control+E' },
      on: { click: openDock },
    }, [icon(ICONS.emoji)]);
    const plate = el('div', { class: 'compose-plate', attrs: { id: 'compose-plate', hidden: true } });
    const error = el('p', { class: 'compose-error', attrs: { role: 'alert', hidden: true } });
    const root = el('div', { class: 'composer', attrs: { id: 'composer' } }, [
      plate, error,
      el('div', { class: 'compose-row' }, [emojiButton, field, count, send, moreButton]),
      more,
    ]);
    // Files go through the attach menu of the picks.
    if (M.picks && typeof M.picks.attach === 'function') {
      const attach = el('button', {
        class: 'compose-attach',
        attrs: { id: 'compose-attach', type: 'button', title: t('Attach'), 'aria-label': t('Attach'), 'aria-haspopup': 'menu', 'aria-expanded': 'false' },
        on: { click: (e) => M.picks.attach(s.conversation, e.currentTarget) },
      }, [icon(ICONS.attach)]);
      root.querySelector('.compose-row').prepend(attach);
    }
    // Voice notes through the microphone button, shown while the field is empty.
    if (M.picks && typeof M.picks.mic === 'function') {
      s.mic = M.picks.mic({ conversation: () => s.conversation });
      send.before(s.mic.button);
    }
    // Stickers and places through their sheets; the link card above the field.
    const row = root.querySelector('.compose-row');
    if (M.stickerSheet) {
      emojiButton.after(el('button', {
        class: 'compose-sticker',
        attrs: { id: 'compose-sticker', type: 'button', title: t('Stickers'), 'aria-label': t('Stickers'), 'aria-haspopup': 'dialog' },
        on: { click: (e) => M.stickerSheet.open({ conversation: s.conversation, opener: e.currentTarget }) },
      }, [icon(ICONS.sticker)]));
    }
    if (M.placeSheet) {
      row.insertBefore(el('button', {
        class: 'compose-place',
        attrs: { id: 'compose-place', type: 'button', title: t('Send a place'), 'aria-label': t('Send a place'), 'aria-haspopup': 'dialog' },
        on: { click: (e) => M.placeSheet.open({ conversation: s.conversation, opener: e.currentTarget }) },
      }, [icon(ICONS.place)]), field);
    }
    if (M.linkPreview) {
      const card = el('div', { class: 'compose-preview', attrs: { id: 'compose-preview', hidden: true } });
      root.insertBefore(card, row);
      s.preview = M.linkPreview.attach({ plate: card, conversation: () => s.conversation, text: () => (s.field ? s.field.value : '') });
    }
    if (M.spell) M.spell.apply(field, M.settings && M.settings.current, I().lang);
    Object.assign(s, { root, field, plate, count, send, more, moreButton, error, emojiButton });
  }

  // slot: the element the chat pane made for the composer; opts.conversation: the chat id.
  function mount(slot, opts) {
    if (!slot) return;
    if (s.root) unmount();
    M.errors.add({ cannot_edit: key('This message can no longer be edited.') });
    s.slot = slot;
    s.conversation = opts && typeof opts.conversation === 'string' ? opts.conversation : '';
    s.view = null;
    s.mode = null;
    build();
    const draft = drafts.get(s.conversation);
    if (draft) {
      s.field.value = draft.text;
      if (draft.reply) s.mode = { kind: 'reply', row: draft.reply, quote: draft.quote };
    }
    slot.appendChild(s.root);
    drawPlate();
    measure();
    fit();
  }

  // Each chat_open answer: a chat that cannot be written in has no composer (the chat pane
  // shows why instead).
  function update(view) {
    s.view = view || null;
    if (!s.root) return;
    const can = !view || view.can_send !== false;
    s.root.hidden = !can;
    if (!can) {
      closeMenu(false);
      if (M.emoji && M.emoji.isOpen()) M.emoji.close();
    }
  }

  function unmount() {
    if (!s.root) return;
    keepDraft();
    closeMenu(false);
    if (M.emoji && M.emoji.isOpen()) M.emoji.close();
    if (s.mic) s.mic.stop();
    if (s.preview) s.preview.clear();
    s.root.remove();
    Object.assign(s, {
      mic: null, preview: null,
      slot: null, root: null, field: null, plate: null, count: null, send: null, more: null, moreButton: null,
      error: null, emojiButton: null, conversation: '', view: null, mode: null, busy: false,
    });
  }

  function focus() {
    if (s.field && s.root && !s.root.hidden) s.field.focus();
  }

  // The reply a file sent from here answers, and its end once that file went.
  const replyState = () => (s.mode && s.mode.kind === 'reply' ? { row: s.mode.row, quote: s.mode.quote } : null);
  function replyDone(row) {
    if (s.mode && s.mode.kind === 'reply' && s.mode.row === row) dropMode();
  }

  M.compose = { mount, update, unmount, reply, edit, focus, insert, replyState, replyDone };
})();
