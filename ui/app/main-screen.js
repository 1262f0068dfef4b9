// The main screen's frame: the rail, the chat list's region (its width chosen by the person
// and remembered) and the chat pane. The chat list fills its region itself.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  M.screens = M.screens || {};

  const RAIL = 60;
  const LIST_MIN = 280;
  const LIST_MAX = 480;
  const LIST_DEFAULT = 340;
  const PANE_MIN = 380;

  // The list's width for a wish and a window width: within 280..480 and leaving the pane
  // its 380 px; at the smallest window (720 px) that is exactly 280.
  function listWidth(wish, windowWidth) {
    const w = Number.isFinite(wish) ? wish : LIST_DEFAULT;
    const room = windowWidth - RAIL - PANE_MIN;
    return Math.round(Math.max(LIST_MIN, Math.min(LIST_MAX, room, w)));
  }

  function storedWidth() {
    const v = Number(M.i18n.stored('list_width'));
    return Number.isFinite(v) && v > 0 ? v : LIST_DEFAULT;
  }

  let mounted = null;

  function railButton(name, label, onClick) {
    const { el } = M.dom;
    return el('button', {
      class: 'rail-button', attrs: { type: 'button', title: label, 'aria-label': label, 'data-rail': name },
      on: { click: onClick },
    }, [M.icons.icon(name)]);
  }

  function mount(root, home) {
    const { el } = M.dom;
    const t = M.i18n.t;
    const chats = railButton('chats', t('Chats'), () => {
      const first = list.querySelector('[data-focus-first]') || list.querySelector('[tabindex="0"], button, input');
      if (first) first.focus();
    });
    chats.setAttribute('aria-current', 'page');
    const rail = el('nav', { class: 'rail', attrs: { 'aria-label': t('Sections'), 'data-region': 'rail' } }, [
      chats,
      M.contacts && typeof M.contacts.railButton === 'function' ? M.contacts.railButton() : null,
      M.calls && typeof M.calls.railButton === 'function' ? M.calls.railButton() : null,
      railButton('settings', t('Settings'), () => M.settings.open()),
    ]);
    const list = el('section', { class: 'list-region', attrs: { 'aria-label': t('Chats'), 'data-region': 'list', tabindex: '-1' } });
    const handle = el('div', {
      class: 'resize',
      attrs: { role: 'separator', 'aria-orientation': 'vertical', 'aria-label': t('Chat list width'), tabindex: '0',
        'aria-valuemin': LIST_MIN, 'aria-valuemax': LIST_MAX },
    });
    const empty = el('p', { class: 'pane-empty', text: t('Choose a chat to start messaging.') });
    const pane = el('section', { class: 'pane', attrs: { 'aria-label': t('Chat'), 'data-region': 'pane', tabindex: '-1' } }, [empty]);
    const frame = el('div', { class: 'main-screen' }, [rail, list, handle, pane]);
    root.appendChild(frame);

    let wish = storedWidth();
    const apply = () => {
      const w = listWidth(wish, window.innerWidth);
      list.style.inlineSize = w + 'px';
      handle.setAttribute('aria-valuenow', String(w));
      return w;
    };
    const keepWidth = () => {
      wish = apply();
      M.i18n.keep('list_width', wish);
    };
    apply();

    // Dragging the handle: the pointer's distance from the list's start edge, which is its
    // right edge in a right-to-left page.
    let dragging = false;
    const fromPointer = (e) => {
      const box = list.getBoundingClientRect();
      return document.documentElement.dir === 'rtl' ? box.right - e.clientX : e.clientX - box.left;
    };
    handle.addEventListener('pointerdown', (e) => {
      dragging = true;
      handle.setPointerCapture(e.pointerId);
      e.preventDefault();
    });
    handle.addEventListener('pointermove', (e) => {
      if (!dragging) return;
      wish = fromPointer(e);
      apply();
    });
    const end = () => {
      if (!dragging) return;
      dragging = false;
      keepWidth();
    };
    handle.addEventListener('pointerup', end);
    handle.addEventListener('pointercancel', end);
    handle.addEventListener('keydown', (e) => {
      const rtl = document.documentElement.dir === 'rtl';
      const grow = { ArrowRight: rtl ? -16 : 16, ArrowLeft: rtl ? 16 : -16 }[e.key];
      if (grow === undefined) return;
      e.preventDefault();
      wish = apply() + grow;
      keepWidth();
    });
    const onResize = () => apply();
    window.addEventListener('resize', onResize);

    M.app.setRegions({ rail, list, pane });
    mounted = { onResize, home };
    if (M.list && typeof M.list.mount === 'function') M.list.mount(list, home || null);
    // The screen that came before took the focus with it: it starts in the chat list.
    if (!document.activeElement || document.activeElement === document.body) {
      const first = list.querySelector('[data-focus-first]');
      if (first) first.focus({ preventScroll: true });
    }
  }

  function unmount() {
    if (!mounted) return;
    window.removeEventListener('resize', mounted.onResize);
    if (M.list && typeof M.list.unmount === 'function') M.list.unmount();
    mounted = null;
  }

  M.screens.main = { mount, unmount, listWidth };
})();
