// The safety number sheet, from `identity`: the 60 digits in twelve groups of five to tick
// off one by one while comparing them with the other side's screen, the code for the other
// side to scan (drawn from the answer's QR rows), marking as verified or removing it,
// accepting a changed key, and scanning the other side's code.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  const GROUPS = 12;
  const GROUP_DIGITS = 5;
  const QUIET = 4; // light modules around the code, as readers expect
  const QR_PIXELS = 224;
  const SCAN_EVERY_MS = 333; // about three frames a second

  const key = (s) => s;
  const SCANNED = {
    ok: key('The numbers match. They are marked as verified.'),
    mismatch: key('The numbers in this code are different. You may not be talking to the right person.'),
    other: key('This code is for someone else.'),
    invalid: key('This is not a safety code.'),
  };

  const str = (v) => (typeof v === 'string' ? v : '');
  const I = () => M.i18n;
  const el = (...a) => M.dom.el(...a);
  const parts = () => M.peopleSheet;

  // The rows when they make a square of "0" and "1", else null.
  function squareRows(rows) {
    if (!Array.isArray(rows) || rows.length === 0) return null;
    const n = rows.length;
    for (const r of rows) if (typeof r !== 'string' || r.length !== n || !/^[01]+$/.test(r)) return null;
    return rows;
  }

  function qrCanvas(rows) {
    const n = rows.length;
    const side = n + 2 * QUIET;
    const scale = Math.max(2, Math.floor(QR_PIXELS / side));
    const canvas = el('canvas', { class: 'safety-qr', attrs: { width: String(side * scale), height: String(side * scale), role: 'img', 'aria-label': I().t('Your safety code') } });
    const g = canvas.getContext('2d');
    if (!g) return canvas;
    g.fillStyle = '#ffffff';
    g.fillRect(0, 0, side * scale, side * scale);
    g.fillStyle = '#000000';
    for (let y = 0; y < n; y++) {
      for (let x = 0; x < n; x++) if (rows[y].charCodeAt(x) === 49) g.fillRect((x + QUIET) * scale, (y + QUIET) * scale, scale, scale);
    }
    return canvas;
  }

  function digitGroups(number) {
    const out = [];
    for (let i = 0; i < GROUPS; i++) out.push(number.slice(i * GROUP_DIGITS, (i + 1) * GROUP_DIGITS));
    return out;
  }

  function open(userId, opts) {
    const o = opts || {};
    const user = str(userId);
    const body = el('div', { class: 'sheet-body safety-body', attrs: { 'aria-busy': 'true' } }, [
      el('p', { text: I().t('Loading…') }),
    ]);
    const dialog = parts().sheet('safety', I().t('Safety number'), o.opener || document.activeElement, [body]);
    dialog.dataset.user = user;
    load(dialog, body, user);
    return dialog;
  }

  function load(dialog, body, user) {
    return M.bridge.call('identity', { user }).then((id) => {
      if (!dialog.open) return;
      body.removeAttribute('aria-busy');
      if (!id || typeof id !== 'object') return;
      draw(dialog, body, user, id);
    }, (err) => {
      if (!dialog.open) return;
      body.removeAttribute('aria-busy');
      body.replaceChildren(el('p', {}, [M.dom.sentence(err)]));
    });
  }

  // After a change: the sheet, the open chat's bars and the person view drawn anew.
  function changed(dialog, body, user) {
    if (M.chat && typeof M.chat.refresh === 'function' && M.chat.current && M.chat.current()) M.chat.refresh();
    if (M.people && typeof M.people.refresh === 'function') M.people.refresh(user);
    return load(dialog, body, user);
  }

  function act(dialog, body, user, name, b) {
    b.disabled = true;
    parts().status(dialog, null);
    M.bridge.call(name, { user }).then(() => changed(dialog, body, user), (err) => {
      b.disabled = false;
      parts().status(dialog, err);
    });
  }

  function draw(dialog, body, user, id) {
    const t = I().t;
    const name = str(id.name);
    const state = str(id.state);
    const number = typeof id.number === 'string' && /^\d{60}$/.test(id.number) ? id.number : null;
    const rows = [el('p', { class: 'safety-state', attrs: { 'data-state': state } }, [
      state === 'verified' ? I().fill('{0} is verified.', [name])
        : state === 'changed' ? I().fill('The safety key of {0} changed. Compare the numbers again.', [name])
          : I().fill('{0} is not verified.', [name]),
    ])];
    if (state === 'verified' && Number.isInteger(id.verified_at) && id.verified_at > 0) {
      rows.push(el('p', { class: 'safety-when' }, [I().fill('Verified on {0}', [I().day(id.verified_at)])]));
    }
    const actions = el('div', { class: 'sheet-actions safety-actions' });
    if (number === null) {
      rows.push(el('p', { class: 'safety-waiting', text: t('Waiting for encryption keys from the other side. Try again in a moment.') }));
    } else {
      rows.push(el('p', { class: 'safety-how' }, [I().fill('Compare these numbers with the ones {0} sees, ticking off each group, or scan their code.', [name])]));
      const grid = el('div', { class: 'safety-digits', attrs: { role: 'group', 'aria-label': t('Safety number') } });
      const ticked = el('p', { class: 'safety-ticked', attrs: { 'aria-live': 'polite' } });
      const tally = () => {
        const n = grid.querySelectorAll('[aria-pressed="true"]').length;
        ticked.replaceChildren(I().fill('{0} of {1} checked', [n, GROUPS]));
        ticked.classList.toggle('is-all', n === GROUPS);
      };
      for (const group of digitGroups(number)) {
        grid.appendChild(el('button', {
          class: 'safety-group', text: group, attrs: { type: 'button', 'aria-pressed': 'false' },
          on: { click: (e) => { const b = e.currentTarget; b.setAttribute('aria-pressed', b.getAttribute('aria-pressed') === 'true' ? 'false' : 'true'); tally(); } },
        }));
      }
      tally();
      rows.push(grid, ticked);
      const square = squareRows(id.rows);
      if (square) rows.push(el('figure', { class: 'safety-code' }, [qrCanvas(square), el('figcaption', { text: t('Let them scan this code.') })]));
      if (state === 'verified') {
        actions.appendChild(parts().button(t('Remove verification'), 'button is-quiet', (e) => act(dialog, body, user, 'identity_unverify', e.currentTarget), { 'data-action': 'unverify' }));
      } else {
        actions.appendChild(parts().button(t('Mark as verified'), 'button', (e) => act(dialog, body, user, 'identity_verify', e.currentTarget), { 'data-action': 'verify' }));
      }
      if (state === 'changed' && id.strict !== true) {
        actions.appendChild(parts().button(t('Accept key'), 'button is-quiet', (e) => act(dialog, body, user, 'identity_accept', e.currentTarget), { 'data-action': 'accept' }));
      }
      if (M.scan && typeof M.scan.open === 'function') {
        actions.appendChild(parts().button(t('Scan their code'), 'button is-quiet', (e) => scan(dialog, body, user, e.currentTarget), { 'data-action': 'scan' }));
      }
    }
    if (state === 'changed' && id.strict === true) {
      rows.push(el('p', { class: 'safety-strict', text: t('Strict checking is on. Verify the safety number first.') }));
    }
    rows.push(actions);
    body.replaceChildren(...rows);
  }

  // The other side's code through the scanner: camera frames about three times a second
  // (answers "nothing" go on scanning), or a picture; any other answer ends the scan and
  // says what it found. A failure goes back to the scanner, which says why.
  function scan(dialog, body, user, opener) {
    const t = I().t;
    parts().status(dialog, null);
    M.scan.open({
      title: t('Scan their code'),
      every: SCAN_EVERY_MS,
      opener,
      onFrame: (frame) => {
        const f = frame || {};
        return M.bridge.call('identity_scan', { user, width: f.width, height: f.height, luma: f.luma }).then((answer) => {
          if (answer === 'nothing' || !SCANNED[answer]) return false;
          if (dialog.open) {
            parts().status(dialog, t(SCANNED[answer]), answer === 'ok');
            if (answer === 'ok') changed(dialog, body, user);
          }
          return true;
        });
      },
    });
  }

  M.peopleSafety = { open };
})();
