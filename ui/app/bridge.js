// The page's one way to the backend: named commands over the bridge the program injects.
// A failure always arrives as {word, values, text}.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  // options.headers go with the request (a raw body's own facts, such as a picture's size).
  function call(name, args, options) {
    const bridge = window.__MELVOK__;
    if (!bridge || typeof bridge.invoke !== 'function') return Promise.reject(M.errors.from('no_bridge'));
    let p;
    try {
      p = Promise.resolve(bridge.invoke(name, args === undefined ? {} : args, options));
    } catch (e) {
      p = Promise.reject('bridge_failed');
    }
    return p.then((answer) => answer, (raw) => Promise.reject(M.errors.from(raw)));
  }

  // fn(payload) for each event of that name; gives off().
  function listen(event, fn) {
    const bridge = window.__MELVOK__;
    let off = null;
    let dropped = false;
    if (bridge && typeof bridge.listen === 'function') {
      Promise.resolve(bridge.listen(event, (e) => fn(e && typeof e === 'object' && 'payload' in e ? e.payload : e)))
        .then((o) => { if (dropped && typeof o === 'function') o(); else off = o; }, () => {});
    }
    return () => {
      dropped = true;
      if (typeof off === 'function') off();
    };
  }

  M.bridge = { call, listen };
})();
