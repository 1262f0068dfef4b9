// A chat's walkie-talkie panel, under the chat's header: Join (`radio_join`), then a talk
// button held by the pointer, or by Space while it has the focus (`radio_press` and
// `radio_release`; with the tap setting a press toggles, `radio_toggle`), the channel's state
// read four times a second (`radio_state`: on air, busy, who is here, the talk limit and its
// seconds left, a channel open in another chat), the tones its changes call for, a sheet for
// the talk limit when this person may set it (`radio_limit`), and Leave (`radio_leave`).
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  const POLL_MS = 250;
  const key = (text) => text;
  const t = (text) => M.i18n.t(text);
  const fill = (template, values) => M.i18n.fill(template, values);
  const R = () => M.radioRules;
  const str = (v) => (typeof v === 'string' ? v : '');

  // The walkie-talkie's refusals in its own words: the call screen gives some of the same
  // words ("in_a_call", "not_connected") sentences of its own, so the panel words these
  // itself rather than through the shared table, where the first feature to add a word keeps it.
  const own = {
    in_a_call: key('End the call first: the walkie-talkie cannot be used during a call.'),
    no_channel: key('The walkie-talkie is not open in this chat.'),
    not_connected: key('The walkie-talkie is still connecting. Try again in a moment.'),
    'no such limit': key('Choose one of the talk limits offered.'),
    'the server did not change the limit': key('The server did not change the talk limit ({0}).'),
  };
  let added = false;
  function words() {
    if (added || !M.errors) return;
    added = true;
    M.errors.add(own);
  }
  function sentence(err) {
    const e = M.errors.from(err);
    if (e.word !== '' && Object.prototype.hasOwnProperty.call(own, e.word)) return fill(own[e.word], e.values);
    return M.dom.sentence(err);
  }

  // Tones: one element a sound, played from the start each time, from the data: address
  // sounds.js gives it (the web view's media player loads nothing from the page's own
  // scheme); what was played is kept in order (the desktop tests read it).
  const sounds = new Map();
  const played = [];
  function play(name) {
    const entry = { name, at: Date.now(), ok: null, why: '' };
    played.push(entry);
    if (played.length > 50) played.shift();
    let a = sounds.get(name);
    if (!a) {
      const address = M.sounds && Object.prototype.hasOwnProperty.call(M.sounds, name) ? M.sounds[name] : '';
      if (!address) {
        entry.ok = false;
        entry.why = 'no such sound';
        return;
      }
      a = new Audio(address);
      a.preload = 'auto';
      sounds.set(name, a);
    }
    try {
      a.currentTime = 0;
      const p = a.play();
      const failed = (e) => {
        entry.ok = false;
        entry.why = (e && e.name) || (a.error ? 'media error ' + a.error.code : 'failed');
      };
      if (p && typeof p.then === 'function') p.then(() => { entry.ok = true; }, failed);
      else entry.ok = true;
    } catch (e) {
      entry.ok = false;
      entry.why = (e && e.name) || 'failed';
    }
  }

  function fresh() {
    return {
      slot: null, root: null, id: '', title: '', group: false, state: null, view: null,
      settings: { tones: true, sound: true, tap: false }, timer: 0, asking: false, n: 0,
      holding: false, chain: Promise.resolve(), joining: false, note: null,
      status: null, talk: null, join: null, leave: null, limit: null, here: null, extra: null,
    };
  }
  let s = fresh();

  // ---- Drawing ----

  function build() {
    const { el } = M.dom;
    s.status = el('p', { class: 'radio-status', attrs: { role: 'status', 'aria-live': 'polite', 'data-radio-status': '' } });
    s.here = el('p', { class: 'radio-here', attrs: { 'data-radio-here': '' } });
    s.note = el('p', { class: 'radio-note', attrs: { 'data-radio-note': '', hidden: true } });
    s.join = el('button', { class: 'button', text: t('Join walkie-talkie'), attrs: { type: 'button', 'data-radio-join': '' }, on: { click: join } });
    s.talk = el('button', {
      class: 'radio-talk', attrs: { type: 'button', 'data-radio-talk': '', 'aria-pressed': 'false' },
    });
    wireTalk(s.talk);
    s.limit = el('button', {
      class: 'button is-quiet', text: t('Talk limit'), attrs: { type: 'button', 'data-radio-limit': '', hidden: true },
      on: { click: () => limitSheet(s.limit) },
    });
    s.leave = el('button', { class: 'button is-quiet', text: t('Leave walkie-talkie'), attrs: { type: 'button', 'data-radio-leave': '' }, on: { click: leave } });
    s.root = el('section', {
      class: 'radio', attrs: { id: 'radio', 'aria-label': t('Walkie-talkie'), 'data-where': 'none' },
    }, [
      el('div', { class: 'radio-words' }, [el('h3', { class: 'radio-title', text: t('Walkie-talkie') }), s.status, s.here, s.note]),
      el('div', { class: 'radio-buttons' }, [s.join, s.talk, s.limit, s.leave]),
    ]);
    s.slot.replaceChildren(s.root);
  }

  function draw() {
    if (!s.root) return;
    const v = s.view || R().view(null, s.id);
    const mine = v.where === 'open' || v.where === 'connecting';
    const had = s.root.contains(document.activeElement);
    s.root.dataset.where = v.where;
    s.root.classList.toggle('is-on-air', v.talking);
    s.root.classList.toggle('is-hearing', !v.talking && v.others.length > 0);
    s.join.hidden = mine || s.joining;
    s.leave.hidden = !mine;
    s.talk.hidden = !mine;
    s.talk.disabled = v.where !== 'open';
    if (s.settings.tap) s.talk.textContent = v.talking ? t('Tap to stop') : t('Tap to talk');
    else s.talk.textContent = v.talking ? t('Release to stop') : t('Hold to talk');
    s.talk.setAttribute('aria-pressed', v.talking ? 'true' : 'false');
    s.limit.hidden = !(mine && v.may_set_limit);
    s.status.replaceChildren(statusOf(v));
    s.here.replaceChildren(...hereOf(v));
    // A button that had the focus and went away hands it to the one that took its place.
    const a = document.activeElement;
    if (had && (!s.root.contains(a) || a.hidden || a.disabled)) {
      const next = [mine ? s.talk : s.join, s.leave, s.join].find((b) => !b.hidden && !b.disabled);
      if (next) next.focus();
    }
  }

  function statusOf(v) {
    if (s.joining && v.where === 'none') return document.createTextNode(t('Connecting…'));
    switch (v.where) {
      case 'other': return document.createTextNode(t('The walkie-talkie is open in another chat. Join to bring it here.'));
      case 'connecting': return document.createTextNode(t('Connecting…'));
      case 'open':
        if (v.talking) {
          return v.left > 0 ? fill('You are on air: {0} s left', [v.left]) : document.createTextNode(t('You are on air'));
        }
        if (v.others.length > 0) {
          return s.group || s.title === '' ? document.createTextNode(t('Someone else is talking')) : fill('{0} is talking', [M.dom.say(s.title)]);
        }
        if (v.busy) return document.createTextNode(t('Someone else has the channel. Wait until they finish.'));
        return document.createTextNode(t('The channel is free'));
      default:
        if (v.onAirHere) return document.createTextNode(t('Someone is on the walkie-talkie in this chat.'));
        return document.createTextNode(t('Talk one at a time with everyone who joins.'));
    }
  }

  function hereOf(v) {
    if (v.where !== 'open' && v.where !== 'connecting') return [];
    const parts = [];
    if (v.where === 'open') parts.push(fill('Here: {0}', [v.present]));
    parts.push(document.createTextNode(' · '));
    parts.push(v.limit > 0 ? fill('Talk limit: {0} s', [v.limit]) : document.createTextNode(t('No talk limit')));
    return parts;
  }

  function say(node) {
    s.note.replaceChildren(node);
    s.note.hidden = false;
  }
  function unsay() {
    s.note.replaceChildren();
    s.note.hidden = true;
  }

  // ---- The state ----

  function take(state) {
    const was = s.view;
    s.state = state;
    s.view = R().view(state, s.id);
    if (was) for (const name of R().tones(was, s.view, s.settings)) play(name);
    if (s.view.where === 'open' || s.view.where === 'connecting') s.joining = false;
    draw();
    schedule();
  }

  // One `radio_state` in flight; the next one POLL_MS after its answer while this chat's
  // channel is open or coming.
  function ask() {
    if (!s.root || s.asking) return;
    s.asking = true;
    const n = s.n;
    M.bridge.call('radio_state', {}).then((state) => {
      if (n !== s.n) return;
      s.asking = false;
      take(state);
    }, () => {
      if (n !== s.n) return;
      s.asking = false;
      schedule();
    });
  }

  function schedule() {
    if (s.timer) window.clearTimeout(s.timer);
    s.timer = 0;
    if (!s.root) return;
    const v = s.view;
    if (!(s.joining || (v && (v.where === 'open' || v.where === 'connecting')))) return;
    s.timer = window.setTimeout(() => { s.timer = 0; ask(); }, POLL_MS);
  }

  function readSettings() {
    const n = s.n;
    return M.bridge.call('settings_get', {}).then((record) => {
      if (n === s.n) s.settings = R().settingsOf(record);
    }, () => {});
  }

  function join() {
    words();
    unsay();
    s.joining = true;
    draw();
    const n = s.n;
    readSettings();
    M.bridge.call('radio_join', { conversation: s.id }).then(() => {
      if (n !== s.n) return;
      ask();
    }, (err) => {
      if (n !== s.n) return;
      s.joining = false;
      draw();
      say(sentence(err));
      s.join.focus();
    });
  }

  function leave() {
    const n = s.n;
    unsay();
    M.bridge.call('radio_leave', {}).then(() => {
      if (n !== s.n) return;
      ask();
    }, (err) => { if (n === s.n) say(sentence(err)); });
  }

  // Press and release go one after the other, so a release never overtakes its press.
  function queue(name) {
    const n = s.n;
    s.chain = s.chain.then(() => M.bridge.call(name, {})).then((answer) => {
      if (n !== s.n) return;
      if ((name === 'radio_press' || name === 'radio_toggle') && answer === false && !s.settings.tap) {
        say(document.createTextNode(t('Someone else has the channel. Wait until they finish.')));
      }
      if (s.asking) return;
      if (s.timer) window.clearTimeout(s.timer);
      s.timer = 0;
      ask();
    }, (err) => {
      if (n === s.n) say(sentence(err));
    });
  }

  function down() {
    if (s.holding || s.talk.disabled) return;
    s.holding = true;
    unsay();
    queue('radio_press');
  }
  function up() {
    if (!s.holding) return;
    s.holding = false;
    queue('radio_release');
  }

  function wireTalk(b) {
    b.addEventListener('pointerdown', (e) => {
      if (s.settings.tap || e.button !== 0) return;
      e.preventDefault();
      try { b.setPointerCapture(e.pointerId); } catch (err) { /* the pointer is already gone */ }
      b.focus();
      down();
    });
    b.addEventListener('pointerup', () => { if (!s.settings.tap) up(); });
    b.addEventListener('pointercancel', () => { if (!s.settings.tap) up(); });
    b.addEventListener('lostpointercapture', () => { if (!s.settings.tap) up(); });
    b.addEventListener('keydown', (e) => {
      if (e.key !== ' ' && e.key !== 'Enter') return;
      e.preventDefault();
      e.stopPropagation();
      if (e.repeat || e.key !== ' ') return;
      if (s.settings.tap) { unsay(); queue('radio_toggle'); return; }
      down();
    });
    b.addEventListener('keyup', (e) => {
      if (e.key !== ' ') return;
      e.preventDefault();
      if (!s.settings.tap) up();
    });
    b.addEventListener('blur', () => { if (!s.settings.tap) up(); });
    b.addEventListener('click', (e) => {
      // A pointer's click in tap mode toggles; Space is handled above.
      if (!s.settings.tap || e.detail === 0) return;
      unsay();
      queue('radio_toggle');
    });
  }

  // ---- The talk limit ----

  function limitSheet(opener) {
    const { el } = M.dom;
    const v = s.view;
    if (!v) return;
    const n = s.n;
    const name = 'radio-limit-' + Date.now();
    const choices = R().LIMITS.map((sec) => {
      const input = el('input', { attrs: { type: 'radio', name, value: String(sec), 'data-limit': sec } });
      input.checked = sec === v.limit;
      return el('label', { class: 'field check' }, [input, sec === 0 ? t('No talk limit') : fill('{0} seconds', [sec])]);
    });
    const status = el('p', { class: 'status', attrs: { role: 'status' } });
    const save = el('button', { class: 'button', text: t('Save'), attrs: { type: 'submit' } });
    const cancel = el('button', { class: 'button is-quiet', text: t('Cancel'), attrs: { type: 'button' } });
    const form = el('form', { class: 'settings-body', attrs: { method: 'dialog' } }, [
      el('fieldset', { class: 'radio-limits' }, [el('legend', { text: t('How long one person may talk at a time') }), ...choices]),
      status,
      el('div', { class: 'sheet-buttons' }, [cancel, save]),
    ]);
    const dialog = el('dialog', { class: 'sheet radio-sheet', attrs: { id: 'radio-limit', 'aria-labelledby': 'radio-limit-title' } }, [
      el('header', { class: 'sheet-head' }, [el('h2', { text: t('Talk limit'), attrs: { id: 'radio-limit-title' } })]),
      form,
    ]);
    cancel.addEventListener('click', () => dialog.close());
    dialog.addEventListener('close', () => { if (opener && opener.isConnected) opener.focus(); }, { once: true });
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      const picked = form.querySelector('input:checked');
      if (!picked) return;
      save.disabled = true;
      status.replaceChildren();
      M.bridge.call('radio_limit', { seconds: Number(picked.value) }).then(() => {
        save.disabled = false;
        dialog.close();
        if (n === s.n) ask();
      }, (err) => {
        save.disabled = false;
        status.replaceChildren(sentence(err));
      });
    });
    M.app.sheet(dialog);
    const checked = form.querySelector('input:checked') || form.querySelector('input');
    if (checked) checked.focus();
  }

  // ---- Mounting ----

  // Draws the panel into `slot` for the chat {conversation, title, group}.
  function mount(slot, chat) {
    unmount();
    const c = chat || {};
    s.slot = slot;
    s.id = str(c.conversation);
    s.title = str(c.title);
    s.group = c.group === true;
    s.n += 1;
    if (!slot || s.id === '') return;
    words();
    build();
    draw();
    readSettings();
    ask();
  }

  // The chat's title as the pane learns it.
  function retitle(title, group) {
    s.title = str(title);
    s.group = group === true;
    draw();
  }

  function unmount() {
    if (s.holding) queue('radio_release');
    if (s.timer) window.clearTimeout(s.timer);
    if (s.root) s.root.remove();
    const n = s.n;
    const chain = s.chain;
    s = fresh();
    s.n = n + 1;
    s.chain = chain;
  }

  M.radio = { mount, unmount, retitle, played: () => played.map((p) => Object.assign({}, p)) };
})();
