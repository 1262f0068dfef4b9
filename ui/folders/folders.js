// The person's own lists as the page keeps them (the chat folders and the quick replies,
// read with `own_lists`, each handed back whole after a change) and the folder sheet: a
// folder's name and its chats, a new folder, a folder deleted. The chat list draws the
// folders as tabs after its own filters and asks here for what each tab holds.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  const I = () => M.i18n || window.MelvokI18n;
  const t = (text) => I().t(text);
  const key = (text) => text;
  const el = (tag, props, children) => M.dom.el(tag, props, children);
  const R = () => M.ownRules;

  // Problems found here before anything is sent.
  const PROBLEMS = {
    too_many_folders: key('You can have up to 10 folders.'),
    no_name: key('Give the folder a name.'),
    folder_full: key('A folder can hold up to 500 chats.'),
  };

  const s = { folders: [], quick: [], loaded: false, asking: null, again: false, fns: [], sheet: null, seq: 0 };

  function emit() {
    for (const fn of s.fns.slice()) {
      try { fn(); } catch (e) { window.setTimeout(() => { throw e; }, 0); }
    }
  }

  // fn() after the lists changed (read again or saved); gives off().
  function on(fn) {
    s.fns.push(fn);
    return () => { s.fns = s.fns.filter((f) => f !== fn); };
  }

  // Reads both lists again; a read asked for while one runs makes one more after it.
  // The lists are taken as stored, through the same cleaning the backend applies.
  function load() {
    if (s.asking) { s.again = true; return s.asking; }
    const n = ++s.seq;
    s.asking = M.bridge.call('own_lists', {}).then((answer) => {
      if (n !== s.seq) return;
      const a = answer && typeof answer === 'object' ? answer : {};
      s.folders = R().cleanFolders(a.folders);
      s.quick = R().cleanQuick(a.quick);
      s.loaded = true;
      emit();
    }, () => {}).finally(() => {
      s.asking = null;
      if (s.again) { s.again = false; load(); }
    });
    return s.asking;
  }

  const folders = () => s.folders.slice();
  const quick = () => s.quick.slice();
  const folder = (id) => s.folders.find((f) => f.id === id) || null;

  // Hands the whole folder list back; the page's copy changes once the backend took it.
  function saveFolders(list) {
    const clean = R().cleanFolders(list);
    return M.bridge.call('folders_set', { folders: clean }).then(() => {
      s.folders = clean;
      emit();
      return true;
    });
  }

  // Hands the whole quick-reply list back; after a failure the lists are read again, since
  // the stored list may be another than the page's copy.
  function saveQuick(list) {
    const clean = R().cleanQuick(list);
    return M.bridge.call('quick_set', { quick: clean }).then(() => {
      s.quick = clean;
      emit();
      return true;
    }, (err) => {
      load();
      return Promise.reject(err);
    });
  }

  // Puts a chat into a folder or takes it out; the sentence of what went wrong, or ''.
  function setChat(folderId, chatId, inFolder) {
    const r = R().setChat(s.folders, folderId, chatId, inFolder);
    if (r.problem) return Promise.resolve(t(PROBLEMS[r.problem]));
    if (!r.changed) return Promise.resolve('');
    return saveFolders(r.folders).then(() => '', (err) => M.errors.sentence(err));
  }

  function tell(text) {
    if (M.app && typeof M.app.notice === 'function') M.app.notice(text);
  }

  // ---- The folder sheet ----

  // The chats a folder may hold: the list's chats (not the ones still waiting as requests).
  function listChats() {
    const all = M.list && typeof M.list.chats === 'function' ? M.list.chats() : [];
    return all.filter((c) => c && R().isChatId(c.id) && c.request !== true);
  }

  function chatTitle(c) {
    return c.own === true ? t('Saved messages') : (typeof c.title === 'string' ? c.title : '');
  }

  // Opens the sheet for a folder (its id), or for a new folder (no id).
  function edit(opts) {
    const o = opts || {};
    const opener = o.opener || document.activeElement;
    const old = o.folder ? folder(o.folder) : null;
    if (!old && s.folders.length >= R().MAX_FOLDERS) { tell(t(PROBLEMS.too_many_folders)); return null; }
    if (s.sheet && s.sheet.open) s.sheet.close();
    const picked = new Set(old ? old.chats : (Array.isArray(o.chats) ? o.chats.filter((c) => R().isChatId(c)) : []));
    const status = el('p', { class: 'status', attrs: { role: 'status' } });
    const name = el('input', {
      class: 'folder-name',
      attrs: { type: 'text', maxlength: String(R().MAX_NAME), 'aria-label': t('Folder name'), placeholder: t('Folder name'), spellcheck: 'false', autocomplete: 'off', dir: 'auto' },
    });
    name.value = old ? old.name : '';
    const count = el('p', { class: 'folder-count', attrs: { 'aria-live': 'polite' } });
    const chats = el('div', { class: 'folder-chats', attrs: { role: 'group', 'aria-label': t('Chats in this folder') } });
    const drawCount = () => {
      M.dom.clear(count);
      count.appendChild(I().fill('Chats chosen: {0}', [String(picked.size)]));
    };
    for (const c of listChats()) {
      const box = el('input', { attrs: { type: 'checkbox', 'data-chat': c.id } });
      box.checked = picked.has(c.id);
      box.addEventListener('change', () => {
        if (box.checked && picked.size >= R().MAX_CHATS) { box.checked = false; status.textContent = t(PROBLEMS.folder_full); return; }
        if (box.checked) picked.add(c.id); else picked.delete(c.id);
        status.textContent = '';
        drawCount();
      });
      chats.appendChild(el('label', { class: 'folder-chat' }, [box, el('span', { class: 'folder-chat-title' }, [M.dom.say(chatTitle(c))])]));
    }
    if (!chats.firstChild) chats.appendChild(el('p', { class: 'folder-none', text: t('No chats yet.') }));
    drawCount();
    const buttons = [];
    const button = (text, cls, attrs, fn) => {
      const b = el('button', { class: cls, text, attrs: Object.assign({ type: 'button' }, attrs), on: { click: fn } });
      buttons.push(b);
      return b;
    };
    const busy = (on) => { for (const b of buttons) b.disabled = on; };
    const send = (list) => {
      busy(true);
      status.textContent = '';
      saveFolders(list).then(() => { if (dialog.open) dialog.close(); }, (err) => {
        busy(false);
        status.textContent = M.errors.sentence(err);
      });
    };
    const save = () => {
      const problem = R().folderProblem(s.folders, name.value, old ? old.id : '');
      if (problem) { status.textContent = t(PROBLEMS[problem]); name.focus(); return; }
      const chosen = listChats().map((c) => c.id).filter((id) => picked.has(id));
      // Chats of the folder the sheet does not show (not in the list now) stay in it.
      if (old) for (const id of old.chats) if (!chosen.includes(id) && picked.has(id)) chosen.push(id);
      const entry = { id: old ? old.id : R().newFolderId(Date.now(), s.folders), name: R().folderName(name.value), chats: chosen.slice(0, R().MAX_CHATS) };
      send(old ? s.folders.map((f) => (f.id === old.id ? entry : f)) : s.folders.concat([entry]));
    };
    name.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); save(); } });
    const actions = el('div', { class: 'sheet-actions' }, [
      old ? button(t('Delete folder'), 'button is-danger', { 'data-delete': '' }, () => send(s.folders.filter((f) => f.id !== old.id))) : null,
      button(t('Cancel'), 'button is-quiet', { 'data-cancel': '' }, () => dialog.close()),
      button(t('Save'), 'button', { 'data-save': '' }, save),
    ]);
    const close = el('button', { class: 'icon-button', attrs: { type: 'button', title: t('Close'), 'aria-label': t('Close') }, on: { click: () => dialog.close() } }, [M.icons.icon('close')]);
    const dialog = el('dialog', { class: 'sheet folder-sheet', attrs: { id: 'folder-edit', 'aria-labelledby': 'folder-edit-title' } }, [
      el('header', { class: 'sheet-head' }, [el('h2', { text: old ? t('Edit folder') : t('New folder'), attrs: { id: 'folder-edit-title' } }), close]),
      el('div', { class: 'sheet-body' }, [name, count, chats, actions]),
      status,
    ]);
    dialog.addEventListener('close', () => {
      if (s.sheet === dialog) s.sheet = null;
      if (opener && opener.isConnected && typeof opener.focus === 'function') opener.focus();
    }, { once: true });
    s.sheet = dialog;
    M.app.sheet(dialog);
    name.focus();
    return dialog;
  }

  // The page reads the lists at start and whenever a round says another device changed them.
  let hooked = false;
  function start() {
    if (hooked) return;
    hooked = true;
    const app = M.app || {};
    if (app.news && typeof app.news.on === 'function') app.news.on((news) => { if (news && news.lists === true) load(); });
    if (typeof app.onSignedOut === 'function') {
      app.onSignedOut(() => {
        s.folders = []; s.quick = []; s.loaded = false; s.seq++;
        if (s.sheet && s.sheet.open) s.sheet.close();
        emit();
      });
    }
  }

  M.ownLists = { load, on, folders, quick, folder, saveFolders, saveQuick, loaded: () => s.loaded, start };
  M.folders = { edit, setChat, problems: PROBLEMS };
})();
