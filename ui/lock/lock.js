// The lock screen: the code field, the countdown after too many wrong codes, and the way out
// when the code is forgotten. While it shows, it sends only `lock_try` and `lock_forgot`; the
// reload once the lock opens comes from the start's `lock_wait` loop, which sees `locked` change.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  M.screens = M.screens || {};

  let mounted = null;

  function t(text) {
    return M.i18n.t(text);
  }

  // A lock icon drawn with the page's own lines.
  function icon() {
    const ns = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('class', 'lock-icon');
    const body = document.createElementNS(ns, 'rect');
    for (const [k, v] of [['x', '5'], ['y', '10'], ['width', '14'], ['height', '10'], ['rx', '2']]) body.setAttribute(k, v);
    const shackle = document.createElementNS(ns, 'path');
    shackle.setAttribute('d', 'M8 10V7a4 4 0 0 1 8 0v3');
    svg.append(body, shackle);
    return svg;
  }

  function mount(root, lockView) {
    unmount();
    M.lock.words();
    const L = M.lockCode;
    const el = M.dom.el;
    // The view the start routed by, with whatever the mount was given over it.
    const view = L.view(Object.assign({}, M.app.lock && M.app.lock.view, lockView));
    const state = { busy: false, until: 0, offBeat: null, sheet: null };

    const field = el('input', {
      class: 'lock-code',
      attrs: { id: 'lock-code', type: 'password', inputmode: 'numeric', autocomplete: 'off', maxlength: String(L.MAX), 'aria-label': t('Code'), 'aria-describedby': 'lock-status' },
    });
    const unlock = el('button', { class: 'lock-unlock primary', text: t('Unlock'), attrs: { id: 'lock-unlock', type: 'button' } });
    const status = el('p', { class: 'lock-status', attrs: { id: 'lock-status', role: 'status', 'aria-live': 'polite' } });
    const forgot = el('button', { class: 'lock-forgot link-button', text: t('Forgot the code?'), attrs: { id: 'lock-forgot', type: 'button' } });
    const screen = el('section', { class: 'lock-screen', attrs: { id: 'lock', 'aria-labelledby': 'lock-title' } }, [
      el('div', { class: 'lock-box' }, [
        icon(),
        el('h1', { text: t('Melvok is locked'), attrs: { id: 'lock-title' } }),
        el('p', { class: 'lock-hint', text: t('Enter your code to unlock.') }),
        el('div', { class: 'lock-row' }, [field, unlock]),
        status,
        forgot,
      ]),
    ]);

    function say(node, isError) {
      M.dom.clear(status);
      if (node) status.append(typeof node === 'string' ? document.createTextNode(node) : node);
      status.classList.toggle('error', !!isError);
    }
    function enable(on) {
      field.disabled = !on;
      unlock.disabled = !on;
    }

    // The countdown follows the page's clock.
    function showLeft() {
      const n = L.left(state.until, Date.now());
      if (n <= 0) {
        stopWait();
        say(null);
        enable(true);
        field.focus();
        return;
      }
      say(M.i18n.fill('Too many wrong codes. Try again in {0}.', [L.clock(n)]), true);
    }
    // The count is drawn again each time a whole second of the wait ends (not on the page's
    // beats, whose phase is not the wait's: they would show a second too many for up to a second).
    function startWait(seconds) {
      stopWait();
      state.until = L.deadline(Date.now(), seconds);
      field.value = '';
      enable(false);
      let timer = 0;
      const step = () => {
        showLeft();
        if (!state.offBeat) return;
        const rest = (state.until - Date.now()) % 1000;
        timer = window.setTimeout(step, rest > 0 ? rest : 1000);
      };
      state.offBeat = () => window.clearTimeout(timer);
      step();
    }
    function stopWait() {
      if (state.offBeat) state.offBeat();
      state.offBeat = null;
    }

    function attempt() {
      if (state.busy || state.offBeat) return;
      const code = L.typed(field.value);
      if (!L.valid(code)) {
        // Never sent: a code of the wrong shape cannot be right and would count as a wrong try.
        say(t('A code is 4 to 8 digits.'), true);
        field.focus();
        return;
      }
      state.busy = true;
      enable(false);
      M.bridge.call('lock_try', { code }).then((value) => ({ value }), (error) => ({ error })).then((settled) => {
        state.busy = false;
        if (mounted !== api) return;
        const out = L.outcome(settled);
        if (out.kind === 'open') {
          say(t('Opening…'));
          return;
        }
        if (out.kind === 'wait') return startWait(out.seconds);
        field.value = '';
        enable(true);
        field.focus();
        say(out.kind === 'wrong' ? t('Wrong code.') : M.errors.sentence(out.error), true);
      });
    }

    field.addEventListener('input', () => {
      const kept = L.typed(field.value);
      if (kept !== field.value) field.value = kept;
    });
    field.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        attempt();
      }
    });
    unlock.addEventListener('click', attempt);
    forgot.addEventListener('click', () => askForgot(state));

    const api = { screen, state };
    mounted = api;
    M.dom.clear(root);
    root.append(screen);
    if (view.wait > 0) startWait(view.wait);
    else field.focus();
  }

  // The forgotten code: after the person agrees, this computer signs out and erases its data;
  // the lock then switches off and the start's `lock_wait` loop reloads the page.
  function askForgot(state) {
    const el = M.dom.el;
    const status = el('p', { class: 'lock-status error', attrs: { role: 'status', 'aria-live': 'polite' } });
    const yes = el('button', { class: 'danger', text: t('Sign out and erase'), attrs: { id: 'lock-forgot-yes', type: 'button' } });
    const no = el('button', { text: t('Cancel'), attrs: { id: 'lock-forgot-no', type: 'button' } });
    const sheet = el('dialog', { class: 'sheet lock-sheet', attrs: { id: 'lock-forgot-sheet', 'aria-labelledby': 'lock-forgot-title' } }, [
      el('h2', { text: t('Forgot the code?'), attrs: { id: 'lock-forgot-title' } }),
      el('p', { text: t('Without the code, Melvok opens only after this computer signs out and erases its chats. Your phone keeps them, and you can link this computer again.') }),
      status,
      el('div', { class: 'sheet-buttons' }, [no, yes]),
    ]);
    no.addEventListener('click', () => sheet.close());
    sheet.addEventListener('close', () => {
      if (state.sheet === sheet) state.sheet = null;
    });
    yes.addEventListener('click', () => {
      yes.disabled = true;
      M.dom.clear(status);
      M.bridge.call('lock_forgot', {}).then(
        () => {
          status.classList.remove('error');
          status.textContent = t('Signing out…');
        },
        (error) => {
          yes.disabled = false;
          status.textContent = M.errors.sentence(error);
        });
    });
    state.sheet = sheet;
    M.app.sheet(sheet);
    no.focus();
  }

  function unmount() {
    if (!mounted) return;
    const { screen, state } = mounted;
    mounted = null;
    if (state.offBeat) state.offBeat();
    if (state.sheet && state.sheet.open) state.sheet.close();
    screen.remove();
  }

  M.screens.lock = { mount, unmount, showing: () => mounted !== null };
})();
