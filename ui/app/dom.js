// Small helpers that build the page's elements. Texts go in as text nodes only.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  // el('button', {class: 'x', text: 'Close', attrs: {type: 'button'}, on: {click: fn}}, [children])
  function el(tag, props, children) {
    const node = document.createElement(tag);
    const p = props || {};
    if (p.class) node.className = p.class;
    if (p.text !== undefined && p.text !== null) node.textContent = String(p.text);
    if (p.attrs) {
      for (const [name, value] of Object.entries(p.attrs)) {
        if (value === false || value === null || value === undefined) continue;
        node.setAttribute(name, value === true ? '' : String(value));
      }
    }
    if (p.on) for (const [type, fn] of Object.entries(p.on)) node.addEventListener(type, fn);
    if (tag === 'img') node.draggable = false;
    for (const child of children || []) {
      if (child === null || child === undefined || child === false) continue;
      node.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
    }
    return node;
  }

  // An outside text (a name, a message): never translated, isolated, its own direction.
  function say(text) {
    return window.MelvokI18n.say(text);
  }

  function clear(node) {
    if (node) node.replaceChildren();
    return node;
  }

  // An error's sentence as nodes: translated, with the values it carries (and a word no
  // sentence is known for) as isolated outside texts.
  function sentence(err) {
    const i18n = window.MelvokI18n;
    const e = M.errors.from(err);
    if (e.word === '') return i18n.back(e.text);
    if (!M.errors.known(e.word)) return i18n.fill(M.errors.fallback, [e.word]);
    return i18n.fill(M.errors.words[e.word], e.values);
  }

  // Puts a menu at the pointer (x, y) or under the anchor, inside the window and `edge` px
  // from its sides. Positions are given from the inline start, so a right-to-left page opens
  // it towards the left.
  function place(box, o, edge) {
    const EDGE = Number.isFinite(edge) ? edge : 4;
    const rtl = getComputedStyle(document.documentElement).direction === 'rtl';
    const vw = document.documentElement.clientWidth;
    const vh = document.documentElement.clientHeight;
    let x;
    let y;
    let above;
    if (Number.isFinite(o.x) && Number.isFinite(o.y)) {
      x = o.x; y = o.y; above = o.y;
    } else if (o.anchor && typeof o.anchor.getBoundingClientRect === 'function') {
      const r = o.anchor.getBoundingClientRect();
      x = rtl ? r.right : r.left; y = r.bottom; above = r.top;
    } else {
      x = rtl ? vw - EDGE : EDGE; y = EDGE; above = EDGE;
    }
    const w = box.offsetWidth;
    const h = box.offsetHeight;
    const fromStart = rtl ? vw - x : x;
    const start = Math.max(EDGE, Math.min(fromStart, vw - w - EDGE));
    let top = y;
    if (top + h > vh - EDGE) top = above - h;
    top = Math.max(EDGE, Math.min(top, vh - h - EDGE));
    box.style.insetInlineStart = start + 'px';
    box.style.insetBlockStart = top + 'px';
  }

  // One bar in the column along the top of the window (the update bar, the backup keep
  // banner): put(bar, first) shows `bar` in place of the one shown before, at the column's
  // start when `first`; hide() takes it away; `node` is the bar shown, or null.
  function topBar() {
    let node = null;
    const column = () => {
      let box = document.getElementById('top-bars');
      if (!box) {
        box = el('div', { class: 'top-bars', attrs: { id: 'top-bars' } });
        document.body.appendChild(box);
      }
      return box;
    };
    const hide = () => {
      if (node) node.remove();
      node = null;
    };
    return {
      get node() { return node; },
      hide,
      put(bar, first) {
        hide();
        node = bar;
        if (first) column().prepend(bar);
        else column().appendChild(bar);
      },
    };
  }

  M.dom = { el, say, clear, sentence, place, topBar };
})();
