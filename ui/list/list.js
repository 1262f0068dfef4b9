// The chat list of the main screen: one row per chat in the order `home` gives, message
// requests under one row above, archived chats under one row below, the tabs (the list's own
// filters, then the person's folders) and the search. Each chat row has the chat menu (right
// click, its ⋯ button, Shift+F10).
// Only the rows in view (and the focused one) are drawn, so thousands of chats stay quick.
// Round marks show the initials on the chat's tone until `avatar` answers; presence is
// followed for the people in view; typing and presence come from the signs feed.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  const SKELETON_MS = 300;       // a wait shorter than this shows nothing at all
  const OVERSCAN = 6;            // rows drawn beyond each edge of the view
  const AVATARS_IN_FLIGHT = 2;
  const AVATAR_FRESH_MS = 3000;  // the photo is asked again from the service this much later
  const PRESENCE_MAX = 64;
  const TYPING_MS = 6000;

  // Small icons of our own, each one path on a 16-unit box.
  const ICONS = {
    pin: 'M6 1h4v1l-1 1v4l3 3v1H9v4l-1 1-1-1v-4H4v-1l3-3V3L6 2z',
    muted: 'M8 1a4 4 0 0 1 4 4v3l1.5 2.5H2.5L4 8V5a4 4 0 0 1 4-4zM6.5 12h3a1.5 1.5 0 0 1-3 0zM1 1.7L1.7 1 15 14.3l-.7.7z',
    call: 'M4 1l2.5 3-1.5 1.5a9 9 0 0 0 5.5 5.5L12 9.5l3 2.5-1.5 2.5C7 14.5 1.5 9 1.5 2.5z',
    sent: 'M2 8.5l1-1 3 3 7-7 1 1-8 8z',
    delivered: 'M0 8.5l1-1 3 3 7-7 1 1-8 8zM6.5 11l6.5-7.5 1 1L8 11.5z',
    read: 'M0 8.5l1-1 3 3 7-7 1 1-8 8zM6.5 11l6.5-7.5 1 1L8 11.5z',
    failed: 'M8 1a7 7 0 1 1 0 14A7 7 0 0 1 8 1zm-1 3v5h2V4zm0 6v2h2v-2z',
    sending: 'M8 1a7 7 0 1 1 0 14A7 7 0 0 1 8 1zm0 1.5a5.5 5.5 0 1 0 0 11 5.5 5.5 0 0 0 0-11zM7.3 4h1.4v3.7l2.6 1.6-.7 1.2-3.3-2z',
    scheduled: 'M3 2h2V1h1v1h4V1h1v1h2a1 1 0 0 1 1 1v11a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1V3a1 1 0 0 1 1-1zm0 4v8h10V6zm2 2h2v2H5z',
    saved: 'M4 1h8a1 1 0 0 1 1 1v13l-5-3-5 3V2a1 1 0 0 1 1-1z',
    requests: 'M2 3h12a1 1 0 0 1 1 1v8a1 1 0 0 1-1 1H2a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1zm0 1.5V5l6 4 6-4v-.5z',
    archived: 'M1 2h14v3H1zm1 4h12v8H2zm4 2v1.5h4V8z',
    back: 'M7 3l1 1-3.3 3.3H14v1.4H4.7L8 12l-1 1-5-5z',
    play: 'M5 3l8 5-8 5z',
    more: 'M3 6.5a1.5 1.5 0 1 1 0 3 1.5 1.5 0 0 1 0-3zm5 0a1.5 1.5 0 1 1 0 3 1.5 1.5 0 0 1 0-3zm5 0a1.5 1.5 0 1 1 0 3 1.5 1.5 0 0 1 0-3z',
    plus: 'M7.3 2h1.4v5.3H14v1.4H8.7V14H7.3V8.7H2V7.3h5.3z',
  };

  const key = (text) => text;
  const STATUS_NAMES = {
    sent: key('Sent'), delivered: key('Delivered'), read: key('Read'), failed: key('Failed'), sending: key('Sending'), scheduled: key('Scheduled'),
  };

  const s = {
    region: null, root: null, search: null, tabs: [], tabBox: null, line: null, notice: null, scroll: null, box: null, state: null,
    chats: [], loaded: false, items: [], tab: 'all', view: 'main', query: '',
    active: -1, selected: '', rowH: 0, drawn: new Map(), skeletonTimer: 0, loading: false, again: false,
    error: null, opens: [], offs: [], matcher: null, resize: null, frame: 0,
    avatars: new Map(), queue: [], inFlight: 0, freshAsked: new Set(),
    presence: new Map(), typing: new Map(), watched: '', requestsSeen: 0, seq: 0, ids: new Map(), formats: null,
    lastSearch: null, pointing: false,
  };

  const I = () => M.i18n || window.MelvokI18n;
  const t = (text) => I().t(text);
  const el = (tag, props, children) => M.dom.el(tag, props, children);
  const say = (text) => M.dom.say(text);

  const icon = (name, cls) => M.icons.draw(ICONS[name], 'list-icon ' + (cls || 'icon-' + name));

  // ---- The chat's texts ----

  function chatTitle(chat) {
    return chat.own === true ? t('Saved messages') : (typeof chat.title === 'string' ? chat.title : '');
  }

  function typingOf(chat) {
    const sign = s.typing.get(chat.id);
    if (!sign || Date.now() - sign.at >= TYPING_MS) return '';
    return sign.state === 'recording' ? t('recording a voice message…') : t('typing…');
  }

  // The last line as nodes: the writer ("You" translated, a name as it is), then the text:
  // somebody's own words as they are; a label or a filled template of the backend translated.
  function lastNodes(chat) {
    const body = M.rows.lastBody(chat);
    let bodyNode;
    if (body === '') bodyNode = null;
    else if (chat.said !== true || chat.kinded === true) bodyNode = I().back(body);
    else bodyNode = say(body);
    const who = typeof chat.who === 'string' ? chat.who : '';
    if (who === '' || !bodyNode) return bodyNode;
    const whoNode = who === 'You' ? el('span', { class: 'row-who', text: t('You') }) : el('span', { class: 'row-who' }, [say(who)]);
    return I().slots(t('{0}: {1}'), [whoNode, bodyNode]);
  }

  function lastText(chat) {
    const typing = typingOf(chat);
    if (typing) return typing;
    const n = lastNodes(chat);
    return n ? n.textContent : '';
  }

  function words() {
    return {
      count: (one, other, n, values) => I().count(one, other, n, values).textContent,
      fill: (template, values) => I().fill(template, values).textContent,
    };
  }

  // Formatting a time is slow next to drawing a row, so each text is kept for the day.
  function whenText(at) {
    if (!(typeof at === 'number' && at > 0)) return '';
    const now = new Date(Date.now());
    const today = now.toDateString();
    if (s.formats.day !== today) {
      s.formats.day = today;
      s.formats.when.clear();
    }
    let text = s.formats.when.get(at);
    if (text !== undefined) return text;
    const d = new Date(at);
    const days = (now - d) / 86400000;
    if (d.toDateString() === today) text = I().time(at);
    else if (days > 0 && days < 6) text = s.formats.weekday.format(d);
    else if (d.getFullYear() === now.getFullYear()) text = s.formats.date.format(d);
    else text = s.formats.older.format(d);
    if (s.formats.when.size > 20000) s.formats.when.clear();
    s.formats.when.set(at, text);
    return text;
  }

  // A row's spoken name, kept by what it is made of.
  function labelOf(title, unread, last) {
    const k = title + '\u0000' + unread + '\u0000' + last;
    let text = s.formats.labels.get(k);
    if (text === undefined) {
      text = M.rows.label(words(), title, unread, last);
      if (s.formats.labels.size > 20000) s.formats.labels.clear();
      s.formats.labels.set(k, text);
    }
    return text;
  }

  function domId(k) {
    let n = s.ids.get(k);
    if (n === undefined) {
      n = ++s.seq;
      s.ids.set(k, n);
    }
    return 'list-row-' + n;
  }

  // ---- Round marks ----

  function avatarKey(chat) {
    if (chat.own === true) return '';
    if (chat.group === true) return typeof chat.id === 'string' && chat.id !== '' ? 'g:' + chat.id : '';
    return typeof chat.peer === 'string' && chat.peer !== '' ? 'u:' + chat.peer : '';
  }

  // The marks the person of a chat of two chose for their name (status emoji, tone), if heard.
  function lookOf(chat) {
    if (chat.group === true || chat.own === true || typeof chat.peer !== 'string' || !M.looks) return null;
    return M.looks.of(chat.peer);
  }

  function markOf(chat) {
    const look = lookOf(chat);
    const tone = look && look.tone ? look.tone : Number.isInteger(chat.tone) && chat.tone >= 0 && chat.tone <= 7 ? chat.tone : 0;
    const mark = el('span', { class: 'row-mark tone-' + tone, attrs: { 'aria-hidden': 'true' } });
    if (chat.own === true) {
      mark.classList.add('is-saved');
      mark.appendChild(icon('saved'));
      return mark;
    }
    const k = avatarKey(chat);
    const got = k ? s.avatars.get(k) : undefined;
    if (got && got.url) {
      mark.appendChild(el('img', { class: 'row-photo', attrs: { src: got.url, alt: '' } }));
    } else {
      mark.appendChild(el('span', { class: 'row-initials', text: M.rows.initials(chatTitle(chat)) }));
      if (k) wantAvatar(k, chat);
    }
    if (chat.group !== true && typeof chat.peer === 'string' && s.presence.get(chat.peer) === true) {
      mark.appendChild(el('span', { class: 'row-online', attrs: { title: t('Online') } }));
      mark.classList.add('is-online');
    }
    return mark;
  }

  function wantAvatar(k, chat) {
    if (s.avatars.has(k)) return;
    s.avatars.set(k, { url: null, state: 'queued', group: chat.group === true, id: k.slice(2) });
    s.queue.push({ k, fresh: false });
    // Once the rows being drawn are in place, so the queue can tell which marks show.
    Promise.resolve().then(pumpAvatars);
  }

  function pumpAvatars() {
    while (s.inFlight < AVATARS_IN_FLIGHT && s.queue.length > 0) {
      const job = s.queue.shift();
      const a = s.avatars.get(job.k);
      if (!a) continue;
      // A first ask for a mark no longer drawn waits until the mark is drawn again.
      if (!job.fresh && !isDrawn(job.k)) { s.avatars.delete(job.k); continue; }
      s.inFlight++;
      const root = s.root;
      M.bridge.call('avatar', { group: a.group, id: a.id, fresh: job.fresh }).then(
        (answer) => { if (root === s.root) gotAvatar(job, M.rows.photoUrl(answer)); },
        () => {},
      ).finally(() => {
        s.inFlight--;
        if (root === s.root) pumpAvatars();
      });
    }
  }

  function gotAvatar(job, url) {
    const a = s.avatars.get(job.k);
    if (!a) return;
    const changed = a.url !== url;
    a.url = url;
    a.state = 'done';
    if (!job.fresh && !s.freshAsked.has(job.k)) {
      s.freshAsked.add(job.k);
      setTimeout(() => {
        if (s.root && s.avatars.has(job.k)) { s.queue.push({ k: job.k, fresh: true }); pumpAvatars(); }
      }, AVATAR_FRESH_MS);
    }
    if (changed) redrawWhere((chat) => avatarKey(chat) === job.k);
  }

  // The news name a picture to ask again: a user id, or "g:" and a group's id.
  function facesAgain(faces) {
    if (!Array.isArray(faces)) return;
    for (const f of faces) {
      if (typeof f !== 'string' || f === '') continue;
      const k = f.startsWith('g:') ? f : 'u:' + f;
      const a = s.avatars.get(k);
      if (a) { s.queue.push({ k, fresh: true }); }
    }
    pumpAvatars();
  }

  function isDrawn(k) {
    for (const d of s.drawn.values()) if (d.item.kind === 'chat' && avatarKey(d.item.chat) === k) return true;
    return false;
  }

  // ---- Rows ----

  function badge(chat) {
    const n = typeof chat.unread === 'number' && chat.unread > 0 ? Math.floor(chat.unread) : 0;
    if (n > 0) return el('span', { class: 'row-badge' + (chat.muted === true ? ' is-quiet' : ''), text: n > 999 ? '999+' : String(n) });
    if (chat.marked === true) return el('span', { class: 'row-badge is-dot', attrs: { title: t('Marked unread') } });
    return null;
  }

  function thumbOf(chat) {
    const v = chat.thumb;
    if (typeof v !== 'string' || !v.startsWith('/9j/') || !/^[A-Za-z0-9+/]+={0,2}$/.test(v)) return null;
    const box = el('span', { class: 'row-thumb' + (chat.video === true ? ' is-video' : '') }, [
      el('img', { attrs: { src: 'data:image/jpeg;base64,' + v, alt: '' }, on: { error: () => { box.hidden = true; } } }),
    ]);
    if (chat.video === true) box.appendChild(el('span', { class: 'row-play', attrs: { title: t('Video') } }, [icon('play')]));
    return box;
  }

  function statusOf(chat) {
    const name = STATUS_NAMES[chat.status];
    if (!name) return null;
    return el('span', { class: 'row-status status-' + chat.status, attrs: { title: t(name) } }, [icon(chat.status)]);
  }

  const FLAGS = ['group', 'muted', 'own', 'said', 'missed', 'call', 'closed', 'gone', 'request', 'marked', 'archived'];

  function chatRow(item, index) {
    const chat = item.chat;
    const k = M.rows.key(item);
    const title = chatTitle(chat);
    const typing = typingOf(chat);
    const row = el('div', {
      class: 'list-row',
      attrs: { role: 'option', id: domId(k), 'data-key': k, 'aria-selected': k === s.selected ? 'true' : 'false' },
    });
    for (const f of FLAGS) if (chat[f] === true) row.classList.add('is-' + f);
    if (typeof chat.pinned === 'number' && chat.pinned > 0) row.classList.add('is-pinned');
    if (typeof chat.unread === 'number' && chat.unread > 0) row.classList.add('is-unread');
    if (typing) row.classList.add('is-typing');

    const top = el('span', { class: 'row-top' }, [el('span', { class: 'row-title' }, [say(title)])]);
    const look = lookOf(chat);
    if (look && look.emoji) top.appendChild(el('span', { class: 'row-emoji' }, [say(look.emoji)]));
    if (chat.request === true && typeof chat.handle === 'string' && chat.handle !== '') {
      top.appendChild(el('span', { class: 'row-handle' }, [say('@' + chat.handle)]));
    }
    if (chat.closed === true) top.appendChild(el('span', { class: 'row-tag is-closed', text: t('Group closed') }));
    if (chat.gone === true) top.appendChild(el('span', { class: 'row-tag is-gone', text: t('Group deleted') }));
    if (chat.muted === true) top.appendChild(el('span', { class: 'row-flag is-muted', attrs: { title: t('Muted') } }, [icon('muted')]));
    top.appendChild(el('span', { class: 'row-time', text: whenText(chat.at) }));

    const bottom = el('span', { class: 'row-bottom' });
    const st = statusOf(chat);
    if (st && !typing) bottom.appendChild(st);
    const thumb = typing ? null : thumbOf(chat);
    if (thumb) bottom.appendChild(thumb);
    const lastBox = el('span', { class: 'row-last' });
    if (typing) lastBox.appendChild(el('span', { class: 'row-typing', text: typing }));
    else {
      if (chat.call === true) lastBox.appendChild(icon('call', 'icon-call' + (chat.missed === true ? ' is-missed' : '')));
      const n = lastNodes(chat);
      if (n) lastBox.appendChild(n);
    }
    bottom.appendChild(lastBox);
    if (typeof chat.pinned === 'number' && chat.pinned > 0) bottom.appendChild(el('span', { class: 'row-flag is-pinned', attrs: { title: t('Pinned') } }, [icon('pin')]));
    const b = badge(chat);
    if (b) bottom.appendChild(b);

    const more = el('button', {
      class: 'row-more',
      attrs: { type: 'button', tabindex: '-1', title: t('Chat actions'), 'aria-label': t('Chat actions'), 'aria-haspopup': 'menu' },
      on: {
        mousedown: (e) => e.stopPropagation(),
        click: (e) => { e.stopPropagation(); setActive(index, false); openMenu(chat, { anchor: more, opener: s.box }); },
      },
    }, [icon('more')]);
    row.append(markOf(chat), el('span', { class: 'row-main' }, [top, bottom]), more);
    row.setAttribute('aria-label', labelOf(title, chat.unread, typing || lastText(chat)));
    row.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      setActive(index, false);
      openMenu(chat, { x: e.clientX, y: e.clientY, opener: s.box });
    });
    place(row, index);
    return row;
  }

  function summaryRow(item, index) {
    const k = M.rows.key(item);
    const isReq = item.kind === 'requests';
    const title = isReq ? t('Message requests') : t('Archived chats');
    const row = el('div', { class: 'list-row is-summary is-' + item.kind, attrs: { role: 'option', id: domId(k), 'data-key': k, 'aria-selected': 'false' } });
    const sub = I().count('{0} chat', '{0} chats', item.count).textContent;
    const bottom = el('span', { class: 'row-bottom' }, [el('span', { class: 'row-last', text: sub })]);
    if (item.unread > 0) bottom.appendChild(el('span', { class: 'row-badge is-quiet', text: String(item.unread) }));
    row.append(
      el('span', { class: 'row-mark is-summary', attrs: { 'aria-hidden': 'true' } }, [icon(item.kind)]),
      el('span', { class: 'row-main' }, [el('span', { class: 'row-top' }, [el('span', { class: 'row-title', text: title })]), bottom]),
    );
    row.setAttribute('aria-label', M.rows.label(words(), title, item.unread, sub));
    place(row, index);
    return row;
  }

  function backRow(item, index) {
    const k = M.rows.key(item);
    const row = el('div', { class: 'list-row is-back', attrs: { role: 'option', id: domId(k), 'data-key': k, 'aria-selected': 'false' } }, [
      el('span', { class: 'row-mark is-summary', attrs: { 'aria-hidden': 'true' } }, [icon('back')]),
      el('span', { class: 'row-main' }, [el('span', { class: 'row-title', text: t('Back to chats') }),
        el('span', { class: 'row-last', text: item.from === 'requests' ? t('Message requests') : t('Archived chats') })]),
    ]);
    place(row, index);
    return row;
  }

  function place(row, index) {
    row.setAttribute('aria-posinset', String(index + 1));
    row.setAttribute('aria-setsize', String(s.items.length));
    row.style.transform = 'translateY(' + index * s.rowH + 'px)';
    row.addEventListener('click', () => { setActive(index, false); choose(index); });
    // A click focuses the list without the jump to the active row that focus by key makes.
    row.addEventListener('mousedown', (e) => {
      e.preventDefault();
      s.pointing = true;
      s.box.focus({ preventScroll: true });
      s.pointing = false;
    });
  }

  function rowFor(item, index) {
    if (item.kind === 'chat') return chatRow(item, index);
    if (item.kind === 'back') return backRow(item, index);
    return summaryRow(item, index);
  }

  // ---- Drawing ----

  function measure() {
    const probe = el('div', { class: 'list-row is-probe', attrs: { 'aria-hidden': 'true' } }, [el('span', { class: 'row-mark' }), el('span', { class: 'row-main' }, [el('span', { class: 'row-title', text: 'M' })])]);
    s.box.appendChild(probe);
    const h = probe.getBoundingClientRect().height;
    probe.remove();
    // While the rows are hidden (a skeleton, an error) the last height stays.
    if (h > 0) s.rowH = h;
    else if (!s.rowH) s.rowH = 64;
  }

  function matchFn(ws) {
    if (ws.length === 0) return undefined;
    return (chat) => s.matcher.any(ws, [chatTitle(chat), chat.request === true ? chat.handle : null]);
  }

  // The chats a search looks through: while the query only grows, the chats the shorter one
  // matched (a longer query never matches more), else all of them.
  function searchPool(folded) {
    const last = s.lastSearch;
    if (last && last.chats === s.chats && folded.startsWith(last.folded) && last.folded !== '') return last.found;
    return s.chats;
  }

  // Works out the items of the current view and draws them from scratch.
  function rebuild() {
    if (!s.root) return;
    const ws = M.search.words(s.query);
    const match = matchFn(ws);
    const shelf = folderOf(s.tab);
    if (shelf) { rebuildFolder(shelf, match); return; }
    const opts = { tab: s.tab, view: s.view, match };
    const activeKey = s.active >= 0 && s.items[s.active] ? M.rows.key(s.items[s.active]) : '';
    if (match) {
      const folded = ws.join(' ');
      const found = M.rows.items(searchPool(folded), { match }).map((it) => it.chat);
      s.lastSearch = { chats: s.chats, folded, found };
      s.items = M.rows.items(found, { tab: s.tab, match: () => true });
    } else {
      s.lastSearch = null;
      s.items = M.rows.items(s.chats, opts);
    }
    s.active = activeKey ? M.rows.indexOf(s.items, activeKey) : -1;
    if (s.active < 0 && s.selected) s.active = M.rows.indexOf(s.items, s.selected);
    for (const d of s.drawn.values()) d.el.remove();
    s.drawn.clear();
    if (!s.rowH) measure();
    s.box.style.height = s.items.length * s.rowH + 'px';
    s.box.setAttribute('aria-activedescendant', '');
    if (s.loaded) showState(M.rows.emptiness(s.chats, s.items, opts));
    paint();
  }

  // A folder's tab: its chats that live in the list itself, searched by the same words.
  function rebuildFolder(shelf, match) {
    const pool = M.ownRules.folderChats(s.chats, shelf);
    const activeKey = s.active >= 0 && s.items[s.active] ? M.rows.key(s.items[s.active]) : '';
    s.lastSearch = null;
    s.items = M.rows.items(pool, { tab: 'all', match: match || (() => true) });
    redrawItems(activeKey);
    if (s.loaded) showState(s.items.length > 0 ? '' : (match ? 'search' : 'folder'));
    paint();
  }

  function redrawItems(activeKey) {
    s.active = activeKey ? M.rows.indexOf(s.items, activeKey) : -1;
    if (s.active < 0 && s.selected) s.active = M.rows.indexOf(s.items, s.selected);
    for (const d of s.drawn.values()) d.el.remove();
    s.drawn.clear();
    if (!s.rowH) measure();
    s.box.style.height = s.items.length * s.rowH + 'px';
    s.box.setAttribute('aria-activedescendant', '');
  }

  // Draws the window of rows in view, keeping the rows already drawn that stay in it.
  function paint() {
    s.frame = 0;
    if (!s.root) return;
    const want = M.rows.windowOf(s.items.length, s.rowH, s.scroll.scrollTop, s.scroll.clientHeight, OVERSCAN, s.active);
    const keep = new Set(want);
    for (const [i, d] of s.drawn) {
      if (!keep.has(i)) { d.el.remove(); s.drawn.delete(i); }
    }
    for (const i of want) {
      if (s.drawn.has(i)) continue;
      const item = s.items[i];
      const row = rowFor(item, i);
      if (i === s.active) row.classList.add('is-active');
      s.drawn.set(i, { el: row, item });
      s.box.appendChild(row);
    }
    const a = s.drawn.get(s.active);
    s.box.setAttribute('aria-activedescendant', a ? a.el.id : '');
    // Presence is followed for the chats in view; the focused row kept drawn out of view is not.
    watchPresence(M.rows.windowOf(s.items.length, s.rowH, s.scroll.scrollTop, s.scroll.clientHeight, OVERSCAN, -1));
    // The looks of the people of the chats of two drawn (the people's part skips recent asks).
    if (M.looks) M.looks.want(M.rows.peersOf(s.items, want, want.length));
  }

  function schedulePaint() {
    if (!s.frame) s.frame = requestAnimationFrame(paint);
  }

  // Draws again the drawn rows whose chat passes `test`.
  function redrawWhere(test) {
    for (const [i, d] of s.drawn) {
      if (d.item.kind !== 'chat' || !test(d.item.chat)) continue;
      const row = rowFor(d.item, i);
      if (i === s.active) row.classList.add('is-active');
      d.el.replaceWith(row);
      d.el = row;
    }
    const a = s.drawn.get(s.active);
    if (a) s.box.setAttribute('aria-activedescendant', a.el.id);
  }

  function watchPresence(indices) {
    const users = M.rows.peersOf(s.items, indices, PRESENCE_MAX);
    const sig = users.join(',');
    if (sig === s.watched) return;
    s.watched = sig;
    M.bridge.call('presence_watch', { users }).catch(() => {});
  }

  function showState(kind) {
    M.dom.clear(s.state);
    s.state.hidden = true;
    s.root.classList.remove('is-skeleton');
    let text = null;
    if (kind === 'none') text = el('p', { class: 'list-empty', text: t('No chats yet.') });
    else if (kind === 'search') text = el('p', { class: 'list-empty' }, [I().fill('No chats match “{0}”.', [s.query])]);
    else if (kind === 'tab') {
      const by = { unread: t('No unread chats.'), personal: t('No personal chats.'), groups: t('No groups.') };
      text = el('p', { class: 'list-empty', text: by[s.tab] || t('No chats yet.') });
    } else if (kind === 'view') text = el('p', { class: 'list-empty', text: t('Nothing here any more.') });
    else if (kind === 'folder') text = el('p', { class: 'list-empty', text: t('No chats in this folder. Add chats to it from a chat’s menu.') });
    else if (kind === 'error') {
      text = el('div', { class: 'list-error', attrs: { role: 'alert' } }, [
        el('p', { text: t('Could not load the chats.') }),
        el('p', { class: 'list-why', text: M.errors.sentence(s.error) }),
        el('button', { class: 'list-again', text: t('Try again'), attrs: { type: 'button' }, on: { click: () => load(false) } }),
      ]);
    } else if (kind === 'skeleton') {
      s.root.classList.add('is-skeleton');
      const sk = el('div', { class: 'list-skeleton', attrs: { role: 'status', 'aria-label': t('Loading chats…') } });
      for (let i = 0; i < 8; i++) sk.appendChild(el('span', { class: 'skeleton-row', attrs: { 'aria-hidden': 'true' } }));
      text = sk;
    }
    if (text) {
      s.state.appendChild(text);
      s.state.hidden = false;
    }
  }

  // A failure while rows are shown: a line above them, the rows stay.
  function showNotice(err) {
    M.dom.clear(s.notice);
    s.notice.hidden = !err;
    if (!err) return;
    s.notice.append(
      el('span', { class: 'list-why', text: M.errors.sentence(err) }),
      el('button', { class: 'list-again', text: t('Try again'), attrs: { type: 'button' }, on: { click: () => load(false) } }),
    );
  }

  function showLine() {
    if (!s.line) return;
    const online = !!(M.app && M.app.online);
    s.line.hidden = online;
  }

  // ---- Loading ----

  function draw(answer, fromRefresh) {
    const chats = answer && Array.isArray(answer.chats) ? answer.chats.filter((c) => c && typeof c === 'object') : [];
    for (const c of chats) if (typeof c.id !== 'string') c.id = '';
    s.chats = chats;
    s.loaded = true;
    s.error = null;
    clearTimeout(s.skeletonTimer);
    if (s.matcher.size() > 4 * chats.length + 64) s.matcher.clear();
    showNotice(null);
    rebuild();
    // The open chat takes its row anew: a new name, or a chat opened before the list knew it
    // (a group just made here) gets its title.
    const open = M.chat && typeof M.chat.current === 'function' ? M.chat.current() : null;
    const row = open ? chats.find((c) => c.id === open.id) : null;
    if (row && typeof M.chat.open === 'function') M.chat.open(row);
    // A list that had the focus before its chats came marks its first chat, so Enter opens it.
    if (document.activeElement === s.box) onBoxFocus();
    if (!fromRefresh) refresh(false);
  }

  function failed(err) {
    clearTimeout(s.skeletonTimer);
    s.error = err;
    if (s.loaded) showNotice(err);
    else showState('error');
  }

  // Reads `home` again; reads that come while one runs fold into one more after it.
  function load(fromRefresh) {
    if (!s.root) return;
    if (s.loading) { s.again = true; return; }
    s.loading = true;
    if (!s.loaded) {
      clearTimeout(s.skeletonTimer);
      showState('');
      s.skeletonTimer = setTimeout(() => { if (!s.loaded && s.loading) showState('skeleton'); }, SKELETON_MS);
    }
    const root = s.root;
    M.bridge.call('home', {}).then(
      (answer) => { if (root === s.root) draw(answer, fromRefresh); },
      (err) => { if (root === s.root) failed(err); },
    ).finally(() => {
      if (root !== s.root) return;
      s.loading = false;
      if (s.again) { s.again = false; load(false); }
    });
  }

  // Asks the backend to merge the server's chat records; redraws when that changed the list.
  function refresh(now) {
    const root = s.root;
    M.bridge.call('chats_refresh', now ? { now: true } : {}).then(
      (changed) => { if (changed === true && root === s.root) load(true); },
      () => {},
    );
  }

  function onNews(news) {
    if (!news || typeof news !== 'object') return;
    showLine();
    if (Array.isArray(news.faces) && news.faces.length > 0) facesAgain(news.faces);
    const arrived = Array.isArray(news.arrived) && news.arrived.length > 0;
    const joined = Array.isArray(news.joined) && news.joined.length > 0;
    if (arrived || joined || news.changed === true) load(false);
  }

  function onSigns(signs) {
    if (!signs || typeof signs !== 'object') return;
    const presence = new Map();
    for (const p of Array.isArray(signs.presence) ? signs.presence : []) {
      if (p && typeof p.user === 'string') presence.set(p.user, p.online === true);
    }
    const typing = new Map();
    for (const x of Array.isArray(signs.typing) ? signs.typing : []) {
      if (!x || typeof x.conversation !== 'string' || typeof x.at !== 'number') continue;
      const had = typing.get(x.conversation);
      if (!had || x.at > had.at) typing.set(x.conversation, { at: x.at, state: x.state === 'recording' ? 'recording' : 'typing' });
    }
    const touched = new Set([...s.typing.keys(), ...typing.keys()]);
    const people = new Set([...s.presence.keys(), ...presence.keys()]);
    s.presence = presence;
    s.typing = typing;
    redrawWhere((chat) => touched.has(chat.id) || (typeof chat.peer === 'string' && people.has(chat.peer)));
    const requests = typeof signs.requests === 'number' ? signs.requests : s.requestsSeen;
    if (requests !== s.requestsSeen) {
      s.requestsSeen = requests;
      refresh(true);
    }
  }

  // Each beat: a typing sign that has grown old goes away.
  function onBeat() {
    if (s.typing.size === 0) return;
    const now = Date.now();
    const old = [];
    for (const [id, sign] of s.typing) if (now - sign.at >= TYPING_MS) old.push(id);
    if (old.length === 0) return;
    for (const id of old) s.typing.delete(id);
    redrawWhere((chat) => old.includes(chat.id));
  }

  // ---- Moving and choosing ----

  function scrollTo(index) {
    const top = index * s.rowH;
    const bottom = top + s.rowH;
    if (top < s.scroll.scrollTop) s.scroll.scrollTop = top;
    else if (bottom > s.scroll.scrollTop + s.scroll.clientHeight) s.scroll.scrollTop = bottom - s.scroll.clientHeight;
  }

  function setActive(index, scroll) {
    if (index < 0 || index >= s.items.length) return;
    const old = s.drawn.get(s.active);
    if (old) old.el.classList.remove('is-active');
    s.active = index;
    if (scroll) scrollTo(index);
    paint();
    const now = s.drawn.get(index);
    if (now) now.el.classList.add('is-active');
  }

  function choose(index) {
    const item = s.items[index];
    if (!item) return;
    if (item.kind === 'requests' || item.kind === 'archived') { openView(item.kind); return; }
    if (item.kind === 'back') { openView('main', 's:' + item.from); return; }
    const k = M.rows.key(item);
    const prev = s.selected;
    s.selected = k;
    for (const d of s.drawn.values()) {
      const dk = M.rows.key(d.item);
      if (dk === k || dk === prev) d.el.setAttribute('aria-selected', dk === k ? 'true' : 'false');
    }
    for (const fn of s.opens.slice()) {
      try { fn(item.chat); } catch (e) { if (typeof console === 'object') console.error(e); }
    }
  }

  function openView(view, focusKey) {
    s.view = view;
    s.active = -1;
    s.scroll.scrollTop = 0;
    rebuild();
    const at = focusKey ? M.rows.indexOf(s.items, focusKey) : (view === 'main' ? -1 : 0);
    setActive(at >= 0 ? at : M.rows.stepChat(s.items, -1, 1), true);
  }

  function onBoxKey(e) {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const n = s.items.length;
    if (n === 0) return;
    const page = Math.max(1, Math.floor(s.scroll.clientHeight / s.rowH) - 1);
    let to = -2;
    switch (e.key) {
      case 'ArrowDown': to = Math.min(n - 1, s.active + 1); break;
      case 'ArrowUp': to = s.active < 0 ? 0 : Math.max(0, s.active - 1); break;
      case 'Home': to = 0; break;
      case 'End': to = n - 1; break;
      case 'PageDown': to = Math.min(n - 1, Math.max(0, s.active) + page); break;
      case 'PageUp': to = Math.max(0, s.active - page); break;
      case 'Enter':
      case ' ':
        if (s.active >= 0) { e.preventDefault(); choose(s.active); }
        return;
      default: return;
    }
    e.preventDefault();
    setActive(to, true);
  }

  // Shift+F10 or the menu key on the active chat opens its menu under its row.
  function onBoxMenuKey(e) {
    if (!((e.key === 'F10' && e.shiftKey && !e.ctrlKey && !e.altKey) || e.key === 'ContextMenu')) return;
    const item = s.items[s.active];
    if (!item || item.kind !== 'chat') return;
    e.preventDefault();
    e.stopPropagation();
    const d = s.drawn.get(s.active);
    openMenu(item.chat, { anchor: d ? d.el : s.box, opener: s.box });
  }

  function openMenu(chat, opts) {
    if (M.chatMenu && typeof M.chatMenu.open === 'function') M.chatMenu.open(chat, opts);
  }

  function onBoxFocus() {
    if (s.pointing) return;
    if (s.active < 0 && s.items.length > 0) {
      const sel = s.selected ? M.rows.indexOf(s.items, s.selected) : -1;
      setActive(sel >= 0 ? sel : 0, true);
    }
  }

  function setTab(tab, focus) {
    s.tab = tab;
    for (const b of s.tabs) {
      const on = b.dataset.tab === tab;
      b.setAttribute('aria-selected', on ? 'true' : 'false');
      b.tabIndex = on ? 0 : -1;
      if (on && focus) b.focus();
    }
    s.active = -1;
    s.scroll.scrollTop = 0;
    rebuild();
  }

  function onTabKey(e) {
    const names = s.tabs.map((b) => b.dataset.tab);
    const i = Math.max(0, names.indexOf(s.tab));
    const rtl = getComputedStyle(s.root).direction === 'rtl';
    const shelf = folderOf(s.tab);
    if (shelf && ((e.key === 'F10' && e.shiftKey) || e.key === 'ContextMenu')) {
      e.preventDefault();
      editFolder(shelf.id, e.currentTarget);
      return;
    }
    let d = 0;
    if (e.key === 'ArrowRight') d = rtl ? -1 : 1;
    else if (e.key === 'ArrowLeft') d = rtl ? 1 : -1;
    else if (e.key === 'Home') d = -i;
    else if (e.key === 'End') d = names.length - 1 - i;
    else return;
    e.preventDefault();
    const n = names.length;
    setTab(names[(i + d + n) % n], true);
  }

  // ---- Folders ----

  const FOLDER = 'folder:';
  function folderOf(tab) {
    if (typeof tab !== 'string' || !tab.startsWith(FOLDER) || !M.ownLists) return null;
    return M.ownLists.folder(tab.slice(FOLDER.length));
  }

  function editFolder(id, opener) {
    if (M.folders && typeof M.folders.edit === 'function') M.folders.edit({ folder: id, opener });
  }

  // The tab buttons: the list's own filters, then one per folder, then the button for a new
  // folder. A folder that went takes its tab with it (the list then shows all chats).
  function drawTabs() {
    if (!s.tabBox) return;
    const tabNames = { all: t('All'), unread: t('Unread'), personal: t('Personal'), groups: t('Groups') };
    const shelves = M.ownLists ? M.ownLists.folders() : [];
    if (s.tab.startsWith(FOLDER) && !folderOf(s.tab)) s.tab = 'all';
    const tab = (name, label) => el('button', {
      class: 'list-tab' + (name.startsWith(FOLDER) ? ' is-folder' : ''),
      attrs: { type: 'button', role: 'tab', 'data-tab': name, 'aria-selected': name === s.tab ? 'true' : 'false', tabindex: name === s.tab ? '0' : '-1', 'aria-controls': 'list-box' },
      on: { click: () => setTab(name, true), keydown: onTabKey },
    }, [label]);
    s.tabs = M.rows.TABS.map((name) => tab(name, document.createTextNode(tabNames[name])));
    for (const f of shelves) {
      const b = tab(FOLDER + f.id, say(f.name));
      b.addEventListener('contextmenu', (e) => { e.preventDefault(); editFolder(f.id, b); });
      b.addEventListener('dblclick', () => editFolder(f.id, b));
      s.tabs.push(b);
    }
    const add = el('button', {
      class: 'list-tab-add',
      attrs: { type: 'button', title: t('New folder'), 'aria-label': t('New folder'), hidden: shelves.length >= M.ownRules.MAX_FOLDERS },
      on: { click: (e) => { if (M.folders) M.folders.edit({ opener: e.currentTarget }); } },
    }, [icon('plus')]);
    s.tabBox.replaceChildren(...s.tabs);
    s.tabAdd.replaceChildren(add);
  }

  function onLists() {
    if (!s.root) return;
    const was = s.tab;
    const hadFocus = s.tabBox.contains(document.activeElement);
    drawTabs();
    if (hadFocus) { const b = s.tabs.find((x) => x.dataset.tab === s.tab); if (b) b.focus(); }
    if (was !== s.tab || folderOf(s.tab)) { s.active = -1; rebuild(); }
  }

  function onSearchInput() {
    s.query = s.search.value;
    s.active = -1;
    s.scroll.scrollTop = 0;
    rebuild();
  }

  function onSearchKey(e) {
    if (e.key === 'ArrowDown' && !e.altKey) {
      e.preventDefault();
      s.box.focus();
    } else if (e.key === 'Enter') {
      const first = M.rows.stepChat(s.items, -1, 1);
      if (first >= 0) { e.preventDefault(); setActive(first, true); choose(first); s.box.focus(); }
    }
  }

  // ---- The region ----

  function build(region) {
    s.search = el('input', {
      class: 'list-search',
      attrs: { type: 'search', placeholder: t('Search chats'), 'aria-label': t('Search chats'), spellcheck: 'false', autocomplete: 'off' },
      on: { input: onSearchInput, keydown: onSearchKey },
    });
    s.tabBox = el('div', { class: 'list-tabs', attrs: { role: 'tablist', 'aria-label': t('Chat filters') } });
    s.tabAdd = el('span', { class: 'list-tab-more' });
    s.line = el('p', { class: 'list-line', text: t('Connecting…'), attrs: { role: 'status' } });
    s.notice = el('div', { class: 'list-notice', attrs: { role: 'alert', hidden: true } });
    s.box = el('div', {
      class: 'list-box',
      attrs: { id: 'list-box', role: 'listbox', tabindex: '0', 'aria-label': t('Chat list'), 'data-focus-first': true },
      on: { keydown: (e) => { onBoxMenuKey(e); if (!e.defaultPrevented) onBoxKey(e); }, focus: onBoxFocus },
    });
    s.scroll = el('div', { class: 'list-scroll' }, [s.box]);
    s.scroll.addEventListener('scroll', schedulePaint, { passive: true });
    s.state = el('div', { class: 'list-state', attrs: { hidden: true } });
    s.root = el('div', { class: 'list' }, [
      el('div', { class: 'list-head' }, [
        el('button', { class: 'list-new-group', text: t('New group'), attrs: { type: 'button', id: 'list-new-group' }, on: { click: (e) => { if (M.groups && typeof M.groups.create === 'function') M.groups.create({ opener: e.currentTarget }); } } }),
        s.search,
        el('div', { class: 'list-tab-row' }, [s.tabBox, s.tabAdd]),
      ]),
      s.line, s.notice, s.state, s.scroll,
    ]);
    drawTabs();
    region.appendChild(s.root);
    if (typeof ResizeObserver === 'function') {
      // A new text size changes the rows' height; a new window size only the rows in view.
      s.resize = new ResizeObserver(() => {
        const h = s.rowH;
        measure();
        if (h !== s.rowH) rebuild();
        else schedulePaint();
      });
      s.resize.observe(s.scroll);
    }
  }

  function unmount() {
    if (!s.root) return;
    for (const off of s.offs) { try { off(); } catch (e) { /* already gone */ } }
    s.offs = [];
    if (s.resize) s.resize.disconnect();
    if (s.frame) cancelAnimationFrame(s.frame);
    clearTimeout(s.skeletonTimer);
    s.root.remove();
    Object.assign(s, {
      root: null, tabBox: null, tabAdd: null, tabs: [], chats: [], loaded: false, items: [], view: 'main', query: '', tab: 'all', active: -1, selected: '',
      rowH: 0, loading: false, again: false, error: null, frame: 0, resize: null, queue: [], watched: '',
      avatars: new Map(), freshAsked: new Set(), presence: new Map(), typing: new Map(), ids: new Map(), lastSearch: null,
    });
    s.drawn = new Map();
  }

  function sub(source, fn) {
    if (source && typeof source.on === 'function') {
      const off = source.on(fn);
      if (typeof off === 'function') s.offs.push(off);
    }
  }

  // The main screen hands the list region and the first `home` answer (or a promise of it;
  // with anything else the list asks itself, as after a failed first read).
  function mount(region, home) {
    unmount();
    const lang = I().lang;
    s.formats = {
      weekday: new Intl.DateTimeFormat(lang, { weekday: 'short' }),
      date: new Intl.DateTimeFormat(lang, { month: 'short', day: 'numeric' }),
      older: new Intl.DateTimeFormat(lang, { year: '2-digit', month: 'numeric', day: 'numeric' }),
      day: '', when: new Map(), labels: new Map(),
    };
    s.matcher = M.search.matcher();
    build(region);
    showLine();
    const app = M.app || {};
    sub(app.news, onNews);
    sub(app.signs, onSigns);
    if (typeof app.onOnline === 'function') { const off = app.onOnline(showLine); if (typeof off === 'function') s.offs.push(off); }
    if (M.beats && typeof M.beats.on === 'function') { const off = M.beats.on(onBeat); if (typeof off === 'function') s.offs.push(off); }
    if (M.looks) sub({ on: M.looks.onChange }, (ids) => redrawWhere((chat) => chat.group !== true && ids.includes(chat.peer)));
    if (M.ownLists) {
      M.ownLists.start();
      s.offs.push(M.ownLists.on(onLists));
      M.ownLists.load();
    }
    if (app.keys && typeof app.keys.on === 'function') {
      s.offs.push(
        app.keys.on('Ctrl+K', () => { focusSearch(); }),
        app.keys.on('Alt+ArrowUp', () => { step(-1); }),
        app.keys.on('Alt+ArrowDown', () => { step(1); }),
        app.keys.on('Escape', () => clearSearch()),
      );
    }
    if (home && typeof home.then === 'function') {
      s.loading = true;
      s.skeletonTimer = setTimeout(() => { if (!s.loaded) showState('skeleton'); }, SKELETON_MS);
      const root = s.root;
      Promise.resolve(home).then(
        (answer) => { if (root === s.root) draw(answer, false); },
        (err) => { if (root === s.root) failed(err && err.word !== undefined ? err : M.errors.from(err)); },
      ).finally(() => {
        if (root !== s.root) return;
        s.loading = false;
        if (s.again) { s.again = false; load(false); }
      });
    } else if (home && typeof home === 'object' && (Array.isArray(home.chats) || typeof home.linked === 'boolean')) {
      draw(home, false);
    } else {
      load(false);
    }
  }

  function focusSearch() {
    if (!s.search) return;
    s.search.focus();
    s.search.select();
  }

  // Empties the search; false when there was nothing to clear.
  function clearSearch() {
    if (!s.search || s.search.value === '') return false;
    s.search.value = '';
    onSearchInput();
    return true;
  }

  // Moves to the next (+1) or previous (-1) chat of the view and chooses it.
  function step(dir) {
    if (!s.root || s.items.length === 0) return;
    let from = s.selected ? M.rows.indexOf(s.items, s.selected) : -1;
    if (from < 0) from = s.active >= 0 ? s.active : (dir < 0 ? s.items.length : -1);
    const to = M.rows.stepChat(s.items, from, dir);
    if (to < 0) return;
    setActive(to, true);
    choose(to);
  }

  // fn(chat) whenever a chat row is chosen; gives off().
  function onOpen(fn) {
    s.opens.push(fn);
    return () => { s.opens = s.opens.filter((f) => f !== fn); };
  }

  // The chats of the last `home` answer, and one of them by id (null when not listed).
  const chats = () => s.chats.slice();
  const chat = (id) => s.chats.find((c) => c.id === id) || null;

  M.list = { mount, unmount, focusSearch, clearSearch, step, onOpen, reload: () => load(false), redraw: () => load(false), chats, chat };
})();
