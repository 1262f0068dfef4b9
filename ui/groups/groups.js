// Groups: the "New group" sheet (people from the contacts and a name), a group's page from
// `group_info` (its members in a window that draws only the rows in view, the pen, "Add
// people", the admin actions, leaving and deleting), and the sheet of a group its admin
// deleted (remove the line, report it). Every change asks its question first where one is
// due, shows a refusal as a sentence on the sheet, and then draws the chat list, the chat
// and the page anew.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  const ROW_GUESS = 48; // px of a member or contact row before one is measured
  const OVERSCAN = 6;
  const DETAILS_MOST = 1000;
  const key = (s) => s;
  const REASONS = [
    ['spam', key('Spam')],
    ['abuse', key('Abuse or harassment')],
    ['impersonation', key('Pretending to be someone else')],
    ['illegal', key('Something illegal')],
    ['other', key('Something else')],
  ];

  const I = () => M.i18n;
  const t = (s) => M.i18n.t(s);
  const el = (tag, props, children) => M.dom.el(tag, props, children);
  const G = () => M.groupCore;
  const str = (v) => (typeof v === 'string' ? v : '');

  let started = false;
  function start() {
    if (started) return;
    started = true;
    // The group words the page's table lacks, so a word with several values ("privacy_groups
    // <id> <id>") is read as a word.
    M.errors.add(G().words);
  }

  // ---- Shared pieces ----

  // A list of names as the language joins them, each name an outside text.
  function listOf(names) {
    const out = document.createDocumentFragment();
    let parts = null;
    try {
      parts = new Intl.ListFormat(I().lang, { style: 'long', type: 'conjunction' }).formatToParts(names.map((_, i) => '\u0000' + i));
    } catch (e) { parts = null; }
    if (!parts) {
      names.forEach((n, i) => { if (i > 0) out.appendChild(document.createTextNode(', ')); out.appendChild(M.dom.say(n)); });
      return out;
    }
    for (const p of parts) {
      if (p.type === 'element') out.appendChild(M.dom.say(names[Number(p.value.slice(1))]));
      else out.appendChild(document.createTextNode(p.value));
    }
    return out;
  }

  // The sentence of a failed group command, as nodes.
  function sentence(err, command, nameOf) {
    let e = M.errors.from(err);
    if (e.word === '' && e.text) e = M.errors.from(e.text);
    const r = G().refusal(e, nameOf, command);
    if (!r) return M.dom.sentence(e);
    return I().fill(r.template, r.values.map((v) => (Array.isArray(v) ? listOf(v) : v)));
  }

  function say(node, err, command, nameOf) {
    node.replaceChildren(sentence(err, command, nameOf));
  }

  function chatShown(id) {
    const cur = M.chat && typeof M.chat.current === 'function' ? M.chat.current() : null;
    if (cur && cur.id === id) return true;
    const pane = document.getElementById('chat');
    return !!(pane && pane.dataset.conversation === id);
  }

  // After a change: the chat list, the chat (closed when the group went from here) and the
  // page are drawn anew.
  function redraw(id, gone) {
    if (M.list) {
      if (typeof M.list.redraw === 'function') M.list.redraw();
      else if (typeof M.list.reload === 'function') M.list.reload();
    }
    if (!M.chat || !chatShown(id)) return;
    if (gone) { if (typeof M.chat.close === 'function') M.chat.close(); } else if (typeof M.chat.refresh === 'function') M.chat.refresh();
  }

  function backTo(opener) {
    if (opener && opener.isConnected && typeof opener.focus === 'function') opener.focus();
  }

  // A modal sheet of this feature; title: a text of the page or nodes.
  function sheet(id, title, opener, body) {
    const old = document.getElementById(id);
    if (old && typeof old.close === 'function' && old.open) old.close();
    const titleId = id + '-title';
    const close = el('button', {
      class: 'icon-button', attrs: { type: 'button', title: t('Close'), 'aria-label': t('Close'), 'data-close': '' },
    }, [M.icons.icon('close')]);
    const head = el('h2', { attrs: { id: titleId } }, [typeof title === 'string' ? document.createTextNode(title) : title]);
    const dialog = el('dialog', { class: 'sheet group-sheet', attrs: { id, 'aria-labelledby': titleId } }, [
      el('header', { class: 'sheet-head' }, [head, close]),
      ...body,
    ]);
    close.addEventListener('click', () => dialog.close());
    dialog.addEventListener('close', () => {
      if (!document.activeElement || document.activeElement === document.body || dialog.contains(document.activeElement)) backTo(opener);
    }, { once: true });
    M.app.sheet(dialog);
    return dialog;
  }

  function button(text, cls, attrs, fn) {
    return el('button', { class: 'button' + (cls ? ' ' + cls : ''), text, attrs: Object.assign({ type: 'button' }, attrs || {}), on: { click: fn } });
  }

  // A question before a change: `ask` is the sentence, `yes` the button that makes the
  // change by calling run(), which gives a promise; the question closes when it settles and
  // a refusal goes to onFail, which shows it on the sheet the question came from.
  function question(id, title, ask, yes, opener, run, onFail) {
    const ok = button(yes, 'is-danger', { 'data-yes': '' }, go);
    const no = button(t('Cancel'), 'is-quiet', { 'data-cancel': '' }, () => dialog.close());
    const dialog = sheet(id, title, opener, [
      el('div', { class: 'sheet-body' }, [
        el('p', { class: 'group-ask' }, [typeof ask === 'string' ? document.createTextNode(ask) : ask]),
        el('div', { class: 'sheet-actions' }, [ok, no]),
      ]),
    ]);
    function go() {
      ok.disabled = true;
      no.disabled = true;
      run().then(() => { if (dialog.open) dialog.close(); }, (err) => {
        if (dialog.open) dialog.close();
        onFail(err);
      });
    }
    no.focus();
    return dialog;
  }

  // A list of many rows of one height in a scroller, drawing only the rows in view:
  // draw(i) makes row i. Gives {set(count), paint(), node}.
  function windowed(cls, label, draw) {
    const before = el('div', { class: 'win-space', attrs: { 'aria-hidden': 'true' } });
    const after = el('div', { class: 'win-space', attrs: { 'aria-hidden': 'true' } });
    const rows = el('div', { class: 'win-rows' });
    const node = el('div', { class: 'win-list ' + cls, attrs: { role: 'list', 'aria-label': label, tabindex: '-1' } }, [before, rows, after]);
    let count = 0;
    let rowH = 0;
    let frame = 0;
    const drawn = new Map(); // index -> element
    function paint() {
      frame = 0;
      const h = rowH || ROW_GUESS;
      const w = G().listWindow(count, h, node.scrollTop, node.clientHeight || h * 10, OVERSCAN);
      before.style.blockSize = w.before + 'px';
      after.style.blockSize = w.after + 'px';
      for (const [i, row] of drawn) if (i < w.start || i >= w.end) { row.remove(); drawn.delete(i); }
      let next = null;
      for (let i = w.end - 1; i >= w.start; i -= 1) {
        let row = drawn.get(i);
        if (!row) {
          row = draw(i);
          row.setAttribute('role', 'listitem');
          row.setAttribute('aria-setsize', String(count));
          row.setAttribute('aria-posinset', String(i + 1));
          drawn.set(i, row);
          rows.insertBefore(row, next);
        }
        next = row;
      }
      if (!rowH && next && next.offsetHeight > 0) {
        rowH = next.offsetHeight;
        if (rowH !== h) schedule();
      }
    }
    function schedule() { if (!frame) frame = requestAnimationFrame(paint); }
    node.addEventListener('scroll', schedule, { passive: true });
    return {
      node,
      set(n) { count = n; for (const row of drawn.values()) row.remove(); drawn.clear(); paint(); },
      paint,
    };
  }

  // ---- The people picker: the contacts, a search, the chosen ones, the limits ----

  // opts: {exclude: Set of ids, limits(n) -> {most, full, over, big, ok}, fullText(most),
  // names: Map to fill with id -> name}. Gives {node, chosen(), onChange(fn), disable(b)}.
  function picker(opts) {
    const chosen = [];
    let people = [];
    let shown = [];
    let busy = false;
    let change = () => {};
    const matcher = M.search.matcher();
    const search = el('input', {
      class: 'group-pick-search',
      attrs: { type: 'search', placeholder: t('Search people'), 'aria-label': t('Search people'), spellcheck: 'false', autocomplete: 'off' },
    });
    const count = el('p', { class: 'group-pick-count', attrs: { role: 'status' } });
    const limit = el('p', { class: 'group-pick-limit', attrs: { role: 'status' } });
    const big = el('p', { class: 'group-pick-big', attrs: { role: 'status' } });
    const empty = el('p', { class: 'group-pick-empty', attrs: { hidden: true } });
    const list = windowed('group-pick-list', t('People to choose'), (i) => {
      const p = shown[i];
      const box = el('input', { attrs: { type: 'checkbox', 'data-user': p.id } });
      box.checked = chosen.includes(p.id);
      box.disabled = busy || (!box.checked && opts.limits(chosen.length).full);
      box.addEventListener('change', () => toggle(p.id, box.checked));
      return el('label', { class: 'group-pick' }, [
        box,
        el('span', { class: 'group-pick-name' }, [M.dom.say(p.name)]),
        p.username ? el('span', { class: 'group-pick-user' }, [M.dom.say('@' + p.username)]) : null,
      ]);
    });
    function toggle(id, on) {
      const at = chosen.indexOf(id);
      if (on && at < 0 && !opts.limits(chosen.length).full) chosen.push(id);
      if (!on && at >= 0) chosen.splice(at, 1);
      update();
      change();
    }
    function update() {
      const l = opts.limits(chosen.length);
      count.replaceChildren(I().count('{0} selected', '{0} selected', chosen.length));
      limit.replaceChildren(l.full || l.over ? opts.fullText(l) : '');
      big.replaceChildren(l.big ? I().fill('Groups of more than {0} people let only admins write at first.', [G().BIG_LINE]) : '');
      for (const box of list.node.querySelectorAll('input[type=checkbox]')) {
        box.checked = chosen.includes(box.dataset.user);
        box.disabled = busy || (!box.checked && l.full);
      }
    }
    function filter() {
      const ws = M.search.words(search.value);
      shown = people.filter((p) => matcher.any(ws, [p.name, p.username]));
      list.set(shown.length);
      empty.hidden = shown.length > 0;
      if (people.length === 0) empty.textContent = t('No contacts to choose from.');
      else { empty.replaceChildren(I().fill('Nobody matches “{0}”.', [search.value])); }
    }
    search.addEventListener('input', filter);
    const node = el('div', { class: 'group-picker' }, [search, list.node, empty, count, limit, big]);
    return {
      node,
      search,
      chosen: () => chosen.slice(),
      onChange(fn) { change = fn; },
      disable(b) { busy = b; search.disabled = b; update(); },
      update,
      // The contacts answer: people not excluded, in its order.
      fill(answer) {
        const all = Array.isArray(answer) ? answer : [];
        people = all.filter((p) => p && typeof p === 'object' && typeof p.id === 'string' && p.id !== '' && !opts.exclude.has(p.id))
          .map((p) => ({ id: p.id, name: str(p.name), username: str(p.username) }));
        for (const p of people) opts.names.set(p.id, p.name);
        filter();
        update();
      },
    };
  }

  function loadContacts(pick, status) {
    M.bridge.call('contacts', {}).then((answer) => pick.fill(answer), (err) => { pick.fill([]); say(status, err, 'contacts'); });
  }

  // ---- New group ----

  function create(opts) {
    start();
    const o = opts || {};
    const opener = o.opener || document.activeElement;
    const names = new Map();
    const status = el('p', { class: 'status', attrs: { role: 'alert' } });
    const name = el('input', {
      class: 'group-new-name',
      attrs: { type: 'text', placeholder: t('Group name'), 'aria-label': t('Group name'), spellcheck: 'false', autocomplete: 'off' },
    });
    const limits = (n) => G().newGroup(n, true);
    const pick = picker({
      exclude: new Set(), limits, names,
      fullText: (l) => I().fill('You can choose up to {0} people.', [l.most]),
    });
    const make = button(t('Create group'), '', { 'data-make': '' }, go);
    const update = () => { make.disabled = busy || !limits(pick.chosen().length).ok; };
    let busy = false;
    pick.onChange(update);
    const dialog = sheet('group-new', t('New group'), opener, [
      el('div', { class: 'sheet-body' }, [name, pick.node, el('div', { class: 'sheet-actions' }, [make])]),
      status,
    ]);
    function go() {
      const users = pick.chosen();
      if (busy || !limits(users.length).ok) return;
      busy = true;
      name.disabled = true;
      pick.disable(true);
      update();
      status.textContent = '';
      M.bridge.call('group_make', { users, name: G().groupName(name.value) }).then((answer) => {
        const id = answer && typeof answer === 'object' ? str(answer.id) : '';
        const left = answer && Array.isArray(answer.left_out) ? answer.left_out.filter((x) => typeof x === 'string') : [];
        if (dialog.open) dialog.close();
        redraw(id, false);
        if (id && M.chat && typeof M.chat.open === 'function') M.chat.open(id);
        if (left.length > 0) M.app.notice(sentence({ word: 'left_out', values: [] }, 'group_make').textContent);
      }, (err) => {
        busy = false;
        name.disabled = false;
        pick.disable(false);
        update();
        say(status, err, 'group_make', (id) => names.get(id) || null);
      });
    }
    update();
    pick.update();
    name.focus();
    loadContacts(pick, status);
    return dialog;
  }

  // ---- A group's page ----

  let page_ = null; // the open page: {id, dialog, info, status, ...}

  // conversation: the group's id, or its chat as the list has it ({id, title, gone}); a
  // group its admin deleted opens the deleted group's sheet.
  function page(conversation, opts) {
    start();
    const chat = conversation && typeof conversation === 'object' ? conversation : null;
    const o = Object.assign({}, chat ? { gone: chat.gone === true, title: chat.title } : {}, opts || {});
    const id = str(chat ? chat.id : conversation);
    if (!id) return null;
    if (o.gone === true) return gone(id, o);
    const opener = o.opener || document.activeElement;
    const status = el('p', { class: 'status', attrs: { role: 'alert' } });
    const title = el('span', { class: 'group-title' });
    const body = el('div', { class: 'sheet-body group-body' });
    const p = { id, info: null, status, title, body, opener, dialog: null, loads: 0 };
    p.dialog = sheet('group-page', title, opener, [body, status]);
    p.dialog.classList.add('group-page');
    p.dialog.dataset.conversation = id;
    p.dialog.addEventListener('close', () => { if (page_ === p) page_ = null; }, { once: true });
    page_ = p;
    body.appendChild(el('p', { class: 'group-loading', text: t('Loading…') }));
    if (o.say) say(status, o.say, 'group_leave');
    load(p, !!o.say);
    p.dialog.querySelector('[data-close]').focus();
    return p.dialog;
  }

  // Asks group_info and draws the page; keep: leave the sentence shown.
  function load(p, keep) {
    const n = (p.loads += 1);
    return M.bridge.call('group_info', { conversation: p.id }).then((info) => {
      if (n !== p.loads || page_ !== p) return;
      if (!keep) p.status.textContent = '';
      draw(p, info && typeof info === 'object' ? info : {});
    }, (err) => {
      if (n !== p.loads || page_ !== p) return;
      M.dom.clear(p.body);
      say(p.status, err, 'group_info');
    });
  }

  function nameOfIn(p) {
    return (id) => {
      const m = p.info && Array.isArray(p.info.members) ? p.info.members.find((x) => x && x.id === id) : null;
      return m ? (m.me === true ? t('You') : str(m.name)) : null;
    };
  }

  function draw(p, info) {
    p.info = info;
    const closed = info.closed === true;
    const admin = info.admin === true && !closed;
    const members = (Array.isArray(info.members) ? info.members : []).filter((m) => m && typeof m === 'object' && typeof m.id === 'string');
    p.members = members;
    p.title.replaceChildren(M.dom.say(str(info.title)));
    const head = [];
    if (info.may_rename === true && !closed) {
      head.push(el('button', {
        class: 'icon-button group-rename', text: '\u270E',
        attrs: { type: 'button', title: t('Rename group'), 'aria-label': t('Rename group') },
        on: { click: () => rename(p) },
      }));
    }
    const top = el('div', { class: 'group-top' }, [
      el('p', { class: 'group-count' }, [I().count('{0} member', '{0} members', members.length)]),
      ...head,
    ]);
    const parts = [top];
    if (closed) parts.push(el('p', { class: 'group-closed', text: t('This group is closed.') }));
    if (info.may_add === true && !closed) {
      parts.push(el('div', { class: 'sheet-actions group-adds' }, [
        button(t('Add people'), 'group-add', {}, (e) => addPeople(p, e.currentTarget)),
      ]));
    }
    const list = windowed('group-members', t('Members'), (i) => memberRow(p, members[i], admin));
    parts.push(list.node);
    const foot = [button(closed ? t('Delete chat') : t('Leave group'), 'is-danger group-leave', {}, (e) => leave(p.id, { opener: e.currentTarget, closed }))];
    if (admin) foot.push(button(t('Delete group'), 'is-danger group-close', {}, (e) => closeGroup(p, e.currentTarget)));
    parts.push(el('div', { class: 'sheet-actions group-foot' }, foot));
    p.body.replaceChildren(...parts);
    list.set(members.length);
  }

  function memberRow(p, m, admin) {
    const me = m.me === true;
    const isAdmin = m.role === 'admin';
    const name = me ? el('span', { text: t('You') }) : M.dom.say(str(m.name));
    const row = el('div', { class: 'group-member' + (me ? ' is-me' : ''), attrs: { 'data-id': m.id, 'data-tone': String(Number.isInteger(m.tone) ? m.tone : 0) } }, [
      el('span', { class: 'member-name' }, [name]),
      typeof m.username === 'string' && m.username !== '' ? el('span', { class: 'member-user' }, [M.dom.say('@' + m.username)]) : null,
      isAdmin ? el('span', { class: 'member-admin', text: t('Admin') }) : null,
    ]);
    if (admin && !me) {
      row.appendChild(el('button', {
        class: 'icon-button member-more', text: '\u22EF',
        attrs: { type: 'button', title: t('Member actions'), 'aria-label': t('Member actions'), 'aria-haspopup': 'dialog' },
        on: { click: (e) => memberMenu(p, m, e.currentTarget) },
      }));
    }
    return row;
  }

  // A change made from the page: on success everything is drawn anew; a refusal shows on
  // the page.
  function change(p, command, args) {
    p.status.textContent = '';
    return M.bridge.call(command, Object.assign({ conversation: p.id }, args)).then(() => {
      redraw(p.id, false);
      if (page_ === p) load(p);
    }, (err) => {
      if (page_ === p) say(p.status, err, command, nameOfIn(p));
      throw err;
    });
  }

  function memberMenu(p, m, opener) {
    const isAdmin = m.role === 'admin';
    const dialog = sheet('group-member-menu', M.dom.say(str(m.name)), opener, [
      el('div', { class: 'sheet-body member-menu', attrs: { role: 'menu' } }, [
        el('button', {
          class: 'menu-item', text: isAdmin ? t('Remove as admin') : t('Make admin'),
          attrs: { type: 'button', role: 'menuitem', 'data-action': isAdmin ? 'unadmin' : 'admin' },
          on: { click: () => { dialog.close(); change(p, 'group_admin', { user: m.id, admin: !isAdmin }).catch(() => {}); } },
        }),
        el('button', {
          class: 'menu-item is-danger', text: t('Remove from group'),
          attrs: { type: 'button', role: 'menuitem', 'data-action': 'remove' },
          on: { click: () => { dialog.close(); removeMember(p, m, opener); } },
        }),
      ]),
    ]);
    dialog.querySelector('[role=menuitem]').focus();
    return dialog;
  }

  function removeMember(p, m, opener) {
    return question('group-remove-ask', t('Remove from group'), I().fill('Remove {0} from the group?', [str(m.name)]), t('Remove from group'), opener,
      () => change(p, 'group_remove', { user: m.id }), () => {});
  }

  function rename(p) {
    const current = str(p.info && p.info.title);
    const input = el('input', {
      class: 'group-name-input',
      attrs: { type: 'text', 'aria-label': t('Group name'), spellcheck: 'false', autocomplete: 'off' },
    });
    input.value = current;
    const save = button(t('Save name'), 'group-name-save', {}, go);
    const cancel = button(t('Cancel'), 'is-quiet group-name-cancel', {}, () => load(p));
    const form = el('div', { class: 'group-name-edit' }, [input, save, cancel]);
    const top = p.body.querySelector('.group-top');
    if (top) top.replaceWith(form);
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); go(); }
    });
    input.focus();
    input.select();
    function go() {
      const name = G().groupName(input.value);
      p.status.textContent = '';
      if (name === '') { say(p.status, 'no_name', 'group_rename'); return; }
      if (name === current) { load(p); return; }
      save.disabled = true;
      input.disabled = true;
      change(p, 'group_rename', { name }).catch(() => { save.disabled = false; input.disabled = false; });
    }
  }

  function addPeople(p, opener) {
    const info = p.info || {};
    const members = p.members || [];
    const names = new Map();
    for (const m of members) names.set(m.id, str(m.name));
    const status = el('p', { class: 'status', attrs: { role: 'alert' } });
    const limits = (n) => G().addPick(members.length, n, info.cap);
    const pick = picker({
      exclude: new Set(members.map((m) => m.id)), limits, names,
      fullText: (l) => (l.room !== null && l.room <= l.most
        ? (l.room === 0 ? I().fill('This group is full. It can have up to {0} people.', [l.max]) : I().fill('This group can take {0} more people.', [l.room]))
        : I().fill('You can choose up to {0} people.', [l.most])),
    });
    const add = button(t('Add to group'), '', { 'data-add': '' }, go);
    let busy = false;
    const update = () => { add.disabled = busy || !limits(pick.chosen().length).ok; };
    pick.onChange(update);
    const dialog = sheet('group-add', t('Add people'), opener, [
      el('div', { class: 'sheet-body' }, [pick.node, el('div', { class: 'sheet-actions' }, [add])]),
      status,
    ]);
    function go() {
      const users = pick.chosen();
      if (busy || !limits(users.length).ok) return;
      busy = true;
      pick.disable(true);
      update();
      status.textContent = '';
      M.bridge.call('group_add', { conversation: p.id, users }).then(() => {
        if (dialog.open) dialog.close();
        redraw(p.id, false);
        if (page_ === p) load(p);
      }, (err) => {
        busy = false;
        pick.disable(false);
        update();
        say(status, err, 'group_add', (id) => names.get(id) || null);
        // Some may be in now (left_out): the page shows who is.
        redraw(p.id, false);
        if (page_ === p) load(p, true);
      });
    }
    update();
    pick.update();
    pick.search.focus();
    loadContacts(pick, status);
    return dialog;
  }

  function closeGroup(p, opener) {
    return question('group-close-ask', t('Delete this group?'),
      t('Nobody will be able to write in it again, and it is removed with its messages from its members’ devices.'), t('Delete group'), opener,
      () => M.bridge.call('group_close', { conversation: p.id }).then(() => {
        if (page_ === p && p.dialog.open) p.dialog.close();
        redraw(p.id, true);
      }), (err) => { if (page_ === p) say(p.status, err, 'group_close', nameOfIn(p)); });
  }

  // Leaving (or, for a group that is closed already, deleting the chat), after its question.
  // The only admin cannot leave: the group's page opens with the sentence.
  function leave(conversation, opts) {
    start();
    const o = opts || {};
    const id = str(conversation);
    if (!id) return null;
    const closed = o.closed === true;
    return question('group-leave-ask', closed ? t('Delete this chat?') : t('Leave this group?'),
      t('The group and its messages go from this computer and from your other devices.'),
      closed ? t('Delete chat') : t('Leave group'), o.opener || document.activeElement,
      () => M.bridge.call('group_leave', { conversation: id }).then(() => {
        if (page_ && page_.id === id && page_.dialog.open) page_.dialog.close();
        redraw(id, true);
      }), (err) => {
        if (page_ && page_.id === id && page_.dialog.open) say(page_.status, err, 'group_leave', nameOfIn(page_));
        else page(id, { opener: o.opener, say: err });
      });
  }

  // ---- A group its admin deleted ----

  function gone(conversation, opts) {
    start();
    const o = opts || {};
    const id = str(conversation);
    if (!id) return null;
    const opener = o.opener || document.activeElement;
    const status = el('p', { class: 'status', attrs: { role: 'alert' } });
    const title = str(o.title) !== '' ? M.dom.say(str(o.title)) : document.createTextNode(t('Group deleted'));
    const remove = button(t('Remove from the list'), 'is-danger group-gone-remove', {}, (e) => {
      question('group-gone-ask', t('Remove this group from the list?'), t('It goes from the list on your other devices too.'), t('Remove from the list'), e.currentTarget,
        () => M.bridge.call('group_gone_remove', { conversation: id }).then(() => {
          if (dialog.open) dialog.close();
          redraw(id, true);
        }), (err) => say(status, err, 'group_gone_remove'));
    });
    const report = button(t('Report the group'), 'is-quiet group-gone-report', {}, (e) => reportSheet(id, e.currentTarget, () => { if (dialog.open) dialog.close(); }));
    const dialog = sheet('group-gone', title, opener, [
      el('div', { class: 'sheet-body' }, [
        el('p', { class: 'group-ask', text: t('Its admin deleted this group for everyone.') }),
        el('div', { class: 'sheet-actions' }, [remove, report]),
      ]),
      status,
    ]);
    remove.focus();
    return dialog;
  }

  function reportSheet(id, opener, done) {
    const status = el('p', { class: 'status', attrs: { role: 'alert' } });
    let reason = '';
    const send = button(t('Send the report'), 'is-danger', { 'data-send': '' }, go);
    const radios = REASONS.map(([word, label]) => {
      const radio = el('input', { attrs: { type: 'radio', name: 'group-report-reason', value: word } });
      radio.addEventListener('change', () => { if (radio.checked) { reason = word; update(); } });
      return el('label', { class: 'report-reason' }, [radio, el('span', { text: t(label) })]);
    });
    const details = el('textarea', {
      class: 'report-details',
      attrs: { maxlength: String(DETAILS_MOST), rows: '4', 'aria-label': t('Details (optional)'), placeholder: t('Details (optional)') },
    });
    let busy = false;
    const update = () => { send.disabled = busy || reason === ''; };
    const dialog = sheet('group-report', t('Report this group'), opener, [
      el('div', { class: 'sheet-body' }, [
        el('p', { class: 'group-ask', text: t('The report names the group and the admin who deleted it. It carries no messages.') }),
        el('div', { class: 'report-reasons', attrs: { role: 'radiogroup', 'aria-label': t('Reason for the report') } }, radios),
        details,
        el('div', { class: 'sheet-actions' }, [send, button(t('Cancel'), 'is-quiet', { 'data-cancel': '' }, () => dialog.close())]),
      ]),
      status,
    ]);
    function go() {
      if (busy || reason === '') return;
      busy = true;
      update();
      status.textContent = '';
      M.bridge.call('group_gone_report', { conversation: id, reason, details: details.value.slice(0, DETAILS_MOST) }).then(() => {
        if (dialog.open) dialog.close();
        if (done) done();
        M.app.notice(t('The report was sent.'));
      }, (err) => {
        busy = false;
        update();
        say(status, err, 'group_gone_report');
      });
    }
    update();
    radios[0].querySelector('input').focus();
    return dialog;
  }

  M.groups = { create, page, leave, gone };
})();
