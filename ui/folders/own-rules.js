// The person's own lists without the DOM: the chat folders and the quick replies as the page
// keeps and hands them back, with the same limits the backend's cleaning applies (so what
// the page shows after a save is what is stored), new folder ids, which chats a folder tab
// shows, what the chat menu offers for a chat, and the end of a mute in words.
(function (root) {
  'use strict';

  const MAX_FOLDERS = 10;
  const MAX_NAME = 96;          // UTF-16 code units of a folder's name
  const MAX_ID = 40;
  const MAX_CHATS = 500;        // chats in one folder
  const MAX_QUICK = 20;
  const MAX_QUICK_TEXT = 4000;  // UTF-16 code units of one quick reply
  const MUTE_HOURS = [1, 8, 48];
  const TIMERS = [0, 86400, 604800, 7776000];
  const UUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
  const BREAKS = /[\n\u000B\u000C\r\u0085\u2028\u2029]+/;

  const str = (v) => (typeof v === 'string' ? v : '');

  // The text cut to at most `max` UTF-16 code units, never inside a character made of several
  // code points (an extended grapheme cluster).
  function cut(text, max) {
    if (text.length <= max) return text;
    if (typeof Intl === 'object' && typeof Intl.Segmenter === 'function') {
      let out = 0;
      for (const g of new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text)) {
        if (g.index + g.segment.length > max) break;
        out = g.index + g.segment.length;
      }
      return text.slice(0, out);
    }
    let end = max;
    const c = text.charCodeAt(end - 1);
    if (c >= 0xd800 && c <= 0xdbff) end--;
    return text.slice(0, end);
  }

  // A folder's name as it is stored: one line (line breaks become single spaces), trimmed,
  // at most 96 code units; '' when nothing is left.
  function folderName(text) {
    const line = str(text).split(BREAKS).filter((p) => p !== '').join(' ').trim();
    return cut(line, MAX_NAME).trim();
  }

  const isChatId = (v) => typeof v === 'string' && v.length === 36 && UUID.test(v);

  // The folders as the backend keeps them: at most ten, each with an unused id of 1 to 40
  // characters and a non-empty one-line name, its chats UUID texts without repeats, at most 500.
  function cleanFolders(list) {
    const out = [];
    const ids = new Set();
    for (const f of Array.isArray(list) ? list : []) {
      if (out.length >= MAX_FOLDERS) break;
      if (!f || typeof f !== 'object') continue;
      const id = str(f.id);
      if (id.length < 1 || id.length > MAX_ID || ids.has(id)) continue;
      const name = folderName(f.name);
      if (name === '') continue;
      const seen = new Set();
      const chats = [];
      for (const c of Array.isArray(f.chats) ? f.chats : []) {
        if (chats.length >= MAX_CHATS) break;
        if (!isChatId(c) || seen.has(c)) continue;
        seen.add(c);
        chats.push(c);
      }
      ids.add(id);
      out.push({ id, name, chats });
    }
    return out;
  }

  // A new folder's id: "f" and the time in base 36; a later time when that id is taken.
  function newFolderId(now, folders) {
    const taken = new Set((Array.isArray(folders) ? folders : []).map((f) => f && f.id));
    let at = Math.max(0, Math.floor(Number(now) || 0));
    while (taken.has('f' + at.toString(36))) at++;
    return 'f' + at.toString(36);
  }

  // Why a folder cannot be added or named so: '' when it can.
  function folderProblem(folders, name, editingId) {
    const list = Array.isArray(folders) ? folders : [];
    if (!editingId && list.length >= MAX_FOLDERS) return 'too_many_folders';
    if (folderName(name) === '') return 'no_name';
    return '';
  }

  // The folders with the chat put into (on) or taken out of a folder; the same list when
  // nothing changes. A folder already holding 500 chats takes no more: 'folder_full'.
  function setChat(folders, folderId, chatId, on) {
    const list = Array.isArray(folders) ? folders : [];
    let problem = '';
    let changed = false;
    const next = list.map((f) => {
      if (f.id !== folderId) return f;
      const has = f.chats.includes(chatId);
      if (on === has) return f;
      if (on && f.chats.length >= MAX_CHATS) { problem = 'folder_full'; return f; }
      changed = true;
      return { id: f.id, name: f.name, chats: on ? f.chats.concat([chatId]) : f.chats.filter((c) => c !== chatId) };
    });
    return { folders: changed ? next : list, changed, problem };
  }

  // The quick replies as the backend keeps them: trimmed, at most 4000 code units, no empty
  // ones, no repeats, at most twenty.
  function cleanQuick(list) {
    const out = [];
    for (const q of Array.isArray(list) ? list : []) {
      if (out.length >= MAX_QUICK) break;
      if (typeof q !== 'string') continue;
      const text = cut(q.trim(), MAX_QUICK_TEXT);
      if (text === '' || out.includes(text)) continue;
      out.push(text);
    }
    return out;
  }

  // Why a quick reply cannot be added: '' when it can.
  function quickProblem(list, text) {
    const have = Array.isArray(list) ? list : [];
    const t = cut(str(text).trim(), MAX_QUICK_TEXT);
    if (t === '') return 'empty';
    if (have.includes(t)) return 'repeat';
    if (have.length >= MAX_QUICK) return 'too_many_quick';
    return '';
  }

  // The quick replies that hold every word typed after "/" (any case), in their order.
  function quickMatches(list, query) {
    const words = str(query).toLocaleLowerCase().split(/\s+/).filter((w) => w !== '');
    const have = Array.isArray(list) ? list : [];
    if (words.length === 0) return have.slice();
    return have.filter((q) => { const low = q.toLocaleLowerCase(); return words.every((w) => low.includes(w)); });
  }

  // The chats a folder's tab shows: the folder's chats that live in the list itself (not
  // waiting as a request, not archived), in the list's order.
  function folderChats(chats, folder) {
    if (!folder || !Array.isArray(chats)) return [];
    const ids = new Set(folder.chats);
    return chats.filter((c) => c && ids.has(c.id) && c.request !== true && c.archived !== true);
  }

  // The chat menu's items for a chat, in order: [action, value]. `chat` carries the list's
  // row fields (group, own, pinned, unread, marked, archived, muted, closed, gone, request).
  // 'mutes', 'timers' and 'folders' open a second list of items (muteItems, timerItems).
  function chatMenu(chat) {
    const c = chat || {};
    const out = [];
    // A closed or deleted group takes no more messages: no timer, nothing to mute.
    const alive = !(c.group === true && (c.closed === true || c.gone === true));
    out.push(['pin', !(typeof c.pinned === 'number' && c.pinned > 0)]);
    const unread = (typeof c.unread === 'number' && c.unread > 0) || c.marked === true;
    out.push(['unread', !unread]);
    if (c.request !== true) out.push(['archive', c.archived !== true]);
    if (alive && c.own !== true) out.push(c.muted === true ? ['unmute', null] : ['mutes', null]);
    if (alive && c.request !== true) out.push(['timers', null]);
    if (c.request !== true) out.push(['folders', null]);
    out.push(['clear', null]);
    if (c.group !== true && c.own !== true) out.push(['delete', null]);
    return out;
  }

  const muteItems = () => MUTE_HOURS.map((h) => ['mute', h]).concat([['mute', null]]);
  const timerItems = () => TIMERS.map((sec) => ['timer', sec]);

  // The arguments of the command an item sends: [name, args].
  function commandOf(action, value, conversation) {
    switch (action) {
      case 'pin': return ['chat_mark', { conversation, what: 'pin', on: value === true }];
      case 'unread': return ['chat_mark', { conversation, what: 'unread', on: value === true }];
      case 'archive': return ['chat_mark', { conversation, what: 'archive', on: value === true }];
      case 'mute': return ['chat_mute', value === null ? { conversation, hours: null } : { conversation, hours: value }];
      case 'unmute': return ['chat_mute', { conversation, hours: 0 }];
      case 'timer': return ['chat_timer', { conversation, seconds: value }];
      case 'clear': return ['chat_clear', { conversation, delete: false }];
      case 'delete': return ['chat_clear', { conversation, delete: true }];
      default: return null;
    }
  }

  const api = {
    MAX_FOLDERS, MAX_NAME, MAX_CHATS, MAX_QUICK, MAX_QUICK_TEXT, MUTE_HOURS, TIMERS,
    cut, folderName, cleanFolders, newFolderId, folderProblem, setChat, isChatId,
    cleanQuick, quickProblem, quickMatches, folderChats, chatMenu, muteItems, timerItems, commandOf,
  };
  (root.Melvok = root.Melvok || {}).ownRules = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window === 'object' ? window : globalThis);
