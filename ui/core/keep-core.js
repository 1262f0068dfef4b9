// The chats backup's keep warning: which step of it is due (30, 7 or 1 day before the
// backup is erased), whether the person already put that step off, whether a step has just
// fallen due, and when a quiet backup notice may be followed by a fresh read. A step comes
// from a `storage_state` answer; the step put off is the page's own memory.
(function (root) {
  'use strict';

  const STEPS = [30, 7, 1];
  const QUIET_MS = 30 * 60 * 1000;

  // The due step of a `storage_state` answer: its `keep_step` when the account has a backup
  // and the step is one of the three, else 0 (nothing due).
  function stepOf(state) {
    if (!state || typeof state !== 'object' || state.vault !== true) return 0;
    return STEPS.includes(state.keep_step) ? state.keep_step : 0;
  }

  // {step, seen, show}: seen when the step put off (`later`, a number or null) is this step;
  // the banner shows a due step that was not put off.
  function pick(state, later) {
    const step = stepOf(state);
    const seen = step !== 0 && later === step;
    return { step, seen, show: step !== 0 && !seen };
  }

  // Whether `now` (a pick) is a step that has just fallen due after `before` (the pick of
  // the read before, or null): a new step that was not put off.
  function fellDue(before, now) {
    if (!now || now.step === 0 || now.seen) return false;
    return !before || before.step !== now.step;
  }

  // Whether a quiet notice may read the state again: never read for it yet, or 30 minutes
  // since the last read it made (a clock that went back counts as time gone by).
  function quietDue(lastAt, now) {
    if (typeof lastAt !== 'number') return true;
    return now - lastAt >= QUIET_MS || now < lastAt;
  }

  const api = { STEPS, QUIET_MS, stepOf, pick, fellDue, quietDue };
  (root.Melvok = root.Melvok || {}).keep = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
