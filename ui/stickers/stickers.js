// The sticker sheet of the composer: the built-in sets and the service's packs as the
// backend lists them (sticker_sets), one tab a set. Built-in stickers are the page's own
// pictures; a pack's pictures are asked of the backend (sticker), at most two at a time, and
// a sticker whose picture cannot be had shows its emoji. A pick sends it (sticker_send).
//
//   Melvok.stickerSheet.open({conversation, opener}) -> {close()}
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  const t = (text) => M.i18n.t(text);
  const el = (tag, props, children) => M.dom.el(tag, props, children);
  const str = (v) => (typeof v === 'string' ? v : '');

  const IN_FLIGHT = 2;
  const KEY = /^[a-z0-9_]{1,32}$/;
  const SET = /^[a-z0-9_-]{1,64}$/;
  const WEBP = /^data:image\/webp;base64,[A-Za-z0-9+/]+=*$/;

  // id -> a data: URL, or null once it could not be had (kept for the window's life).
  const pictures = new Map();
  let current = null;
  let started = false;

  // The built-in set ids with their titles' dictionary keys.
  function builtinTitles() {
    const list = M.stickers && Array.isArray(M.stickers.builtin) ? M.stickers.builtin : [];
    return new Map(list.map((s) => [s.id, s.title]));
  }

  // The sets of an answer, each {id, title (a built-in set's: its dictionary key), builtin, items}.
  function setsOf(answer) {
    const raw = answer && typeof answer === 'object' && Array.isArray(answer.sets) ? answer.sets : [];
    const builtin = builtinTitles();
    const out = [];
    for (const s of raw) {
      if (!s || typeof s !== 'object' || typeof s.id !== 'string' || s.id === '') continue;
      const items = (Array.isArray(s.items) ? s.items : [])
        .filter((it) => it && typeof it === 'object' && typeof it.key === 'string' && it.key !== '')
        .map((it) => ({ key: it.key, emoji: str(it.emoji) }));
      if (items.length === 0) continue;
      const own = builtin.has(s.id);
      const title = str(s.title).trim();
      out.push({ id: s.id, title: own ? builtin.get(s.id) : title !== '' ? title : s.id, builtin: own, items });
    }
    return out;
  }

  function open(opts) {
    const o = opts || {};
    if (current) current.close();
    const conversation = str(o.conversation);
    const opener = o.opener || document.activeElement;
    const titleId = 'stickers-title';
    const tabs = el('div', { class: 'sticker-tabs', attrs: { role: 'tablist', 'aria-label': t('Stickers') } });
    const grid = el('div', { class: 'sticker-grid', attrs: { id: 'sticker-grid', role: 'tabpanel' } });
    const status = el('p', { class: 'sticker-status', attrs: { role: 'status', 'aria-live': 'polite' } });
    const close = el('button', {
      class: 'icon-button', attrs: { type: 'button', title: t('Close'), 'aria-label': t('Close') },
    }, [M.icons.icon('close')]);
    const dialog = el('dialog', { class: 'sheet sticker-sheet', attrs: { id: 'stickers', 'aria-labelledby': titleId } }, [
      el('header', { class: 'sheet-head' }, [el('h2', { text: t('Stickers'), attrs: { id: titleId } }), close]),
      tabs, grid, status,
    ]);

    const s = { closed: false, sets: [], at: 0, queue: [], flying: 0, sending: false };

    // ---- Pictures of served packs, two at a time ----
    function pump() {
      while (!s.closed && s.flying < IN_FLIGHT && s.queue.length > 0) {
        const job = s.queue.shift();
        if (pictures.has(job.id)) { job.done(pictures.get(job.id)); continue; }
        s.flying += 1;
        M.bridge.call('sticker', { id: job.id }).then((v) => (typeof v === 'string' && WEBP.test(v) ? v : null), () => null)
          .then((src) => {
            pictures.set(job.id, src);
            s.flying -= 1;
            if (!s.closed) job.done(src);
            pump();
          });
      }
    }

    function cell(set, item) {
      const id = set.id + '/' + item.key;
      const face = el('span', { class: 'sticker-face' });
      const emoji = () => {
        M.dom.clear(face).appendChild(item.emoji !== '' ? el('span', { class: 'sticker-emoji' }, [M.dom.say(item.emoji)])
          : el('span', { class: 'sticker-word', text: t('Sticker') }));
      };
      const picture = (src) => {
        const img = el('img', { attrs: { src, alt: '' } });
        img.addEventListener('error', emoji);
        M.dom.clear(face).appendChild(img);
      };
      emoji();
      const b = el('button', {
        class: 'sticker-cell',
        attrs: { type: 'button', 'data-sticker': id, 'aria-label': item.emoji !== '' ? item.emoji : t('Sticker') },
        on: { click: () => send(id) },
      }, [face]);
      if (set.builtin) {
        const file = M.stickers && typeof M.stickers.builtinFile === 'function' ? M.stickers.builtinFile(id) : null;
        if (typeof file === 'string') picture(file);
      } else if (SET.test(set.id) && KEY.test(item.key)) {
        if (pictures.has(id)) {
          const src = pictures.get(id);
          if (src) picture(src);
        } else {
          s.queue.push({ id, done: (src) => { if (src && b.isConnected) picture(src); } });
        }
      }
      return b;
    }

    function showSet(i) {
      s.at = i;
      s.queue = [];
      M.dom.clear(grid);
      const set = s.sets[i];
      for (const [n, tab] of Array.from(tabs.children).entries()) {
        tab.setAttribute('aria-selected', n === i ? 'true' : 'false');
        tab.tabIndex = n === i ? 0 : -1;
      }
      if (!set) return;
      grid.setAttribute('aria-label', set.builtin ? t(set.title) : set.title);
      for (const item of set.items) grid.appendChild(cell(set, item));
      pump();
    }

    function drawTabs() {
      M.dom.clear(tabs);
      s.sets.forEach((set, i) => {
        const tab = el('button', {
          class: 'sticker-tab',
          attrs: { type: 'button', role: 'tab', 'data-set': set.id, 'aria-controls': 'sticker-grid' },
          on: { click: () => showSet(i) },
        }, [set.builtin ? document.createTextNode(t(set.title)) : M.dom.say(set.title)]);
        tabs.appendChild(tab);
      });
      tabs.addEventListener('keydown', (e) => {
        if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
        e.preventDefault();
        const rtl = document.documentElement.dir === 'rtl';
        const step = (e.key === 'ArrowRight') !== rtl ? 1 : -1;
        const to = (s.at + step + s.sets.length) % s.sets.length;
        showSet(to);
        tabs.children[to].focus();
      });
    }

    function send(id) {
      if (s.sending || conversation === '') return;
      s.sending = true;
      status.textContent = '';
      M.bridge.call('sticker_send', { conversation, id }).then(() => {
        s.sending = false;
        if (!s.closed) dialog.close();
      }, (err) => {
        s.sending = false;
        if (s.closed) return;
        M.dom.clear(status).appendChild(M.dom.sentence(err));
      });
    }

    close.addEventListener('click', () => dialog.close());
    dialog.addEventListener('close', () => {
      s.closed = true;
      s.queue = [];
      if (current === handle) current = null;
      if (opener && typeof opener.focus === 'function' && opener.isConnected) opener.focus();
    }, { once: true });
    const handle = { close: () => { if (dialog.open) dialog.close(); }, dialog };
    current = handle;
    M.app.sheet(dialog);
    status.textContent = t('Loading…');
    M.bridge.call('sticker_sets', {}).then(setsOf, () => setsOf({ sets: builtinSets() })).then((sets) => {
      if (s.closed) return;
      status.textContent = '';
      s.sets = sets;
      if (sets.length === 0) status.textContent = t('No stickers yet.');
      drawTabs();
      showSet(0);
      const first = tabs.firstChild;
      if (first) first.focus();
    });
    return handle;
  }

  // The page's own sets, when the backend cannot list any.
  function builtinSets() {
    const list = M.stickers && Array.isArray(M.stickers.builtin) ? M.stickers.builtin : [];
    return list.map((set) => ({ id: set.id, title: set.title, items: set.items.map((it) => ({ key: it.key, emoji: it.emoji })) }));
  }

  function start() {
    if (started) return;
    started = true;
    if (M.app && typeof M.app.onSignedOut === 'function') M.app.onSignedOut(() => { pictures.clear(); if (current) current.close(); });
  }

  M.stickerSheet = { open: (o) => { start(); return open(o); }, isOpen: () => current !== null };
})();
