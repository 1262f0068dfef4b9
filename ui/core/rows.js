// The chat list's rules, without the DOM: which items a view of the list shows and in which
// order, the tabs, the names a screen reader says for a row, and which items a scrolled
// window draws. The backend sends the chats already in list order; these rules keep it.
(function (root) {
  'use strict';

  const TABS = ['all', 'unread', 'personal', 'groups'];

  // A missing or mistyped key reads as its default.
  function str(v) { return typeof v === 'string' ? v : ''; }
  function num(v) { return typeof v === 'number' && Number.isFinite(v) ? v : 0; }

  // Where a chat lives: a request still waiting sits under the requests row (archived or
  // not, since it waits on an answer), an archived chat under the archived row, the others
  // in the list itself.
  function place(chat) {
    if (chat.request === true) return 'requests';
    if (chat.archived === true) return 'archived';
    return 'main';
  }

  // Whether a chat belongs to a tab.
  function inTab(chat, tab) {
    switch (tab) {
      case 'unread': return num(chat.unread) > 0 || chat.marked === true;
      case 'personal': return chat.group !== true;
      case 'groups': return chat.group === true;
      default: return true;
    }
  }

  // The three places of a home answer, each in the answer's order.
  function split(chats) {
    const out = { main: [], requests: [], archived: [] };
    if (!Array.isArray(chats)) return out;
    for (const c of chats) {
      if (c && typeof c === 'object') out[place(c)].push(c);
    }
    return out;
  }

  // A summary row (requests or archived): how many chats it holds and how many of them
  // have something unread.
  function summary(kind, list) {
    let unread = 0;
    for (const c of list) if (num(c.unread) > 0 || c.marked === true) unread++;
    return { kind, count: list.length, unread };
  }

  // The items a view shows, in order. `view` is 'main', 'requests' or 'archived'; `tab` one of
  // TABS; `match(chat)` the search (absent: no search). A search looks through every chat,
  // wherever it lives; the summary rows show only on the main view's "All" tab without a
  // search; a requests or archived view starts with a row leading back.
  // Items: {kind: 'chat', chat} | {kind: 'requests'|'archived', count, unread} | {kind: 'back', from}.
  function items(chats, opts) {
    const o = opts || {};
    const tab = TABS.includes(o.tab) ? o.tab : 'all';
    const parts = split(chats);
    const out = [];
    if (typeof o.match === 'function') {
      for (const c of chats || []) {
        if (c && typeof c === 'object' && inTab(c, tab) && o.match(c)) out.push({ kind: 'chat', chat: c });
      }
      return out;
    }
    const view = o.view === 'requests' || o.view === 'archived' ? o.view : 'main';
    if (view !== 'main') {
      out.push({ kind: 'back', from: view });
      for (const c of parts[view]) if (inTab(c, tab)) out.push({ kind: 'chat', chat: c });
      return out;
    }
    if (tab === 'all' && parts.requests.length > 0) out.push(summary('requests', parts.requests));
    for (const c of parts.main) if (inTab(c, tab)) out.push({ kind: 'chat', chat: c });
    if (tab === 'all' && parts.archived.length > 0) out.push(summary('archived', parts.archived));
    return out;
  }

  // Whether a view has no chat to show: 'none' (no chats at all), 'search', 'tab', 'view'
  // (an emptied requests or archived view), or '' when something shows.
  function emptiness(chats, list, opts) {
    const o = opts || {};
    if (list.some((it) => it.kind !== 'back')) return '';
    if (!Array.isArray(chats) || chats.length === 0) return 'none';
    if (typeof o.match === 'function') return 'search';
    if (o.view === 'requests' || o.view === 'archived') return 'view';
    return 'tab';
  }

  // A stable key for an item, to find its drawn element again.
  function key(item) {
    if (item.kind === 'chat') return 'c:' + str(item.chat.id);
    if (item.kind === 'back') return 'b:' + item.from;
    return 's:' + item.kind;
  }

  // The index of the item with `k`, or -1.
  function indexOf(list, k) {
    for (let i = 0; i < list.length; i++) if (key(list[i]) === k) return i;
    return -1;
  }

  // The next chat item from `from` in direction `dir` (+1 or -1), skipping summary and back
  // rows; `from` -1 with +1 gives the first chat, `from` list.length with -1 the last.
  // Returns -1 when there is none.
  function stepChat(list, from, dir) {
    const d = dir < 0 ? -1 : 1;
    for (let i = from + d; i >= 0 && i < list.length; i += d) {
      if (list[i].kind === 'chat') return i;
    }
    return -1;
  }

  // The part of the last line that follows the writer's name in a group ("Ann: hi" -> "hi").
  function lastBody(chat) {
    const last = str(chat.last);
    const who = str(chat.who);
    if (who !== '' && last.startsWith(who + ': ')) return last.slice(who.length + 2);
    return last;
  }

  // A photo only as the backend hands it: a data: URL of a picture (anything else could point
  // the image somewhere else); null otherwise.
  function photoUrl(v) {
    return typeof v === 'string' && /^data:image\/[a-z0-9.+-]+;base64,[A-Za-z0-9+/]+={0,2}$/i.test(v) ? v : null;
  }

  // Up to two letters for a round mark without a photo: the first letters of the first two
  // words of the title (letters or digits only, whole characters, not halves of a pair).
  function initials(title) {
    const ws = str(title).split(/[\s\p{P}\p{S}]+/u).filter((w) => w !== '');
    const pick = [];
    for (const w of ws) {
      const m = w.match(/[\p{L}\p{N}]\p{M}*/u);
      if (m) pick.push(m[0].toLocaleUpperCase());
      if (pick.length === 2) break;
    }
    return pick.join('');
  }

  // The name a screen reader says for a chat row: "{title}, {n} unread, {last}", or without
  // the unread part when nothing is unread. `words` gives the translated forms: `count(one,
  // other, n, values)` and `fill(template, values)`, each returning a text.
  function label(words, title, unread, last) {
    const n = Math.max(0, Math.floor(num(unread)));
    if (n > 0 && last !== '') return words.count('{0}, {1} unread, {2}', '{0}, {1} unread, {2}', n, [title, n, last]);
    if (n > 0) return words.count('{0}, {1} unread', '{0}, {1} unread', n, [title, n]);
    if (last !== '') return words.fill('{0}, {1}', [title, last]);
    return title;
  }

  // Which items a scrolled window draws: every item that overlaps the view widened by
  // `over` items each way, plus the item at `keep` (the focused one) wherever it is, so
  // that focus never lands on an element that was taken away. Returns the indices in order.
  function windowOf(total, rowHeight, scrollTop, viewHeight, over, keep) {
    if (total <= 0 || !(rowHeight > 0)) return [];
    const first = Math.max(0, Math.floor(Math.max(0, scrollTop) / rowHeight) - over);
    const last = Math.min(total - 1, Math.ceil((Math.max(0, scrollTop) + Math.max(0, viewHeight)) / rowHeight) + over - 1);
    const out = [];
    const k = Number.isInteger(keep) && keep >= 0 && keep < total ? keep : -1;
    if (k >= 0 && k < first) out.push(k);
    for (let i = first; i <= last; i++) out.push(i);
    if (k > last) out.push(k);
    return out;
  }

  // The peers whose presence the page follows: the other person of each drawn chat of two,
  // each once, in the order drawn, at most `max`.
  function peersOf(list, indices, max) {
    const out = [];
    const seen = new Set();
    for (const i of indices) {
      const it = list[i];
      if (!it || it.kind !== 'chat' || it.chat.group === true) continue;
      const p = it.chat.peer;
      if (typeof p !== 'string' || p === '' || seen.has(p)) continue;
      seen.add(p);
      out.push(p);
      if (out.length >= max) break;
    }
    return out;
  }

  const api = { TABS, place, inTab, split, items, emptiness, key, indexOf, stepChat, lastBody, initials, photoUrl, label, windowOf, peersOf };
  (root.Melvok = root.Melvok || {}).rows = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window === 'object' ? window : globalThis);
