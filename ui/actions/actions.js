// The message menu and its sheets: the menu that right click, the ⋯ button and Shift+F10
// open on a message (quick reactions, Reply, Copy, Forward, Pin, Info, Edit, Delete,
// Unschedule, Select), the delete question, the forward sheet and the info sheet. Each item
// ends in one backend command or in the composer or chat pane; a menu or sheet opened for a
// chat never outlives that chat on screen.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  const QUICK = ['👍', '❤️', '😂', '😮', '😢', '🙏'];
  const MOST_TARGETS = 20;
  const MOST_MESSAGES = 100;
  const EDGE = 4; // px kept between the menu and the window's edges
  // Rows that are a person's message (the others are calls, notices and deleted lines).
  const PERSON = ['text', 'file', 'contact', 'place', 'sticker'];
  // Own messages not yet out in the chat: nobody else has them to react to or pin.
  const UNSENT = ['scheduled', 'sending', 'failed'];

  const I = () => M.i18n || window.MelvokI18n;
  const t = (text) => I().t(text);
  const key = (text) => text;
  const el = (tag, props, children) => M.dom.el(tag, props, children);
  const str = (v) => (typeof v === 'string' ? v : '');

  let started = false;
  let menu = null;       // {el, row, conversation, opener, anchor, offs}
  const sheets = new Set(); // {dialog, conversation}
  let observer = null;

  // Words of this feature's commands that no other part of the page explains.
  function start() {
    if (started) return;
    started = true;
    M.errors.add({
      could_not_copy: key('The words could not be copied.'),
      too_long: key('This text is too long to copy.'),
      cannot_delete: key('This message cannot be deleted for everyone.'),
      cannot_forward: key('These messages cannot be forwarded.'),
      no_such_message: key('This message is not in the chat any more.'),
    });
    const app = M.app || {};
    if (typeof app.onSignedOut === 'function') app.onSignedOut(closeAll);
    if (typeof app.onShow === 'function') app.onShow(closeAll);
  }

  // ---- The chat on screen ----

  function current() {
    const c = M.chat && typeof M.chat.current === 'function' ? M.chat.current() : null;
    return c && typeof c === 'object' ? c : null;
  }

  function chatId() {
    const c = current();
    if (c && typeof c.id === 'string' && c.id !== '') return c.id;
    const pane = document.getElementById('chat');
    return pane ? str(pane.dataset.conversation) : '';
  }

  // Whether the chat `id` is still the one on screen.
  function chatShown(id) {
    if (id === '') return false;
    if (M.chat && typeof M.chat.current === 'function') {
      const c = current();
      if (!c || c.id !== id) return false;
    }
    const pane = document.getElementById('chat');
    return !pane || (pane.isConnected && pane.dataset.conversation === id);
  }

  // Whether the person may post into the chat now (reactions, pins and replies are posts).
  function canSend() {
    const c = current();
    return !(c && c.view && c.view.can_send === false);
  }

  // Closes what belongs to a chat that is no longer on screen. Only watched while something
  // is open, and only for chats that were on screen when it opened.
  function watch() {
    const busy = menu !== null || sheets.size > 0;
    if (!busy) {
      if (observer) { observer.disconnect(); observer = null; }
      return;
    }
    if (observer || typeof MutationObserver !== 'function') return;
    observer = new MutationObserver(sweep);
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-conversation'] });
  }

  function sweep() {
    if (menu && menu.conversation && !chatShown(menu.conversation)) closeMenu(false);
    for (const s of Array.from(sheets)) {
      if (s.conversation && !chatShown(s.conversation) && s.dialog.open) s.dialog.close();
    }
    watch();
  }

  function closeAll() {
    closeMenu(false);
    for (const s of Array.from(sheets)) if (s.dialog.open) s.dialog.close();
  }

  // ---- Rows ----

  const isPerson = (row) => PERSON.includes(row.kind);
  const posted = (row) => isPerson(row) && !UNSENT.includes(row.status);
  const files = (row) => (Array.isArray(row.files) ? row.files.filter((f) => f && typeof f === 'object') : []);
  // A view-once file is seen on the phone only and never leaves the chat.
  const onceOnly = (row) => files(row).some((f) => f.view === 'phone');

  function messageEl(row) {
    const id = str(row.id);
    if (id === '') return null;
    const q = typeof CSS === 'object' && CSS.escape ? CSS.escape(id) : id.replace(/["\\]/g, '\\$&');
    return document.querySelector('.msg[data-id="' + q + '"]');
  }

  // The text the person selected inside that message's words, if any.
  function selectedIn(row) {
    const box = messageEl(row);
    const words = box ? box.querySelector('.msg-text') : null;
    const sel = window.getSelection ? window.getSelection() : null;
    if (!words || !sel || sel.isCollapsed || sel.rangeCount === 0) return '';
    if (!words.contains(sel.anchorNode) || !words.contains(sel.focusNode)) return '';
    return sel.toString();
  }

  // The menu's items for a row, in order; items that do not apply are left out.
  function itemsFor(row) {
    const send = canSend();
    const out = [];
    if (posted(row) && send) out.push(['reply', key('Reply')]);
    if (isPerson(row) && str(row.text) !== '') out.push(['copy', key('Copy')]);
    if (posted(row) && !onceOnly(row)) out.push(['forward', key('Forward')]);
    if (posted(row) && send) out.push(['pin', row.pinned === true ? key('Unpin') : key('Pin')]);
    if (posted(row) && row.outgoing === true) out.push(['info', key('Info')]);
    if (row.can_edit === true && send) out.push(['edit', key('Edit')]);
    // A scheduled message is taken back from the service's queue instead: deleting only the
    // record here would leave it to go out all the same.
    if (row.status !== 'scheduled') out.push(['delete', key('Delete')]);
    if (row.outgoing === true && row.status === 'scheduled') out.push(['unschedule', key('Unschedule')]);
    if (posted(row) && M.chat && typeof M.chat.select === 'function') out.push(['select', key('Select')]);
    return out;
  }

  // ---- Outcomes ----

  function sentenceOf(err) {
    const e = M.errors.from(err);
    // For a message action "gone" is the message, not the chat.
    if (e.word === 'gone') return t('This message is not in the chat any more.');
    return M.errors.sentence(e);
  }

  function tell(text) {
    if (M.app && typeof M.app.notice === 'function') M.app.notice(text);
  }

  // The chat pane asks for its view again after a change made here.
  function refresh(conversation) {
    if (M.chat && typeof M.chat.refresh === 'function' && chatShown(conversation)) M.chat.refresh();
  }

  function backTo(opener, row) {
    if (opener && opener.isConnected && typeof opener.focus === 'function') { opener.focus(); return; }
    const box = row ? messageEl(row) : null;
    if (box) { box.focus(); return; }
    if (M.chat && typeof M.chat.focusList === 'function') M.chat.focusList();
  }

  // ---- The menu ----

  function open(row, opts) {
    start();
    if (!row || typeof row !== 'object') return null;
    const o = opts || {};
    closeMenu(false);
    const conversation = chatId();
    const opener = o.opener || o.anchor || document.activeElement;
    const selected = selectedIn(row);
    const box = el('div', {
      class: 'msg-menu',
      attrs: { id: 'msg-menu', role: 'menu', 'aria-label': t('Message actions'), 'data-for': str(row.id) },
    });
    if (posted(row) && canSend()) {
      const reacts = el('div', { class: 'menu-reacts', attrs: { role: 'group', 'aria-label': t('Reactions') } });
      for (const emoji of QUICK) {
        const label = I().fill('React with {0}', [emoji]).textContent;
        reacts.appendChild(el('button', {
          class: 'menu-react', text: emoji,
          attrs: { type: 'button', role: 'menuitem', tabindex: '-1', 'data-react': emoji, 'aria-label': label, title: label },
        }));
      }
      if (M.emoji && typeof M.emoji.dock === 'function') {
        reacts.appendChild(el('button', {
          class: 'menu-react menu-dock', text: '+',
          attrs: { type: 'button', role: 'menuitem', tabindex: '-1', 'data-action': 'dock', 'aria-label': t('More reactions'), title: t('More reactions') },
        }));
      }
      box.appendChild(reacts);
    }
    for (const [action, text] of itemsFor(row)) {
      box.appendChild(el('button', {
        class: 'menu-item' + (action === 'delete' ? ' is-danger' : ''), text: t(text),
        attrs: { type: 'button', role: 'menuitem', tabindex: '-1', 'data-action': action },
      }));
    }
    if (!box.querySelector('[role=menuitem]')) return null;

    const m = { el: box, row, conversation, opener, anchor: o.anchor || null, selected, offs: [] };
    menu = m;
    box.addEventListener('click', (e) => {
      const item = e.target.closest('[role=menuitem]');
      if (item && box.contains(item)) pick(m, item);
    });
    box.addEventListener('keydown', (e) => onMenuKey(m, e));
    document.body.appendChild(box);
    M.dom.place(box, o, EDGE);
    // A press outside, a scroll of the page under it or the window losing focus closes it.
    const outside = (e) => { if (!box.contains(e.target)) closeMenu(false); };
    const scrolled = (e) => { if (!box.contains(e.target)) closeMenu(false); };
    const blurred = () => closeMenu(false);
    document.addEventListener('pointerdown', outside, true);
    document.addEventListener('scroll', scrolled, true);
    window.addEventListener('blur', blurred);
    window.addEventListener('resize', blurred);
    m.offs.push(
      () => document.removeEventListener('pointerdown', outside, true),
      () => document.removeEventListener('scroll', scrolled, true),
      () => window.removeEventListener('blur', blurred),
      () => window.removeEventListener('resize', blurred),
    );
    if (!conversation || !chatShown(conversation)) m.conversation = '';
    watch();
    const first = box.querySelector('.menu-item') || box.querySelector('[role=menuitem]');
    first.focus();
    return box;
  }

  function closeMenu(focusBack) {
    const m = menu;
    if (!m) return;
    menu = null;
    for (const off of m.offs) off();
    const hadFocus = m.el.contains(document.activeElement);
    m.el.remove();
    if (focusBack || hadFocus) backTo(m.opener, m.row);
    watch();
  }

  // Arrows: up and down go through the items (the row of reactions counts as one stop),
  // along the reactions the inline arrows go; Home and End; Enter or Space picks; Escape
  // and Tab close and give the focus back to the opener.
  function onMenuKey(m, e) {
    const items = Array.from(m.el.querySelectorAll('[role=menuitem]'));
    const at = items.indexOf(document.activeElement);
    const inReacts = at >= 0 && items[at].closest('.menu-reacts') !== null;
    const reacts = items.filter((b) => b.closest('.menu-reacts'));
    const stops = items.filter((b) => !b.closest('.menu-reacts'));
    if (reacts.length > 0) stops.unshift(reacts[0]);
    const rtl = getComputedStyle(m.el).direction === 'rtl';
    const go = (b) => { if (b) b.focus(); };
    const stopAt = inReacts ? 0 : stops.indexOf(items[at]);
    switch (e.key) {
      case 'ArrowDown': go(stops[(stopAt + 1) % stops.length]); break;
      case 'ArrowUp': go(stops[(stopAt - 1 + stops.length) % stops.length]); break;
      case 'ArrowRight':
      case 'ArrowLeft': {
        if (!inReacts) return;
        const step = (e.key === 'ArrowRight') !== rtl ? 1 : -1;
        const i = reacts.indexOf(items[at]);
        go(reacts[(i + step + reacts.length) % reacts.length]);
        break;
      }
      case 'Home': go(items[0]); break;
      case 'End': go(items[items.length - 1]); break;
      case 'Enter':
      case ' ':
        if (at >= 0) pick(m, items[at]);
        break;
      case 'Escape':
        closeMenu(true);
        break;
      case 'Tab':
        closeMenu(true);
        break;
      default: return;
    }
    e.preventDefault();
    e.stopPropagation();
  }

  function pick(m, item) {
    if (menu !== m) return;
    const row = m.row;
    const conversation = m.conversation || chatId();
    const opener = m.opener;
    const emoji = item.dataset.react;
    const action = item.dataset.action;
    closeMenu(true);
    if (emoji) { react(row, emoji); return; }
    switch (action) {
      case 'dock':
        M.emoji.dock({ anchor: m.anchor || opener, opener, onPick: (text) => react(row, text) });
        break;
      case 'reply':
        if (M.compose && typeof M.compose.reply === 'function') M.compose.reply(row, m.selected);
        break;
      case 'copy':
        copy(m.selected !== '' ? m.selected : str(row.text));
        break;
      case 'forward':
        forward([str(row.id)], conversation, { opener });
        break;
      case 'pin':
        call('message_pin', { conversation, message: str(row.id), pin: row.pinned !== true }, conversation);
        break;
      case 'info':
        info(row, { opener });
        break;
      case 'edit':
        if (M.compose && typeof M.compose.edit === 'function') M.compose.edit(row);
        break;
      case 'delete':
        remove(row, { opener });
        break;
      case 'unschedule':
        call('chat_unschedule', { conversation, message: str(row.id) }, conversation).then((back) => {
          if (back === false) tell(t('This message has already been sent.'));
        });
        break;
      case 'select':
        M.chat.select(str(row.id));
        break;
      default:
    }
  }

  // One command of a message action; a failure is said in the notice. Gives the answer, or
  // undefined after a failure.
  function call(name, args, conversation) {
    return M.bridge.call(name, args).then((answer) => {
      refresh(conversation);
      return answer;
    }, (err) => {
      tell(sentenceOf(err));
      return undefined;
    });
  }

  // Puts the person's reaction on the message, or takes it away when it is there already.
  function react(row, emoji) {
    start();
    if (!row || typeof emoji !== 'string' || emoji === '') return Promise.resolve(undefined);
    const conversation = chatId();
    return call('message_react', { conversation, message: str(row.id), emoji }, conversation);
  }

  // ---- Copy ----

  // The web view's own copy, for when the backend cannot reach the clipboard program.
  function ownCopy(text) {
    const viaWell = () => {
      const had = document.activeElement;
      const well = el('textarea', { class: 'copy-well', attrs: { readonly: true, 'aria-hidden': 'true', tabindex: '-1' } });
      well.value = text;
      document.body.appendChild(well);
      well.select();
      let ok = false;
      try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
      well.remove();
      if (had && had.isConnected && typeof had.focus === 'function') had.focus();
      return ok;
    };
    const clip = navigator.clipboard;
    if (clip && typeof clip.writeText === 'function') {
      return clip.writeText(text).then(() => true, () => viaWell());
    }
    return Promise.resolve(viaWell());
  }

  // Copies a text to the desktop's clipboard; true when it is there.
  function copy(text) {
    start();
    const words = typeof text === 'string' ? text : '';
    return M.bridge.call('copy_text', { text: words }).then(() => true, (err) => {
      const e = M.errors.from(err);
      if (e.word !== 'not_available') return Promise.reject(e);
      return ownCopy(words).then((ok) => (ok ? true : Promise.reject(M.errors.from('could_not_copy'))));
    }).catch((err) => {
      tell(M.errors.sentence(err));
      return false;
    });
  }

  // ---- Sheets ----

  // A sheet of this feature: a modal dialog that closes with its chat and gives the focus
  // back to its opener.
  function sheet(id, title, conversation, opener, body) {
    const old = document.getElementById(id);
    if (old && typeof old.close === 'function' && old.open) old.close();
    const titleId = id + '-title';
    const close = el('button', {
      class: 'icon-button', attrs: { type: 'button', title: t('Close'), 'aria-label': t('Close') },
    }, [M.icons.icon('close')]);
    const dialog = el('dialog', { class: 'sheet action-sheet', attrs: { id, 'aria-labelledby': titleId } }, [
      el('header', { class: 'sheet-head' }, [el('h2', { text: title, attrs: { id: titleId } }), close]),
      ...body,
    ]);
    close.addEventListener('click', () => dialog.close());
    const entry = { dialog, conversation: conversation && chatShown(conversation) ? conversation : '' };
    sheets.add(entry);
    dialog.addEventListener('close', () => {
      sheets.delete(entry);
      watch();
      // Only when the focus was in the sheet: a sheet closed because its chat went leaves
      // the focus where the page put it.
      if (!document.activeElement || document.activeElement === document.body || dialog.contains(document.activeElement)) {
        backTo(opener, null);
      }
    }, { once: true });
    M.app.sheet(dialog);
    watch();
    return dialog;
  }

  // The delete question: for me, or for everyone when the row may be taken back.
  function remove(row, opts) {
    start();
    if (!row || typeof row !== 'object') return null;
    const o = opts || {};
    const opener = o.opener || document.activeElement;
    const conversation = chatId();
    const status = el('p', { class: 'status', attrs: { role: 'status' } });
    const buttons = [];
    const ask = (everyone) => {
      for (const b of buttons) b.disabled = true;
      status.textContent = '';
      M.bridge.call('message_delete', { conversation, message: str(row.id), everyone }).then(() => {
        refresh(conversation);
        if (dialog.open) dialog.close();
      }, (err) => {
        for (const b of buttons) b.disabled = false;
        status.textContent = sentenceOf(err);
      });
    };
    const button = (text, cls, attrs, fn) => {
      const b = el('button', { class: cls, text, attrs: Object.assign({ type: 'button' }, attrs), on: { click: fn } });
      buttons.push(b);
      return b;
    };
    const row1 = el('div', { class: 'sheet-actions' }, [
      button(t('Delete for me'), 'button is-danger', { 'data-everyone': 'false' }, () => ask(false)),
      row.can_unsend === true ? button(t('Delete for everyone'), 'button is-danger', { 'data-everyone': 'true' }, () => ask(true)) : null,
      button(t('Cancel'), 'button is-quiet', { 'data-cancel': '' }, () => dialog.close()),
    ]);
    const dialog = sheet('delete-ask', t('Delete this message?'), conversation, opener, [
      el('div', { class: 'sheet-body' }, [row1]), status,
    ]);
    buttons[buttons.length - 1].focus();
    return dialog;
  }

  // The forward sheet: up to 20 chats of the list (the person's own Saved messages first),
  // a search over their titles, up to 100 messages sent on in one command.
  function forward(ids, conversation, opts) {
    start();
    const o = opts || {};
    const opener = o.opener || document.activeElement;
    const messages = Array.isArray(ids) ? ids.filter((id) => typeof id === 'string' && id !== '') : [];
    const from = typeof conversation === 'string' && conversation !== '' ? conversation : chatId();
    if (messages.length === 0) return null;
    const chosen = [];
    let chats = [];
    let busy = false;
    const matcher = M.search.matcher();

    const status = el('p', { class: 'status', attrs: { role: 'status' } });
    const limit = el('p', { class: 'forward-limit', attrs: { role: 'status' } });
    const search = el('input', {
      class: 'forward-search',
      attrs: { type: 'search', placeholder: t('Search chats'), 'aria-label': t('Search chats'), spellcheck: 'false', autocomplete: 'off' },
    });
    const list = el('div', { class: 'forward-list', attrs: { role: 'group', 'aria-label': t('Chats') } });
    const send = el('button', { class: 'button', text: t('Forward'), attrs: { type: 'button', 'data-send': '' } });
    const tooMany = messages.length > MOST_MESSAGES;
    const dialog = sheet('forward', t('Forward'), from, opener, [
      el('div', { class: 'sheet-body' }, [
        tooMany ? el('p', { class: 'forward-limit is-over', text: t('You can forward up to 100 messages at once.') }) : null,
        search, list, limit,
        el('div', { class: 'sheet-actions' }, [send]),
      ]),
      status,
    ]);

    const titleOf = (chat) => (chat.own === true ? t('Save to Saved messages') : str(chat.title));
    function update() {
      const full = chosen.length >= MOST_TARGETS;
      for (const box of list.querySelectorAll('input[type=checkbox]')) {
        box.checked = chosen.includes(box.dataset.chat);
        box.disabled = busy || (full && !box.checked);
      }
      limit.textContent = full ? t('You can choose up to 20 chats.') : '';
      send.disabled = busy || tooMany || chosen.length === 0;
      search.disabled = busy;
    }
    function draw() {
      const ws = M.search.words(search.value);
      M.dom.clear(list);
      const shown = chats.filter((c) => matcher.any(ws, [titleOf(c), c.own === true ? t('Saved messages') : null]));
      for (const chat of shown) {
        const box = el('input', { attrs: { type: 'checkbox', 'data-chat': chat.id } });
        box.addEventListener('change', () => {
          const at = chosen.indexOf(chat.id);
          if (box.checked && at < 0 && chosen.length < MOST_TARGETS) chosen.push(chat.id);
          if (!box.checked && at >= 0) chosen.splice(at, 1);
          update();
        });
        const name = chat.own === true ? el('span', { text: titleOf(chat) }) : M.dom.say(titleOf(chat));
        list.appendChild(el('label', { class: 'forward-chat' + (chat.own === true ? ' is-own' : '') }, [box, el('span', { class: 'forward-title' }, [name])]));
      }
      if (shown.length === 0 && chats.length > 0) list.appendChild(el('p', { class: 'forward-empty' }, [I().fill('No chats match “{0}”.', [search.value])]));
      update();
    }
    search.addEventListener('input', draw);
    send.addEventListener('click', () => {
      if (send.disabled) return;
      busy = true;
      status.textContent = '';
      update();
      M.bridge.call('message_forward', { conversation: from, messages, targets: chosen.slice() }).then((failed) => {
        busy = false;
        if (dialog.open) dialog.close();
        const n = typeof failed === 'number' && failed > 0 ? Math.floor(failed) : 0;
        if (n > 0) tell(I().count('{0} message could not be sent on.', '{0} messages could not be sent on.', n).textContent);
      }, (err) => {
        busy = false;
        status.textContent = sentenceOf(err);
        update();
      });
    });

    update();
    search.focus();
    M.bridge.call('home', {}).then((home) => {
      const all = home && Array.isArray(home.chats) ? home.chats : [];
      // Chats a copy can go into: not a request still waiting, not a closed or deleted group.
      const ok = all.filter((c) => c && typeof c === 'object' && typeof c.id === 'string' && c.id !== '' &&
        c.request !== true && c.closed !== true && c.gone !== true);
      chats = ok.filter((c) => c.own === true).concat(ok.filter((c) => c.own !== true));
      draw();
    }, (err) => { status.textContent = sentenceOf(err); });
    return dialog;
  }

  // The info sheet of an own message: when it was sent, who read it and whose device got it.
  function info(row, opts) {
    start();
    if (!row || typeof row !== 'object') return Promise.resolve(null);
    const o = opts || {};
    const opener = o.opener || document.activeElement;
    const conversation = chatId();
    return M.bridge.call('message_info', { conversation, message: str(row.id) }).then((answer) => {
      if (conversation && !chatShown(conversation)) return null;
      const a = answer && typeof answer === 'object' ? answer : {};
      const when = (ms) => el('time', { class: 'info-when', attrs: { datetime: new Date(ms).toISOString() } }, [
        el('span', { class: 'info-day', text: I().day(ms) }), ' ', el('span', { class: 'info-time', text: I().time(ms) }),
      ]);
      const people = (list) => (Array.isArray(list) ? list : []).filter((p) => p && typeof p === 'object' && Number.isFinite(p.at));
      const part = (cls, heading, list) => {
        const got = people(list);
        if (got.length === 0) return null;
        return el('section', { class: 'info-part ' + cls }, [
          el('h3', { text: heading }),
          el('ul', { class: 'info-people' }, got.map((p) => el('li', { class: 'info-person', attrs: { 'data-user': str(p.user) } }, [
            el('span', { class: 'info-name' }, [M.dom.say(str(p.name))]), when(p.at),
          ]))),
        ]);
      };
      const sent = Number.isFinite(a.sent) ? el('section', { class: 'info-part info-sent' }, [el('h3', { text: t('Sent') }), when(a.sent)]) : null;
      const body = el('div', { class: 'sheet-body' }, [
        sent,
        part('info-read', t('Read by'), a.read),
        part('info-delivered', t('Delivered to'), a.delivered),
      ]);
      const dialog = sheet('message-info', t('Message info'), conversation, opener, [body]);
      dialog.querySelector('.sheet-head button').focus();
      return dialog;
    }, (err) => {
      tell(sentenceOf(err));
      return null;
    });
  }

  M.actions = { open, close: () => closeMenu(true), react, forward, info, remove, copy };
})();
