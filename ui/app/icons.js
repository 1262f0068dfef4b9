// The page's own icons, drawn as SVG paths (24 x 24, stroked in the text colour).
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  const NS = 'http://www.w3.org/2000/svg';
  const paths = {
    chats: ['M4 5.5h16v10H9l-5 4z'],
    // Two sliders.
    settings: ['M4 7h9M19 7h1M4 17h3M13 17h7', 'M16 4.5a2.5 2.5 0 1 0 0 5a2.5 2.5 0 1 0 0-5z',
      'M10 14.5a2.5 2.5 0 1 0 0 5a2.5 2.5 0 1 0 0-5z'],
    close: ['M6 6l12 12M18 6L6 18'],
    back: ['M15 5l-7 7l7 7'],
    forward: ['M9 5l7 7l-7 7'],
    lock: ['M6 11h12v9H6z', 'M8.5 11V8a3.5 3.5 0 0 1 7 0v3'],
  };
  // icon('back') for the reading direction: 'back' and 'forward' carry class "flip" so a
  // right-to-left page mirrors them.
  function icon(name) {
    const svg = document.createElementNS(NS, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('focusable', 'false');
    svg.setAttribute('class', 'icon' + (name === 'back' || name === 'forward' ? ' flip' : ''));
    for (const d of paths[name] || []) {
      const p = document.createElementNS(NS, 'path');
      p.setAttribute('d', d);
      svg.appendChild(p);
    }
    return svg;
  }
  // An icon of the given path data (one string or several) on a square of `size` units,
  // with the class given: the features' small icons are drawn by this one function.
  function draw(d, cls, size) {
    const svg = document.createElementNS(NS, 'svg');
    const side = size || 16;
    svg.setAttribute('viewBox', '0 0 ' + side + ' ' + side);
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('focusable', 'false');
    if (cls) svg.setAttribute('class', cls);
    for (const one of Array.isArray(d) ? d : [d]) {
      if (typeof one !== 'string') continue;
      const p = document.createElementNS(NS, 'path');
      p.setAttribute('d', one);
      svg.appendChild(p);
    }
    return svg;
  }
  M.icons = { icon, draw, names: Object.keys(paths) };
})();
