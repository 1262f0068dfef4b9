// The person view: a person's card from `person` (photo, names, user name, about, away
// note, safety state, groups in common) and what can be done from it: write to them
// (`chat_with`, then that chat opens), add them to the contacts, give them a name of one's
// own, block or unblock them, report them, see their photos.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  const key = (s) => s;
  const REASONS = [
    ['spam', key('Spam')],
    ['abuse', key('Abuse or harassment')],
    ['impersonation', key('Pretending to be someone else')],
    ['illegal', key('Something illegal')],
    ['other', key('Something else')],
  ];
  const DETAILS_MAX = 1000;
  const NAME_MAX = 64;
  const AVATAR_AGAIN_MS = 3000;

  const str = (v) => (typeof v === 'string' ? v : '');
  const text = (v) => (typeof v === 'string' && v.trim() !== '' ? v : null);
  const I = () => M.i18n;
  const el = (...a) => M.dom.el(...a);
  const say = (s) => M.dom.say(s);
  const parts = () => M.peopleSheet;

  // The first n characters (code points) of a text.
  function firstChars(s, n) {
    const chars = Array.from(s);
    return chars.length <= n ? s : chars.slice(0, n).join('');
  }

  // An away note as nodes: its words (an outside text), then when it ends and its hours, in
  // the page's language.
  function awayNodes(note) {
    const out = document.createDocumentFragment();
    out.appendChild(el('span', { class: 'away-words' }, [say(str(note.words))]));
    const away = M.away;
    if (!away) return out;
    for (const p of away.words(note, Date.now(), { lang: I().lang, h24: null })) {
      out.appendChild(el('span', { class: 'away-when' }, [I().fill(p.template, p.values)]));
    }
    return out;
  }

  function stateText(state) {
    const t = I().t;
    if (state === 'verified') return t('Verified');
    if (state === 'changed') return t('The safety key changed');
    if (state === 'unverified') return t('Not verified');
    return t('No safety key yet');
  }

  function markOf(card) {
    const tone = Number.isInteger(card.tone) && card.tone >= 0 && card.tone <= 7 ? card.tone : 0;
    const initials = M.rows && M.rows.initials ? M.rows.initials(str(card.name)) : '';
    const mark = el('span', { class: 'person-mark tone-' + tone, attrs: { 'aria-hidden': 'true' } }, [
      el('span', { class: 'person-initials', text: initials }),
    ]);
    // The kept photo first, then, a few seconds on, the service's (it may have changed or
    // been taken away).
    const ask = (fresh) => M.bridge.call('avatar', { group: false, id: card.id, fresh }).then((answer) => {
      if (!mark.isConnected) return;
      const photo = M.rows && M.rows.photoUrl ? M.rows.photoUrl(answer) : null;
      if (photo) mark.replaceChildren(el('img', { class: 'person-photo', attrs: { src: photo, alt: '' } }));
      else if (fresh) mark.replaceChildren(el('span', { class: 'person-initials', text: initials }));
    }, () => {});
    ask(false).then(() => window.setTimeout(() => { if (mark.isConnected) ask(true); }, AVATAR_AGAIN_MS));
    return mark;
  }

  // ---- The person view ----

  function open(userId, opts) {
    const o = opts || {};
    const user = str(userId);
    const body = el('div', { class: 'sheet-body person-body', attrs: { 'aria-busy': 'true' } }, [
      el('p', { class: 'person-loading', text: I().t('Loading…') }),
    ]);
    const dialog = parts().sheet('person', I().t('Profile'), o.opener || document.activeElement, [body]);
    dialog.dataset.user = user;
    load(dialog, body, user);
    return dialog;
  }

  function load(dialog, body, user) {
    return M.bridge.call('person', { user }).then((card) => {
      if (!dialog.open) return;
      body.removeAttribute('aria-busy');
      if (!card || typeof card !== 'object') { body.replaceChildren(el('p', { text: I().t('This person cannot be shown.') })); return; }
      draw(dialog, body, card);
    }, (err) => {
      if (!dialog.open) return;
      body.removeAttribute('aria-busy');
      const e = M.errors.from(err);
      if (e.word === 'no_such_person') body.replaceChildren(el('p', { class: 'person-gone', text: I().t('This person cannot be shown.') }));
      else body.replaceChildren(el('p', { class: 'person-failed' }, [M.dom.sentence(e)]));
    });
  }

  function again(dialog, body, user) {
    parts().status(dialog, null);
    return load(dialog, body, user);
  }

  function draw(dialog, body, card) {
    const t = I().t;
    const user = str(card.id);
    const name = str(card.name);
    const heading = dialog.querySelector('.people-title');
    heading.replaceChildren(say(name));

    const photos = Number.isInteger(card.photos) && card.photos > 0 ? card.photos : 0;
    const mark = markOf(card);
    const top = el('div', { class: 'person-top' }, [
      photos > 0
        ? el('button', {
          class: 'person-mark-button', attrs: { type: 'button', 'aria-label': t('Show photos') },
          on: { click: (e) => viewer(user, name, e.currentTarget) },
        }, [mark])
        : mark,
    ]);
    const nameLine = el('p', { class: 'person-name' }, [say(name)]);
    const emoji = text(card.emoji);
    if (emoji) nameLine.appendChild(el('span', { class: 'person-emoji' }, [say(emoji)]));
    const facts = el('div', { class: 'person-facts' }, [nameLine]);
    const own = text(card.own);
    if (own) facts.appendChild(el('p', { class: 'person-own' }, [I().fill('Their own name: {0}', [own])]));
    const username = text(card.username);
    if (username) facts.appendChild(el('p', { class: 'person-username' }, [say('@' + username)]));
    if (photos > 0) {
      facts.appendChild(el('button', {
        class: 'link-button person-photos', attrs: { type: 'button' },
        on: { click: (e) => viewer(user, name, e.currentTarget) },
      }, [I().fill('Photos ({0})', [photos])]));
    }
    top.appendChild(facts);

    const rows = [top];
    const about = text(card.about);
    if (about) rows.push(el('p', { class: 'person-about' }, [say(about)]));
    const note = card.away && typeof card.away === 'object' && text(card.away.words) ? card.away : null;
    if (note) rows.push(el('p', { class: 'person-away' }, [awayNodes(note)]));

    const safetyButton = parts().button(t('Safety number'), 'button is-quiet', (e) => safety(user, { opener: e.currentTarget }));
    rows.push(el('div', { class: 'person-safety', attrs: { 'data-state': str(card.state) } }, [
      el('span', { class: 'person-state', text: stateText(card.state) }), safetyButton,
    ]));

    const actions = el('div', { class: 'sheet-actions person-actions' });
    const panel = el('div', { class: 'person-panel', attrs: { hidden: true } });
    actions.appendChild(parts().button(t('Message'), 'button', () => message(dialog, user), { 'data-action': 'message' }));
    if (card.contact !== true) {
      actions.appendChild(parts().button(t('Add to contacts'), 'button is-quiet', (e) => add(dialog, body, user, e.currentTarget), { 'data-action': 'add' }));
    }
    actions.appendChild(parts().button(t('Edit name'), 'button is-quiet', () => editName(dialog, body, panel, card), { 'data-action': 'name' }));
    if (card.blocked === true) {
      actions.appendChild(parts().button(t('Unblock'), 'button is-quiet', (e) => block(dialog, body, user, false, e.currentTarget), { 'data-action': 'unblock' }));
    } else {
      actions.appendChild(parts().button(t('Block'), 'button is-quiet', () => askBlock(dialog, body, panel, card), { 'data-action': 'block' }));
    }
    actions.appendChild(parts().button(t('Report…'), 'button is-quiet is-danger', (e) => report(user, { name, opener: e.currentTarget }), { 'data-action': 'report' }));
    rows.push(actions, panel);

    const groups = Array.isArray(card.groups) ? card.groups.filter((g) => g && typeof g === 'object' && str(g.id) && str(g.title)) : [];
    if (groups.length > 0) {
      const list = el('ul', { class: 'person-groups' });
      for (const g of groups) {
        list.appendChild(el('li', {}, [el('button', {
          class: 'person-group', attrs: { type: 'button', 'data-conversation': g.id },
          on: { click: () => { dialog.close(); openChat(g.id); } },
        }, [say(g.title)])]));
      }
      rows.push(el('h3', { class: 'person-groups-title', text: t('Groups in common') }), list);
    }
    body.replaceChildren(...rows);
  }

  function openChat(id) {
    if (M.chat && typeof M.chat.open === 'function') M.chat.open(id);
    if (M.list && typeof M.list.reload === 'function') M.list.reload();
  }

  function busy(button, on) {
    if (button) button.disabled = on;
  }

  function message(dialog, user) {
    const b = dialog.querySelector('[data-action=message]');
    busy(b, true);
    M.bridge.call('chat_with', { user }).then((id) => {
      busy(b, false);
      if (typeof id !== 'string' || id === '') return;
      dialog.close();
      openChat(id);
    }, (err) => { busy(b, false); parts().status(dialog, err); });
  }

  function add(dialog, body, user, b) {
    busy(b, true);
    M.bridge.call('contact_add', { user }).then(() => {
      M.app.notice(I().t('Added to your contacts.'));
      again(dialog, body, user);
    }, (err) => { busy(b, false); parts().status(dialog, err); });
  }

  function block(dialog, body, user, on, b) {
    busy(b, true);
    return M.bridge.call('block_set', { user, on }).then(() => {
      M.app.notice(on ? I().t('Blocked.') : I().t('Unblocked.'));
      if (M.chat && typeof M.chat.refresh === 'function' && M.chat.current && M.chat.current()) M.chat.refresh();
      again(dialog, body, user);
    }, (err) => { busy(b, false); parts().status(dialog, err); });
  }

  function askBlock(dialog, body, panel, card) {
    const t = I().t;
    const yes = parts().button(t('Block'), 'button is-danger', (e) => block(dialog, body, card.id, true, e.currentTarget), { 'data-confirm': 'block' });
    const no = parts().button(t('Cancel'), 'button is-quiet', () => { panel.hidden = true; panel.replaceChildren(); });
    panel.replaceChildren(
      el('p', {}, [I().fill('Block {0}? They will not be able to message or call you.', [str(card.name)])]),
      el('div', { class: 'sheet-actions' }, [yes, no]),
    );
    panel.hidden = false;
    yes.focus();
  }

  function editName(dialog, body, panel, card) {
    const t = I().t;
    const field = el('input', {
      class: 'person-name-field',
      attrs: { type: 'text', maxlength: String(NAME_MAX), 'aria-label': t('Name'), autocomplete: 'off', spellcheck: 'false' },
    });
    field.value = str(card.alias);
    const save = () => {
      b.disabled = true;
      M.bridge.call('person_name', { user: card.id, name: field.value }).then(() => {
        if (M.list && typeof M.list.reload === 'function') M.list.reload();
        if (M.chat && typeof M.chat.refresh === 'function' && M.chat.current && M.chat.current()) M.chat.refresh();
        again(dialog, body, card.id);
      }, (err) => { b.disabled = false; parts().status(dialog, err); });
    };
    const b = parts().button(t('Save'), 'button', save, { 'data-confirm': 'name' });
    field.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); save(); } });
    panel.replaceChildren(
      field,
      el('p', { class: 'person-hint', text: t('Only you see this name, on all your devices.') }),
      el('div', { class: 'sheet-actions' }, [b, parts().button(t('Cancel'), 'button is-quiet', () => { panel.hidden = true; panel.replaceChildren(); })]),
    );
    panel.hidden = false;
    field.focus();
  }

  // ---- Report ----

  // The report sheet: one of five reasons, and details of at most 1000 characters.
  // opts: {name, conversation (when it comes from a message request), opener, onDone()}.
  function report(userId, opts) {
    const o = opts || {};
    const t = I().t;
    const user = str(userId);
    const choices = el('fieldset', { class: 'report-reasons' }, [el('legend', { text: t('Why are you reporting them?') })]);
    let reason = '';
    for (const [word, label] of REASONS) {
      const input = el('input', { attrs: { type: 'radio', name: 'report-reason', value: word }, on: { change: () => { reason = word; send.disabled = false; } } });
      choices.appendChild(el('label', { class: 'report-reason' }, [input, el('span', { text: t(label) })]));
    }
    const details = el('textarea', { class: 'report-details', attrs: { rows: '4', 'aria-label': t('Details (optional)'), placeholder: t('Details (optional)') } });
    const left = el('p', { class: 'report-count', attrs: { 'aria-live': 'off' } });
    const count = () => {
      const n = Array.from(details.value).length;
      if (n > DETAILS_MAX) {
        details.value = firstChars(details.value, DETAILS_MAX);
      }
      left.replaceChildren(I().fill('{0} of {1} characters', [Math.min(n, DETAILS_MAX), DETAILS_MAX]));
    };
    details.addEventListener('input', count);
    count();
    const send = parts().button(t('Send report'), 'button is-danger', () => {
      if (!reason) return;
      send.disabled = true;
      const args = { user, reason, details: firstChars(details.value, DETAILS_MAX) };
      if (str(o.conversation)) args.conversation = o.conversation;
      M.bridge.call('person_report', args).then(() => {
        dialog.close();
        M.app.notice(t('Thank you. The report was sent.'));
        if (typeof o.onDone === 'function') o.onDone();
      }, (err) => {
        send.disabled = false;
        const e = M.errors.from(err);
        parts().status(dialog, e.word === 'rate_limited' ? t('Too many reports for today.') : e);
      });
    }, { disabled: true, 'data-confirm': 'report' });
    const title = str(o.name) ? I().fill('Report {0}', [o.name]) : t('Report');
    const dialog = parts().sheet('person-report', title, o.opener || document.activeElement, [
      el('div', { class: 'sheet-body report-body' }, [
        choices, details, left,
        el('p', { class: 'person-hint', text: t('The report names this account. No messages are sent with it.') }),
        el('div', { class: 'sheet-actions' }, [send, parts().button(t('Cancel'), 'button is-quiet', () => dialog.close())]),
      ]),
    ]);
    const first = choices.querySelector('input');
    if (first) first.focus();
    return dialog;
  }

  // ---- Photos ----

  // The photo viewer: the ids from `person_photos`, each photo from `person_photo` when it
  // is shown; ← and → (mirrored right to left) and the two buttons go through them.
  function viewer(userId, name, opener) {
    const t = I().t;
    const user = str(userId);
    const picture = el('div', { class: 'photos-picture', attrs: { 'aria-live': 'polite' } });
    const counter = el('p', { class: 'photos-count' });
    let ids = [];
    let at = 0;
    let asked = 0;
    const show = (i) => {
      if (ids.length === 0) return;
      at = (i + ids.length) % ids.length;
      counter.replaceChildren(I().fill('{0} of {1}', [at + 1, ids.length]));
      prev.disabled = next.disabled = ids.length < 2;
      const n = ++asked;
      picture.replaceChildren(el('p', { class: 'photos-wait', text: t('Loading…') }));
      M.bridge.call('person_photo', { user, photo: ids[at] }).then((answer) => {
        if (n !== asked || !dialog.open) return;
        const url = M.rows && M.rows.photoUrl ? M.rows.photoUrl(answer) : null;
        if (!url) { picture.replaceChildren(el('p', { text: t('This photo cannot be shown.') })); return; }
        picture.replaceChildren(el('img', { class: 'photos-img', attrs: { src: url, alt: I().fill('Photo {0} of {1}', [at + 1, ids.length]).textContent } }));
      }, (err) => {
        if (n !== asked || !dialog.open) return;
        picture.replaceChildren(el('p', {}, [M.dom.sentence(err)]));
      });
    };
    const prev = parts().button('', 'icon-button', () => show(at - 1), { 'aria-label': t('Previous photo'), title: t('Previous photo'), disabled: true });
    prev.appendChild(M.icons.icon('back'));
    const next = parts().button('', 'icon-button', () => show(at + 1), { 'aria-label': t('Next photo'), title: t('Next photo'), disabled: true });
    next.appendChild(M.icons.icon('forward'));
    const title = str(name) ? I().fill('Photos of {0}', [name]) : t('Photos');
    const dialog = parts().sheet('person-photos', title, opener, [
      el('div', { class: 'sheet-body photos-body' }, [picture, el('div', { class: 'photos-nav' }, [prev, counter, next])]),
    ]);
    dialog.addEventListener('keydown', (e) => {
      if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
      if (e.target && /^(INPUT|TEXTAREA)$/.test(e.target.tagName)) return;
      e.preventDefault();
      const back = (e.key === 'ArrowLeft') !== (document.documentElement.dir === 'rtl');
      show(at + (back ? -1 : 1));
    });
    picture.replaceChildren(el('p', { class: 'photos-wait', text: t('Loading…') }));
    M.bridge.call('person_photos', { user }).then((list) => {
      if (!dialog.open) return;
      ids = Array.isArray(list) ? list.filter((x) => typeof x === 'string' && x !== '') : [];
      if (ids.length === 0) { picture.replaceChildren(el('p', { text: t('No photos to show.') })); return; }
      show(0);
    }, (err) => { if (dialog.open) picture.replaceChildren(el('p', {}, [M.dom.sentence(err)])); });
    return dialog;
  }

  // The open person view of this person drawn anew (after a change made elsewhere, such as
  // in the safety sheet).
  function refresh(userId) {
    const dialog = document.getElementById('person');
    if (!dialog || !dialog.open || dialog.dataset.user !== str(userId)) return;
    const body = dialog.querySelector('.person-body');
    if (body) again(dialog, body, dialog.dataset.user);
  }

  function safety(userId, opts) {
    if (M.peopleSafety && typeof M.peopleSafety.open === 'function') return M.peopleSafety.open(userId, opts);
    return null;
  }

  M.people = { open, safety, report, photos: viewer, refresh };
})();
