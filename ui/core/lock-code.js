// The lock's rules as the page needs them: what a code may be, what an answer of `lock_try`
// means, the countdown of a throttle wait, and the lock and duress views with their defaults.
// Pure: no DOM, no bridge, no timers; every clock reading is passed in.
(function (root) {
  'use strict';

  const MIN = 4;
  const MAX = 8;
  // The delays the backend takes for locking after the window went away, in seconds.
  const AFTERS = Object.freeze([0, 60, 900, 3600]);

  // A code is 4 to 8 ASCII digits, nothing else (no spaces, signs or other scripts' digits).
  function valid(code) {
    return typeof code === 'string' && code.length >= MIN && code.length <= MAX && /^[0-9]+$/.test(code);
  }

  // What a code field keeps of what was typed or pasted: the ASCII digits, at most 8.
  function typed(text) {
    return String(text == null ? '' : text).replace(/[^0-9]/g, '').slice(0, MAX);
  }

  // A new code and its repetition: null when they can be sent, else why not
  // ('bad_code' for a code that is not 4 to 8 digits, 'differ' when the two differ).
  function check(code, repeat) {
    if (!valid(code)) return 'bad_code';
    if (code !== repeat) return 'differ';
    return null;
  }

  // The whole seconds of a wait text's error ({word: 'wait', values: [30]}), else null.
  function waitSeconds(error) {
    if (!error || error.word !== 'wait') return null;
    const n = Number(Array.isArray(error.values) ? error.values[0] : NaN);
    return Number.isInteger(n) && n > 0 ? n : null;
  }

  // What a settled `lock_try` means: {kind: 'open'} for true, {kind: 'wrong'} for any other
  // answer, {kind: 'wait', seconds} for the throttle's wait text, {kind: 'error', error} else.
  // Only a plain true opens: an answer of another shape never counts as the right code.
  function outcome(settled) {
    if (settled && 'error' in settled) {
      const seconds = waitSeconds(settled.error);
      return seconds === null ? { kind: 'error', error: settled.error } : { kind: 'wait', seconds };
    }
    return settled && settled.value === true ? { kind: 'open' } : { kind: 'wrong' };
  }

  // The countdown: the instant a wait of `seconds` started at `nowMs` ends, and the whole
  // seconds left of it at `nowMs` (rounded up, 0 once it has ended).
  function deadline(nowMs, seconds) {
    return nowMs + seconds * 1000;
  }
  function left(deadlineMs, nowMs) {
    return Math.max(0, Math.ceil((deadlineMs - nowMs) / 1000));
  }

  // A wait's seconds as the countdown shows them: minutes and two-digit seconds ("0:30").
  function clock(seconds) {
    const s = Math.max(0, Math.floor(seconds));
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  }

  function flag(v) {
    return v === true;
  }
  function whole(v) {
    return Number.isInteger(v) && v >= 0 ? v : 0;
  }

  // A lock view with every key present: a missing or odd key reads as its default, and an
  // `after` the backend does not take reads as 0, as the backend itself reads it.
  function view(raw) {
    const r = raw && typeof raw === 'object' ? raw : {};
    const after = AFTERS.includes(r.after) ? r.after : 0;
    return { on: flag(r.on), locked: flag(r.locked), after, code_set: flag(r.code_set), wait: whole(r.wait), version: whole(r.version) };
  }

  // The duress settings with their defaults; `visible` keeps only texts.
  function duress(raw) {
    const r = raw && typeof raw === 'object' ? raw : {};
    const visible = Array.isArray(r.visible) ? r.visible.filter((id) => typeof id === 'string') : [];
    return { set: flag(r.set), now: flag(r.now), visible };
  }

  // Whether the second code and its chats are shown in the settings: only while the lock is
  // on and the duress view is not the one showing.
  function duressShown(lockView, duressView) {
    return view(lockView).on && !duress(duressView).now;
  }

  const api = Object.freeze({ MIN, MAX, AFTERS, valid, typed, check, waitSeconds, outcome, deadline, left, clock, view, duress, duressShown });
  (root.Melvok = root.Melvok || {}).lockCode = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window === 'object' ? window : globalThis);
