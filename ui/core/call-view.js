// The call view's rules: the sentence for how a call ended, the running time, the tiles drawn
// from the call's remote pictures and their addresses, the camera's picture size and how it
// steps down when frames do not keep up, and the keys of the call window.
(function (root) {
  'use strict';

  const key = (s) => s;

  // How a call ended, as the person reads it.
  const ENDED = {
    ended: key('The call has ended.'),
    elsewhere: key('The call was answered on another device.'),
    blocked: key('The call could not start: a safety number in this chat changed.'),
    full: key('The call is full.'),
    failed: key('The call could not be connected.'),
    lost: key('The connection to the call was lost.'),
    hung_up: key('The other person left the call.'),
    missed: key('Missed call.'),
    no_answer: key('No answer.'),
    busy: key('The other person is in another call.'),
    declined: key('The call was declined.'),
  };
  const ENDED_OTHER = key('The call has ended.');

  // How long the page keeps showing how a call ended, in ms.
  const ENDED_SHOWN_MS = 6000;
  // The pause after a loaded picture before the next is asked for, after a failed one, and
  // the pause of the tiles that wait longer.
  const TILE_NEXT_MS = 66;
  const TILE_RETRY_MS = 400;
  const TILE_SLOW_MS = 200;
  // The camera's picture sides, largest first (640 keeps its beat in WebKitGTK), each tried
  // in turn while a frame's usual work allows fewer than FRAMES_WANTED per second.
  const CAMERA_SIDES = [640, 480, 320];
  const FRAMES_WANTED = 15;
  // Camera frames go on a beat of this many ms, each once the last one was answered.
  const FRAME_BEAT_MS = 66;
  const MOST_TILES = 16;

  function endedSentence(word) {
    if (typeof word !== 'string' || word === '') return null;
    return Object.prototype.hasOwnProperty.call(ENDED, word) ? ENDED[word] : ENDED_OTHER;
  }

  // 0:07, 12:30, 1:02:03.
  function clock(seconds) {
    const s = Math.max(0, Math.floor(Number(seconds) || 0));
    const two = (n) => String(n).padStart(2, '0');
    if (s < 3600) return Math.floor(s / 60) + ':' + two(s % 60);
    return Math.floor(s / 3600) + ':' + two(Math.floor(s / 60) % 60) + ':' + two(s % 60);
  }

  // The address of a picture key's picture number n; each part of the key is escaped (dot
  // parts too, which the address would otherwise resolve), so a key cannot reach another path
  // or add a query.
  function pictureUrl(id, n) {
    const part = (p) => (p === '.' || p === '..' ? p.replace(/\./g, '%2E') : encodeURIComponent(p));
    const path = String(id).split('/').map(part).join('/');
    return 'media://localhost/call/' + path + '?n=' + encodeURIComponent(String(n));
  }

  const isText = (v) => typeof v === 'string' && v !== '';
  const isSide = (v) => typeof v === 'number' && Number.isInteger(v) && v > 0;

  // The tiles of `screens` (the call state's list): well-formed entries only, shared screens
  // first, at most `most` (the call's limit of pictures drawn at once).
  function tiles(screens, most) {
    const limit = Math.max(0, Math.min(MOST_TILES, Math.floor(Number(most === undefined ? MOST_TILES : most) || 0)));
    const list = Array.isArray(screens) ? screens : [];
    const good = list.filter((s) => s && typeof s === 'object' && isText(s.id) && isSide(s.w) && isSide(s.h) &&
      typeof s.n === 'number' && s.n >= 0);
    const shares = good.filter((s) => s.share === true);
    const cameras = good.filter((s) => s.share !== true);
    return shares.concat(cameras).slice(0, limit).map((s) => ({
      id: s.id, user: isText(s.user) ? s.user : s.id, w: s.w, h: s.h, n: s.n, share: s.share === true,
    }));
  }

  // The pause before tile `id` asks for its next picture: after a failure the retry pause;
  // in the slow mode every tile but the pinned one and the speaker's waits longer.
  function tileWait(id, loaded, slow, pinned, speaker) {
    if (!loaded) return TILE_RETRY_MS;
    if (slow && id !== pinned && id !== speaker) return TILE_SLOW_MS;
    return TILE_NEXT_MS;
  }

  // The speaker's tile among `list` (tiles as tiles() gives them): the call's one camera when
  // it has one, since that is whom the person hears; with several the call's view names no
  // speaker, so none (the pinned tile is then the one kept quick).
  function speakerTile(list) {
    const cameras = (Array.isArray(list) ? list : []).filter((t) => t && t.share !== true);
    return cameras.length === 1 ? cameras[0].id : null;
  }

  // A camera picture of width x height drawn at most `side` on its longer side, each side
  // even and at least 2.
  function frameSize(width, height, side) {
    const w = Number(width);
    const h = Number(height);
    if (!(w > 0) || !(h > 0)) return null;
    const most = Math.max(2, Math.floor(Number(side) || CAMERA_SIDES[0]));
    const scale = Math.min(1, most / Math.max(w, h));
    const even = (v) => Math.max(2, Math.floor(v / 2) * 2);
    return { w: even(Math.round(w * scale)), h: even(Math.round(h * scale)) };
  }

  // The wait from `now` to the next beat of the camera's frames, the beats counted from
  // `start` (both in ms): a frame answered within its beat goes on the next one, so the time
  // the answer took does not add to the pause, and one answered late waits for the next beat.
  function frameWait(now, start) {
    const since = Number(now) - Number(start);
    if (!(since >= 0)) return FRAME_BEAT_MS;
    return FRAME_BEAT_MS - (since % FRAME_BEAT_MS);
  }

  // The frames per second the camera can keep on its beat when one frame's work (drawing,
  // reading the pixels and the answer) takes `workMs`: one a beat while it fits in a beat, one
  // every second beat when it takes up to two, and so on. A camera's frames are judged by this,
  // the median work of a second, not by the frames counted: a page's occasional stall of a
  // tenth of a second costs a beat at every size, and a smaller picture would not win it back.
  function workRate(workMs) {
    const work = Math.max(1, Number(workMs) || 1);
    return 1000 / (Math.ceil(work / FRAME_BEAT_MS) * FRAME_BEAT_MS);
  }

  // The camera side to use after a second that sent `rate` frames with `side`: one step
  // smaller while below the wanted rate, never back up.
  function nextSide(side, rate) {
    const at = CAMERA_SIDES.indexOf(side);
    if (at < 0) return CAMERA_SIDES[0];
    if (rate >= FRAMES_WANTED || at === CAMERA_SIDES.length - 1) return side;
    return CAMERA_SIDES[at + 1];
  }

  // The call window's own keys: M the microphone, V the camera; never with Ctrl, Alt or Meta,
  // and never while a text field has the focus.
  function keyAction(e, inTextField) {
    if (!e || inTextField || e.ctrlKey || e.altKey || e.metaKey) return null;
    const k = typeof e.key === 'string' ? e.key.toLowerCase() : '';
    if (k === 'm') return 'mute';
    if (k === 'v') return 'camera';
    return null;
  }

  // The layout of the call window for a phase: the small card while it rings here.
  function layout(phase) {
    return phase === 'incoming' ? 'card' : 'full';
  }

  const api = {
    ENDED_SHOWN_MS, TILE_NEXT_MS, TILE_RETRY_MS, TILE_SLOW_MS, CAMERA_SIDES, FRAMES_WANTED, FRAME_BEAT_MS, MOST_TILES,
    endedSentence, clock, pictureUrl, tiles, tileWait, speakerTile, frameSize, frameWait, workRate, nextSide, keyAction, layout, words: ENDED,
  };
  (root.Melvok = root.Melvok || {}).callView = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window === 'object' ? window : globalThis);
