// Pictures made ready for sending: any picture (a picked file's bytes, an image, a canvas, a
// video's current frame) drawn anew on white, its long side at most `max` pixels (never
// enlarged, each side at least one pixel), and encoded as a JPEG. The white ground matters:
// a transparent PNG would otherwise turn black in the JPEG.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  // The size a w x h picture is drawn at so its long side is at most max.
  function fit(w, h, max) {
    const long = Math.max(w, h);
    const scale = long > max ? max / long : 1;
    return { w: Math.max(1, Math.round(w * scale)), h: Math.max(1, Math.round(h * scale)) };
  }

  // Natural size of something drawable.
  function sizeOf(src) {
    if (typeof HTMLVideoElement !== 'undefined' && src instanceof HTMLVideoElement) return { w: src.videoWidth, h: src.videoHeight };
    if (typeof HTMLImageElement !== 'undefined' && src instanceof HTMLImageElement) return { w: src.naturalWidth, h: src.naturalHeight };
    return { w: src.width, h: src.height };
  }

  function loadImage(url) {
    return new Promise((resolve, reject) => {
      const img = new Image();
      if (!/^data:|^blob:/.test(url)) img.crossOrigin = 'anonymous';
      img.decoding = 'async';
      img.onload = () => resolve(img);
      img.onerror = () => reject(new Error('not_a_picture'));
      img.src = url;
    });
  }

  // source: a Blob, a data/blob/media URL, an image, a canvas, an ImageBitmap or a video.
  function drawable(source) {
    if (typeof source === 'string') return loadImage(source);
    if (typeof Blob !== 'undefined' && source instanceof Blob) {
      if (typeof createImageBitmap === 'function') return createImageBitmap(source).catch(() => Promise.reject(new Error('not_a_picture')));
      const url = URL.createObjectURL(source);
      return loadImage(url).finally(() => URL.revokeObjectURL(url));
    }
    if (source && typeof source === 'object') return Promise.resolve(source);
    return Promise.reject(new Error('not_a_picture'));
  }

  // Draws src on white at most max on its long side; gives the canvas.
  function onWhite(src, max) {
    const natural = sizeOf(src);
    if (!(natural.w > 0 && natural.h > 0)) throw new Error('not_a_picture');
    const size = fit(natural.w, natural.h, max);
    const canvas = document.createElement('canvas');
    canvas.width = size.w;
    canvas.height = size.h;
    const g = canvas.getContext('2d');
    g.fillStyle = '#ffffff';
    g.fillRect(0, 0, size.w, size.h);
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = 'high';
    g.drawImage(src, 0, 0, size.w, size.h);
    return canvas;
  }

  // The canvas as a JPEG: the Base64 text alone (no "data:" head).
  function jpegOf(canvas, quality) {
    const url = canvas.toDataURL('image/jpeg', quality);
    const at = url.indexOf(',');
    if (!url.startsWith('data:image/jpeg') || at < 0) throw new Error('not_a_picture');
    return url.slice(at + 1);
  }

  // -> Promise<{jpeg (Base64), w, h}>; rejects with Error('not_a_picture') for what cannot be
  // drawn, and with the browser's SecurityError for a picture from elsewhere that may not be read.
  function redraw(source, opts) {
    const o = opts || {};
    const max = Number.isFinite(o.max) && o.max >= 1 ? Math.floor(o.max) : 2048;
    const quality = Number.isFinite(o.quality) ? o.quality : 0.85;
    return drawable(source).then((src) => {
      const canvas = onWhite(src, max);
      if (typeof src.close === 'function' && src !== source) src.close();
      return { jpeg: jpegOf(canvas, quality), w: canvas.width, h: canvas.height };
    });
  }

  // A photo as the send commands take it: the JPEG (2048 px, 0.85) and its preview (96 px,
  // 0.6), both from one decoding of the source.
  function photo(source) {
    return drawable(source).then((src) => {
      const big = onWhite(src, 2048);
      const small = onWhite(big, 96);
      if (typeof src.close === 'function' && src !== source) src.close();
      return { jpeg: jpegOf(big, 0.85), thumb: jpegOf(small, 0.6), w: big.width, h: big.height };
    });
  }

  M.picks = M.picks || {};
  Object.assign(M.picks, { redraw, photo, fit });
})();
