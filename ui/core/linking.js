// What the linking screen shows for each answer of the linking commands, and its cadences
// counted in beats. No DOM, no bridge, no timers: the screen feeds answers and beats in.
(function (root) {
  'use strict';

  const QUIET = 4;            // light modules around the symbol on every side
  const BOX = 240;            // the symbol takes about this many CSS pixels a side
  const POLL_BEATS = 2;       // link_poll every 2 seconds
  const RETRY_BEATS = 5;      // a failed call is tried again after 5 seconds
  const PROGRESS_BEATS = 1;   // reconcile_progress every second

  // Marks English texts kept in tables for the dictionary check; the screen translates them.
  const key = (text) => text;

  // Sentences for the words the linking commands and the key-store check answer.
  const words = Object.freeze({
    keystore_missing: key('No keyring service is running, so Melvok cannot keep its keys. Start one (such as GNOME Keyring), then try again.'),
    keystore_none: key('There is no default keyring. Create one when your desktop asks, then try again.'),
    keystore_locked: key('The keyring is locked. Unlock it when your desktop asks, then try again.'),
    no_link: key('This code is no longer valid.'),
    already_linked: key('This computer is already linked.'),
    link_too_large: key('What the phone sent is too large to take.'),
  });

  // The rows of a QR symbol as the backend gives them: n texts of n characters, "1" dark,
  // "0" light, n being a QR size (21, 25 … 177).
  function rowsValid(rows) {
    if (!Array.isArray(rows) || rows.length < 21 || rows.length > 177 || (rows.length - 21) % 4 !== 0) return false;
    const n = rows.length;
    return rows.every((r) => typeof r === 'string' && r.length === n && /^[01]+$/.test(r));
  }

  // Device pixels per module: a whole number, so that every module is equally sharp, about
  // BOX CSS pixels for the whole symbol with its quiet zone, at least 2.
  function moduleScale(n, ratio) {
    const r = Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
    return Math.max(2, Math.floor((BOX * r) / (n + 2 * QUIET)));
  }

  // The side of the drawn symbol in device pixels.
  function symbolSide(n, scale) {
    return (n + 2 * QUIET) * scale;
  }

  const text = (v) => (typeof v === 'string' ? v : '');

  // One answer of link_poll -> what the screen does next.
  //   show:  'code' (the QR stays), 'ready' (digits and Confirm), 'failed' (the why)
  //   next:  'poll' (ask again after POLL_BEATS), 'start' (a new code), 'stop'
  // A missing or unknown state reads as still waiting.
  function pollStep(answer) {
    const a = answer && typeof answer === 'object' ? answer : {};
    switch (a.state) {
      case 'scanned':
        return { show: 'code', scanned: true, next: 'poll' };
      case 'ready':
        return { show: 'ready', code: text(a.code), name: text(a.name), platform: text(a.platform), next: 'stop' };
      case 'expired':
        return { show: 'code', scanned: false, next: 'start' };
      case 'failed':
        return { show: 'failed', why: text(a.why), next: 'stop' };
      default:
        return { show: 'code', scanned: false, next: 'poll' };
    }
  }

  // A failed linking call -> 'start' (the request is gone: a new code), 'linked' (this computer
  // has a session: the main screen), or 'retry' (shown with a countdown, then asked again).
  function failureStep(err) {
    const word = err && typeof err.word === 'string' ? err.word : '';
    if (word === 'no_link') return 'start';
    if (word === 'already_linked') return 'linked';
    return 'retry';
  }

  // An answer of reconcile_progress with its defaults; done never passes total.
  function progress(answer) {
    const a = answer && typeof answer === 'object' ? answer : {};
    const count = (v) => (Number.isInteger(v) && v > 0 ? v : 0);
    const total = count(a.total);
    return { running: a.running === true, done: Math.min(count(a.done), total), total };
  }

  // A countdown in beats: `beat()` counts one and tells whether it is due; `left` is what
  // remains to show.
  function countdown(beats) {
    let left = beats;
    return {
      get left() { return left; },
      beat() {
        if (left > 0) left -= 1;
        return left === 0;
      },
    };
  }

  const api = Object.freeze({
    QUIET, BOX, POLL_BEATS, RETRY_BEATS, PROGRESS_BEATS, words,
    rowsValid, moduleScale, symbolSide, pollStep, failureStep, progress, countdown,
  });
  (root.Melvok = root.Melvok || {}).linking = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window === 'object' ? window : globalThis);
