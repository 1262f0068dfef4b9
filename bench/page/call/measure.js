// Loaded into a call window's page by page_call_bench: raw camera frames sent over the bridge
// as the call window sends them, and many tiles loading the same remote picture as the call
// window's tiles do. Every figure is measured in the page with performance.now().
(function () {
  'use strict';
  const M = window.Melvok;
  const V = M.callView;

  // Sends w x h RGBA frames for `ms` on the camera's beat, one in flight, as the call window's
  // camera does; {frames (answered true), refused, rate (per second), p50, p95 (answer times)}.
  function frames(w, h, ms) {
    const pixels = new Uint8ClampedArray(w * h * 4);
    for (let i = 0; i < pixels.length; i += 4) { pixels[i] = i % 251; pixels[i + 1] = (i >> 8) % 253; pixels[i + 2] = 90; pixels[i + 3] = 255; }
    const times = [];
    let taken = 0;
    let refused = 0;
    const start = performance.now();
    return new Promise((done) => {
      const send = () => {
        const now = performance.now();
        if (now - start >= ms) {
          times.sort((a, b) => a - b);
          const at = (q) => (times.length ? times[Math.min(times.length - 1, Math.floor(q * times.length))] : 0);
          done({ frames: taken, refused, rate: (taken * 1000) / (now - start), p50: at(0.5), p95: at(0.95) });
          return;
        }
        // A changing row, so that no two frames are the same.
        pixels.fill(taken % 256, 0, w * 4);
        M.bridge.call('call_frame', pixels, { headers: { 'x-w': String(w), 'x-h': String(h) } }).then(
          (v) => { if (v === true) taken += 1; else refused += 1; },
          () => { refused += 1; },
        ).then(() => {
          times.push(performance.now() - now);
          window.setTimeout(send, V.frameWait(performance.now(), start));
        });
      };
      send();
    });
  }

  // The call window's camera path at one side, for `ms`: WebKit's camera -> a video element ->
  // a canvas -> its pixels -> call_frame, on the beat, one in flight. {rate, draw (median ms
  // of drawing and reading the pixels), send (median ms of the answer), w, h, fps (frames
  // the camera itself gave per second, when WebKit tells it)}.
  async function camera(side, ms) {
    const stream = await navigator.mediaDevices.getUserMedia({ video: { width: 640, height: 360 }, audio: false });
    const video = document.createElement('video');
    video.muted = true;
    video.playsInline = true;
    video.srcObject = stream;
    await video.play();
    const canvas = document.createElement('canvas');
    const g = canvas.getContext('2d', { willReadFrequently: true });
    const draws = [];
    const sends = [];
    const lates = [];
    let due = 0;
    let taken = 0;
    let size = null;
    const start = performance.now();
    const median = (xs) => (xs.length ? xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)] : 0);
    const q0 = video.getVideoPlaybackQuality ? video.getVideoPlaybackQuality().totalVideoFrames : null;
    return new Promise((done) => {
      const send = () => {
        const t0 = performance.now();
        if (due) lates.push(t0 - due);
        if (t0 - start >= ms) {
          const q1 = video.getVideoPlaybackQuality ? video.getVideoPlaybackQuality().totalVideoFrames : null;
          for (const track of stream.getTracks()) track.stop();
          const worst = (xs) => xs.reduce((a, x) => Math.max(a, x), 0);
          done({ rate: (taken * 1000) / (t0 - start), draw: median(draws), send: median(sends), drawMax: worst(draws), sendMax: worst(sends),
            late: lates.filter((x) => x > 10).length, lateMax: worst(lates), beats: Math.floor((t0 - start) / V.FRAME_BEAT_MS), w: size && size.w, h: size && size.h,
            fps: q0 === null ? null : ((q1 - q0) * 1000) / (t0 - start) });
          return;
        }
        size = V.frameSize(video.videoWidth, video.videoHeight, side);
        if (!size) { window.setTimeout(send, V.frameWait(performance.now(), start)); return; }
        canvas.width = size.w;
        canvas.height = size.h;
        g.drawImage(video, 0, 0, size.w, size.h);
        const pixels = g.getImageData(0, 0, size.w, size.h).data;
        const t1 = performance.now();
        draws.push(t1 - t0);
        M.bridge.call('call_frame', pixels, { headers: { 'x-w': String(size.w), 'x-h': String(size.h) } }).then(
          (v) => { if (v === true) taken += 1; }, () => {},
        ).then(() => {
          sends.push(performance.now() - t1);
          const wait = V.frameWait(performance.now(), start);
          due = performance.now() + wait;
          window.setTimeout(send, wait);
        });
      };
      send();
    });
  }

  // `count` pictures of remote picture `key`, each asked for again as the call window's tiles
  // do: the first `fast` tiles 66 ms after a load, the others `slowMs` after it (400 ms after a
  // failure), for `ms`. {loads: [per tile per second], failed, wall}.
  function tiles(key, count, fast, slowMs, ms) {
    const box = document.createElement('div');
    box.className = 'call-tiles';
    document.body.appendChild(box);
    const state = [];
    for (let i = 0; i < count; i += 1) {
      const img = document.createElement('img');
      img.className = 'call-tile-picture';
      img.alt = '';
      box.appendChild(img);
      const s = { img, seq: i * 1000000, loads: 0, failed: 0, timer: null, stop: false };
      const ask = () => { if (!s.stop) { s.seq += 1; img.src = V.pictureUrl(key, s.seq); } };
      img.addEventListener('load', () => { s.loads += 1; s.timer = window.setTimeout(ask, i < fast ? V.TILE_NEXT_MS : slowMs); });
      img.addEventListener('error', () => { s.failed += 1; s.timer = window.setTimeout(ask, V.TILE_RETRY_MS); });
      s.ask = ask;
      state.push(s);
    }
    const start = performance.now();
    for (const s of state) s.ask();
    return new Promise((done) => window.setTimeout(() => {
      const wall = performance.now() - start;
      for (const s of state) { s.stop = true; window.clearTimeout(s.timer); s.img.removeAttribute('src'); }
      box.remove();
      done({ loads: state.map((s) => (s.loads * 1000) / wall), failed: state.reduce((a, s) => a + s.failed, 0), wall });
    }, ms));
  }

  window.melvokCallBench = { frames, camera, tiles };
})();
