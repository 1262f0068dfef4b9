// Sending the chats to a new phone of the account. When the backend says a phone waits for
// them ("link-waiting"), a bar offers Send; the sheet reads the new phone's code (camera or
// picture, through the scanner), shows which device asks, takes the lock code, starts the
// hand-over and follows it every 500 ms: its progress, the six digits both devices show,
// and its end. Cancel stops a hand-over still under way.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  const key = (s) => s;
  const t = (text) => M.i18n.t(text);
  const el = (tag, props, children) => M.dom.el(tag, props, children);
  const str = (v) => (typeof v === 'string' ? v : '');

  const POLL_MS = 500;
  const RUNNING = ['proving', 'packing', 'sending'];

  const words = {
    lock_needed: key('Turn on the app lock first.'),
    lock_refused: key('That is not the lock code.'),
    link_gone: key('This code is no longer valid.'),
    link_refused: key('This code does not belong to a phone of your account.'),
    not_a_link: key('This code does not belong to a phone of your account.'),
    duress: key('That did not work. Try again.'),
  };

  let bar = null;
  let sheet = null;
  let started = false;

  // ---- The bar ----

  function dropBar() {
    if (bar) bar.remove();
    bar = null;
  }

  function showBar(payload) {
    const p = payload && typeof payload === 'object' ? payload : {};
    if (sheet) return;
    dropBar();
    const name = str(p.name);
    const send = el('button', {
      class: 'button', text: t('Send'), attrs: { type: 'button', id: 'handover-send' },
      on: { click: () => { dropBar(); open({ opener: null }); } },
    });
    const later = el('button', {
      class: 'icon-button', attrs: { type: 'button', title: t('Close'), 'aria-label': t('Close'), id: 'handover-later' },
      on: { click: dropBar },
    }, [M.icons.icon('close')]);
    const text = el('span', { class: 'handover-bar-text' }, [el('span', { text: t('A phone is waiting for your chats') })]);
    if (name !== '') text.appendChild(el('span', { class: 'handover-bar-name' }, [M.dom.say(name)]));
    bar = el('div', { class: 'handover-bar', attrs: { id: 'handover-bar', role: 'status' } }, [text, send, later]);
    document.body.appendChild(bar);
  }

  // ---- The sheet ----

  function sentence(err) {
    return M.dom.sentence(err);
  }

  function open(opts) {
    const o = opts || {};
    if (sheet) sheet.close();
    const opener = o.opener || document.activeElement;
    const titleId = 'handover-title';
    const body = el('div', { class: 'handover-body' });
    const close = el('button', {
      class: 'icon-button', attrs: { type: 'button', title: t('Close'), 'aria-label': t('Close') },
    }, [M.icons.icon('close')]);
    const dialog = el('dialog', { class: 'sheet handover-sheet', attrs: { id: 'handover', 'aria-labelledby': titleId } }, [
      el('header', { class: 'sheet-head' }, [el('h2', { text: t('Send your chats to a new phone'), attrs: { id: titleId } }), close]),
      body,
    ]);

    const s = { closed: false, uri: '', timer: null, running: false, scanner: null, asked: 0 };

    function stopPoll() {
      if (s.timer !== null) window.clearTimeout(s.timer);
      s.timer = null;
    }
    function draw(children) {
      M.dom.clear(body);
      for (const c of children) if (c) body.appendChild(c);
      const first = body.querySelector('input, button');
      if (first) first.focus();
    }
    const button = (id, text, fn, quiet) => el('button', {
      class: 'button' + (quiet ? ' is-quiet' : ''), text, attrs: { type: 'button', id }, on: { click: fn },
    });
    const failed = (err, again) => el('div', { class: 'handover-failed' }, [
      el('p', { class: 'handover-why', attrs: { role: 'alert' } }, [sentence(err)]),
      el('div', { class: 'sheet-actions' }, [button('handover-again', t('Try again'), again)]),
    ]);

    // 1. The new phone's code.
    function scan() {
      s.uri = '';
      draw([
        el('p', { text: t('Open Melvok on the new phone and show its code.') }),
        el('div', { class: 'sheet-actions' }, [button('handover-scan', t('Scan the code'), startScan)]),
      ]);
    }
    function startScan() {
      s.scanner = M.scan.open({
        title: t('Scan the code'),
        opener: body.querySelector('#handover-scan'),
        onFrame: (frame) => M.bridge.call('link_ref_read', frame).then((found) => {
          const f = found && typeof found === 'object' ? found : {};
          if (f.found === 'link' && typeof f.uri === 'string' && f.uri !== '') {
            if (!s.closed) describe(f.uri);
            return true;
          }
          if (f.found === 'other') return Promise.reject('not_a_link');
          return false;
        }),
      });
    }

    // 2. Which device asks, and the lock code.
    function describe(uri) {
      s.uri = uri;
      const asked = ++s.asked;
      draw([el('p', { class: 'handover-wait', text: t('Loading…'), attrs: { role: 'status' } })]);
      M.bridge.call('link_describe', { uri }).then((d) => {
        if (s.closed || asked !== s.asked) return;
        prove(d && typeof d === 'object' ? d : {});
      }, (err) => {
        if (s.closed || asked !== s.asked) return;
        draw([failed(err, scan)]);
      });
    }

    function prove(device) {
      const code = el('input', {
        class: 'handover-code',
        attrs: { id: 'handover-code', type: 'password', inputmode: 'numeric', autocomplete: 'off', 'aria-label': t('Lock code') },
      });
      const error = el('p', { class: 'handover-why', attrs: { role: 'alert', hidden: true } });
      const who = el('div', { class: 'handover-device' }, [
        el('span', { class: 'handover-device-name' }, [M.dom.say(str(device.name))]),
        str(device.platform) !== '' ? el('span', { class: 'handover-device-platform' }, [M.dom.say(device.platform)]) : null,
      ]);
      const expiry = typeof device.expires_at === 'number' && device.expires_at > 0
        ? el('p', { class: 'handover-expiry' }, [M.i18n.fill('The code is valid until {0}.', [M.i18n.time(device.expires_at)])])
        : null;
      const go = button('handover-go', t('Send'), () => send(code, error, go));
      code.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); go.click(); } });
      draw([
        who, expiry,
        el('label', { class: 'handover-label', attrs: { for: 'handover-code' }, text: t('Lock code') }),
        code, error,
        el('div', { class: 'sheet-actions' }, [button('handover-other', t('Scan the code'), scan, true), go]),
      ]);
      code.focus();
    }

    // 3. The hand-over: started once the lock code proved, then followed.
    function send(code, error, go) {
      if (s.running) return;
      s.running = true;
      go.disabled = true;
      error.hidden = true;
      const typed = code.value;
      M.bridge.call('link_send', { uri: s.uri, code: typed }).then(() => {
        code.value = '';
        if (s.closed) return;
        follow();
      }, (err) => {
        s.running = false;
        go.disabled = false;
        if (s.closed) return;
        M.dom.clear(error).appendChild(sentence(err));
        error.hidden = false;
        code.select();
      });
    }

    const digitsNode = (code) => el('p', { class: 'handover-digits', attrs: { id: 'handover-digits' } }, [M.dom.say(code)]);

    function follow() {
      const status = el('p', { class: 'handover-stage', attrs: { id: 'handover-stage', role: 'status', 'aria-live': 'polite' } });
      const progress = el('progress', { class: 'handover-progress', attrs: { id: 'handover-progress', max: '1', value: '0' } });
      const digits = el('div', { class: 'handover-code-box' });
      const cancel = button('handover-cancel', t('Cancel'), () => stop());
      const actions = el('div', { class: 'sheet-actions' }, [cancel]);
      draw([digits, status, progress, actions]);
      status.textContent = t('Getting your chats ready…');
      let shown = '';
      const poll = () => {
        s.timer = null;
        M.bridge.call('link_send_status', {}).then((st) => {
          if (s.closed) return;
          const v = st && typeof st === 'object' ? st : {};
          const stage = str(v.stage);
          const code = str(v.code);
          if (code !== '' && code !== shown) {
            shown = code;
            M.dom.clear(digits).append(digitsNode(code), el('p', { class: 'hint', text: t('Check that the new phone shows the same six digits.') }));
          }
          const total = typeof v.total === 'number' && v.total > 0 ? v.total : 0;
          const done = typeof v.done === 'number' ? Math.min(v.done, total) : 0;
          if (total > 0) { progress.max = total; progress.value = done; }
          if (stage === 'done') {
            s.running = false;
            status.textContent = t('Your chats were sent.');
            progress.max = 1; progress.value = 1;
            actions.replaceChildren(button('handover-close', t('Close'), () => dialog.close()));
            actions.firstChild.focus();
            return;
          }
          if (stage === 'failed' || stage === 'cancelled' || stage === 'idle') {
            s.running = false;
            if (stage === 'cancelled') { dialog.close(); return; }
            draw([failed(str(v.why) || 'unknown', () => describe(s.uri))]);
            return;
          }
          status.textContent = stage === 'sending' ? t('Sending your chats…') : t('Getting your chats ready…');
          s.timer = window.setTimeout(poll, POLL_MS);
        }, () => {
          if (!s.closed) s.timer = window.setTimeout(poll, POLL_MS);
        });
      };
      s.timer = window.setTimeout(poll, POLL_MS);
    }

    function stop() {
      const was = s.running;
      stopPoll();
      s.running = false;
      if (was) M.bridge.call('link_send_cancel', {}).catch(() => {});
      dialog.close();
    }

    close.addEventListener('click', () => stop());
    dialog.addEventListener('close', () => {
      const was = s.running;
      s.closed = true;
      stopPoll();
      if (was) M.bridge.call('link_send_cancel', {}).catch(() => {});
      s.running = false;
      if (s.scanner) s.scanner.close();
      if (sheet === handle) sheet = null;
      if (opener && typeof opener.focus === 'function' && opener.isConnected) opener.focus();
    }, { once: true });
    const handle = { close: () => { if (dialog.open) dialog.close(); }, dialog };
    sheet = handle;
    M.app.sheet(dialog);
    if (typeof o.uri === 'string' && o.uri !== '') describe(o.uri);
    else scan();
    return handle;
  }

  function start() {
    if (started) return;
    started = true;
    M.errors.add(words);
    // Only the main window offers it; a call window draws the call alone.
    if (window.MELVOK_CALL_WINDOW === true) return;
    M.bridge.listen('link-waiting', showBar);
    if (M.app && typeof M.app.onSignedOut === 'function') {
      M.app.onSignedOut(() => { dropBar(); if (sheet) sheet.close(); });
    }
  }

  M.handover = { start, open, showBar, isOpen: () => sheet !== null };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
