// The Calls tab and its rail button. The tab takes the chat list's place in the list region
// (the chat list stays mounted underneath, hidden): the calls from `calls_list`, folded into
// groups by the thread rules, each with a call back (`call_start` of the same kind) and a
// delete (`calls_delete` of every call of the group). Opening the tab marks the missed calls
// seen (`calls_seen`); the rail button counts the missed calls not seen yet. Both are drawn
// anew after each news.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  const t = (text) => M.i18n.t(text);
  const fill = (template, values) => M.i18n.fill(template, values);
  const key = (text) => text;
  const str = (v) => (typeof v === 'string' ? v : '');
  const int = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.trunc(v) : 0);
  const number = (n) => {
    try { return new Intl.NumberFormat(M.i18n.lang).format(n); } catch (e) { return String(n); }
  };

  const KIND = {
    call_missed: [key('Missed call'), key('Missed video call')],
    call_in: [key('Incoming call'), key('Incoming video call')],
    call_out: [key('Outgoing call'), key('Outgoing video call')],
  };
  const ICONS = {
    phone: 'M6.6 10.8a15 15 0 0 0 6.6 6.6l2.2-2.2a1 1 0 0 1 1-.25 11.4 11.4 0 0 0 3.6.57 1 1 0 0 1 1 1V20a1 1 0 0 1-1 1A17 17 0 0 1 3 4a1 1 0 0 1 1-1h3.5a1 1 0 0 1 1 1c0 1.25.2 2.45.57 3.57a1 1 0 0 1-.25 1z',
    video: 'M3 6h11a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H3a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2zm14 4 5-3v10l-5-3z',
    bin: 'M9 3h6l1 2h4v2H4V5h4zm-3 5h12l-1 13H7z',
  };

  const s = {
    region: null, panel: null, body: null, state: null, rail: null, count: null,
    rows: null, missed: 0, asked: 0, offChats: null, offContacts: null, hooked: false,
  };

  const svg = (paths) => M.icons.draw(paths, 'icon', 24);

  // ---- The rail button ----

  function railButton() {
    hook();
    const label = t('Calls');
    s.count = M.dom.el('span', { class: 'rail-count', attrs: { 'data-calls-missed': '', hidden: true } });
    const b = M.dom.el('button', {
      class: 'rail-button', attrs: { type: 'button', title: label, 'aria-label': label, 'data-rail': 'calls' },
      on: { click: () => (isOpen() ? close() : open()) },
    }, [svg([ICONS.phone]), s.count]);
    s.rail = b;
    drawCount();
    load();
    return b;
  }

  function drawCount() {
    if (!s.count || !s.rail) return;
    const n = s.missed;
    s.count.hidden = n <= 0;
    s.count.textContent = n > 0 ? (n > 99 ? number(99) + '+' : number(n)) : '';
    const label = n > 0 ? fill('Calls, missed: {0}', [n]).textContent : t('Calls');
    s.rail.setAttribute('aria-label', label);
    s.rail.title = label;
  }

  // ---- The tab ----

  function open() {
    const region = M.app.region('list');
    if (!region) return;
    if (isOpen()) { seen(); focusFirst(); return; }
    if (M.contacts && typeof M.contacts.isOpen === 'function' && M.contacts.isOpen()) M.contacts.close();
    const { el } = M.dom;
    const body = el('div', { class: 'calls-list', attrs: { role: 'list', 'aria-labelledby': 'calls-title' } });
    const state = el('div', { class: 'calls-state', attrs: { role: 'status', hidden: true } });
    const panel = el('section', { class: 'calls', attrs: { id: 'calls', 'aria-labelledby': 'calls-title', tabindex: '-1' } }, [
      el('header', { class: 'calls-head' }, [el('h2', { text: t('Calls'), attrs: { id: 'calls-title' } })]),
      el('div', { class: 'calls-scroll' }, [body, state]),
    ]);
    region.appendChild(panel);
    region.dataset.tab = 'calls';
    Object.assign(s, { region, panel, body, state });
    s.offChats = M.app.overList(region, close);
    // The Contacts tab takes the region over: this one goes.
    const contacts = M.app.railButton('contacts');
    if (contacts) {
      const away = () => { if (isOpen()) close(); };
      contacts.addEventListener('click', away, { capture: true });
      s.offContacts = () => contacts.removeEventListener('click', away, { capture: true });
    }
    if (s.rail) s.rail.setAttribute('aria-current', 'page');
    if (s.rows) draw();
    else note([el('p', { text: t('Loading calls…') })], 'loading');
    seen();
    focusFirst();
  }

  function close() {
    if (s.offChats) s.offChats();
    if (s.offContacts) s.offContacts();
    if (s.panel) s.panel.remove();
    if (s.region && s.region.dataset.tab === 'calls') delete s.region.dataset.tab;
    const chats = M.app.railButton('chats');
    if (chats && s.panel) chats.setAttribute('aria-current', 'page');
    if (s.rail) s.rail.removeAttribute('aria-current');
    Object.assign(s, { region: null, panel: null, body: null, state: null, offChats: null, offContacts: null });
  }

  function isOpen() {
    return s.panel !== null && s.panel.isConnected;
  }

  function focusFirst() {
    if (!s.panel) return;
    const first = s.panel.querySelector('.call-back');
    (first || s.panel).focus();
  }

  function note(children, kind) {
    if (!s.state) return;
    s.state.replaceChildren(...children);
    s.state.dataset.kind = kind || '';
    s.state.hidden = children.length === 0;
  }

  // The missed calls are seen once the tab shows them: the mark, then the list (and its
  // count) again.
  function seen() {
    M.bridge.call('calls_seen', {}).then(() => load(), () => load());
  }

  function load() {
    const n = ++s.asked;
    M.bridge.call('calls_list', {}).then((answer) => {
      if (n !== s.asked) return;
      const a = answer && typeof answer === 'object' ? answer : {};
      s.rows = Array.isArray(a.rows) ? a.rows : [];
      s.missed = Math.max(0, int(a.missed));
      drawCount();
      draw();
    }, (err) => {
      if (n !== s.asked || !isOpen()) return;
      const again = M.dom.el('button', { class: 'button', text: t('Try again'), attrs: { type: 'button' } });
      again.addEventListener('click', () => { note([], ''); load(); });
      if (s.body) s.body.replaceChildren();
      note([M.dom.el('p', {}, [M.dom.sentence(err)]), again], 'error');
    });
  }

  // m:ss, or h:mm:ss from an hour on.
  function length(seconds) {
    const sec = Math.max(0, int(seconds));
    const h = Math.floor(sec / 3600);
    const m = Math.floor((sec % 3600) / 60);
    const ss = String(sec % 60).padStart(2, '0');
    return h > 0 ? h + ':' + String(m).padStart(2, '0') + ':' + ss : m + ':' + ss;
  }

  function when(ms) {
    if (ms <= 0) return '';
    const d = new Date(ms);
    const today = new Date();
    return d.toDateString() === today.toDateString() ? M.i18n.time(ms) : M.i18n.day(ms) + ' ' + M.i18n.time(ms);
  }

  function draw() {
    if (!isOpen() || !s.rows) return;
    const { el } = M.dom;
    const groups = M.thread.foldCalls(s.rows);
    // The focus stays on the same button of the same group across a redraw.
    const a = document.activeElement;
    const row = a && s.body.contains(a) ? a.closest('.call-row') : null;
    const kept = row ? { id: row.dataset.call, cls: a.classList.contains('call-delete') ? '.call-delete' : '.call-back' } : null;
    s.body.replaceChildren(...groups.map(groupRow));
    if (kept) {
      const again = s.body.querySelector('[data-call="' + CSS.escape(kept.id) + '"] ' + kept.cls);
      if (again) again.focus(); else focusFirst();
    }
    if (groups.length === 0) note([el('p', { class: 'calls-empty', text: t('No calls yet. To call someone, open your chat with them.') })], 'empty');
    else note([], '');
  }

  function groupRow(g) {
    const { el, say } = M.dom;
    const first = g.rows[0];
    const status = KIND[str(first.status)] ? str(first.status) : 'call_in';
    const title = str(first.title);
    const name = title !== '' ? say(title) : el('span', { text: t('Unnamed chat') });
    const tone = int(first.tone);
    const kind = t(KIND[status][g.video ? 1 : 0]);
    const line = el('span', { class: 'call-line' }, [kind]);
    if (g.count > 1) line.appendChild(el('span', { class: 'call-count', text: ' (' + number(g.count) + ')' }));
    const at = when(int(first.at));
    if (at) line.appendChild(el('span', { class: 'call-when', text: ' · ' + at }));
    if (status !== 'call_missed' && int(first.seconds) > 0) line.appendChild(el('span', { class: 'call-length', text: ' · ' + length(first.seconds) }));
    const back = el('button', {
      class: 'call-back', attrs: { type: 'button', title: t('Call back'), 'aria-label': t('Call back'), 'data-call-back': g.id },
      on: { click: () => callBack(g, back) },
    }, [svg([g.video ? ICONS.video : ICONS.phone])]);
    const del = el('button', {
      class: 'call-delete', attrs: { type: 'button', title: t('Delete'), 'aria-label': t('Delete'), 'data-call-delete': g.id },
      on: { click: () => remove(g, del) },
    }, [svg([ICONS.bin])]);
    return el('div', {
      class: 'call-row' + (g.missed ? ' is-missed' : ''),
      attrs: { role: 'listitem', 'data-call': g.id, 'data-status': status, 'data-count': g.count },
    }, [
      el('span', { class: 'call-mark' + (tone >= 1 && tone <= 7 ? ' tone-' + tone : ''), attrs: { 'aria-hidden': 'true' } },
        [svg([g.video ? ICONS.video : ICONS.phone])]),
      el('span', { class: 'call-who' }, [el('span', { class: 'call-name' }, [name]), line]),
      back, del,
    ]);
  }

  function callBack(g, button) {
    const first = g.rows[0];
    button.disabled = true;
    M.bridge.call('call_start', { conversation: str(first.conversation), video: g.video }).then(() => {
      button.disabled = false;
    }, (err) => {
      button.disabled = false;
      M.app.notice(M.dom.sentence(err).textContent);
    });
  }

  function remove(g, button) {
    button.disabled = true;
    M.bridge.call('calls_delete', { ids: g.ids.slice() }).then(() => {
      // The row goes at once; the list as the backend keeps it follows.
      if (s.rows) {
        const gone = new Set(g.ids);
        s.rows = s.rows.filter((r) => !gone.has(str(r && r.id)));
      }
      const next = button.closest('.call-row') && button.closest('.call-row').nextElementSibling;
      draw();
      const focus = next && s.body ? s.body.querySelector('[data-call="' + CSS.escape(next.dataset.call) + '"] .call-back') : null;
      if (focus) focus.focus(); else focusFirst();
      load();
    }, (err) => {
      button.disabled = false;
      M.app.notice(M.dom.sentence(err).textContent);
    });
  }

  function hook() {
    if (s.hooked || !M.app) return;
    s.hooked = true;
    M.app.news.on(() => { if (s.rail && s.rail.isConnected) load(); });
    M.app.onShow((name) => { if (name !== 'main') close(); });
    M.app.onSignedOut(() => {
      s.rows = null;
      s.missed = 0;
      close();
    });
  }

  M.calls = { railButton, open, close, isOpen };
})();
