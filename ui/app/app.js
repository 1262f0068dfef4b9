// The page's frame: which screen shows, the regions of the main screen, the hubs that hand
// the long waits' answers to the features, keyboard shortcuts and modal sheets.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  M.screens = M.screens || {};

  // A list of listeners: on(fn) gives off(); emit(value) calls each, one fault not stopping
  // the others.
  function hub() {
    const fns = new Set();
    return {
      on(fn) { fns.add(fn); return () => fns.delete(fn); },
      emit(value) {
        const results = [];
        for (const fn of Array.from(fns)) {
          try { results.push(fn(value)); } catch (e) { window.setTimeout(() => { throw e; }, 0); }
        }
        return results;
      },
    };
  }

  let current = null;
  let currentName = null;
  let regions = {};
  const online = hub();
  const dropped = hub();
  const shown = hub();

  function root() {
    return document.getElementById('app');
  }

  // Shows one screen: 'link', 'main' or 'lock'. opts go to its mount.
  function show(name, opts) {
    const screen = M.screens[name];
    if (current && typeof current.unmount === 'function') {
      try { current.unmount(); } catch (e) { /* the next screen draws all the same */ }
    }
    regions = {};
    const r = root();
    r.replaceChildren();
    r.dataset.screen = name;
    current = screen || null;
    currentName = name;
    if (screen && typeof screen.mount === 'function') screen.mount(r, opts || {});
    // The first screen drawn marks the page as started (the desktop tests wait for it).
    document.body.dataset.ready = '1';
    shown.emit(name);
    return screen || null;
  }

  const app = {
    hub,
    show,
    get screen() { return currentName; },
    onShow: (fn) => shown.on(fn),
    // The main screen sets its regions when it mounts.
    setRegions(map) { regions = Object.assign({}, map || {}); },
    region(name) { return regions[name] || null; },
    regions() { return ['rail', 'list', 'pane'].map((n) => regions[n]).filter(Boolean); },
    news: hub(),
    signs: hub(),
    opened: hub(),
    lock: Object.assign(hub(), { view: null }),
    online: false,
    onOnline: (fn) => online.on(fn),
    setOnline(up) {
      const was = app.online;
      app.online = !!up;
      if (app.online && !was) online.emit(true);
    },
    // Features drop what they keep of the account when it is signed out.
    onSignedOut: (fn) => dropped.on(fn),
    signedOut(sentence) {
      M.waits.stop('news_wait');
      M.waits.stop('signs_wait');
      app.online = false;
      dropped.emit(sentence);
      for (const d of Array.from(sheets)) { try { d.close(); } catch (e) { /* already closed */ } }
      const t = M.i18n.t;
      show('link', { sentence: sentence || t('This computer was signed out. Scan the code with your phone to link it again.') });
    },
  };

  // A short notice at the foot of the window, read out by screen readers; it goes after six
  // beats.
  let noticeOff = null;
  app.notice = function notice(text) {
    let box = document.getElementById('notice');
    if (!box) {
      box = M.dom.el('div', { class: 'notice', attrs: { id: 'notice', role: 'status', 'aria-live': 'polite' } });
      document.body.appendChild(box);
    }
    box.textContent = text;
    box.hidden = false;
    if (noticeOff) noticeOff();
    let left = 6;
    noticeOff = M.beats.on(() => {
      left -= 1;
      if (left > 0) return;
      box.hidden = true;
      box.textContent = '';
      noticeOff();
      noticeOff = null;
    });
  };

  // A button of the main screen's rail by its name ("chats", "contacts", "calls"…), or null.
  app.railButton = function railButton(name) {
    const rail = app.region('rail');
    return rail ? rail.querySelector('[data-rail="' + name + '"]') : null;
  };
  // A tab that takes the chat list's place in the list region (Contacts, Calls): the Chats
  // button no longer shows as the current one, and a click on it closes the tab (`close`) and
  // puts the focus back in the chat list. Returns what takes that click away again, or null
  // when the rail has no Chats button.
  app.overList = function overList(region, close) {
    const chats = app.railButton('chats');
    if (!chats) return null;
    chats.removeAttribute('aria-current');
    const back = () => {
      close();
      const first = region.querySelector('[data-focus-first]');
      if (first) first.focus();
    };
    chats.addEventListener('click', back);
    return () => chats.removeEventListener('click', back);
  };

  // Modal sheets, newest last. Escape closes the newest.
  const sheets = [];
  app.sheet = function sheet(dialog) {
    if (!dialog.isConnected) {
      document.body.appendChild(dialog);
      dialog.addEventListener('close', () => dialog.remove(), { once: true });
    }
    if (!sheets.includes(dialog)) {
      sheets.push(dialog);
      dialog.addEventListener('close', () => {
        const i = sheets.indexOf(dialog);
        if (i >= 0) sheets.splice(i, 1);
      }, { once: true });
    }
    // The dialog's own Escape handling is replaced by the page's, so the order stays one.
    dialog.addEventListener('cancel', (e) => e.preventDefault());
    if (!dialog.open) dialog.showModal();
    return dialog;
  };
  // The newest sheet still open (a closed one leaves the list only when its close event
  // has run).
  app.topSheet = () => {
    for (let i = sheets.length - 1; i >= 0; i -= 1) if (sheets[i].open) return sheets[i];
    return null;
  };

  // Shortcuts: "Ctrl+K", "Alt+ArrowUp", "F6", "Shift+F6", "Escape", "Ctrl+L". A handler
  // that returns false leaves the key to the next one; the newest handler goes first.
  const keyFns = new Map();
  function comboOf(e) {
    const parts = [];
    if (e.ctrlKey) parts.push('Ctrl');
    if (e.altKey) parts.push('Alt');
    if (e.shiftKey) parts.push('Shift');
    let k = e.key;
    if (k && k.length === 1) k = k.toUpperCase();
    parts.push(k);
    return parts.join('+');
  }
  app.keys = {
    on(combo, fn) {
      if (!keyFns.has(combo)) keyFns.set(combo, []);
      keyFns.get(combo).unshift(fn);
      return () => {
        const list = keyFns.get(combo) || [];
        const i = list.indexOf(fn);
        if (i >= 0) list.splice(i, 1);
      };
    },
    combo: comboOf,
    // Runs the handlers of one key event; true when one took it.
    run(e) {
      const combo = comboOf(e);
      if (combo === 'Escape') {
        const top = app.topSheet();
        if (top) { top.close(); return true; }
      }
      if (combo === 'F6' || combo === 'Shift+F6') {
        if (app.topSheet()) return false;
        return cycle(combo === 'F6' ? 1 : -1);
      }
      for (const fn of Array.from(keyFns.get(combo) || [])) {
        if (fn(e) !== false) return true;
      }
      return false;
    },
  };

  // F6: the focus moves to the next region (rail, list, pane) and wraps around.
  function cycle(step) {
    const list = app.regions();
    if (list.length === 0) return false;
    const at = list.findIndex((r) => r.contains(document.activeElement));
    const next = list[(at + step + list.length) % list.length];
    const focusable = next.querySelector('[data-focus-first]') ||
      next.querySelector('button:not([disabled]), [tabindex="0"], input, select, textarea, a[href]');
    (focusable || next).focus();
    return true;
  }

  M.app = app;
})();
