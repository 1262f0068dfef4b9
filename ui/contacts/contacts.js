// The Contacts tab and its sheets. The tab takes the chat list's place in the list region
// (the chat list stays mounted underneath, hidden): the known people from `contacts`,
// brought up to date by `contacts_refresh` each time the tab opens, ordered with a letter
// index by the language's collation, searched as the chat list is, drawn as a window over
// the scrolled rows so thousands draw as fast as a few. "Add contact" takes one field (a
// user name, a phone number or a contact link) or a scanned code; "My QR code" shows the
// account's own contact link and resets it after a question. A contact link handed over
// by the system opens the add sheet with it.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  const NS = 'http://www.w3.org/2000/svg';

  const t = (text) => M.i18n.t(text);
  const fill = (template, values) => M.i18n.fill(template, values);
  const R = () => M.contactRules;
  const ignore = () => {};
  const str = (v) => (typeof v === 'string' ? v : '');

  // Rows and letter heads, in rem of the root's text size (the CSS uses the same).
  const ROW_REM = 3.5;
  const HEAD_REM = 1.75;
  const OVER = 6;

  const s = {
    region: null,
    panel: null,
    scroll: null,
    space: null,
    index: null,
    search: null,
    state: null, // the body's note: loading, error or empty
    rail: null,
    contacts: null, // the last `contacts` answer, as rows
    view: null, // {items, letters, count}
    top: [0],
    active: -1, // the item index of the contact row that holds the tab stop
    drawn: new Map(), // item index -> element
    asked: 0, // the number of the last `contacts` call, so an older answer never wins
    offChats: null,
  };

  // ---- The rail button ----

  function icon() {
    return M.icons.draw(['M12 4.5a3.5 3.5 0 1 0 0 7a3.5 3.5 0 1 0 0-7z', 'M5 19.5c0.8-3.6 3.6-5.5 7-5.5s6.2 1.9 7 5.5'], 'icon', 24);
  }

  // The Contacts button of the main screen's rail; it opens the tab, or closes it again.
  function railButton() {
    const label = t('Contacts');
    const b = M.dom.el('button', {
      class: 'rail-button', attrs: { type: 'button', title: label, 'aria-label': label, 'data-rail': 'contacts' },
      on: { click: () => (isOpen() ? close() : open()) },
    }, [icon()]);
    s.rail = b;
    return b;
  }

  // ---- The tab ----

  function open() {
    hook();
    const region = M.app.region('list');
    if (!region) return;
    if (s.panel && s.region === region && s.panel.isConnected) {
      load();
      focusFirst();
      return;
    }
    const { el } = M.dom;
    const add = el('button', { class: 'button', text: t('Add contact'), attrs: { type: 'button', 'data-contacts-add': '' } });
    add.addEventListener('click', () => addSheet({ opener: add }));
    const mine = el('button', { class: 'button is-quiet', text: t('My QR code'), attrs: { type: 'button', 'data-contacts-mine': '' } });
    mine.addEventListener('click', () => mineSheet({ opener: mine }));
    const search = el('input', {
      class: 'contacts-search',
      attrs: { type: 'search', placeholder: t('Search contacts'), 'aria-label': t('Search contacts'), spellcheck: 'false', autocomplete: 'off' },
    });
    search.addEventListener('input', () => { s.active = -1; s.scroll.scrollTop = 0; build(); });
    search.addEventListener('keydown', (e) => {
      if (e.key === 'ArrowDown') { e.preventDefault(); moveTo(firstContact(0, 1)); }
      if (e.key === 'Escape' && search.value !== '') { e.preventDefault(); e.stopPropagation(); search.value = ''; build(); }
    });
    const space = el('div', { class: 'contacts-space', attrs: { role: 'list', 'aria-label': t('Contacts') } });
    const scroll = el('div', { class: 'contacts-scroll' }, [space]);
    scroll.addEventListener('scroll', () => paint());
    const index = el('nav', { class: 'contacts-index', attrs: { 'aria-label': t('Letters') } });
    const state = el('div', { class: 'contacts-state', attrs: { role: 'status' } });
    const panel = el('section', { class: 'contacts', attrs: { id: 'contacts', 'aria-labelledby': 'contacts-title' } }, [
      el('header', { class: 'contacts-head' }, [
        el('h2', { text: t('Contacts'), attrs: { id: 'contacts-title' } }),
        el('div', { class: 'contacts-buttons' }, [add, mine]),
      ]),
      search,
      el('div', { class: 'contacts-body' }, [scroll, index]),
      state,
    ]);
    region.appendChild(panel);
    region.dataset.tab = 'contacts';
    Object.assign(s, { region, panel, scroll, space, index, search, state, view: null, active: -1 });
    s.drawn.clear();
    s.offChats = M.app.overList(region, close);
    if (s.rail) s.rail.setAttribute('aria-current', 'page');
    if (s.contacts) build();
    load();
    search.focus();
  }

  // Back to the chat list.
  function close() {
    if (s.offChats) s.offChats();
    s.offChats = null;
    if (s.panel) s.panel.remove();
    if (s.region) delete s.region.dataset.tab;
    const chats = M.app.railButton('chats');
    if (chats) chats.setAttribute('aria-current', 'page');
    if (s.rail) s.rail.removeAttribute('aria-current');
    Object.assign(s, { region: null, panel: null, scroll: null, space: null, index: null, search: null, state: null, view: null });
    s.drawn.clear();
  }

  function isOpen() {
    return s.panel !== null && s.panel.isConnected;
  }

  function focusFirst() {
    if (s.search) s.search.focus();
  }

  function note(children, kind) {
    if (!s.state) return;
    s.state.replaceChildren(...children);
    s.state.dataset.kind = kind || '';
    s.state.hidden = children.length === 0;
  }

  // `contacts` now, and `contacts_refresh` beside it; when the refresh changed the list,
  // `contacts` again.
  function load() {
    const n = ++s.asked;
    if (!s.contacts) note([M.dom.el('p', { class: 'contacts-loading', text: t('Loading contacts…') })], 'loading');
    const ask = () => M.bridge.call('contacts', {});
    ask().then((rows) => got(n, rows), (err) => failed(n, err));
    M.bridge.call('contacts_refresh', {}).then((changed) => {
      if (changed !== true) return;
      const m = ++s.asked;
      ask().then((rows) => got(m, rows), (err) => failed(m, err));
    }, ignore);
  }

  function got(n, rows) {
    if (n !== s.asked) return;
    s.contacts = (Array.isArray(rows) ? rows : []).map((r) => R().person(r)).filter((c) => c.id !== '');
    build();
  }

  function failed(n, err) {
    if (n !== s.asked || !s.panel) return;
    if (s.contacts) return; // the list drawn before stays
    const again = M.dom.el('button', { class: 'button', text: t('Try again'), attrs: { type: 'button' } });
    again.addEventListener('click', () => load());
    note([M.dom.el('p', {}, [M.dom.sentence(err)]), again], 'error');
  }

  // The view of the list: ordered with heads, or the search's matches.
  function build() {
    if (!s.panel || !s.contacts) return;
    const words = M.search.words(s.search.value);
    const matcher = M.search.matcher();
    s.view = R().sections(s.contacts, {
      lang: M.i18n.lang,
      query: words,
      matches: (ws, c) => matcher.any(ws, [c.name, c.username]),
    });
    const rem = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
    s.top = R().tops(s.view.items.map((it) => (it.type === 'letter' ? HEAD_REM : ROW_REM) * rem));
    s.space.style.blockSize = s.top[s.top.length - 1] + 'px';
    if (s.active >= s.view.items.length || (s.active >= 0 && s.view.items[s.active].type !== 'contact')) s.active = -1;
    for (const node of s.drawn.values()) node.remove();
    s.drawn.clear();
    drawIndex();
    if (s.contacts.length === 0) {
      const add = M.dom.el('button', { class: 'button', text: t('Add contact'), attrs: { type: 'button' } });
      add.addEventListener('click', () => addSheet({ opener: add }));
      note([M.dom.el('p', { text: t('No contacts yet. Add someone by user name, phone number or code.') }), add], 'empty');
    } else if (s.view.count === 0) {
      note([M.dom.el('p', {}, [fill('No contacts match “{0}”.', [s.search.value])])], 'empty');
    } else {
      note([], '');
    }
    paint();
  }

  function drawIndex() {
    M.dom.clear(s.index);
    s.index.hidden = s.view.letters.length < 2;
    for (const { letter, at } of s.view.letters) {
      const b = M.dom.el('button', {
        class: 'contacts-letter', text: letter === '#' ? '#' : letter,
        attrs: { type: 'button', tabindex: '-1', 'data-letter': letter },
      });
      b.addEventListener('click', () => {
        s.scroll.scrollTop = s.top[at];
        paint();
        moveTo(firstContact(at, 1));
      });
      s.index.appendChild(b);
    }
  }

  // Draws the items in view (and the one holding the tab stop), takes the others away.
  function paint() {
    if (!s.view) return;
    const { start, end } = R().span(s.top, s.scroll.scrollTop, s.scroll.clientHeight || 600, OVER);
    const want = new Set();
    for (let i = start; i < end; i++) want.add(i);
    if (s.active >= 0) want.add(s.active);
    if (s.active < 0) {
      const first = firstContact(start, 1);
      if (first >= 0) s.active = first;
      if (first >= 0) want.add(first);
    }
    for (const [i, node] of s.drawn) {
      if (!want.has(i)) { node.remove(); s.drawn.delete(i); }
    }
    for (const i of want) {
      let node = s.drawn.get(i);
      if (!node) {
        node = drawItem(s.view.items[i], i);
        node.style.insetBlockStart = s.top[i] + 'px';
        s.space.appendChild(node);
        s.drawn.set(i, node);
      }
      const main = node.querySelector('.contact-open');
      const tab = i === s.active ? '0' : '-1';
      if (main) main.tabIndex = Number(tab);
      const add = node.querySelector('.contact-add');
      if (add) add.tabIndex = Number(tab);
      const profile = node.querySelector('.contact-profile');
      if (profile) profile.tabIndex = Number(tab);
    }
  }

  function mark(p, cls) {
    const name = p.name;
    return M.dom.el('span', { class: cls + ' tone-' + R().toneOf(p), attrs: { 'aria-hidden': 'true' } }, [
      M.dom.el('span', { class: 'contact-initials', text: M.rows.initials(name) }),
    ]);
  }

  function drawItem(item, i) {
    const { el } = M.dom;
    if (item.type === 'letter') {
      return el('div', { class: 'contact-letter', attrs: { 'aria-hidden': 'true', 'data-item': i } }, [item.letter]);
    }
    const c = item.contact;
    const who = el('span', { class: 'contact-who' }, [
      el('span', { class: 'contact-name' }, [M.dom.say(c.name)]),
      c.username ? el('span', { class: 'contact-user' }, [M.dom.say('@' + c.username)]) : null,
    ]);
    const main = el('button', {
      class: 'contact-open', attrs: { type: 'button', tabindex: '-1', title: t('Message') },
    }, [mark(c, 'contact-mark'), who]);
    main.addEventListener('click', () => { s.active = i; message(c, main); });
    main.addEventListener('focus', () => { if (s.active !== i) { s.active = i; paint(); } });
    main.addEventListener('keydown', (e) => keys(e, i));
    // The person's view, besides the chat the row itself opens.
    const profile = el('button', {
      class: 'icon-button contact-profile', attrs: { type: 'button', tabindex: '-1', title: t('View profile'), 'aria-label': t('View profile') },
    }, [icon()]);
    profile.addEventListener('click', () => {
      s.active = i;
      if (M.people && typeof M.people.open === 'function') M.people.open(c.id, { opener: profile });
    });
    profile.addEventListener('keydown', (e) => keys(e, i));
    let add = null;
    if (!c.added) {
      add = el('button', { class: 'button is-quiet contact-add', text: t('Add'), attrs: { type: 'button', tabindex: '-1' } });
      add.addEventListener('click', () => {
        add.disabled = true;
        addPerson(c).then(() => load(), (err) => { add.disabled = false; M.app.notice(M.errors.sentence(err)); });
      });
      add.addEventListener('keydown', (e) => keys(e, i));
    }
    return el('div', {
      class: 'contact-row' + (c.added ? '' : ' is-stranger'),
      attrs: { role: 'listitem', 'data-id': c.id, 'data-item': i },
    }, [main, profile, add]);
  }

  // The next contact row from item `from` in direction `dir` (including `from`), or -1.
  function firstContact(from, dir) {
    if (!s.view) return -1;
    for (let i = from; i >= 0 && i < s.view.items.length; i += dir) if (s.view.items[i].type === 'contact') return i;
    return -1;
  }

  function moveTo(i) {
    if (i < 0 || !s.view) return;
    s.active = i;
    const top = s.top[i];
    const bottom = s.top[i + 1];
    const view = s.scroll.clientHeight;
    if (top < s.scroll.scrollTop) s.scroll.scrollTop = top;
    else if (bottom > s.scroll.scrollTop + view) s.scroll.scrollTop = bottom - view;
    paint();
    const node = s.drawn.get(i);
    const main = node && node.querySelector('.contact-open');
    if (main) main.focus({ preventScroll: true });
  }

  function keys(e, i) {
    const last = s.view ? s.view.items.length - 1 : -1;
    let to = -2;
    if (e.key === 'ArrowDown') to = firstContact(i + 1, 1);
    else if (e.key === 'ArrowUp') to = firstContact(i - 1, -1);
    else if (e.key === 'Home') to = firstContact(0, 1);
    else if (e.key === 'End') to = firstContact(last, -1);
    else if (e.key === 'PageDown' || e.key === 'PageUp') {
      const rows = Math.max(1, Math.floor(s.scroll.clientHeight / (s.top[i + 1] - s.top[i] || 1)));
      const dir = e.key === 'PageDown' ? 1 : -1;
      const target = Math.max(0, Math.min(last, i + dir * rows));
      to = firstContact(target, dir);
      if (to < 0) to = firstContact(target, -dir);
    } else return;
    e.preventDefault();
    if (to === -1 && e.key === 'ArrowUp' && s.search) { s.search.focus(); return; }
    if (to >= 0) moveTo(to);
  }

  // ---- Acting on a person ----

  // The chat of two with the person: theirs when known, else made by `chat_with`; it opens
  // in the pane and the chat list comes back.
  function message(p, from) {
    const go = (id) => {
      if (s.panel) close();
      if (M.chat && typeof M.chat.open === 'function') M.chat.open(id);
      if (M.list && typeof M.list.reload === 'function' && !p.chat) M.list.reload();
    };
    if (p.chat) { go(p.chat); return Promise.resolve(p.chat); }
    if (from) from.disabled = true;
    return M.bridge.call('chat_with', { user: p.id }).then((id) => {
      if (from) from.disabled = false;
      if (typeof id === 'string' && id !== '') go(id);
      return id;
    }, (err) => {
      if (from) from.disabled = false;
      M.app.notice(M.errors.sentence(err));
      return null;
    });
  }

  function addPerson(p) {
    return M.bridge.call('contact_add', { user: p.id }).then(() => {
      if (s.contacts) {
        const known = s.contacts.find((c) => c.id === p.id);
        if (known) known.added = true;
      }
      return true;
    });
  }

  // ---- Sheets ----

  function sheet(id, title, opener, body) {
    const { el } = M.dom;
    const old = document.getElementById(id);
    if (old && old.open) old.close();
    const closeButton = el('button', {
      class: 'icon-button', attrs: { type: 'button', title: t('Close'), 'aria-label': t('Close') },
    }, [M.icons.icon('close')]);
    const dialog = el('dialog', { class: 'sheet contacts-sheet', attrs: { id, 'aria-labelledby': id + '-title' } }, [
      el('header', { class: 'sheet-head' }, [el('h2', { text: title, attrs: { id: id + '-title' } }), closeButton]),
      ...body,
    ]);
    closeButton.addEventListener('click', () => dialog.close());
    dialog.addEventListener('close', () => {
      if (opener && opener.isConnected && typeof opener.focus === 'function' &&
          (!document.activeElement || document.activeElement === document.body || dialog.contains(document.activeElement))) {
        opener.focus();
      }
    }, { once: true });
    M.app.sheet(dialog);
    return dialog;
  }

  // "Add contact": one field for a user name, a phone number or a contact link, and a
  // scanned code. opts: {text (fills the field), find (looks it up at once), opener}.
  let adding = null;
  function addSheet(opts) {
    hook();
    const o = opts || {};
    if (adding && adding.dialog.open) {
      if (typeof o.text === 'string') adding.field.value = o.text;
      if (o.find) adding.find();
      adding.field.focus();
      return adding.dialog;
    }
    const { el } = M.dom;
    const field = el('input', {
      class: 'contact-field',
      attrs: {
        type: 'text', spellcheck: 'false', autocomplete: 'off', 'data-contact-field': '',
        placeholder: t('User name, phone number or link'), 'aria-label': t('User name, phone number or link'),
      },
    });
    if (typeof o.text === 'string') field.value = o.text;
    const findButton = el('button', { class: 'button', text: t('Find'), attrs: { type: 'button', 'data-contact-find': '' } });
    const scanButton = el('button', { class: 'button is-quiet', text: t('Scan a code'), attrs: { type: 'button', 'data-contact-scan': '' } });
    const result = el('div', { class: 'contact-result', attrs: { 'aria-live': 'polite' } });
    const status = el('p', { class: 'status', attrs: { role: 'status' } });
    const dialog = sheet('contact-add', t('Add contact'), o.opener || document.activeElement, [
      el('div', { class: 'sheet-body contact-add-body' }, [
        el('p', { class: 'contact-add-hint', text: t('Enter a user name, a phone number with its country code, or a contact link.') }),
        el('div', { class: 'contact-field-row' }, [field, findButton]),
        el('div', { class: 'sheet-actions' }, [scanButton]),
        result,
      ]),
      status,
    ]);

    let busy = false;
    let asked = 0;
    const setBusy = (on) => {
      busy = on;
      findButton.disabled = on;
      field.readOnly = on;
    };
    function show(command, reply, from) {
      const r = R().found(command, reply);
      M.dom.clear(result);
      status.textContent = '';
      if (r.person) {
        result.appendChild(card(known(r.person), status));
        return;
      }
      const sentence = R().sentence(r.word, from);
      if (!sentence) { status.replaceChildren(M.dom.sentence(r.word || 'unknown')); return; }
      const shown = r.word === 'no_user' ? [str(field.value).trim().replace(/^@+/, '')] : [];
      result.appendChild(el('p', { class: 'contact-none' }, [fill(sentence, shown)]));
    }
    function find() {
      if (busy) return;
      const route = R().route(field.value);
      M.dom.clear(result);
      status.textContent = '';
      if (!route) {
        status.textContent = t('Enter a user name, a phone number or a link.');
        field.focus();
        return;
      }
      const n = ++asked;
      setBusy(true);
      M.bridge.call(route.command, route.args).then((reply) => {
        if (n !== asked) return;
        setBusy(false);
        if (dialog.open) show(route.command, reply, 'text');
      }, (err) => {
        if (n !== asked) return;
        setBusy(false);
        if (dialog.open) status.replaceChildren(M.dom.sentence(err));
      });
    }
    findButton.addEventListener('click', find);
    field.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); find(); }
    });
    scanButton.addEventListener('click', () => {
      if (!M.scan || typeof M.scan.open !== 'function') return;
      M.scan.open({
        title: t('Scan a contact code'),
        every: 330,
        opener: scanButton,
        onFrame: (frame) => M.bridge.call('contact_code', frame).then((reply) => {
          const word = reply && typeof reply === 'object' ? reply.found : '';
          if (word === 'nothing') return false;
          if (dialog.open) show('contact_code', reply, 'code');
          return true;
        }),
      });
    });
    dialog.addEventListener('close', () => { if (adding && adding.dialog === dialog) adding = null; }, { once: true });
    adding = { dialog, field, find };
    field.focus();
    if (o.find && field.value.trim() !== '') find();
    return dialog;
  }

  // What this computer knows of a found person: its name in the contact list, whether they
  // are a contact, the chat with them.
  function known(p) {
    const c = s.contacts ? s.contacts.find((x) => x.id === p.id) : null;
    if (!c) return p;
    return Object.assign({}, p, { name: c.name || p.name, added: p.added || c.added, chat: p.chat || c.chat });
  }

  // A found person: name, user name, and Add and Message.
  function card(p, status) {
    const { el } = M.dom;
    const buttons = el('div', { class: 'sheet-actions' });
    const box = el('div', { class: 'contact-card', attrs: { 'data-id': p.id } }, [
      mark(p, 'contact-mark'),
      el('span', { class: 'contact-who' }, [
        el('span', { class: 'contact-name' }, [M.dom.say(p.name)]),
        p.username ? el('span', { class: 'contact-user' }, [M.dom.say('@' + p.username)]) : null,
      ]),
      buttons,
    ]);
    const said = el('p', { class: 'contact-added', attrs: { role: 'status' } });
    const talk = el('button', { class: 'button', text: t('Message'), attrs: { type: 'button', 'data-contact-message': '' } });
    talk.addEventListener('click', () => {
      message(p, talk).then((id) => {
        if (!id) return;
        const sheetOf = talk.closest('dialog');
        if (sheetOf && sheetOf.open) sheetOf.close();
      });
    });
    if (p.added) {
      said.textContent = t('In your contacts');
    } else {
      const add = el('button', { class: 'button', text: t('Add to contacts'), attrs: { type: 'button', 'data-contact-add': '' } });
      add.addEventListener('click', () => {
        add.disabled = true;
        status.textContent = '';
        addPerson(p).then(() => {
          p.added = true;
          add.remove();
          said.replaceChildren(fill('{0} is now in your contacts.', [p.name]));
          if (s.panel) load();
        }, (err) => {
          add.disabled = false;
          status.replaceChildren(M.dom.sentence(err));
        });
      });
      buttons.appendChild(add);
    }
    buttons.appendChild(talk);
    return el('div', {}, [box, said]);
  }

  // "My QR code": the account's contact link as a code and as text, Copy, and Reset after
  // a question (the old code and link then stop working).
  function mineSheet(opts) {
    hook();
    const o = opts || {};
    const { el } = M.dom;
    const code = el('div', { class: 'contact-qr' });
    const link = el('p', { class: 'contact-link', attrs: { dir: 'ltr' } });
    const status = el('p', { class: 'status', attrs: { role: 'status' } });
    const copy = el('button', { class: 'button is-quiet', text: t('Copy link'), attrs: { type: 'button', 'data-mine-copy': '', disabled: true } });
    const reset = el('button', { class: 'button is-quiet', text: t('Reset code'), attrs: { type: 'button', 'data-mine-reset': '', disabled: true } });
    const ask = el('div', { class: 'contact-ask', attrs: { hidden: true, role: 'group', 'aria-labelledby': 'contact-ask-text' } });
    const dialog = sheet('contact-mine', t('My QR code'), o.opener || document.activeElement, [
      el('div', { class: 'sheet-body contact-mine-body' }, [
        el('p', { class: 'contact-mine-hint', text: t('People who scan this code or open the link can add you.') }),
        code, link,
        el('div', { class: 'sheet-actions' }, [copy, reset]),
        ask,
      ]),
      status,
    ]);
    let current = '';
    let asked = 0;

    function draw(reply) {
      const qr = reply && typeof reply === 'object' ? R().qrPath(reply.rows) : null;
      const text = reply && typeof reply.link === 'string' ? reply.link : '';
      M.dom.clear(code);
      if (!qr || text === '') {
        status.replaceChildren(M.dom.sentence('the server\'s answer has no link'));
        return;
      }
      const svg = document.createElementNS(NS, 'svg');
      svg.setAttribute('viewBox', '0 0 ' + qr.size + ' ' + qr.size);
      svg.setAttribute('role', 'img');
      svg.setAttribute('aria-label', t('QR code of your contact link'));
      svg.setAttribute('shape-rendering', 'crispEdges');
      const back = document.createElementNS(NS, 'rect');
      back.setAttribute('width', String(qr.size));
      back.setAttribute('height', String(qr.size));
      back.setAttribute('fill', '#ffffff');
      const dark = document.createElementNS(NS, 'path');
      dark.setAttribute('d', qr.d);
      dark.setAttribute('fill', '#000000');
      svg.append(back, dark);
      code.appendChild(svg);
      current = text;
      link.replaceChildren(M.dom.say(text));
      copy.disabled = false;
      reset.disabled = false;
    }
    function get(fresh) {
      const n = ++asked;
      status.textContent = '';
      copy.disabled = true;
      reset.disabled = true;
      if (!current) code.replaceChildren(el('p', { class: 'contacts-loading', text: t('Getting your code…') }));
      return M.bridge.call('contact_mine', { reset: fresh }).then((reply) => {
        if (n !== asked || !dialog.open) return false;
        draw(reply);
        return true;
      }, (err) => {
        if (n !== asked || !dialog.open) return false;
        if (!current) M.dom.clear(code);
        copy.disabled = current === '';
        reset.disabled = current === '';
        const again = el('button', { class: 'button is-quiet', text: t('Try again'), attrs: { type: 'button' } });
        again.addEventListener('click', () => get(fresh));
        status.replaceChildren(M.dom.sentence(err), ' ', again);
        return false;
      });
    }

    copy.addEventListener('click', () => {
      if (!current) return;
      if (M.actions && typeof M.actions.copy === 'function') {
        M.actions.copy(current).then((ok) => { if (ok) M.app.notice(t('Link copied.')); });
      }
    });
    reset.addEventListener('click', () => {
      const yes = el('button', { class: 'button is-danger', text: t('Reset'), attrs: { type: 'button', 'data-mine-yes': '' } });
      const no = el('button', { class: 'button is-quiet', text: t('Cancel'), attrs: { type: 'button', 'data-mine-no': '' } });
      ask.replaceChildren(
        el('p', { text: t('Reset your code? The old code and link stop working, and people need the new ones to add you.'), attrs: { id: 'contact-ask-text' } }),
        el('div', { class: 'sheet-actions' }, [no, yes]));
      ask.hidden = false;
      reset.disabled = true;
      const done = () => { ask.hidden = true; ask.replaceChildren(); reset.disabled = current === ''; };
      no.addEventListener('click', () => { done(); reset.focus(); });
      yes.addEventListener('click', () => {
        yes.disabled = true;
        no.disabled = true;
        get(true).then((ok) => {
          done();
          if (ok) { M.app.notice(t('Your code is new. The old one no longer works.')); reset.focus(); }
        });
      });
      no.focus();
    });
    get(false);
    return dialog;
  }

  // ---- Links handed over by the system ----

  let hooked = false;
  let pending = null;
  function takeOpened(item) {
    pending = null;
    M.bridge.call('opened_taken', { id: item.id }).catch(ignore);
    addSheet({ text: item.link, find: true });
  }
  function hook() {
    if (hooked || !M.app || !M.app.opened) return;
    hooked = true;
    M.app.opened.on((item) => {
      if (!item || item.kind !== 'contact' || typeof item.link !== 'string' || typeof item.id !== 'number') return;
      // Until the chats show (the page may still be starting, or on the link screen) the
      // link waits here.
      if (M.app.screen === 'main') takeOpened(item);
      else pending = item;
    });
    M.app.onShow((name) => {
      if (name !== 'main') { close(); return; }
      if (pending) takeOpened(pending);
    });
    M.app.onSignedOut(() => {
      s.contacts = null;
      pending = null;
      close();
    });
  }
  document.addEventListener('DOMContentLoaded', hook);

  M.contacts = {
    open,
    close,
    add: (opts) => addSheet(opts),
    mine: (opts) => mineSheet(opts),
    railButton,
    message,
    isOpen,
  };
})();
