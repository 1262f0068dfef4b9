// The chat pane: the header (mark, title, who is typing or there, members, timer and mute
// marks, the chat menu), the bars (a message request's answers, pinned messages, held
// identities, why writing is not possible), the away note's slot, the message list and the
// composer's slot. The pane is drawn from the `chat_open` answer alone
// and asks again after each news. The list is windowed: only the rows in view (plus an
// overscan and the focused one) exist, at offsets from measured heights cached by row.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  const TYPING_MS = 6000;
  const OVERSCAN = 600;          // pixels drawn beyond each edge of the view
  const BOTTOM_SLACK = 24;       // this close to the end counts as at the bottom
  const HIGHLIGHT_MS = 1600;
  const SELECT_MAX = 100;
  const ESTIMATE = 56;           // a row not measured yet and without a known box
  const ICONS = {
    timer: 'M6 1h4v1.5H6zM8 3a6 6 0 1 1 0 12A6 6 0 0 1 8 3zm0 1.5a4.5 4.5 0 1 0 0 9 4.5 4.5 0 0 0 0-9zM7.3 6h1.4v3.3l-1.4.7z',
    muted: 'M8 1a4 4 0 0 1 4 4v3l1.5 2.5H2.5L4 8V5a4 4 0 0 1 4-4zM6.5 12h3a1.5 1.5 0 0 1-3 0zM1 1.7L1.7 1 15 14.3l-.7.7z',
    pin: 'M6 1h4v1l-1 1v4l3 3v1H9v4l-1 1-1-1v-4H4v-1l3-3V3L6 2z',
    more: 'M3 6.5a1.5 1.5 0 1 1 0 3 1.5 1.5 0 0 1 0-3zm5 0a1.5 1.5 0 1 1 0 3 1.5 1.5 0 0 1 0-3zm5 0a1.5 1.5 0 1 1 0 3 1.5 1.5 0 0 1 0-3z',
  };

  const key = (text) => text;
  const WHY_NOT = {
    not_in_chat_yet: key('This chat is still being set up on this computer. You can write once it is ready.'),
    chat_closed: key('This group is closed. No one can send messages here any more.'),
    direct_only: key('Messages can only be sent to this person in a direct chat.'),
    admins_only_send: key('Only admins can send messages in this group.'),
  };

  const I = () => M.i18n || window.MelvokI18n;
  const t = (text) => I().t(text);
  const el = (tag, props, children) => M.dom.el(tag, props, children);
  const say = (text) => M.dom.say(text);

  function fresh() {
    return {
      pane: null, root: null, id: '', home: null, view: null, offset: 0, asked: 0, answered: 0, again: false,
      head: null, mark: null, title: null, subtitle: null, marks: null, pins: null, identity: null, whyNot: null,
      more: null, request: null, away: null, answeredRequest: false, membersAsked: false,
      scroll: null, box: null, empty: null, newButton: null, live: null, slot: null, selectBar: null,
      items: [], keys: [], index: new Map(), pos: [], rows: 0, drawn: new Map(), tops: [], total: 0, heights: null, width: 0,
      shown: {}, at: null, atBottom: true, firstShown: '', newCount: 0, played: new Set(), focusId: '',
      pinAt: 0, typing: [], presence: null, members: null, writes: null, seenKey: '', frame: 0,
      selecting: null, offs: [], resize: null, composer: false, table: {}, fromList: false, radioSlot: null, radio: false,
    };
  }
  let s = fresh();
  const homes = new Map(); // chat id -> the list's row, for the title and the mark

  const icon = (name) => M.icons.draw(ICONS[name], 'chat-icon icon-' + name);

  const str = (v) => (typeof v === 'string' ? v : '');
  const int = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const serverNow = () => Date.now() + s.offset;

  // ---- The header ----

  function chatTitle() {
    const h = s.home;
    if (h && h.own === true) return t('Saved messages');
    return h ? str(h.title) : '';
  }

  // The marks the person of a chat of two chose for their name (status emoji, tone), if heard.
  function peerLook() {
    const peer = isGroup() || isOwn() ? '' : peerOf();
    return peer && M.looks ? M.looks.of(peer) : null;
  }

  function markTone() {
    const h = s.home || {};
    const look = peerLook();
    return look && look.tone ? look.tone : Number.isInteger(h.tone) && h.tone >= 0 && h.tone <= 7 ? h.tone : 0;
  }

  function drawMark() {
    const h = s.home || {};
    s.mark.className = 'chat-mark tone-' + markTone();
    M.dom.clear(s.mark);
    if (h.own === true) { s.mark.classList.add('is-saved'); return; }
    const initials = M.rows && typeof M.rows.initials === 'function' ? M.rows.initials(chatTitle()) : '';
    s.mark.appendChild(el('span', { class: 'chat-initials', text: initials }));
    const group = s.view ? s.view.group === true : h.group === true;
    const id = group ? s.id : str(s.view && s.view.peer) || str(h.peer);
    if (!id) return;
    const root = s.root;
    M.bridge.call('avatar', { group, id, fresh: false }).then((answer) => {
      const photo = M.rows.photoUrl(answer);
      if (root !== s.root || !photo) return;
      M.dom.clear(s.mark);
      s.mark.appendChild(el('img', { class: 'chat-photo', attrs: { src: photo, alt: '' } }));
    }, () => {});
  }

  // Whether a part of the pane already shows what `value` (with the page's language) draws;
  // remembers it when not. Each answer draws the header and bars anew only where they changed.
  function shows(part, value) {
    const k = I().lang + '\u0000' + JSON.stringify(value);
    if (s.shown[part] === k) return true;
    s.shown[part] = k;
    return false;
  }

  // The chat's row in the list as the list has it now (after a change it was read again).
  function homeRow() {
    const fresh = M.list && typeof M.list.chat === 'function' ? M.list.chat(s.id) : null;
    return fresh || s.home;
  }

  const peerOf = () => str(s.view && s.view.peer) || str(s.home && s.home.peer);
  const isGroup = () => (s.view ? s.view.group === true : !!(s.home && s.home.group === true));
  const isOwn = () => !!(s.home && s.home.own === true) || (!!s.view && s.view.kind === 'self');

  // The title opens the group's page or the person's view, where those exist.
  function titleOpens() {
    if (isOwn()) return null;
    if (isGroup()) return M.groups && typeof M.groups.page === 'function' ? (opener) => M.groups.page(s.id, { opener }) : null;
    const peer = peerOf();
    return peer && M.people && typeof M.people.open === 'function' ? (opener) => M.people.open(peer, { opener }) : null;
  }

  function drawTitle() {
    const opens = titleOpens();
    const look = peerLook();
    const emoji = look && look.emoji ? look.emoji : '';
    if (s.radio && M.radio) M.radio.retitle(chatTitle(), isGroup());
    if (shows('title', [chatTitle(), !!opens, emoji])) return;
    M.dom.clear(s.title);
    const mark = emoji ? el('span', { class: 'chat-emoji' }, [say(emoji)]) : null;
    if (!opens) { s.title.append(say(chatTitle()), ...(mark ? [mark] : [])); return; }
    const b = el('button', {
      class: 'chat-title-button',
      attrs: { type: 'button', title: isGroup() ? t('Group info') : t('View profile') },
    }, [say(chatTitle()), mark]);
    b.addEventListener('click', () => { const fn = titleOpens(); if (fn) fn(b); });
    s.title.appendChild(b);
  }

  // New looks heard: the header of a chat of two, and in a group the drawn rows of those
  // senders, drawn again.
  function onLooks(ids) {
    if (!s.root || !Array.isArray(ids)) return;
    if (ids.includes(peerOf()) && !isGroup()) {
      drawTitle();
      s.mark.classList.remove('tone-0', 'tone-1', 'tone-2', 'tone-3', 'tone-4', 'tone-5', 'tone-6', 'tone-7');
      s.mark.classList.add('tone-' + markTone());
    }
    if (!s.view || s.view.group !== true) return;
    let any = false;
    for (const d of s.drawn.values()) {
      if (d.item.type === 'row' && ids.includes(d.item.row.sender)) { d.context = ''; any = true; }
    }
    if (any) schedulePaint();
  }

  // The looks of the senders of the group's rows drawn (the people's part skips recent asks).
  function wantLooks() {
    if (!M.looks || !s.view || s.view.group !== true) return;
    const ids = [];
    for (const d of s.drawn.values()) {
      if (d.item.type === 'row' && d.item.row.outgoing !== true && str(d.item.row.sender)) ids.push(d.item.row.sender);
    }
    if (ids.length > 0) M.looks.want(ids);
  }

  // The chat menu of the header, for this chat with what the open chat knows of it.
  function openChatMenu(opts) {
    if (!M.chatMenu || typeof M.chatMenu.open !== 'function') return;
    const h = homeRow() || {};
    const v = s.view || {};
    const chat = Object.assign({}, h, {
      id: s.id, group: isGroup(), own: isOwn(), peer: peerOf() || null,
      muted: s.view ? int(v.muted_until) > serverNow() : h.muted === true,
      timer: s.view ? int(v.timer) : undefined,
    });
    M.chatMenu.open(chat, opts);
  }

  // Who types in this chat now: the newest sign of each person, younger than six seconds.
  function typingNow() {
    const now = Date.now();
    return s.typing.filter((x) => now - x.at < TYPING_MS);
  }

  function nameOf(user) {
    for (let i = s.items.length - 1; i >= 0; i--) {
      const it = s.items[i];
      if (it.type === 'row' && it.row.sender === user && it.row.outgoing !== true && str(it.row.name)) return it.row.name;
    }
    return '';
  }

  function drawSubtitle() {
    M.dom.clear(s.subtitle);
    s.subtitle.classList.remove('is-typing');
    const typing = typingNow();
    if (typing.length > 0) {
      const x = typing[typing.length - 1];
      const rec = x.state === 'recording';
      const name = s.view && s.view.group === true ? nameOf(x.user) : '';
      s.subtitle.classList.add('is-typing');
      if (name) {
        s.subtitle.appendChild(rec ? I().fill('{0} is recording a voice message…', [name]) : I().fill('{0} is typing…', [name]));
      } else {
        s.subtitle.textContent = rec ? t('recording a voice message…') : t('typing…');
      }
      return;
    }
    if (s.view && s.view.group === true) {
      if (typeof s.members === 'number' && s.members > 0) s.subtitle.appendChild(I().count('{0} member', '{0} members', s.members));
      return;
    }
    const p = s.presence;
    if (!p) return;
    if (p.online) { s.subtitle.textContent = t('online'); return; }
    const seen = typeof p.lastSeen === 'string' ? Date.parse(p.lastSeen) : NaN;
    if (Number.isFinite(seen)) {
      const local = seen - s.offset;
      const sameDay = new Date(local).toDateString() === new Date(Date.now()).toDateString();
      const when = sameDay ? I().time(local) : I().day(local) + ' ' + I().time(local);
      s.subtitle.appendChild(I().fill('last seen {0}', [when]));
    }
  }

  // The timer as a short unit text of the page's language ("1 hr", "5 min").
  function timerText(sec) {
    const units = [['day', 86400], ['hour', 3600], ['minute', 60], ['second', 1]];
    for (const [unit, n] of units) {
      if (sec >= n && sec % n === 0) {
        return new Intl.NumberFormat(I().lang, { style: 'unit', unit, unitDisplay: 'short' }).format(sec / n);
      }
    }
    return new Intl.NumberFormat(I().lang, { style: 'unit', unit: 'second', unitDisplay: 'short' }).format(sec);
  }

  function drawMarks() {
    const v = s.view;
    const timer = int(v.timer);
    if (shows('marks', [timer, int(v.muted_until) > serverNow()])) return;
    M.dom.clear(s.marks);
    if (timer > 0) {
      const text = timerText(timer);
      s.marks.appendChild(el('span', { class: 'chat-timer', attrs: { title: I().fill('Messages disappear after {0}', [text]).textContent } }, [icon('timer'), el('span', { text })]));
    }
    if (int(v.muted_until) > serverNow()) {
      s.marks.appendChild(el('span', { class: 'chat-muted', attrs: { title: t('Muted'), 'aria-label': t('Muted') } }, [icon('muted')]));
    }
  }

  // ---- The bars ----

  function pinText(entry) {
    return entry.said === true ? say(str(entry.text)) : I().back(str(entry.text));
  }

  function drawPins() {
    const pins = Array.isArray(s.view.pinned) ? s.view.pinned.filter((p) => p && typeof p.id === 'string') : [];
    if (s.pinAt >= pins.length) s.pinAt = 0;
    if (shows('pins', [pins, s.pinAt])) return;
    M.dom.clear(s.pins);
    s.pins.hidden = pins.length === 0;
    if (pins.length === 0) return;
    const entry = pins[s.pinAt];
    const who = entry.name === 'You' ? el('span', { class: 'pin-name', text: t('You') }) : el('span', { class: 'pin-name' }, [say(str(entry.name))]);
    const show = el('button', {
      class: 'pin-show',
      attrs: { type: 'button', 'data-id': entry.id, 'aria-label': t('Pinned message') + ': ' + who.textContent + ', ' + pinText(entry).textContent },
      on: {
        click: () => {
          jump(entry.id);
          s.pinAt = (s.pinAt + 1) % pins.length;
          drawPins();
        },
      },
    }, [icon('pin'), el('span', { class: 'pin-body' }, [who, el('span', { class: 'pin-text' }, [pinText(entry)])])]);
    if (pins.length > 1) show.appendChild(el('span', { class: 'pin-count', text: (s.pinAt + 1) + '/' + pins.length }));
    const unpin = el('button', {
      class: 'pin-remove', text: '×',
      attrs: { type: 'button', title: t('Unpin'), 'aria-label': t('Unpin') },
      on: {
        click: () => {
          M.bridge.call('message_pin', { conversation: s.id, message: entry.id, pin: false })
            .catch((err) => M.app.notice(M.errors.sentence(err)));
        },
      },
    });
    s.pins.append(show, unpin);
  }

  function drawIdentity() {
    const held = s.view.identity && Array.isArray(s.view.identity.held) ? s.view.identity.held.filter((h) => h && typeof h === 'object') : [];
    if (shows('identity', held)) return;
    M.dom.clear(s.identity);
    s.identity.hidden = held.length === 0;
    if (held.length === 0) return;
    const names = new Intl.ListFormat(I().lang, { type: 'conjunction' }).format(held.map((h) => str(h.name)));
    s.identity.appendChild(el('p', {}, [I().fill('Messages to {0} are held until the new safety key is checked.', [names])]));
    // One pair of answers per person: take the new key as it is, or check it first.
    for (const h of held) {
      const user = str(h.id);
      if (!user) continue;
      const line = el('div', { class: 'identity-person', attrs: { 'data-user': user } });
      if (held.length > 1) line.appendChild(el('span', { class: 'identity-name' }, [say(str(h.name))]));
      const accept = el('button', { class: 'button identity-accept', text: t('Accept'), attrs: { type: 'button', 'data-user': user } });
      accept.addEventListener('click', () => {
        accept.disabled = true;
        const root = s.root;
        M.bridge.call('identity_accept', { user }).then(() => { if (root === s.root) ask(); }, (err) => {
          accept.disabled = false;
          M.app.notice(M.errors.sentence(err));
        });
      });
      line.appendChild(accept);
      if (M.people && typeof M.people.safety === 'function') {
        const verify = el('button', { class: 'button is-quiet identity-verify', text: t('Verify'), attrs: { type: 'button', 'data-user': user } });
        verify.addEventListener('click', () => M.people.safety(user, { opener: verify }));
        line.appendChild(verify);
      }
      s.identity.appendChild(line);
    }
  }

  // ---- The message request bar ----

  function drawRequest() {
    const h = homeRow();
    const waiting = !!h && h.request === true && !s.answeredRequest;
    const peer = peerOf();
    if (shows('request', [waiting, peer])) return;
    M.dom.clear(s.request);
    s.request.hidden = !waiting;
    if (!waiting) return;
    const handle = str(h.handle);
    s.request.appendChild(el('p', { class: 'request-text' }, [
      handle ? I().fill('{0} wants to message you. They will not know you saw it until you accept.', ['@' + handle])
        : document.createTextNode(t('This person wants to message you. They will not know you saw it until you accept.')),
    ]));
    const bar = el('div', { class: 'request-actions' });
    const accept = el('button', { class: 'button', text: t('Accept'), attrs: { type: 'button', 'data-request': 'accept' } });
    accept.addEventListener('click', () => {
      accept.disabled = true;
      const root = s.root;
      const id = s.id;
      M.bridge.call('request_accept', { conversation: id }).then(() => {
        // The chat's photos load by themselves from now on, also when it was left meanwhile.
        if (M.attachments && typeof M.attachments.requestAnswered === 'function') M.attachments.requestAnswered(id);
        if (root !== s.root) return;
        s.answeredRequest = true;
        drawRequest();
        if (M.list && typeof M.list.redraw === 'function') M.list.redraw();
        ask();
      }, (err) => {
        accept.disabled = false;
        M.app.notice(M.errors.sentence(err));
      });
    });
    bar.appendChild(accept);
    if (peer && M.requests) {
      const block = el('button', { class: 'button is-danger', text: t('Block'), attrs: { type: 'button', 'data-request': 'block' } });
      block.addEventListener('click', () => M.requests.block({ conversation: s.id, user: peer, title: chatTitle(), opener: block }));
      const report = el('button', { class: 'button is-danger', text: t('Block and report'), attrs: { type: 'button', 'data-request': 'report' } });
      report.addEventListener('click', () => M.requests.report({ conversation: s.id, user: peer, title: chatTitle(), opener: report }));
      bar.append(block, report);
    }
    s.request.appendChild(bar);
  }

  function drawWhyNot() {
    const word = s.view.can_send === false ? str(s.view.why_not) : '';
    if (shows('whyNot', [word, s.view.can_send === false])) return;
    M.dom.clear(s.whyNot);
    s.whyNot.hidden = word === '' && s.view.can_send !== false;
    if (s.whyNot.hidden) return;
    const text = WHY_NOT[word];
    s.whyNot.appendChild(el('p', { text: text ? t(text) : t('You cannot send messages in this chat.') }));
  }

  // ---- The message list ----

  // The local calendar day of a time, as yyyymmdd. The rows come in order, so the last day's
  // bounds are kept and a time within them needs no date arithmetic.
  const lastDay = { from: 0, to: -1, key: 0 };
  function dayKey(ms) {
    if (ms >= lastDay.from && ms < lastDay.to) return lastDay.key;
    const d = new Date(ms);
    const y = d.getFullYear();
    const m = d.getMonth();
    const day = d.getDate();
    lastDay.from = new Date(y, m, day).getTime();
    lastDay.to = new Date(y, m, day + 1).getTime();
    lastDay.key = y * 10000 + (m + 1) * 100 + day;
    return lastDay.key;
  }

  // Whether two items have the same key (rows by id, days by their time, the unread line).
  function sameItem(a, b) {
    if (a.type !== b.type) return false;
    if (a.type === 'row') return a.row.id === b.row.id;
    return a.type !== 'day' || a.at === b.at;
  }

  function itemKey(it) {
    if (it.type === 'row') return 'r:' + it.row.id;
    if (it.type === 'day') return 'd:' + it.at;
    return 'u';
  }

  function ctxFor(it) {
    return {
      group: s.view.group === true, runStart: it.runStart === true, runEnd: it.runEnd === true,
      offset: s.offset, table: s.table, now: () => Date.now(), width: s.width,
    };
  }

  // What a row's drawing depends on besides the list's context: the row itself and its place
  // in its run.
  function printOf(it) {
    if (it.type !== 'row') return itemKey(it);
    return M.thread.fingerprint(it.row) + '|' + (it.runStart ? 1 : 0) + (it.runEnd ? 1 : 0);
  }
  // The list's context a row is drawn for: rows of a group and other widths draw differently.
  const drawContext = () => (s.view.group === true ? 'g' : '') + s.width;

  // Whether a drawn item must be drawn anew for `it`: its context changed, or `it` comes from
  // another answer and draws differently. Fingerprints are taken only here, for drawn items
  // when an answer brings them anew (never while scrolling), each at most once.
  function stale(d, it, context) {
    if (d.context !== context) return true;
    if (d.item === it) return false;
    if (d.print === null) d.print = printOf(d.item);
    const print = printOf(it);
    if (print !== d.print) return true;
    d.item = it;
    d.print = print;
    return false;
  }

  function drawItem(it, pos) {
    let node;
    if (it.type === 'day') {
      node = el('div', { class: 'day-break', attrs: { role: 'separator' } }, [el('span', { text: I().day(it.at) })]);
    } else if (it.type === 'unread') {
      node = el('div', { class: 'unread-line', attrs: { role: 'separator' } }, [el('span', { text: t('Unread messages') })]);
    } else {
      node = M.message.draw(it.row, ctxFor(it));
      node.setAttribute('aria-posinset', String(pos));
      node.tabIndex = -1;
      if (s.selecting) markSelect(node, it.row.id);
    }
    node.classList.add('thread-item');
    node.dataset.key = itemKey(it);
    return node;
  }

  // The drawing context the measured heights belong to: width, text size and language.
  function heightsContext() {
    const size = getComputedStyle(document.documentElement).fontSize;
    s.heights.context(s.width, size, I().lang);
  }

  // An unmeasured row's height: its picture or card box when the row has one, else a guess.
  // Kept per row object and width: the sums are taken again each time a row is measured.
  const estimates = new WeakMap();
  function estimate(it) {
    if (!it || it.type !== 'row') return 32;
    const known = estimates.get(it.row);
    if (known !== undefined && known.width === s.width) return known.h;
    let h = ESTIMATE;
    if (M.message && typeof M.message.size === 'function') {
      const box = M.message.size(it.row, s.width);
      if (box && box.h > 0) h = box.h + 40;
    }
    estimates.set(it.row, { width: s.width, h });
    return h;
  }

  function computeTops() {
    heightsContext();
    s.total = s.heights.layout(s.items, s.keys);
    s.tops = s.heights.sums;
    s.box.style.blockSize = s.total + 'px';
  }

  // Draws the items of the view's window, keeping every node that is still wanted.
  // `at` ({top, viewport}) is where the view is about to be scrolled (the bottom after an
  // answer): the window is drawn for it and the scroll is set once after the rows are
  // measured, so the list is laid out once instead of before and after drawing.
  function paint(at) {
    if (!s.root || !s.view) return;
    s.at = at || null;
    const { top, viewport } = viewNow();
    const r = s.heights.range(top, viewport, OVERSCAN);
    const want = new Set();
    for (let i = r.start; i < r.end; i++) want.add(i);
    const focusAt = s.focusId ? s.index.get('r:' + s.focusId) : undefined;
    if (focusAt !== undefined) want.add(focusAt);
    const setsize = String(s.rows);
    const roving = rovingId();
    for (const [k, d] of s.drawn) {
      const i = s.index.get(k);
      if (i === undefined || !want.has(i)) {
        d.el.remove();
        s.drawn.delete(k);
      }
    }
    const posOf = s.pos;
    const context = drawContext();
    for (const i of want) {
      const it = s.items[i];
      const k = s.keys[i];
      let d = s.drawn.get(k);
      if (d && stale(d, it, context)) {
        const replaced = drawItem(it, posOf[i]);
        const hadFocus = d.el.contains(document.activeElement);
        d.el.replaceWith(replaced);
        d = { el: replaced, print: null, item: it, context };
        s.drawn.set(k, d);
        if (hadFocus) replaced.focus({ preventScroll: true });
      } else if (!d) {
        d = { el: drawItem(it, posOf[i]), print: null, item: it, context };
        s.drawn.set(k, d);
        s.box.appendChild(d.el);
      }
      if (it.type === 'row') {
        // Written only when they change: each write would have the row's style looked at anew.
        const node = d.el;
        const posinset = String(posOf[i]);
        if (node.getAttribute('aria-setsize') !== setsize) node.setAttribute('aria-setsize', setsize);
        if (node.getAttribute('aria-posinset') !== posinset) node.setAttribute('aria-posinset', posinset);
        const stop = it.row.id === roving;
        if (node.tabIndex !== (stop ? 0 : -1)) node.tabIndex = stop ? 0 : -1;
        // F6 into the pane lands on the list's tab stop.
        if (node.hasAttribute('data-focus-first') !== stop) node.toggleAttribute('data-focus-first', stop);
      }
      place(d, s.tops[i]);
    }
    measure();
    if (s.at) { s.at = null; toBottom(); }
    afterPaint();
  }

  // Puts a drawn item at its offset in the list.
  function place(d, y) {
    if (d.y === y) return;
    d.y = y;
    d.el.style.transform = 'translateY(' + y + 'px)';
  }

  // The scroll offset and height of the view: the one being drawn for, else the list's own.
  function viewNow() {
    return s.at || { top: s.scroll.scrollTop, viewport: s.scroll.clientHeight };
  }

  // The view at the bottom of the list, for a view `viewport` high.
  function bottomAt(viewport) {
    return { top: Math.max(0, s.total - viewport), viewport };
  }

  // Reads the drawn items' heights; when one changed, moves the items and keeps the view
  // where the person had it (at the bottom, or the same first row at the same place).
  function measure() {
    let changed = false;
    for (const [key, d] of s.drawn) {
      const h = d.el.offsetHeight;
      if (h <= 0) continue;
      const i = s.index.get(key);
      if (i !== undefined) { if (s.heights.measureAt(i, h)) changed = true; } else s.heights.measure(key, h);
    }
    if (!changed) return;
    const anchor = s.atBottom ? null : anchorNow();
    // Only the sums past the first changed row are taken again, unless the text size or
    // language changed meanwhile (then every height is looked up again).
    const ctx = s.heights.ctx;
    heightsContext();
    if (s.heights.ctx !== ctx) computeTops();
    else {
      s.total = s.heights.resum();
      s.box.style.blockSize = s.total + 'px';
    }
    for (const [key, d] of s.drawn) {
      const i = s.index.get(key);
      if (i !== undefined) place(d, s.tops[i]);
    }
    if (s.atBottom) toBottom();
    else if (anchor) restore(anchor);
  }

  // The first item whose box reaches into the view, and how far its top is from the view's.
  function anchorNow() {
    const top = s.scroll.scrollTop;
    const i = firstVisible(top);
    if (i < 0) return null;
    return { key: itemKey(s.items[i]), delta: s.tops[i] - top };
  }

  function restore(anchor) {
    const i = indexOfKey(anchor.key);
    if (i < 0) return;
    s.scroll.scrollTop = s.tops[i] - anchor.delta;
  }

  function indexOfKey(k) {
    const i = s.index.get(k);
    return i === undefined ? -1 : i;
  }

  function firstVisible(top) {
    let lo = 0;
    let hi = s.items.length - 1;
    if (hi < 0) return -1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (s.tops[mid + 1] <= top) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  function lastVisible() {
    const v = viewNow();
    const bottom = v.top + v.viewport;
    let i = firstVisible(v.top);
    if (i < 0) return -1;
    while (i + 1 < s.items.length && s.tops[i + 1] < bottom) i++;
    return i;
  }

  function toBottom() {
    s.scroll.scrollTop = s.scroll.scrollHeight;
  }

  function schedulePaint() {
    if (s.frame) return;
    s.frame = requestAnimationFrame(() => { s.frame = 0; paint(); });
  }

  function onScroll() {
    s.atBottom = s.scroll.scrollTop + s.scroll.clientHeight >= s.scroll.scrollHeight - BOTTOM_SLACK;
    if (s.atBottom && s.newCount > 0) { s.newCount = 0; drawNewButton(); }
    schedulePaint();
  }

  // After a paint: pictures and effects of rows that came into view, and the seen mark.
  function afterPaint() {
    const a = firstVisible(s.scroll.scrollTop);
    const b = lastVisible();
    if (a >= 0 && M.message && typeof M.message.played === 'function') {
      for (let i = a; i <= b; i++) {
        const it = s.items[i];
        if (it.type !== 'row' || s.played.has(it.row.id)) continue;
        const d = s.drawn.get(itemKey(it));
        if (!d) continue;
        s.played.add(it.row.id);
        M.message.played(d.el, it.row);
      }
    }
    seenIfShown();
    wantLooks();
  }

  function drawNewButton() {
    s.newButton.hidden = s.newCount === 0;
    M.dom.clear(s.newButton);
    if (s.newCount > 0) s.newButton.appendChild(I().count('{0} new message', '{0} new messages', s.newCount));
  }

  // ---- Reading the chat ----

  // The seen mark: the chat shows unread messages on screen while the window is in front.
  function seenIfShown() {
    const v = s.view;
    if (!v || typeof v.first_unread !== 'string') return;
    if (document.visibilityState !== 'visible' || !document.hasFocus()) return;
    const at = s.index.get('r:' + v.first_unread);
    if (at === undefined || lastVisible() < at) return;
    const k = v.first_unread + '\u0000' + s.items.length;
    if (s.seenKey === k) return;
    s.seenKey = k;
    M.bridge.call('chat_seen', { conversation: s.id }).then(() => {
      if (M.list && typeof M.list.reload === 'function') M.list.reload();
    }, () => {});
  }

  function onFocusBack() {
    s.seenKey = '';
    seenIfShown();
  }

  function ask() {
    if (!s.root) return;
    if (s.asked > s.answered) { s.again = true; return; }
    const n = ++s.asked;
    const root = s.root;
    const id = s.id;
    M.bridge.call('chat_open', { conversation: id }).then(
      (view) => { if (root === s.root) answered(n, view); },
      (err) => { if (root === s.root) failed(n, err); },
    ).finally(() => {
      if (root !== s.root) return;
      if (s.again) { s.again = false; ask(); }
    });
  }

  function failed(n, err) {
    s.answered = n;
    const e = M.errors.from(err);
    if (e.word === 'no_chat') {
      close();
      M.app.notice(t('This chat is not available.'));
      return;
    }
    M.app.notice(M.errors.sentence(e));
  }

  function answered(n, view) {
    s.answered = n;
    if (!view || typeof view !== 'object') return;
    const first = s.view === null;
    // The view's height, read before anything of the pane is drawn anew (so reading it lays
    // nothing out).
    const viewport = s.scroll.clientHeight;
    s.view = view;
    s.offset = int(view.server_now) > 0 ? view.server_now - Date.now() : 0;
    s.root.classList.toggle('is-group', view.group === true);
    drawHeader();
    drawRequest();
    if (view.group === true && !s.membersAsked) askMembers();
    drawPins();
    drawIdentity();
    drawWhyNot();
    layout(first, viewport);
    if (M.compose && typeof M.compose.update === 'function') M.compose.update(view);
    // A chat chosen in the list is written in next: its first answer takes the focus there
    // when it is still in the list (and the chat can be written in).
    if (first && s.fromList) {
      s.fromList = false;
      const at = document.activeElement;
      const list = M.app.region('list');
      const inList = !at || at === document.body || (list && list.contains(at));
      if (inList && view.can_send === true && M.compose && typeof M.compose.focus === 'function') M.compose.focus();
    }
    for (const fn of views.slice()) {
      try { fn(view); } catch (e) { window.setTimeout(() => { throw e; }, 0); }
    }
  }

  function drawHeader() {
    drawTitle();
    drawSubtitle();
    drawMarks();
  }

  function layout(first, viewport) {
    const v = s.view;
    const lines = Array.isArray(v.lines) ? v.lines.filter((r) => r && typeof r === 'object' && typeof r.id === 'string') : [];
    const firstUnread = typeof v.first_unread === 'string' ? v.first_unread : null;
    const anchor = first || s.atBottom ? null : anchorNow();
    const was = s.items;
    const wasKeys = s.keys;
    const wasIndex = s.index;
    s.items = M.thread.layout(lines, { group: v.group === true, firstUnread, dayKey });
    // The items' keys and the key -> index map: a news mostly brings the same items in the
    // same order with a few more at the end, so the keys of the unchanged start are kept and
    // only the rest of the map is made anew.
    const n = s.items.length;
    const keys = new Array(n);
    let from = 0;
    while (from < n && from < was.length && sameItem(was[from], s.items[from])) { keys[from] = wasKeys[from]; from++; }
    for (let i = from; i < n; i++) keys[i] = itemKey(s.items[i]);
    // Rows that were not there before: counted for the button and said to screen readers.
    const arrived = [];
    if (!first) {
      for (let i = from; i < n; i++) {
        const it = s.items[i];
        if (it.type === 'row' && !wasIndex.has(keys[i])) arrived.push(it.row);
      }
    }
    let index = wasIndex;
    if (index.size === wasKeys.length) {
      for (let i = from; i < wasKeys.length; i++) index.delete(wasKeys[i]);
      for (let i = from; i < n; i++) index.set(keys[i], i);
    }
    // Repeated keys (a row id twice) are mapped to their last place, as a fresh map does.
    if (index.size !== n) {
      index = new Map();
      for (let i = 0; i < n; i++) index.set(keys[i], i);
    }
    s.keys = keys;
    s.index = index;
    // Each row's place among the rows alone (aria-posinset), and how many there are.
    const pos = new Array(n);
    let rows = 0;
    for (let i = 0; i < n; i++) pos[i] = s.items[i].type === 'row' ? ++rows : 0;
    s.pos = pos;
    s.rows = rows;
    s.empty.hidden = lines.length > 0;

    if (arrived.length > 0) {
      const incoming = arrived.filter((r) => r.outgoing !== true);
      if (incoming.length > 0 && M.message && typeof M.message.label === 'function') {
        s.live.textContent = incoming.map((r) => M.message.label(r)).join('\n');
      }
      if (!s.atBottom) { s.newCount += arrived.length; drawNewButton(); }
    }
    computeTops();
    if (first) {
      const at = firstUnread !== null ? s.index.get('u') : undefined;
      if (at !== undefined) {
        s.scroll.scrollTop = s.tops[at];
        s.atBottom = s.scroll.scrollTop + s.scroll.clientHeight >= s.scroll.scrollHeight - BOTTOM_SLACK;
      } else {
        s.atBottom = true;
        paint(bottomAt(viewport));
        return;
      }
    } else if (s.atBottom) {
      paint(bottomAt(viewport));
      return;
    } else if (anchor) {
      restore(anchor);
    }
    paint();
  }

  // ---- Moving around ----

  function rovingId() {
    if (s.focusId && s.index.has('r:' + s.focusId)) return s.focusId;
    // Without a focused message, the last one in view takes the list's tab stop.
    const b = lastVisible();
    for (let i = b; i >= 0; i--) if (s.items[i] && s.items[i].type === 'row') return s.items[i].row.id;
    return '';
  }

  function rowEl(id) {
    const d = s.drawn.get('r:' + id);
    return d ? d.el : null;
  }

  function scrollToIndex(i, center) {
    const h = s.tops[i + 1] - s.tops[i];
    const top = s.scroll.scrollTop;
    const view = s.scroll.clientHeight;
    if (center) s.scroll.scrollTop = Math.max(0, s.tops[i] - (view - h) / 2);
    else if (s.tops[i] < top) s.scroll.scrollTop = s.tops[i];
    else if (s.tops[i] + h > top + view) s.scroll.scrollTop = s.tops[i] + h - view;
    s.atBottom = s.scroll.scrollTop + view >= s.scroll.scrollHeight - BOTTOM_SLACK;
  }

  function focusRow(id) {
    const i = s.index.get('r:' + id);
    if (i === undefined) return;
    s.focusId = id;
    scrollToIndex(i, false);
    paint();
    const node = rowEl(id);
    if (node) node.focus({ preventScroll: true });
  }

  function step(dir) {
    const from = s.index.get('r:' + rovingId());
    if (from === undefined) return;
    for (let i = from + dir; i >= 0 && i < s.items.length; i += dir) {
      if (s.items[i].type === 'row') { focusRow(s.items[i].row.id); return; }
    }
  }

  function rowOfEvent(e) {
    const node = e.target && e.target.closest ? e.target.closest('.msg[data-id]') : null;
    if (!node || !s.box.contains(node)) return null;
    const r = row(node.dataset.id);
    return r ? { node, row: r } : null;
  }

  function openMenu(hit, extra) {
    if (!M.actions || typeof M.actions.open !== 'function') return;
    M.actions.open(hit.row, Object.assign({ anchor: hit.node, opener: hit.node }, extra || {}));
  }

  function onKey(e) {
    const hit = rowOfEvent(e);
    if (!hit || e.target !== hit.node) return;
    const combo = M.app.keys.combo(e);
    if (combo === 'ArrowDown' || combo === 'ArrowUp') {
      e.preventDefault();
      e.stopPropagation();
      step(combo === 'ArrowDown' ? 1 : -1);
    } else if (combo === 'Enter' || combo === 'Shift+F10' || combo === 'ContextMenu') {
      e.preventDefault();
      e.stopPropagation();
      if (s.selecting) toggleSelect(hit.row.id);
      else openMenu(hit);
    } else if (combo === 'Escape') {
      if (s.selecting) { stopSelecting(); } else if (M.compose && typeof M.compose.focus === 'function') M.compose.focus();
      e.preventDefault();
      e.stopPropagation();
    }
  }

  function onFocusIn(e) {
    const hit = rowOfEvent(e);
    if (hit && e.target === hit.node) {
      s.focusId = hit.row.id;
      for (const d of s.drawn.values()) {
        if (d.item.type !== 'row') continue;
        d.el.tabIndex = d.item.row.id === s.focusId ? 0 : -1;
        d.el.toggleAttribute('data-focus-first', d.item.row.id === s.focusId);
      }
    }
  }

  function onContext(e) {
    const hit = rowOfEvent(e);
    if (!hit) return;
    e.preventDefault();
    openMenu(hit, { x: e.clientX, y: e.clientY });
  }

  function onClick(e) {
    const hit = rowOfEvent(e);
    if (!hit) return;
    if (s.selecting) { e.preventDefault(); toggleSelect(hit.row.id); }
  }

  // ---- Selecting many to forward ----

  function markSelect(node, id) {
    node.classList.toggle('is-selected', s.selecting.has(id));
    let box = node.querySelector(':scope > .msg-check');
    if (!box) {
      box = el('input', { class: 'msg-check', attrs: { type: 'checkbox', tabindex: '-1', 'aria-label': t('Select') } });
      node.prepend(box);
    }
    box.checked = s.selecting.has(id);
    node.setAttribute('aria-selected', s.selecting.has(id) ? 'true' : 'false');
  }

  function drawSelectBar() {
    M.dom.clear(s.selectBar);
    s.selectBar.hidden = !s.selecting;
    s.root.classList.toggle('is-selecting', !!s.selecting);
    if (!s.selecting) return;
    const n = s.selecting.size;
    const forward = el('button', {
      class: 'select-forward', text: t('Forward'), attrs: { type: 'button', disabled: n === 0 },
      on: { click: () => { const ids = selected(); if (M.actions && typeof M.actions.forward === 'function') M.actions.forward(ids, s.id); stopSelecting(); } },
    });
    const cancel = el('button', { class: 'select-cancel', text: t('Cancel'), attrs: { type: 'button' }, on: { click: () => stopSelecting() } });
    s.selectBar.append(el('span', { class: 'select-count', attrs: { role: 'status' } }, [I().count('{0} selected', '{0} selected', n)]), forward, cancel);
  }

  function toggleSelect(id) {
    if (!s.selecting || !s.index.has('r:' + id)) return;
    if (s.selecting.has(id)) s.selecting.delete(id);
    else if (s.selecting.size >= SELECT_MAX) { M.app.notice(I().fill('You can forward up to {0} messages at once.', [String(SELECT_MAX)]).textContent); return; } else s.selecting.add(id);
    const node = rowEl(id);
    if (node) markSelect(node, id);
    drawSelectBar();
  }

  function select(id) {
    if (!s.root || !s.index.has('r:' + id)) return;
    if (!s.selecting) s.selecting = new Set();
    if (!s.selecting.has(id)) toggleSelect(id);
    for (const d of s.drawn.values()) if (d.item.type === 'row') markSelect(d.el, d.item.row.id);
    drawSelectBar();
  }

  function selected() {
    if (!s.selecting) return [];
    // In the chat's order.
    return s.items.filter((it) => it.type === 'row' && s.selecting.has(it.row.id)).map((it) => it.row.id);
  }

  function stopSelecting() {
    if (!s.selecting) return;
    s.selecting = null;
    for (const d of s.drawn.values()) {
      if (d.item.type !== 'row') continue;
      d.el.classList.remove('is-selected');
      d.el.removeAttribute('aria-selected');
      const box = d.el.querySelector(':scope > .msg-check');
      if (box) box.remove();
    }
    drawSelectBar();
  }

  // ---- Signs and news ----

  function onSigns(signs) {
    if (!signs || typeof signs !== 'object' || !s.view) return;
    const typing = [];
    for (const x of Array.isArray(signs.typing) ? signs.typing : []) {
      if (x && x.conversation === s.id && typeof x.user === 'string' && typeof x.at === 'number') {
        typing.push({ user: x.user, at: x.at, state: x.state === 'recording' ? 'recording' : 'typing' });
      }
    }
    typing.sort((a, b) => a.at - b.at);
    s.typing = typing;
    const peer = str(s.view.peer);
    s.presence = null;
    for (const p of Array.isArray(signs.presence) ? signs.presence : []) {
      if (p && p.user === peer && peer) s.presence = { online: p.online === true, lastSeen: p.last_seen };
    }
    drawSubtitle();
    if (typeof signs.writes === 'number') {
      const was = s.writes;
      s.writes = signs.writes;
      if (was !== null && was !== signs.writes && s.view.group === true) ask();
    }
  }

  function onBeat() {
    if (!s.view) return;
    if (s.typing.length > 0) {
      drawSubtitle();
      if (typingNow().length === 0) s.typing = [];
    }
    if (M.message && typeof M.message.tick === 'function') {
      const now = serverNow();
      for (const d of s.drawn.values()) if (d.item.type === 'row') M.message.tick(d.el, d.item.row, now);
    }
  }

  function askMembers() {
    s.membersAsked = true;
    const root = s.root;
    M.bridge.call('chat_members', { conversation: s.id }).then((n) => {
      if (root !== s.root) return;
      s.members = typeof n === 'number' && Number.isInteger(n) && n > 0 ? n : null;
      drawSubtitle();
    }, () => {});
  }

  // ---- The pane ----

  function build(pane) {
    s.mark = el('span', { class: 'chat-mark', attrs: { 'aria-hidden': 'true' } });
    s.title = el('h2', { class: 'chat-title', attrs: { id: 'chat-title' } });
    s.subtitle = el('p', { class: 'chat-subtitle', attrs: { id: 'chat-subtitle', 'aria-live': 'off' } });
    s.marks = el('span', { class: 'chat-marks' });
    s.more = el('button', {
      class: 'chat-more',
      attrs: { id: 'chat-more', type: 'button', title: t('Chat actions'), 'aria-label': t('Chat actions'), 'aria-haspopup': 'menu' },
      on: { click: () => openChatMenu({ anchor: s.more, opener: s.more }) },
    }, [icon('more')]);
    s.head = el('header', { class: 'chat-head' }, [s.mark, el('div', { class: 'chat-names' }, [s.title, s.subtitle]), s.marks, s.more]);
    s.head.addEventListener('contextmenu', (e) => {
      if (e.target.closest('button') && e.target.closest('button') !== s.more) return;
      e.preventDefault();
      openChatMenu({ x: e.clientX, y: e.clientY, opener: s.more });
    });
    s.head.addEventListener('keydown', (e) => {
      if (!((e.key === 'F10' && e.shiftKey) || e.key === 'ContextMenu')) return;
      e.preventDefault();
      e.stopPropagation();
      openChatMenu({ anchor: s.more, opener: s.more });
    });
    s.request = el('div', { class: 'chat-request', attrs: { id: 'chat-request', role: 'region', 'aria-label': t('Message request'), hidden: true } });
    // The person's away note goes here (drawn by the people's part of the page).
    s.away = el('div', { attrs: { id: 'chat-away' } });
    s.pins = el('div', { class: 'chat-pins', attrs: { id: 'chat-pins', role: 'region', 'aria-label': t('Pinned messages'), hidden: true } });
    s.identity = el('div', { class: 'chat-identity', attrs: { id: 'chat-identity', role: 'region', 'aria-label': t('Safety keys'), hidden: true } });
    s.box = el('div', {
      class: 'thread', attrs: { id: 'thread', role: 'feed', 'aria-label': t('Messages'), tabindex: '-1' },
      on: { keydown: onKey, focusin: onFocusIn, contextmenu: onContext, click: onClick, focus: (e) => { if (e.target === s.box) focusList(); } },
    });
    s.empty = el('p', { class: 'thread-empty', text: t('No messages yet.'), attrs: { hidden: true } });
    s.scroll = el('div', { class: 'thread-scroll' }, [s.box, s.empty]);
    s.scroll.addEventListener('scroll', onScroll, { passive: true });
    s.newButton = el('button', {
      class: 'thread-new', attrs: { id: 'thread-new', type: 'button', hidden: true },
      on: { click: () => { s.newCount = 0; drawNewButton(); toBottom(); s.atBottom = true; paint(); } },
    });
    s.live = el('div', { class: 'thread-live', attrs: { 'aria-live': 'polite', role: 'log' } });
    s.selectBar = el('div', { class: 'chat-select', attrs: { hidden: true } });
    s.whyNot = el('div', { class: 'chat-why-not', attrs: { id: 'chat-why-not', role: 'status', hidden: true } });
    s.slot = el('div', { attrs: { id: 'composer-slot' } });
    const frame = el('div', { class: 'thread-frame' }, [s.scroll, s.newButton]);
    // The chat's walkie-talkie goes here (drawn by its own part of the page).
    s.radioSlot = el('div', { attrs: { id: 'chat-radio' } });
    s.root = el('div', { class: 'chat', attrs: { id: 'chat', 'data-conversation': s.id } }, [
      s.head, s.radioSlot, s.request, s.pins, s.identity, s.away,
      frame,
      s.selectBar, s.whyNot, s.slot, s.live,
    ]);
    pane.replaceChildren(s.root);
    // The chat's background, drawn behind the list.
    if (M.ground && typeof M.ground.mount === 'function') sub(M.ground.mount(frame, s.id));
    s.width = s.box.clientWidth;
    if (typeof ResizeObserver === 'function') {
      s.resize = new ResizeObserver(() => {
        const w = s.box.clientWidth;
        if (w === s.width || !s.view) { schedulePaint(); return; }
        s.width = w;
        const bottom = s.atBottom;
        const anchor = bottom ? null : anchorNow();
        computeTops();
        if (bottom) toBottom(); else if (anchor) restore(anchor);
        schedulePaint();
      });
      s.resize.observe(s.scroll);
    }
  }

  function sub(off) {
    if (typeof off === 'function') s.offs.push(off);
  }

  // Opens a chat: an id, or the list's row of it.
  function open(what) {
    const home = what && typeof what === 'object' ? what : null;
    const id = home ? str(home.id) : str(what);
    if (!id) return;
    if (home) homes.set(id, home);
    const pane = M.app.region('pane');
    if (!pane) return;
    // Choosing the open chat again keeps it as it is, only its title and mark drawn anew.
    if (s.root && s.id === id && s.pane === pane && s.root.isConnected) {
      s.home = homes.get(id) || s.home;
      drawTitle();
      drawMark();
      drawRequest();
      return;
    }
    close();
    s.id = id;
    s.home = homes.get(id) || null;
    s.pane = pane;
    s.heights = new M.thread.Heights({ estimate });
    build(pane);
    drawTitle();
    drawMark();
    const app = M.app;
    sub(app.news.on(() => ask()));
    sub(app.signs.on(onSigns));
    if (M.beats && typeof M.beats.on === 'function') sub(M.beats.on(onBeat));
    if (M.looks) sub(M.looks.onChange(onLooks));
    window.addEventListener('focus', onFocusBack);
    document.addEventListener('visibilitychange', onFocusBack);
    if (M.emoji && typeof M.emoji.table === 'function') {
      const root = s.root;
      Promise.resolve(M.emoji.table()).then((table) => {
        if (root !== s.root || !table || typeof table !== 'object') return;
        s.table = table;
      }, () => {});
    }
    if (M.compose && typeof M.compose.mount === 'function') {
      M.compose.mount(s.slot, { conversation: id });
      s.composer = true;
    }
    const h = s.home;
    if (M.radio && typeof M.radio.mount === 'function' && !(h && h.own === true)) {
      M.radio.mount(s.radioSlot, { conversation: id, title: chatTitle(), group: isGroup() });
      s.radio = true;
    }
    if (h && h.group === true) askMembers();
    drawRequest();
    ask();
  }

  function close() {
    if (!s.root) return;
    for (const off of s.offs) { try { off(); } catch (e) { /* already gone */ } }
    window.removeEventListener('focus', onFocusBack);
    document.removeEventListener('visibilitychange', onFocusBack);
    if (s.resize) s.resize.disconnect();
    if (s.frame) cancelAnimationFrame(s.frame);
    if (s.composer && M.compose && typeof M.compose.unmount === 'function') M.compose.unmount();
    if (s.radio && M.radio) M.radio.unmount();
    const pane = s.pane;
    s.root.remove();
    s = fresh();
    if (pane && pane.childElementCount === 0) {
      pane.appendChild(el('p', { class: 'pane-empty', text: t('Choose a chat to start messaging.') }));
    }
  }

  function current() {
    return s.root && s.view ? { id: s.id, view: s.view, offset: s.offset } : null;
  }

  function row(id) {
    const i = s.index.get('r:' + id);
    return i !== undefined && s.items[i].type === 'row' ? s.items[i].row : null;
  }

  function lastEditable() {
    for (let i = s.items.length - 1; i >= 0; i--) {
      const it = s.items[i];
      if (it.type === 'row' && it.row.outgoing === true && it.row.can_edit === true) return it.row;
    }
    return null;
  }

  // Brings a message into view and marks it for a moment; a message no longer in the chat
  // says so.
  function jump(id) {
    if (!s.root) return;
    const i = s.index.get('r:' + id);
    if (i === undefined || s.items[i].type !== 'row') {
      M.app.notice(t('This message is no longer here.'));
      return;
    }
    scrollToIndex(i, true);
    paint();
    const node = rowEl(id);
    if (!node) return;
    node.classList.add('is-highlight');
    window.setTimeout(() => { node.classList.remove('is-highlight'); }, HIGHLIGHT_MS);
  }

  function focusList() {
    if (!s.root) return;
    const id = rovingId();
    if (id) focusRow(id);
    else s.box.focus();
  }

  const views = [];
  function onView(fn) {
    views.push(fn);
    return () => { const i = views.indexOf(fn); if (i >= 0) views.splice(i, 1); };
  }

  // Hooks the pane to the chat list once the main screen is there.
  let hooked = false;
  function hook() {
    if (hooked || !M.list || typeof M.list.onOpen !== 'function') return;
    hooked = true;
    M.list.onOpen((chat) => {
      const before = s.id;
      open(chat);
      if (s.id && s.id !== before) s.fromList = true;
    });
    if (M.app && typeof M.app.onShow === 'function') M.app.onShow((name) => { if (name !== 'main') close(); });
    if (M.app && typeof M.app.onSignedOut === 'function') M.app.onSignedOut(() => { homes.clear(); close(); });
  }
  document.addEventListener('DOMContentLoaded', hook);

  M.chat = {
    open, close, current, row, lastEditable, jump, focusList, refresh: () => ask(), onView,
    select, selected, stopSelecting,
  };
})();
