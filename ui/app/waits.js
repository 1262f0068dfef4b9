// The page's long waits and its one-second beat. The loops follow the wait rules over the
// bridge; a call window keeps only the lock's wait. The beat comes from ticker.js, a worker,
// so a busy page still gets it on time.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  let runner = null;

  function loops() {
    if (!runner) {
      runner = M.waitRules.runner(
        (name, args) => M.bridge.call(name, args),
        { set: (fn, ms) => window.setTimeout(fn, ms), clear: (id) => window.clearTimeout(id) },
        { callWindow: window.MELVOK_CALL_WINDOW === true });
    }
    return runner;
  }

  M.waits = {
    start(name, argsFn, onAnswer, opts) { return loops().start(name, argsFn, onAnswer, opts); },
    stop(name) { loops().stop(name); },
    stopAll() { loops().stopAll(); },
    running(name) { return loops().running(name); },
  };

  const beatFns = new Set();
  let ticker = null;
  function beat() {
    for (const fn of Array.from(beatFns)) {
      try { fn(); } catch (e) { /* one listener's fault does not stop the others */ }
    }
  }
  M.beats = {
    // fn() once a second; gives off().
    on(fn) {
      beatFns.add(fn);
      if (!ticker) {
        try {
          ticker = new Worker('ticker.js');
          ticker.onmessage = beat;
        } catch (e) {
          ticker = { fallback: window.setInterval(beat, 1000) };
        }
      }
      return () => beatFns.delete(fn);
    },
  };
})();
