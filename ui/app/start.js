// The page's start: which window this is, whether the program is locked, the look and
// language, then the screen that fits and the long waits that keep it current. Every step
// reaches the backend only through the bridge.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  // The words with which the news say this computer's session is over.
  const endWords = ['unlinked', 'relink', 'not linked', 'erased'];
  const signedOutWords = ['unlinked', 'relink', 'not linked'];

  const ignore = () => {};
  const t = (text) => M.i18n.t(text);

  // Right clicks show WebKit's own menu (Reload, Save Image); only text fields keep theirs.
  function guardContextMenu() {
    document.addEventListener('contextmenu', (e) => {
      const target = e.target;
      const field = target && target.closest && target.closest('input, textarea, [contenteditable="true"]');
      if (!field) e.preventDefault();
    });
  }

  function guardKeys() {
    document.addEventListener('keydown', (e) => {
      if (M.app.keys.run(e)) e.preventDefault();
    });
  }

  // lock_wait: each answer goes to the lock hub; when `locked` differs from what this page
  // started with, the page starts again (the lock screen gives way to the chats, or the
  // chats to the lock screen) with nothing of the old page left.
  function watchLock(startedLocked) {
    let seen = 0;
    let baseline = typeof startedLocked === 'boolean' ? startedLocked : null;
    M.waits.start('lock_wait', () => ({ seen }), (view) => {
      if (!view || typeof view !== 'object') return;
      if (typeof view.version === 'number') seen = view.version;
      const locked = view.locked === true;
      M.app.lock.view = view;
      if (baseline === null) baseline = locked;
      else if (locked !== baseline) {
        M.waits.stopAll();
        window.location.reload();
        return;
      }
      M.app.lock.emit(view);
    });
  }

  // The stored settings: the look now and for the next start; a language other than the
  // one this page runs in reloads the page once in that language.
  function settle(settings) {
    const s = settings && typeof settings === 'object' ? settings : {};
    // Only a number is a text size; anything else reads as the default.
    const size = typeof s.text_size === 'number' ? s.text_size : null;
    M.i18n.keepLook({ style: s.style, look: s.look, text_size: size });
    M.settings.current = s;
    const wanted = typeof s.lang === 'string' && s.lang !== '' ? M.i18n.pick(s.lang) : null;
    M.i18n.keep('lang', wanted);
    const now = wanted || M.i18n.pick(navigator.language);
    // Without a place to keep the language the page would start in the same one again and
    // again: it stays as it is then.
    const kept = M.i18n.stored('lang') === wanted;
    if (now !== M.i18n.lang && kept) {
      window.location.reload();
      return false;
    }
    return true;
  }

  function signedOut(word) {
    M.app.signedOut(null);
    return word;
  }

  // The session may have ended: ask the backend, and show the link screen when it has.
  function checkSession() {
    return M.bridge.call('session_check').then(
      (word) => {
        if (signedOutWords.includes(word)) { signedOut(word); return false; }
        return true;
      },
      (err) => {
        if (signedOutWords.includes(err.word)) { signedOut(err.word); return false; }
        return true;
      });
  }

  function watchNews() {
    M.waits.start('news_wait', () => ({}), (news) => {
      if (!news || typeof news !== 'object') return;
      const wasUp = M.app.online;
      M.app.setOnline(news.line_up === true);
      if (endWords.includes(news.error)) {
        M.waits.stop('news_wait');
        checkSession().then((linked) => { if (linked) watchNews(); }, ignore);
        return;
      }
      if (news.line_up === true && !wasUp && news.error) checkSession().catch(ignore);
      M.app.news.emit(news);
    });
  }

  function watchSigns() {
    let seen = 0;
    M.waits.start('signs_wait', () => ({ seen }), (signs) => {
      if (!signs || typeof signs !== 'object') return;
      if (typeof signs.version === 'number') seen = signs.version;
      M.app.signs.emit(signs);
    });
  }

  function watchOpened() {
    let seen = 0;
    M.waits.start('opened_wait', () => ({ seen }), (item) => {
      if (!item || typeof item !== 'object' || typeof item.id !== 'number') return;
      seen = item.id;
      if (item.kind === 'join') {
        M.bridge.call('opened_taken', { id: item.id }).catch(ignore);
        M.app.notice(t('Invitations to groups open on your phone.'));
        return;
      }
      // Other links go to the feature that opens them; it takes the item when it does.
      M.app.opened.emit(item);
    });
  }

  function showHome(home) {
    const h = home && typeof home === 'object' ? home : {};
    if (h.linked === true) {
      M.app.show('main', h);
    } else {
      M.app.show('link', {});
    }
  }

  function openMain() {
    // The chats' waits run while the main screen shows, however it came (the start, or the
    // link screen once linking is done).
    M.app.onShow((name) => {
      if (name === 'main') {
        watchNews();
        watchSigns();
        M.call.mountBar();
      }
    });
    // A session-end word that cannot be read is none: home still tells linked or not.
    M.bridge.call('session_left').then((word) => word, () => null).then((word) => {
      if (typeof word === 'string' && word !== '') { signedOut(word); return; }
      M.bridge.call('home').then(showHome, (err) => {
        // Not linked: the link screen. Any other failure: the frame, and the chat list
        // shows the failure with a way to try again.
        if (signedOutWords.includes(err.word)) M.app.show('link', {});
        else M.app.show('main', null);
      });
    });
    watchOpened();
    window.addEventListener('focus', () => M.bridge.call('seen').catch(ignore));
    if (document.hasFocus()) M.bridge.call('seen').catch(ignore);
  }

  function opened() {
    M.bridge.call('emoji_table').then((table) => { M.app.emoji = table; }, ignore);
    const settings = M.bridge.call('settings_get').then(settle, () => true);
    watchLock(false);
    settings.then((go) => { if (go !== false) openMain(); });
  }

  function locked() {
    M.app.show('lock', {});
    watchLock(true);
  }

  // lock_view decides. When it cannot answer (the lock is not set up yet), the page starts
  // open: the backend's gate still refuses everything else while locked, and the lock's
  // wait reloads the page into the lock screen on its first answer that says locked.
  function route() {
    M.bridge.call('lock_view').then(
      (view) => {
        M.app.lock.view = view;
        if (view && view.locked === true) locked();
        else opened();
      },
      () => opened());
  }

  function start() {
    M.i18n.apply(document);
    guardContextMenu();
    guardKeys();
    if (window.MELVOK_CALL_WINDOW === true) {
      // A call window draws the call alone and follows the lock.
      document.documentElement.dataset.window = 'call';
      M.call.mountWindow();
      document.body.dataset.ready = '1';
      watchLock(null);
      return;
    }
    M.bridge.call('test_run').then((on) => { M.app.testRun = on === true; }, ignore);
    M.bridge.call('ui_lang', { lang: M.i18n.lang }).catch(ignore);
    M.bridge.call('clock').then((c) => M.i18n.setClock(c), ignore);
    route();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
