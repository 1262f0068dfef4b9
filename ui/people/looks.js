// People's looks: the status emoji and name tone they chose, and their away note, from
// `looks` for the people about to be drawn (at most 64 a call; `fresh` when a chat of two
// opens). Ids asked in the same moment go in one call; an id asked without `fresh` within
// the last minute is not asked again. The chat of two shows the other person's away note
// atop its messages, in #chat-away, while the note's own rule says it shows.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  const MAX = 64;
  const AGAIN_MS = 60000;
  const USER_ID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

  const str = (v) => (typeof v === 'string' ? v : '');
  const known = new Map(); // id -> {emoji, tone, away}
  const asked = new Map(); // id -> Date.now() of its last plain ask
  const waiting = { plain: new Set(), fresh: new Set() };
  let flushing = null;
  let changes = null;

  function hub() {
    if (!changes && M.app && typeof M.app.hub === 'function') changes = M.app.hub();
    return changes || { on: () => () => {}, emit: () => {} };
  }

  function lookOf(v) {
    const emoji = typeof v.emoji === 'string' && v.emoji !== '' ? v.emoji : null;
    const tone = Number.isInteger(v.tone) && v.tone >= 1 && v.tone <= 7 ? v.tone : null;
    const a = v.away;
    const away = a && typeof a === 'object' && typeof a.words === 'string' && a.words.trim() !== ''
      ? { words: a.words, until: Number.isInteger(a.until) ? a.until : null, hours: str(a.hours) || null,
        days: Number.isInteger(a.days) ? a.days : null, zone: typeof a.zone === 'string' ? a.zone : null }
      : null;
    return { emoji, tone, away };
  }

  function ask(ids, fresh) {
    return M.bridge.call('looks', { users: ids, fresh }).then((answer) => {
      const got = [];
      if (answer && typeof answer === 'object' && !Array.isArray(answer)) {
        for (const id of ids) {
          const v = answer[id];
          if (!v || typeof v !== 'object') continue;
          known.set(id, lookOf(v));
          got.push(id);
        }
      }
      if (got.length > 0) hub().emit(got);
    }, () => {
      // Asked again next time they are drawn.
      for (const id of ids) asked.delete(id);
    });
  }

  function flush() {
    flushing = null;
    const fresh = Array.from(waiting.fresh);
    const plain = Array.from(waiting.plain).filter((id) => !waiting.fresh.has(id));
    waiting.fresh.clear();
    waiting.plain.clear();
    const calls = [];
    const now = Date.now();
    for (const [list, isFresh] of [[fresh, true], [plain, false]]) {
      for (let i = 0; i < list.length; i += MAX) {
        const chunk = list.slice(i, i + MAX);
        for (const id of chunk) asked.set(id, now);
        calls.push(ask(chunk, isFresh));
      }
    }
    return Promise.all(calls).then(() => undefined);
  }

  // Asks for the looks of these people (ids of the rows about to be drawn). Resolves when
  // the answers are in; `onChange` listeners hear which ids changed.
  function want(ids, opts) {
    const fresh = !!(opts && opts.fresh);
    const now = Date.now();
    for (const id of Array.isArray(ids) ? ids : []) {
      if (typeof id !== 'string' || !USER_ID.test(id)) continue;
      if (fresh) { waiting.fresh.add(id); continue; }
      const at = asked.get(id);
      if (at !== undefined && now - at < AGAIN_MS) continue;
      waiting.plain.add(id);
    }
    if (waiting.fresh.size === 0 && waiting.plain.size === 0) return flushing || Promise.resolve();
    // Ids asked for while the page draws one thing go together in one call.
    if (!flushing) flushing = Promise.resolve().then(flush);
    return flushing;
  }

  // {emoji, tone, away} of a person as last heard, `away` only while the note shows now.
  function of(id) {
    const look = known.get(id);
    if (!look) return null;
    const away = look.away && M.away && M.away.shownNow(look.away, Date.now()) ? look.away : null;
    return { emoji: look.emoji, tone: look.tone, away };
  }

  // ---- The away note atop a chat of two ----

  let chatRoot = null; // the chat pane last asked for with `fresh`
  let peer = '';
  let drawn = null;

  function slot(root) {
    let box = root.querySelector('#chat-away');
    if (!box) {
      box = M.dom.el('div', { class: 'chat-away', attrs: { id: 'chat-away' } });
      const frame = root.querySelector('.thread-frame');
      if (frame) root.insertBefore(box, frame); else root.appendChild(box);
    }
    return box;
  }

  function drawAway() {
    const root = document.getElementById('chat');
    if (!root) return;
    const box = slot(root);
    box.classList.add('chat-away');
    const look = peer ? of(peer) : null;
    const note = look ? look.away : null;
    const k = note ? M.i18n.lang + '\u0000' + JSON.stringify(note) : '';
    if (drawn === k && box.dataset.user === peer) return;
    drawn = k;
    box.dataset.user = peer;
    M.dom.clear(box);
    box.hidden = !note;
    box.setAttribute('role', 'note');
    box.setAttribute('aria-label', M.i18n.t('Away note'));
    if (!note) return;
    box.appendChild(M.dom.el('span', { class: 'away-words' }, [M.dom.say(note.words)]));
    if (!M.away) return;
    for (const p of M.away.words(note, Date.now(), { lang: M.i18n.lang, h24: null })) {
      box.appendChild(M.dom.el('span', { class: 'away-when' }, [M.i18n.fill(p.template, p.values)]));
    }
  }

  function onView(view) {
    const root = document.getElementById('chat');
    if (!root || !view || typeof view !== 'object') return;
    const two = view.group !== true && view.kind === 'direct' && USER_ID.test(str(view.peer));
    peer = two ? view.peer : '';
    if (two && root !== chatRoot) {
      chatRoot = root;
      want([peer], { fresh: true });
    }
    drawAway();
  }

  let hooked = false;
  function hook() {
    if (hooked) return;
    hooked = true;
    if (M.chat && typeof M.chat.onView === 'function') M.chat.onView(onView);
    hub().on(() => drawAway());
    // A note with an end or hours comes and goes with the time.
    if (M.beats && typeof M.beats.on === 'function') M.beats.on(() => { if (peer) drawAway(); });
    if (M.app && typeof M.app.onSignedOut === 'function') {
      M.app.onSignedOut(() => { known.clear(); asked.clear(); chatRoot = null; peer = ''; drawn = null; });
    }
  }
  document.addEventListener('DOMContentLoaded', hook);

  M.looks = { want, of, onChange: (fn) => hub().on(fn) };
})();
