// The rules of files in rows that hold no DOM: which photos load by themselves, a transfer's
// key and percentage, the player's times and speeds, the waveform's bars from decoded samples,
// which addresses the page takes from the backend, the drag-out picture's size and the
// viewer's zoom. Data in, data out, so node's test runner can read them as tables.
(function (root) {
  'use strict';

  // Photos up to this size load when they come into view; larger ones on a press.
  const AUTO_MOST = 12 * 1024 * 1024;
  // How many photos load by themselves at once.
  const AUTO_AT_ONCE = 2;
  // How often a ring asks how far its transfer is.
  const POLL_MS = 200;
  const SPEEDS = [1, 1.5, 2];
  const ZOOMS = [1, 1.5, 2, 3, 4, 6, 8];
  // The drag-out picture: its longer side at most this, each side at least the other.
  const DRAG_SIDE = 96;
  const DRAG_LEAST = 8;

  // The addresses the media scheme answers at: the program's own scheme, and the http form
  // of the same origin that the page's policy also allows.
  const MEDIA_ORIGINS = ['media://localhost/', 'http://media.localhost/'];

  const isObject = (v) => v !== null && typeof v === 'object';
  const whole = (v) => typeof v === 'number' && Number.isInteger(v) && v >= 0;

  // The transfer key of one file: the message id, "/" and the file's place in the message.
  function transferKey(message, index) {
    return String(message) + '/' + String(index);
  }

  // A `transfer_state` answer as a percentage, or null when it tells nothing new (no
  // transfer, or no total yet).
  function percent(state) {
    if (!Array.isArray(state) || state.length !== 2 || !whole(state[0]) || !whole(state[1])) return null;
    if (state[1] === 0) return null;
    return Math.min(100, Math.floor((100 * state[0]) / state[1]));
  }

  // Whether a photo loads by itself once it is in view: a photo, not above the size, and not
  // in a message request (a stranger would learn that it was looked at). A size the row does
  // not give counts as small, as the backend counts it.
  function autoLoads(file, inRequest) {
    if (!isObject(file) || file.view !== 'photo' || inRequest === true) return false;
    const size = file.size;
    if (typeof size === 'number' && Number.isFinite(size) && size > AUTO_MOST) return false;
    return true;
  }

  // Which waiting photos start now: the oldest asked first, while fewer than the most run.
  // waiting: keys in the order they came into view; running: how many run; shown(key): still
  // in view.
  function nextLoads(waiting, running, shown) {
    const out = [];
    let free = AUTO_AT_ONCE - running;
    for (const k of waiting) {
      if (free <= 0) break;
      if (!shown(k)) continue;
      out.push(k);
      free -= 1;
    }
    return out;
  }

  // A time on the player: minutes and two-digit seconds ("1:05"), hours when there are some.
  function clock(seconds) {
    const s = Math.max(0, Math.floor(typeof seconds === 'number' && Number.isFinite(seconds) ? seconds : 0));
    const two = (n) => String(n).padStart(2, '0');
    if (s >= 3600) return Math.floor(s / 3600) + ':' + two(Math.floor((s % 3600) / 60)) + ':' + two(s % 60);
    return Math.floor(s / 60) + ':' + two(s % 60);
  }

  function nextSpeed(speed) {
    const i = SPEEDS.indexOf(speed);
    return SPEEDS[(i + 1) % SPEEDS.length];
  }

  // The waveform: the loudest sample of each of `bars` equal stretches, scaled so the loudest
  // bar is 1 (silence stays 0). samples: the decoded channel (an array of -1..1).
  function peaks(samples, bars) {
    const n = samples ? samples.length : 0;
    const out = new Array(bars).fill(0);
    if (n === 0 || bars <= 0) return out;
    let top = 0;
    for (let b = 0; b < bars; b++) {
      const from = Math.floor((b * n) / bars);
      const to = Math.max(from + 1, Math.floor(((b + 1) * n) / bars));
      let most = 0;
      for (let i = from; i < to && i < n; i++) {
        const v = Math.abs(samples[i]);
        if (v > most) most = v;
      }
      out[b] = most;
      if (most > top) top = most;
    }
    if (top === 0) return out;
    return out.map((v) => v / top);
  }

  // Where a seek lands: a share of the length (0..1), kept inside it.
  function seekTo(share, length) {
    if (!(length > 0) || !Number.isFinite(length)) return 0;
    const s = Math.min(1, Math.max(0, Number.isFinite(share) ? share : 0));
    return s * length;
  }

  // The address `media_open` answered, when it is one of the media scheme's; else null.
  function mediaUrl(url) {
    if (typeof url !== 'string') return null;
    for (const origin of MEDIA_ORIGINS) {
      if (url.startsWith(origin) && /^[A-Za-z0-9._~/-]+$/.test(url.slice(origin.length)) && url.length > origin.length) return url;
    }
    return null;
  }

  // A data: address the backend gave for a file, when its type is one of `types` and its
  // body Base64; else null (anything else could point the element somewhere else).
  const PHOTO_TYPES = ['image/jpeg', 'image/png', 'image/gif', 'image/webp'];
  const MEDIA_TYPES = { voice: ['audio/mp4'], note: ['video/mp4'] };
  function dataUrl(v, types) {
    if (typeof v !== 'string') return null;
    const m = /^data:([a-z]+\/[a-z0-9.+-]+);base64,([A-Za-z0-9+/]*={0,2})$/.exec(v);
    if (!m || !types.includes(m[1]) || m[2].length % 4 !== 0) return null;
    return v;
  }

  // The size of the drag-out picture for a thumbnail of w x h: at most 96 on its longer side,
  // never enlarged, each side at least 8.
  function dragSize(w, h) {
    if (!(w > 0) || !(h > 0)) return null;
    const s = Math.min(1, DRAG_SIDE / w, DRAG_SIDE / h);
    return { w: Math.max(DRAG_LEAST, Math.round(w * s)), h: Math.max(DRAG_LEAST, Math.round(h * s)) };
  }

  // The viewer's next zoom: a step up (dir 1) or down (dir -1) the ladder, kept on it.
  function zoomStep(zoom, dir) {
    let i = 0;
    for (let k = 0; k < ZOOMS.length; k++) if (ZOOMS[k] <= zoom + 1e-9) i = k;
    const j = Math.min(ZOOMS.length - 1, Math.max(0, i + (dir > 0 ? 1 : -1)));
    return ZOOMS[j];
  }

  // How far a zoomed picture may move: half of what it sticks out beyond the frame, each way.
  function panLimit(picture, frame, zoom) {
    return Math.max(0, (picture * zoom - frame) / 2);
  }
  function clampPan(v, limit) {
    return Math.min(limit, Math.max(-limit, v));
  }

  // The chat's photos in the order of its lines: [{row, index}] for each file shown as a photo.
  function photosOf(lines) {
    const out = [];
    for (const row of Array.isArray(lines) ? lines : []) {
      if (!isObject(row) || row.kind !== 'file' || typeof row.id !== 'string' || !Array.isArray(row.files)) continue;
      row.files.forEach((f, index) => {
        if (isObject(f) && f.view === 'photo') out.push({ row, index });
      });
    }
    return out;
  }

  const api = {
    AUTO_MOST, AUTO_AT_ONCE, POLL_MS, SPEEDS, ZOOMS, MEDIA_ORIGINS, PHOTO_TYPES, MEDIA_TYPES,
    transferKey, percent, autoLoads, nextLoads, clock, nextSpeed, peaks, seekTo, mediaUrl, dataUrl,
    dragSize, zoomStep, panLimit, clampPan, photosOf,
  };
  (root.Melvok = root.Melvok || {}).fileRules = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window === 'object' ? window : globalThis);
