// The emoji of the page: the own emoji table (key -> base, asked once per window, needed to
// recognise own emoji in text), and the emoji dock: the recent emoji, the own sets with their
// pictures, the standard groups and a search by words. The dock is one popup at a time,
// navigable by keyboard; picking calls the opener's onPick with the emoji's text (an own
// emoji as its base followed by its key in tag characters).
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  const RECENT_KEY = 'emoji_recent';
  const RECENT_MAX = 24;
  const OWN_KEY = /^[a-z0-9_]{1,32}$/;
  // An emoji text as the recent list keeps it: pictographs, flags, keycaps, skin tones,
  // joiners, variation selectors and tag characters, nothing else; at most 64 UTF-16 units.
  const EMOJI_TEXT = /^[\p{Extended_Pictographic}\p{Regional_Indicator}\p{Emoji_Modifier}\u200d\ufe0f\u20e3#*0-9\u{E0020}-\u{E007F}]{1,64}$/u;
  const EMOJI_CORE = /[\p{Extended_Pictographic}\p{Regional_Indicator}\u20e3]/u;

  const key = (text) => text;
  // Names of the standard groups and the own sets the panel answers, by id.
  const GROUP_NAMES = {
    smileys: key('Smileys'), people: key('People'), nature: key('Nature'), food: key('Food'),
    travel: key('Travel'), activities: key('Activities'), objects: key('Objects'), symbols: key('Symbols'),
  };
  const SET_NAMES = {
    melvok: 'Melvok', gamer: key('Gamer'), anime: key('Anime'), cat: key('Cats'), gold: key('Gold'), glass: key('Glass'),
  };

  const I = () => M.i18n || window.MelvokI18n;
  const t = (text) => I().t(text);
  const el = (tag, props, children) => M.dom.el(tag, props, children);

  let tableAsked = null;
  let panelAsked = null;
  let searchIndex = null;
  let dockState = null;

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  // The own emoji table: asked once per window; an empty table when it cannot be had.
  function table() {
    if (!tableAsked) {
      const known = M.app && isObject(M.app.emoji) ? M.app.emoji : null;
      tableAsked = known ? Promise.resolve(known)
        : M.bridge.call('emoji_table').then((v) => (isObject(v) ? v : {}), () => ({}));
    }
    return tableAsked;
  }

  // The dock's contents: asked once; a failure is not kept, so the next opening asks again.
  function panel() {
    if (!panelAsked) {
      panelAsked = M.bridge.call('emoji_panel').then((v) => (isObject(v) ? v : {}));
      panelAsked.catch(() => { panelAsked = null; });
    }
    return panelAsked;
  }

  const isEmojiText = (s) => typeof s === 'string' && EMOJI_TEXT.test(s) && EMOJI_CORE.test(s);

  // The recent emoji, newest first. Only emoji texts are kept; anything else stored is dropped.
  function recent() {
    let list = [];
    try {
      const v = JSON.parse(window.localStorage.getItem(RECENT_KEY) || '[]');
      if (Array.isArray(v)) list = v;
    } catch (e) { list = []; }
    const out = [];
    for (const s of list) if (isEmojiText(s) && !out.includes(s) && out.length < RECENT_MAX) out.push(s);
    return out;
  }

  function used(text) {
    if (!isEmojiText(text)) return;
    const list = [text, ...recent().filter((s) => s !== text)].slice(0, RECENT_MAX);
    try { window.localStorage.setItem(RECENT_KEY, JSON.stringify(list)); } catch (e) { /* storage full or off */ }
  }

  // ---- The panel's data ----

  // The search text's lines: emoji TAB name|word|word. Built once per window.
  function searchOf(p) {
    if (searchIndex) return searchIndex;
    const names = new Map();
    const entries = [];
    const text = typeof p.search === 'string' ? p.search : '';
    for (const line of text.split('\n')) {
      const tab = line.indexOf('\t');
      if (tab <= 0) continue;
      const emoji = line.slice(0, tab);
      const words = line.slice(tab + 1).split('|').map((w) => w.trim().toLowerCase()).filter((w) => w !== '');
      if (!words.length) continue;
      names.set(emoji, line.slice(tab + 1).split('|')[0].trim());
      entries.push({ emoji, words });
    }
    searchIndex = { names, entries };
    return searchIndex;
  }

  // Every term of the query begins a word (or a word of a name of several words).
  function found(p, query) {
    const terms = query.toLowerCase().split(/\s+/).filter((w) => w !== '');
    if (!terms.length) return [];
    const out = [];
    for (const entry of searchOf(p).entries) {
      const parts = [];
      for (const w of entry.words) parts.push(w, ...w.split(/[\s\-:]+/));
      if (terms.every((term) => parts.some((w) => w.startsWith(term)))) out.push(entry.emoji);
    }
    return out;
  }

  // The own emoji of the panel's sets: [{id, items: [{key, base}]}], malformed parts left out.
  function ownSets(p) {
    const out = [];
    for (const set of Array.isArray(p.sets) ? p.sets : []) {
      if (!isObject(set) || typeof set.id !== 'string') continue;
      const items = [];
      for (const group of Array.isArray(set.groups) ? set.groups : []) {
        for (const item of isObject(group) && Array.isArray(group.items) ? group.items : []) {
          if (isObject(item) && typeof item.key === 'string' && OWN_KEY.test(item.key) && typeof item.base === 'string' && item.base !== '') {
            items.push({ key: item.key, base: item.base });
          }
        }
      }
      if (items.length) out.push({ id: set.id, items });
    }
    return out;
  }

  function standardGroups(p) {
    const out = [];
    for (const group of Array.isArray(p.standard) ? p.standard : []) {
      if (!isObject(group) || typeof group.id !== 'string' || !Array.isArray(group.items)) continue;
      const items = group.items.filter((e) => typeof e === 'string' && e !== '');
      if (items.length) out.push({ id: group.id, items });
    }
    return out;
  }

  // An own emoji text (base + tags) as {key, base} when its key is in the table, else null.
  function ownOf(text, tbl) {
    const runs = M.markup.runs(text, tbl);
    return runs.length === 1 && runs[0].t === 'emoji' && runs[0].key ? { key: runs[0].key, base: runs[0].base } : null;
  }

  // ---- The dock ----

  function cell(text, own, name) {
    const attrs = { type: 'button', role: 'gridcell', tabindex: '-1', 'data-emoji': text };
    if (own) {
      attrs['data-key'] = own.key;
      attrs.title = own.key.replace(/_/g, ' ');
      attrs['aria-label'] = own.key.replace(/_/g, ' ');
      return el('button', { class: 'emoji-cell own', attrs }, [
        el('img', { attrs: { src: 'assets/emoji/' + own.key + '.webp', alt: own.base, draggable: 'false' } }),
      ]);
    }
    if (name) {
      attrs.title = name;
      attrs['aria-label'] = name;
    }
    return el('button', { class: 'emoji-cell', attrs, text });
  }

  function section(id, title, cells) {
    const head = el('h3', { class: 'emoji-head', attrs: { id: 'emoji-head-' + id } }, [title]);
    const grid = el('div', { class: 'emoji-grid', attrs: { role: 'row', 'aria-labelledby': 'emoji-head-' + id } }, cells);
    return el('section', { class: 'emoji-section', attrs: { 'data-section': id } }, [head, grid]);
  }

  // A heading for an id of the panel: its name translated, an id no name is known for as it is.
  const nameOf = (names, id) => (Object.prototype.hasOwnProperty.call(names, id) ? t(names[id]) : id);

  function close(returnFocus) {
    const d = dockState;
    if (!d) return;
    dockState = null;
    document.removeEventListener('pointerdown', d.outside, true);
    window.removeEventListener('resize', d.place);
    d.root.remove();
    if (returnFocus && d.opener && typeof d.opener.focus === 'function' && d.opener.isConnected) d.opener.focus();
  }

  function cells() {
    return dockState ? [...dockState.body.querySelectorAll('.emoji-cell')].filter((c) => !c.hidden) : [];
  }

  function focusCell(c) {
    if (!c || !dockState) return;
    for (const other of dockState.body.querySelectorAll('.emoji-cell[tabindex="0"]')) other.tabIndex = -1;
    c.tabIndex = 0;
    c.focus();
    c.scrollIntoView({ block: 'nearest' });
  }

  function pick(text) {
    const d = dockState;
    if (!d) return;
    used(text);
    close(true);
    if (typeof d.onPick === 'function') d.onPick(text);
  }

  // The cell in the nearest row above (up) or below (down) a cell, the one standing closest
  // to it across; rows are read from the layout, so a move crosses from one section's last
  // row to the next section's first.
  function rowNeighbour(all, from, down) {
    const box = from.getBoundingClientRect();
    const mid = box.left + box.width / 2;
    let row = null;
    let best = null;
    for (const c of all) {
      const b = c.getBoundingClientRect();
      if (down ? b.top <= box.top + 1 : b.top >= box.top - 1) continue;
      if (row === null || (down ? b.top < row - 1 : b.top > row + 1)) {
        row = b.top;
        best = null;
      }
      if (Math.abs(b.top - row) > 1) continue;
      const d = Math.abs(b.left + b.width / 2 - mid);
      if (best === null || d < best.d) best = { c, d };
    }
    return best ? best.c : null;
  }

  // Arrows move in the grid (sideways as the page's direction reads, up and down by rows; up
  // from the first row goes to the search), Home and End to the ends, Enter or Space picks.
  function onGridKey(e) {
    const all = cells();
    const at = all.indexOf(document.activeElement);
    if (at < 0) return;
    const rtl = I().dir === 'rtl';
    let to = null;
    switch (e.key) {
      case 'ArrowRight': to = all[at + (rtl ? -1 : 1)]; break;
      case 'ArrowLeft': to = all[at + (rtl ? 1 : -1)]; break;
      case 'ArrowDown': to = rowNeighbour(all, all[at], true); break;
      case 'ArrowUp':
        to = rowNeighbour(all, all[at], false);
        if (!to) {
          e.preventDefault();
          dockState.search.focus();
          return;
        }
        break;
      case 'Home': to = all[0]; break;
      case 'End': to = all[all.length - 1]; break;
      case 'Enter': case ' ':
        e.preventDefault();
        pick(all[at].dataset.emoji);
        return;
      default: return;
    }
    e.preventDefault();
    if (to) focusCell(to);
  }

  function onSearch() {
    const d = dockState;
    if (!d) return;
    const q = d.search.value.trim();
    const hits = q ? new Set(found(d.panel, q)) : null;
    for (const s of d.body.querySelectorAll('.emoji-section')) {
      const isResults = s.dataset.section === 'found';
      s.hidden = hits ? !isResults : isResults;
    }
    if (hits) {
      const grid = d.found.querySelector('.emoji-grid');
      M.dom.clear(grid);
      for (const e of hits) grid.appendChild(cell(e, null, searchOf(d.panel).names.get(e)));
      d.none.hidden = hits.size > 0;
    } else {
      d.none.hidden = true;
    }
    const first = cells()[0];
    if (first) first.tabIndex = 0;
  }

  function build(p, tbl) {
    const d = dockState;
    const names = searchOf(p).names;
    M.dom.clear(d.body);

    d.found = section('found', t('Search results'), []);
    d.found.hidden = true;
    d.body.appendChild(d.found);

    const recents = [];
    for (const text of recent()) {
      const own = ownOf(text, tbl);
      if (own || names.has(text)) recents.push(cell(text, own, names.get(text)));
    }
    if (recents.length) d.body.appendChild(section('recent', t('Recent'), recents));

    const tabs = [];
    for (const set of ownSets(p)) {
      const title = nameOf(SET_NAMES, set.id);
      d.body.appendChild(section('set-' + set.id, title,
        set.items.map((item) => cell(M.markup.ownEmoji(item.key, item.base), item, null))));
      tabs.push(['set-' + set.id, title, set.items[0]]);
    }
    for (const group of standardGroups(p)) {
      const title = nameOf(GROUP_NAMES, group.id);
      d.body.appendChild(section('std-' + group.id, title, group.items.map((e) => cell(e, null, names.get(e)))));
      tabs.push(['std-' + group.id, title, group.items[0]]);
    }
    M.dom.clear(d.tabs);
    for (const [id, label, first] of tabs) {
      const face = typeof first === 'string' ? first
        : el('img', { attrs: { src: 'assets/emoji/' + first.key + '.webp', alt: '', draggable: 'false' } });
      d.tabs.appendChild(el('button', {
        class: 'emoji-tab',
        attrs: { type: 'button', title: label, 'aria-label': label, 'data-section': id, tabindex: '-1' },
        on: {
          click: () => {
            const target = d.body.querySelector('[data-section="' + id + '"]');
            if (target) {
              target.scrollIntoView({ block: 'start' });
              focusCell(target.querySelector('.emoji-cell'));
            }
          },
        },
      }, [face]));
    }
    d.body.appendChild(d.none);
    const first = cells()[0];
    if (first) first.tabIndex = 0;
    onSearch();
  }

  // Places the dock next to its anchor: above it when there is room, else below, its start
  // edge at the anchor's start edge, kept inside the window.
  function placeNear(root, anchor) {
    // An anchor gone from the page (a menu closed on the pick) places the dock by the window.
    const box = anchor && anchor.isConnected && typeof anchor.getBoundingClientRect === 'function' ? anchor.getBoundingClientRect() : null;
    const w = root.offsetWidth;
    const h = root.offsetHeight;
    const vw = document.documentElement.clientWidth;
    const vh = document.documentElement.clientHeight;
    const rtl = I().dir === 'rtl';
    let start = 8;
    let top = Math.max(8, vh - h - 8);
    if (box) {
      start = rtl ? vw - box.right : box.left;
      top = box.top - h - 6 >= 8 ? box.top - h - 6 : Math.min(box.bottom + 6, vh - h - 8);
    }
    root.style.insetInlineStart = Math.max(8, Math.min(start, vw - w - 8)) + 'px';
    root.style.insetBlockStart = Math.max(8, top) + 'px';
  }

  // opts: {anchor: element to stand next to, onPick(text), opener: element focused again on
  // Escape (the anchor when not given)}.
  function dock(opts) {
    const o = opts || {};
    close(false);
    const search = el('input', {
      class: 'emoji-search',
      attrs: { id: 'emoji-search', type: 'search', autocomplete: 'off', spellcheck: 'false', placeholder: t('Search emoji'), 'aria-label': t('Search emoji') },
    });
    const tabs = el('div', { class: 'emoji-tabs', attrs: { role: 'toolbar', 'aria-label': t('Emoji groups') } });
    const body = el('div', { class: 'emoji-body', attrs: { role: 'grid', 'aria-label': t('Emoji') } });
    const none = el('p', { class: 'emoji-none', text: t('No emoji found.'), attrs: { hidden: true } });
    const root = el('div', {
      class: 'emoji-dock',
      attrs: { id: 'emoji-dock', role: 'dialog', 'aria-label': t('Emoji') },
    }, [search, tabs, body]);
    const d = {
      root, search, tabs, body, none, found: null, panel: null,
      onPick: o.onPick, opener: o.opener || o.anchor || document.activeElement,
      outside: (e) => { if (!root.contains(e.target) && !(o.anchor && o.anchor.contains(e.target))) close(false); },
      place: () => placeNear(root, o.anchor),
    };
    dockState = d;

    root.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        close(true);
        return;
      }
      if (e.target === search) {
        if (e.key === 'ArrowDown' || (e.key === 'Enter' && search.value.trim() !== '')) {
          const first = cells()[0];
          if (first) {
            e.preventDefault();
            if (e.key === 'Enter') pick(first.dataset.emoji);
            else focusCell(first);
          }
        }
        return;
      }
      if (e.target.classList.contains('emoji-cell')) onGridKey(e);
    });
    body.addEventListener('click', (e) => {
      const c = e.target.closest('.emoji-cell');
      if (c && body.contains(c)) pick(c.dataset.emoji);
    });
    search.addEventListener('input', onSearch);

    document.body.appendChild(root);
    placeNear(root, o.anchor);
    search.focus();
    document.addEventListener('pointerdown', d.outside, true);
    window.addEventListener('resize', d.place);

    Promise.all([panel(), table()]).then(([p, tbl]) => {
      if (dockState !== d) return;
      d.panel = p;
      build(p, tbl);
      placeNear(root, o.anchor);
    }, (err) => {
      if (dockState !== d) return;
      M.dom.clear(body);
      body.appendChild(el('p', { class: 'emoji-none', attrs: { role: 'alert' } }, [M.dom.sentence(err)]));
    });
    return { close: () => { if (dockState === d) close(false); } };
  }

  const isOpen = () => dockState !== null;

  M.emoji = { table, panel, dock, recent, used, isOpen, close: () => close(false) };
})();
