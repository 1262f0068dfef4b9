// The settings' account: the name and user name (changed in the Username sheet), the
// account's devices, signing out; and the people verified on this computer with the strict
// switch, which the privacy section shows.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  const key = (s) => s;
  const parts = (M.settingsParts = M.settingsParts || {});

  const ASK_AFTER_MS = 350;
  const OFFLINE_AGAIN_MS = 5000;
  const NAME_MAX = 32;

  const checkWords = {
    free: key('This user name is free.'),
    taken: key('Someone else has this user name.'),
    reserved: key('This user name is not given out.'),
    invalid: key('A user name starts with a letter and holds only letters, digits and _.'),
    short: key('A user name has at least 4 characters.'),
  };

  // What the field keeps of a typed text: a to z, 0 to 9 and _, lower-cased, 32 at most.
  function nameOf(text) {
    return String(text || '').toLowerCase().replace(/[^a-z0-9_]/g, '').slice(0, NAME_MAX);
  }

  // The Username sheet: `username_check` 350 ms after the last key; Save only once the
  // answer for exactly the field's text is "free"; while the service cannot be reached it
  // asks again every 5 s. Answers for an older text are dropped.
  function usernameSheet(current, onSet) {
    const { el } = M.dom;
    const t = M.i18n.t;
    const field = el('input', {
      attrs: { id: 'set-username', type: 'text', maxlength: NAME_MAX, autocomplete: 'off', spellcheck: 'false',
        dir: 'ltr', 'aria-describedby': 'set-username-status' },
    });
    field.value = nameOf(current);
    const status = el('p', { class: 'hint', attrs: { id: 'set-username-status', role: 'status', 'aria-live': 'polite' } });
    const save = el('button', { class: 'button', text: t('Save'), attrs: { type: 'button', id: 'set-username-save', disabled: true } });
    let timer = null;
    let freeFor = null;
    const stop = () => { if (timer) window.clearTimeout(timer); timer = null; };
    const ask = (text) => {
      timer = null;
      M.bridge.call('username_check', { name: text }).then((word) => {
        if (field.value !== text) return;
        const w = typeof word === 'string' ? word : '';
        status.textContent = checkWords[w] ? t(checkWords[w]) : '';
        if (w === 'free') { freeFor = text; save.disabled = false; }
      }, (err) => {
        if (field.value !== text) return;
        status.replaceChildren(M.dom.sentence(err));
        if (err.word === 'offline') { stop(); timer = window.setTimeout(() => ask(text), OFFLINE_AGAIN_MS); }
      });
    };
    field.addEventListener('input', () => {
      const kept = nameOf(field.value);
      if (kept !== field.value) field.value = kept;
      stop();
      freeFor = null;
      save.disabled = true;
      status.textContent = '';
      if (kept === '' || kept === nameOf(current)) return;
      timer = window.setTimeout(() => ask(kept), ASK_AFTER_MS);
    });
    const dialog = el('dialog', { class: 'sheet username-sheet', attrs: { 'aria-labelledby': 'username-title' } });
    save.addEventListener('click', () => {
      const text = field.value;
      if (freeFor !== text) return;
      save.disabled = true;
      M.bridge.call('username_set', { name: text }).then((name) => {
        onSet(typeof name === 'string' ? name : text);
        dialog.close();
      }, (err) => {
        status.replaceChildren(M.dom.sentence(err));
        freeFor = null;
      });
    });
    field.addEventListener('keydown', (e) => { if (e.key === 'Enter' && !save.disabled) save.click(); });
    dialog.append(
      el('header', { class: 'sheet-head' }, [el('h2', { text: t('Username'), attrs: { id: 'username-title' } }),
        el('button', { class: 'icon-button', attrs: { type: 'button', title: t('Close'), 'aria-label': t('Close') },
          on: { click: () => dialog.close() } }, [M.icons.icon('close')])]),
      el('div', { class: 'settings-body' }, [
        el('label', { class: 'field', attrs: { for: 'set-username' } }, [el('span', { text: t('Username') }), field]),
        status, el('div', { class: 'sheet-actions' }, [save]),
      ]));
    dialog.addEventListener('close', stop, { once: true });
    M.app.sheet(dialog);
    field.focus();
    return dialog;
  }

  function signOutSheet() {
    const { el } = M.dom;
    const t = M.i18n.t;
    const status = el('p', { class: 'status', attrs: { role: 'status' } });
    const dialog = el('dialog', { class: 'sheet sign-out-sheet', attrs: { 'aria-labelledby': 'sign-out-title', role: 'alertdialog' } });
    const go = el('button', { class: 'button danger', text: t('Sign out'), attrs: { type: 'button', id: 'sign-out-go' } });
    go.addEventListener('click', () => {
      go.disabled = true;
      M.bridge.call('sign_out').then(() => {
        dialog.close();
        M.app.signedOut(null);
      }, (err) => { go.disabled = false; status.replaceChildren(M.dom.sentence(err)); });
    });
    dialog.append(el('div', { class: 'settings-body' }, [
      el('h2', { text: t('Sign out of this computer?'), attrs: { id: 'sign-out-title' } }),
      el('p', { text: t('Your chats and files are removed from this computer. Your phone keeps them.') }),
      el('div', { class: 'sheet-actions' }, [
        el('button', { class: 'link-button', text: t('Cancel'), attrs: { type: 'button' }, on: { click: () => dialog.close() } }), go]),
    ]), status);
    M.app.sheet(dialog);
    return dialog;
  }

  function deviceRow(d) {
    const { el, say } = M.dom;
    const t = M.i18n.t;
    const seen = typeof d.last_seen === 'string' ? Date.parse(d.last_seen) : NaN;
    const about = [];
    if (typeof d.platform === 'string' && d.platform !== '' && d.platform !== d.name) about.push(say(d.platform));
    if (d.current === true) about.push(el('span', { class: 'device-current', text: t('This computer') }));
    else if (Number.isFinite(seen)) about.push(window.MelvokI18n.fill(key('Last seen {0}'), [M.i18n.day(seen)]));
    return el('li', { class: 'device-row', attrs: { 'data-device': d.current === true ? 'current' : 'other' } }, [
      el('span', { class: 'device-name' }, [say(typeof d.name === 'string' ? d.name : '')]),
      el('span', { class: 'device-about' }, about),
    ]);
  }

  parts.account = function account(box, ctx) {
    const { el, say } = M.dom;
    const t = M.i18n.t;
    const body = el('div', { class: 'account-body', attrs: { 'aria-busy': 'true' } }, [el('p', { class: 'hint', text: t('Loading…') })]);
    box.append(body);
    // Each drawing of the account asks the phones for a newer profile key; it only asks.
    M.bridge.call('own_key_ask').catch(() => {});
    const draw = (a) => {
      body.removeAttribute('aria-busy');
      const name = el('p', { class: 'account-name' }, [say(typeof a.name === 'string' ? a.name : '')]);
      const userLine = el('span', { class: 'account-username' });
      const showUser = (u) => userLine.replaceChildren(typeof u === 'string' && u !== '' ? say('@' + u) : t('No user name yet'));
      showUser(a.username);
      const change = el('button', { class: 'link-button', text: t('Change user name'), attrs: { type: 'button', id: 'set-username-open' } });
      change.addEventListener('click', () => usernameSheet(a.username, (u) => { a.username = u; showUser(u); }));
      const devices = Array.isArray(a.devices) ? a.devices : [];
      const list = devices.length
        ? el('ul', { class: 'device-list', attrs: { 'aria-label': t('Devices') } }, devices.map(deviceRow))
        : el('p', { class: 'hint', text: t('No devices are listed. Link this computer again from your phone to see them.') });
      const out = el('button', { class: 'button danger', text: t('Sign out'), attrs: { type: 'button', id: 'set-sign-out' }, on: { click: signOutSheet } });
      body.replaceChildren(name, el('div', { class: 'field' }, [userLine, change]),
        el('h4', { text: t('Devices') }), list, el('div', { class: 'field' }, [out]));
    };
    const fail = (err) => {
      body.removeAttribute('aria-busy');
      const again = el('button', { class: 'link-button', text: t('Try again'), attrs: { type: 'button' } });
      again.addEventListener('click', () => {
        body.setAttribute('aria-busy', 'true');
        ctx.account = M.bridge.call('account');
        ctx.account.then(draw, fail);
      });
      body.replaceChildren(el('p', { class: 'hint' }, [M.dom.sentence(err)]), again);
    };
    ctx.account.then(draw, fail);
  };

  parts.verified = function verified(box, ctx) {
    const { el, say } = M.dom;
    const t = M.i18n.t;
    const part = el('div', { class: 'verified-part' });
    box.append(part);
    M.bridge.call('verified').then((v) => {
      const people = v && Array.isArray(v.people) ? v.people : [];
      const strict = ctx.switcher(ctx, 'set-strict', t('Only verified keys: a changed key must be verified again'),
        !!(v && v.strict === true), 'strict_set', (on) => ({ on }));
      const list = people.length
        ? el('ul', { class: 'verified-list', attrs: { 'aria-label': t('Verified people') } },
          people.map((p) => el('li', {}, [say(p && typeof p.name === 'string' ? p.name : '')])))
        : el('p', { class: 'hint', text: t('You have verified no one yet. Compare safety numbers in a chat to verify someone.') });
      part.replaceChildren(strict, el('h4', { text: t('Verified people') }), list);
    }, (err) => { part.replaceChildren(el('p', { class: 'hint' }, [M.dom.sentence(err)])); });
  };

  parts.usernameOf = nameOf;
})();
