// The grey picture the backend reads QR codes from: the picture or camera frame drawn on
// white, scaled so its long side is at most 1600 px (a chosen or pasted picture) or 720 px
// (a camera frame), each pixel one brightness byte (77 R + 150 G + 29 B) >> 8, sent as
// standard Base64. Pure: the canvas work is in scan.js.
(function (root) {
  'use strict';

  const CAMERA_SIDE = 720;
  const PICTURE_SIDE = 1600;

  // The drawn size of a w x h picture whose long side may be at most `max`: never enlarged,
  // each side at least 1 px; a picture without pixels stays 0 x 0.
  function fit(w, h, max) {
    const W = Number.isFinite(w) ? Math.floor(w) : 0;
    const H = Number.isFinite(h) ? Math.floor(h) : 0;
    if (W <= 0 || H <= 0) return { width: 0, height: 0 };
    const long = Math.max(W, H);
    if (long <= max) return { width: W, height: H };
    if (W >= H) return { width: max, height: Math.max(1, Math.round((H * max) / W)) };
    return { width: Math.max(1, Math.round((W * max) / H)), height: max };
  }

  // RGBA pixels (as a canvas gives them) to one brightness byte each. A pixel that is not
  // opaque counts as laid over white, as the canvas it came from is.
  function luma(rgba, w, h) {
    const n = w * h;
    const out = new Uint8Array(n);
    for (let i = 0, j = 0; i < n; i++, j += 4) {
      let r = rgba[j];
      let g = rgba[j + 1];
      let b = rgba[j + 2];
      const a = rgba[j + 3];
      if (a !== 255) {
        const back = 255 * (255 - a);
        r = Math.round((r * a + back) / 255);
        g = Math.round((g * a + back) / 255);
        b = Math.round((b * a + back) / 255);
      }
      out[i] = (77 * r + 150 * g + 29 * b) >> 8;
    }
    return out;
  }

  // Standard Base64 (with its "=" padding) of the bytes.
  function base64(bytes) {
    const step = 0x8000;
    let binary = '';
    for (let i = 0; i < bytes.length; i += step) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + step));
    }
    return root.btoa(binary);
  }

  // What the backend's code readers take: {width, height, luma}.
  function frame(rgba, w, h) {
    return { width: w, height: h, luma: base64(luma(rgba, w, h)) };
  }

  const api = { CAMERA_SIDE, PICTURE_SIDE, fit, luma, base64, frame };
  (root.Melvok = root.Melvok || {}).grey = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window === 'object' ? window : globalThis);
