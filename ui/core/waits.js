// Long waits: each one a loop that asks the backend, hands the answer on and asks again at
// once; after a failed call it waits the wait's own delay first. A refusal while the program
// is locked is a failure like any other, so the loop keeps going and is answered again once
// the lock opens. One loop per wait per window; a call window keeps only the lock's wait.
(function (root) {
  'use strict';

  // How long a loop rests after a failed call, per wait (ms).
  const delays = Object.freeze({
    opened_wait: 1000,
    drop_wait: 1000,
    news_wait: 2000,
    lock_wait: 2000,
    signs_wait: 3000,
  });
  const callWindowWaits = Object.freeze(['lock_wait']);

  // call(name, args) -> Promise; timer: {set(fn, ms) -> id, clear(id)}.
  // opts.callWindow: this window draws a call, so only the lock's wait runs.
  function runner(call, timer, opts) {
    const callWindow = !!(opts && opts.callWindow);
    const loops = new Map();

    // Starts the loop `name`, or gives the one already running. Each answer goes to
    // onAnswer(answer); each failure to options.onError(error) first: when that returns
    // 'stop' the loop ends. argsFn() gives the arguments of every call.
    function start(name, argsFn, onAnswer, options) {
      if (loops.has(name)) return loops.get(name);
      if (callWindow && !callWindowWaits.includes(name)) return null;
      const o = options || {};
      const delay = typeof o.delay === 'number' ? o.delay : delays[name] !== undefined ? delays[name] : 2000;
      let stopped = false;
      let pending = null;
      const loop = {
        name,
        stop() {
          stopped = true;
          if (pending !== null) timer.clear(pending);
          pending = null;
          if (loops.get(name) === loop) loops.delete(name);
        },
        get running() { return !stopped; },
      };
      const ask = () => {
        pending = null;
        if (stopped) return;
        let p;
        try {
          p = Promise.resolve(call(name, argsFn ? argsFn() : {}));
        } catch (e) {
          p = Promise.reject(e);
        }
        p.then(
          (answer) => {
            if (stopped) return;
            try { onAnswer(answer); } catch (e) { if (o.onFault) o.onFault(e); }
            if (!stopped) ask();
          },
          (error) => {
            if (stopped) return;
            let verdict;
            try { verdict = o.onError ? o.onError(error) : undefined; } catch (e) { verdict = undefined; }
            if (verdict === 'stop') { loop.stop(); return; }
            if (!stopped) pending = timer.set(ask, delay);
          });
      };
      loops.set(name, loop);
      ask();
      return loop;
    }

    function stop(name) {
      const loop = loops.get(name);
      if (loop) loop.stop();
    }

    function stopAll() {
      for (const loop of Array.from(loops.values())) loop.stop();
    }

    return { start, stop, stopAll, running: (name) => loops.has(name) };
  }

  const api = { delays, callWindowWaits, runner };
  (root.Melvok = root.Melvok || {}).waitRules = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window === 'object' ? window : globalThis);
