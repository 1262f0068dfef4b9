// The chat menu, opened on a chat list row (right click, its ⋯ button, Shift+F10) and from
// the chat's header: pin, read or unread, archive, mute for a while or always, unmute, the
// disappearing-message timer, folders, clear and, in a chat of two, block or unblock (as the
// service says the person is blocked or not) and delete; in a group, leave. Clearing, deleting and blocking ask
// first. After each change the list is read again and an open chat asks for
// its view again.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  const EDGE = 4;
  const I = () => M.i18n || window.MelvokI18n;
  const t = (text) => I().t(text);
  const key = (text) => text;
  const el = (tag, props, children) => M.dom.el(tag, props, children);
  const R = () => M.ownRules;
  const str = (v) => (typeof v === 'string' ? v : '');

  const LABELS = {
    'pin:true': key('Pin'), 'pin:false': key('Unpin'),
    'unread:true': key('Mark as unread'), 'unread:false': key('Mark as read'),
    'archive:true': key('Archive'), 'archive:false': key('Unarchive'),
    'mutes:null': key('Mute…'), 'unmute:null': key('Unmute'),
    'mute:1': key('For 1 hour'), 'mute:8': key('For 8 hours'), 'mute:48': key('For 48 hours'), 'mute:null': key('Always'),
    'timers:null': key('Disappearing messages…'),
    'timer:0': key('Off'), 'timer:86400': key('1 day'), 'timer:604800': key('1 week'), 'timer:7776000': key('90 days'),
    'folders:null': key('Folders…'), 'new-folder:null': key('New folder…'),
    'clear:null': key('Clear chat'), 'delete:null': key('Delete chat'),
    'block:true': key('Block'), 'block:false': key('Unblock'),
    'leave:false': key('Leave group'), 'leave:true': key('Delete chat'),
  };
  const DANGER = ['clear', 'delete', 'block', 'leave'];

  let menu = null; // {el, chat, opener, opts, offs}

  function tell(text) {
    if (M.app && typeof M.app.notice === 'function') M.app.notice(text);
  }

  // The chat on screen, when it is this one.
  function openChat(id) {
    const c = M.chat && typeof M.chat.current === 'function' ? M.chat.current() : null;
    return c && c.id === id ? c : null;
  }

  // After a change: the list is read again, and the chat asks again when it is open.
  function redraw(id, closed) {
    if (M.list && typeof M.list.redraw === 'function') M.list.redraw();
    if (!openChat(id)) return;
    if (closed && typeof M.chat.close === 'function') M.chat.close();
    else if (typeof M.chat.refresh === 'function') M.chat.refresh();
  }

  // Sends one change; gives true when the backend took it.
  function send(action, value, id) {
    const cmd = R().commandOf(action, value, id);
    if (!cmd) return Promise.resolve(false);
    return M.bridge.call(cmd[0], cmd[1]).then(() => {
      redraw(id, action === 'delete');
      return true;
    });
  }

  // ---- The menu ----

  function itemsOf(chat, level) {
    if (level === 'mutes') return R().muteItems();
    if (level === 'timers') return R().timerItems();
    if (level === 'folders') {
      const out = (M.ownLists ? M.ownLists.folders() : []).map((f) => ['folder', f.id]);
      if (out.length < R().MAX_FOLDERS) out.push(['new-folder', null]);
      return out;
    }
    return R().chatMenu(chat);
  }

  function itemEl(chat, action, value) {
    const attrs = { type: 'button', role: 'menuitem', tabindex: '-1', 'data-action': action, 'data-value': JSON.stringify(value) };
    let label;
    if (action === 'folder') {
      const f = M.ownLists.folder(value);
      const inside = !!f && f.chats.includes(chat.id);
      attrs.role = 'menuitemcheckbox';
      attrs['aria-checked'] = inside ? 'true' : 'false';
      return el('button', { class: 'menu-item is-check', attrs }, [M.dom.say(f ? f.name : '')]);
    }
    if (action === 'timer' && typeof chat.timer === 'number') {
      attrs.role = 'menuitemradio';
      attrs['aria-checked'] = chat.timer === value ? 'true' : 'false';
    }
    if (['mutes', 'timers', 'folders'].includes(action)) attrs['aria-haspopup'] = 'menu';
    label = LABELS[action + ':' + JSON.stringify(value)];
    return el('button', { class: 'menu-item' + (DANGER.includes(action) ? ' is-danger' : '') + (attrs.role !== 'menuitem' ? ' is-check' : ''), text: t(label), attrs });
  }

  function fill(m, level) {
    m.level = level;
    M.dom.clear(m.el);
    for (const [action, value] of itemsOf(m.chat, level)) m.el.appendChild(itemEl(m.chat, action, value));
    if (!level && m.blocked !== null) addBlock(m);
    M.dom.place(m.el, m.opts, EDGE);
    const first = m.el.querySelector('[role^=menuitem]');
    if (first) first.focus();
  }

  // The person of a chat of two, or ''.
  function peerOf(chat) {
    return chat.group !== true && chat.own !== true && R().isChatId(chat.peer) ? chat.peer : '';
  }

  // Block or Unblock goes before Clear chat once the service has said which applies.
  function addBlock(m) {
    if (m.el.querySelector('[data-action=block]')) return;
    const b = itemEl(m.chat, 'block', !m.blocked);
    m.el.insertBefore(b, m.el.querySelector('[data-action=clear]'));
  }

  function askBlocked(m) {
    const peer = peerOf(m.chat);
    if (!peer) return;
    M.bridge.call('blocked', { user: peer }).then((on) => {
      if (menu !== m || typeof on !== 'boolean') return;
      m.blocked = on;
      if (!m.level) { addBlock(m); M.dom.place(m.el, m.opts, EDGE); }
    }, () => {});
  }

  // Opens the menu for a chat: `chat` has the list row's fields (id, group, own, pinned,
  // unread, marked, archived, muted, closed, gone, request) and, from an open chat, `timer`.
  // opts: {anchor, x, y, opener}.
  function open(chat, opts) {
    close(false);
    if (!chat || typeof chat !== 'object' || !R().isChatId(chat.id)) return null;
    const o = opts || {};
    const box = el('div', { class: 'msg-menu chat-menu', attrs: { id: 'chat-menu', role: 'menu', 'aria-label': t('Chat actions'), 'data-for': chat.id } });
    const m = { el: box, chat, opener: o.opener || o.anchor || document.activeElement, opts: o, offs: [], level: '', blocked: null };
    menu = m;
    box.addEventListener('click', (e) => {
      const item = e.target.closest('[role^=menuitem]');
      if (item && box.contains(item)) pick(m, item);
    });
    box.addEventListener('keydown', (e) => onKey(m, e));
    document.body.appendChild(box);
    const outside = (e) => { if (!box.contains(e.target)) close(false); };
    const blurred = () => close(false);
    document.addEventListener('pointerdown', outside, true);
    window.addEventListener('blur', blurred);
    window.addEventListener('resize', blurred);
    m.offs.push(
      () => document.removeEventListener('pointerdown', outside, true),
      () => window.removeEventListener('blur', blurred),
      () => window.removeEventListener('resize', blurred),
    );
    fill(m, '');
    askBlocked(m);
    return box;
  }

  function close(focusBack) {
    const m = menu;
    if (!m) return;
    menu = null;
    for (const off of m.offs) off();
    const hadFocus = m.el.contains(document.activeElement);
    m.el.remove();
    if ((focusBack || hadFocus) && m.opener && m.opener.isConnected && typeof m.opener.focus === 'function') m.opener.focus();
  }

  function onKey(m, e) {
    const items = Array.from(m.el.querySelectorAll('[role^=menuitem]'));
    const at = items.indexOf(document.activeElement);
    const n = items.length;
    const rtl = getComputedStyle(m.el).direction === 'rtl';
    const back = rtl ? 'ArrowRight' : 'ArrowLeft';
    switch (e.key) {
      case 'ArrowDown': items[(at + 1) % n].focus(); break;
      case 'ArrowUp': items[(at - 1 + n) % n].focus(); break;
      case 'Home': items[0].focus(); break;
      case 'End': items[n - 1].focus(); break;
      case 'Enter':
      case ' ':
        if (at >= 0) pick(m, items[at]);
        break;
      case 'Escape':
        // A second list goes back to the first; the first closes.
        if (m.level) fill(m, ''); else close(true);
        break;
      case 'Tab': close(true); break;
      default:
        if (e.key === back && m.level) { fill(m, ''); break; }
        return;
    }
    e.preventDefault();
    e.stopPropagation();
  }

  function pick(m, item) {
    if (menu !== m) return;
    const action = item.dataset.action;
    let value = null;
    try { value = JSON.parse(item.dataset.value); } catch (e) { value = null; }
    const chat = m.chat;
    const opener = m.opener;
    if (action === 'mutes' || action === 'timers' || action === 'folders') { fill(m, action); return; }
    close(true);
    switch (action) {
      case 'clear': ask(chat, false, opener); return;
      case 'delete': ask(chat, true, opener); return;
      case 'block':
        if (value === true) { askBlock(chat, opener); return; }
        M.bridge.call('block_set', { user: peerOf(chat), on: false }).then(() => redraw(chat.id, false), (err) => tell(M.errors.sentence(err)));
        return;
      case 'leave':
        // The groups' part asks first, leaves, then closes the chat and redraws the list.
        if (M.groups && typeof M.groups.leave === 'function') M.groups.leave(chat.id, { opener, closed: value === true });
        return;
      case 'new-folder':
        if (M.folders) M.folders.edit({ opener, chats: [chat.id] });
        return;
      case 'folder': {
        const f = M.ownLists.folder(value);
        if (!f) return;
        M.folders.setChat(f.id, chat.id, !f.chats.includes(chat.id)).then((problem) => { if (problem) tell(problem); });
        return;
      }
      default:
        send(action, value, chat.id).catch((err) => tell(M.errors.sentence(err)));
    }
  }

  // ---- The questions ----

  function ask(chat, remove, opener) {
    const old = document.getElementById('chat-ask');
    if (old && old.open) old.close();
    const status = el('p', { class: 'status', attrs: { role: 'status' } });
    const buttons = [];
    const go = () => {
      for (const b of buttons) b.disabled = true;
      status.textContent = '';
      send(remove ? 'delete' : 'clear', null, chat.id).then(() => { if (dialog.open) dialog.close(); }, (err) => {
        for (const b of buttons) b.disabled = false;
        status.textContent = M.errors.sentence(err);
      });
    };
    const yes = el('button', { class: 'button is-danger', text: remove ? t('Delete chat') : t('Clear chat'), attrs: { type: 'button', 'data-yes': '' }, on: { click: go } });
    const no = el('button', { class: 'button is-quiet', text: t('Cancel'), attrs: { type: 'button', 'data-cancel': '' }, on: { click: () => dialog.close() } });
    buttons.push(yes, no);
    const text = remove
      ? t('The chat and its messages go from this computer and your other devices. It comes back when a new message arrives.')
      : t('The messages go from this computer and your other devices. The others in the chat keep theirs.');
    const closeButton = el('button', { class: 'icon-button', attrs: { type: 'button', title: t('Close'), 'aria-label': t('Close') }, on: { click: () => dialog.close() } }, [M.icons.icon('close')]);
    const dialog = el('dialog', { class: 'sheet action-sheet chat-ask', attrs: { id: 'chat-ask', 'aria-labelledby': 'chat-ask-title', 'aria-describedby': 'chat-ask-text', 'data-for': chat.id } }, [
      el('header', { class: 'sheet-head' }, [el('h2', { text: remove ? t('Delete this chat?') : t('Clear this chat?'), attrs: { id: 'chat-ask-title' } }), closeButton]),
      el('div', { class: 'sheet-body' }, [el('p', { text, attrs: { id: 'chat-ask-text' } }), el('div', { class: 'sheet-actions' }, [no, yes])]),
      status,
    ]);
    dialog.addEventListener('close', () => {
      if (opener && opener.isConnected && typeof opener.focus === 'function') opener.focus();
    }, { once: true });
    M.app.sheet(dialog);
    no.focus();
    return dialog;
  }

  // Blocking from the menu keeps the chat; a message request's bar blocks and deletes.
  function askBlock(chat, opener) {
    const old = document.getElementById('chat-ask');
    if (old && old.open) old.close();
    const status = el('p', { class: 'status', attrs: { role: 'status' } });
    const yes = el('button', { class: 'button is-danger', text: t('Block'), attrs: { type: 'button', 'data-yes': '' } });
    const no = el('button', { class: 'button is-quiet', text: t('Cancel'), attrs: { type: 'button', 'data-cancel': '' } });
    const closeButton = el('button', { class: 'icon-button', attrs: { type: 'button', title: t('Close'), 'aria-label': t('Close') } }, [M.icons.icon('close')]);
    const title = chat.own === true ? '' : str(chat.title);
    const dialog = el('dialog', { class: 'sheet action-sheet chat-ask', attrs: { id: 'chat-ask', 'aria-labelledby': 'chat-ask-title', 'data-for': chat.id } }, [
      el('header', { class: 'sheet-head' }, [el('h2', { attrs: { id: 'chat-ask-title' } }, [I().fill('Block {0}?', [title])]), closeButton]),
      el('div', { class: 'sheet-body' }, [el('p', { text: t('They will not be able to message or call you.') }), el('div', { class: 'sheet-actions' }, [no, yes])]),
      status,
    ]);
    closeButton.addEventListener('click', () => dialog.close());
    no.addEventListener('click', () => dialog.close());
    yes.addEventListener('click', () => {
      yes.disabled = true; no.disabled = true;
      status.textContent = '';
      M.bridge.call('block_set', { user: peerOf(chat), on: true }).then(() => {
        redraw(chat.id, false);
        if (dialog.open) dialog.close();
      }, (err) => {
        yes.disabled = false; no.disabled = false;
        status.textContent = M.errors.sentence(err);
      });
    });
    dialog.addEventListener('close', () => {
      if (opener && opener.isConnected && typeof opener.focus === 'function') opener.focus();
    }, { once: true });
    M.app.sheet(dialog);
    no.focus();
    return dialog;
  }

  M.chatMenu = { open, close, isOpen: () => menu !== null };
})();
