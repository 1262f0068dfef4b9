// A message text drawn into the DOM from its runs: the words as text nodes, links as
// focusable spans that hand their address to the caller (nothing here navigates), own emoji
// as their packed pictures with the base as the alternative text. The text is an outside
// text: it only ever becomes text nodes, inside one isolated span.
(function () {
  'use strict';

  const KEY = /^[a-z0-9_]{1,32}$/;

  function linkNode(run, onLink) {
    const el = document.createElement('span');
    el.className = 'link';
    el.setAttribute('role', 'link');
    el.setAttribute('tabindex', '0');
    el.setAttribute('dir', 'auto');
    el.dataset.url = run.url;
    el.textContent = run.s;
    const open = (e) => {
      e.preventDefault();
      e.stopPropagation();
      if (typeof onLink === 'function') onLink(run.url);
    };
    el.addEventListener('click', open);
    el.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.isComposing) open(e);
    });
    return el;
  }

  function emojiNode(run) {
    const img = document.createElement('img');
    img.className = 'emoji';
    img.src = 'assets/emoji/' + run.key + '.webp';
    img.alt = run.base;
    img.draggable = false;
    img.setAttribute('draggable', 'false');
    return img;
  }

  // The text's nodes in a wrapper span (class "markup", and "big" with data-big = 1 to 3
  // when the text is that many emoji alone), handed back in a fragment.
  function draw(text, opts) {
    const o = opts || {};
    const markup = window.Melvok && window.Melvok.markup;
    const list = markup ? markup.runs(typeof text === 'string' ? text : '', o.table) : [];
    const wrap = document.createElement('span');
    wrap.className = 'markup';
    wrap.setAttribute('dir', 'auto');
    for (const run of list) {
      if (run.t === 'link') wrap.appendChild(linkNode(run, o.onLink));
      else if (run.t === 'emoji' && KEY.test(run.key)) wrap.appendChild(emojiNode(run));
      else wrap.appendChild(document.createTextNode(run.s));
    }
    const big = markup ? markup.bigCount(list) : 0;
    if (big >= 1 && big <= 3) {
      wrap.classList.add('big');
      wrap.dataset.big = String(big);
    }
    const out = document.createDocumentFragment();
    out.appendChild(wrap);
    return out;
  }

  (window.Melvok = window.Melvok || {}).markupDom = { draw };
})();
