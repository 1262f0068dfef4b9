// The chats backup's keep banner: the backup state is read when the signs say a warning step
// moved, and at most every 30 minutes for the service's other backup notices. A due step
// shows a banner with Keep and Later; a step that falls due while the window is not in front
// also asks for the desktop notice.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  const key = (s) => s;

  const texts = {
    30: key('Your chats backup will be erased in 30 days unless you keep it.'),
    7: key('Your chats backup will be erased in 7 days unless you keep it.'),
    1: key('Your chats backup will be erased tomorrow unless you keep it.'),
  };

  const s = { vault: 0, quiet: 0, quietAt: null, last: null, reading: false, again: false };

  function later() {
    const v = Number(M.i18n.stored('keep_later'));
    return M.keep.STEPS.includes(v) ? v : null;
  }

  function inFront() {
    return document.visibilityState === 'visible' && document.hasFocus();
  }

  // The banner's place in the top bars, made when first needed.
  let slot = null;
  const bar = () => slot || (slot = M.dom.topBar());
  const hide = () => bar().hide();

  function show(step) {
    const { el } = M.dom;
    const t = M.i18n.t;
    const status = el('p', { class: 'bar-status', attrs: { role: 'status' } });
    const keep = el('button', { class: 'button', text: t('Keep'), attrs: { type: 'button', 'data-keep': 'keep' } });
    const off = el('button', { class: 'link-button', text: t('Later'), attrs: { type: 'button', 'data-keep': 'later' } });
    const busy = (on) => { keep.disabled = on; off.disabled = on; };
    keep.addEventListener('click', () => {
      busy(true);
      M.bridge.call('backup_keep').then(() => {
        M.i18n.keep('keep_later', null);
        s.last = { step: 0, seen: false, show: false };
        hide();
        M.app.notice(t('Your chats backup is kept.'));
      }, (err) => { busy(false); status.replaceChildren(M.dom.sentence(err)); });
    });
    off.addEventListener('click', () => {
      busy(true);
      M.bridge.call('backup_keep_seen', { step: { step } }).then(() => {
        M.i18n.keep('keep_later', step);
        s.last = M.keep.pick({ vault: true, keep_step: step }, step);
        hide();
      }, (err) => { busy(false); status.replaceChildren(M.dom.sentence(err)); });
    });
    bar().put(el('section', { class: 'top-bar keep-bar', attrs: { role: 'region', 'aria-label': t('Chats backup'), 'data-bar': 'keep', 'data-step': step } }, [
      el('p', { class: 'bar-text', text: t(texts[step]) }), el('div', { class: 'bar-actions' }, [keep, off]), status,
    ]));
  }

  function read() {
    if (s.reading) { s.again = true; return; }
    s.reading = true;
    M.bridge.call('storage_state').then((state) => {
      const now = M.keep.pick(state, later());
      if (now.step === 0) M.i18n.keep('keep_later', null);
      if (M.keep.fellDue(s.last, now) && !inFront()) M.bridge.call('backup_keep_shown', { notice: now.step }).catch(() => {});
      s.last = now;
      if (now.show) show(now.step);
      else hide();
    }, () => { /* the next notice reads it again */ }).then(() => {
      s.reading = false;
      if (s.again) { s.again = false; read(); }
    });
  }

  function onSigns(signs) {
    const vault = typeof signs.vault === 'number' ? signs.vault : s.vault;
    const quiet = typeof signs.vault_quiet === 'number' ? signs.vault_quiet : s.quiet;
    if (vault !== s.vault) {
      s.vault = vault;
      s.quiet = quiet;
      read();
      return;
    }
    if (quiet !== s.quiet) {
      s.quiet = quiet;
      const at = Date.now();
      if (M.keep.quietDue(s.quietAt, at)) {
        s.quietAt = at;
        read();
      }
    }
  }

  function start() {
    if (!M.app || window.MELVOK_CALL_WINDOW === true) return;
    M.app.signs.on(onSigns);
    M.app.onSignedOut(() => { hide(); s.last = null; });
    M.app.onShow((name) => { if (name !== 'main') hide(); });
  }

  M.keepBar = { start, read };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
