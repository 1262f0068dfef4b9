// The chat's ground: a canvas behind the message list, drawn from the settings by the rules of
// MelvokGround. Patterns are tiles in the page's colours (in the accent's tone when the
// settings ask the grounds to match the messages); pictures (packed, served or the person's
// own photo) are loaded once, blurred once into a small offscreen copy, then laid over the
// pane's whole area and dimmed, so a resize only scales what is already made.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  const G = () => window.MelvokGround;

  const TILE = 160;
  const BLURRED_MAX = 1024;   // long side of a blurred copy; a blur hides the lost detail
  const mounted = new Set();
  const pictures = new Map(); // what was asked -> Promise of an image or null
  const blurred = new Map();  // image + blur -> canvas
  const tiles = new Map();    // pattern + colours -> canvas

  function settings() {
    return (M.settings && M.settings.current) || {};
  }

  // The page's colours now, as #rrggbb (a canvas spells any CSS colour that way).
  const probe = document.createElement('canvas').getContext('2d');
  function colour(name, fallback) {
    const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
    probe.fillStyle = fallback;
    if (v) probe.fillStyle = v;
    return probe.fillStyle;
  }
  function rgb(hex) {
    const n = parseInt(hex.slice(1), 16);
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  }
  function mix(a, b, t) {
    const x = rgb(a);
    const y = rgb(b);
    return '#' + x.map((v, i) => Math.round(v + (y[i] - v) * t).toString(16).padStart(2, '0')).join('');
  }
  function isDark() {
    const [r, g, b] = rgb(colour('--bg', '#ffffff'));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b < 128;
  }

  // ---- patterns ----

  function tileOf(name, ground, ink) {
    const id = name + ground + ink;
    if (tiles.has(id)) return tiles.get(id);
    const c = document.createElement('canvas');
    c.width = TILE;
    c.height = TILE;
    const x = c.getContext('2d');
    x.fillStyle = ground;
    x.fillRect(0, 0, TILE, TILE);
    x.strokeStyle = ink;
    x.fillStyle = ink;
    x.lineWidth = 1.5;
    x.lineCap = 'round';
    let seed = 7;
    const rand = () => { seed = (seed * 16807) % 2147483647; return seed / 2147483647; };
    const T = TILE;
    switch (name) {
      case 'dots':
        for (let i = 0; i < 4; i++) for (let j = 0; j < 4; j++) {
          x.beginPath(); x.arc(T / 8 + (i * T) / 4 + (j % 2) * (T / 8), T / 8 + (j * T) / 4, 2.2, 0, 2 * Math.PI); x.fill();
        }
        break;
      case 'grid':
        x.beginPath();
        for (let k = 0; k <= T; k += T / 5) { x.moveTo(k, 0); x.lineTo(k, T); x.moveTo(0, k); x.lineTo(T, k); }
        x.lineWidth = 1; x.stroke();
        break;
      case 'rhythm':
        for (let i = 0; i < 8; i++) {
          const h = 12 + 40 * Math.abs(Math.sin(i * 1.3));
          x.fillRect(i * (T / 8) + 6, T / 2 - h / 2, 6, h);
        }
        break;
      case 'signal':
        for (let r = 16; r < T; r += 22) {
          x.beginPath(); x.arc(T / 2, T / 2, r, -Math.PI / 4, Math.PI / 4); x.stroke();
          x.beginPath(); x.arc(T / 2, T / 2, r, (3 * Math.PI) / 4, (5 * Math.PI) / 4); x.stroke();
        }
        break;
      case 'topo':
        for (const [cx, cy] of [[0, 0], [T, 0], [0, T], [T, T], [T / 2, T / 2]]) {
          for (let r = 10; r < T / 2; r += 12) {
            x.beginPath(); x.ellipse(cx, cy, r * 1.15, r * 0.85, 0.4, 0, 2 * Math.PI); x.stroke();
          }
        }
        break;
      case 'waves':
        for (let y = T / 8; y < T; y += T / 4) {
          x.beginPath();
          for (let k = 0; k <= T; k += 4) { const v = y + 7 * Math.sin((k / T) * 4 * Math.PI); if (k === 0) x.moveTo(k, v); else x.lineTo(k, v); }
          x.stroke();
        }
        break;
      case 'doodle':
      case 'sketch':
        for (let i = 0; i < 9; i++) {
          const cx = rand() * T;
          const cy = rand() * T;
          const s = 6 + rand() * 8;
          x.beginPath();
          if (name === 'doodle') {
            if (i % 3 === 0) x.arc(cx, cy, s, 0, 2 * Math.PI);
            else if (i % 3 === 1) { x.moveTo(cx - s, cy + s); x.lineTo(cx, cy - s); x.lineTo(cx + s, cy + s); x.closePath(); }
            else { x.moveTo(cx - s, cy); x.quadraticCurveTo(cx, cy - s, cx + s, cy); x.quadraticCurveTo(cx, cy + s, cx - s, cy); }
          } else {
            x.moveTo(cx - s, cy - s * 0.3); x.lineTo(cx + s, cy + s * 0.3);
          }
          x.stroke();
        }
        break;
      default: // plain
        break;
    }
    tiles.set(id, c);
    return c;
  }

  function drawPattern(ctx, w, h, name) {
    let ground = colour('--bg', '#ffffff');
    let ink = mix(ground, colour('--muted', '#808080'), 0.18);
    if (settings().ground_match === true) {
      const accent = colour('--accent', '#2a5fd0');
      ground = mix(ground, accent, isDark() ? 0.18 : 0.1);
      ink = mix(ground, accent, 0.35);
    }
    ctx.fillStyle = ctx.createPattern(tileOf(name, ground, ink), 'repeat');
    ctx.fillRect(0, 0, w, h);
  }

  // A pattern drawn small, for the chooser's tiles.
  function preview(canvas, name) {
    drawPattern(canvas.getContext('2d'), canvas.width, canvas.height, name);
    return canvas;
  }

  // ---- pictures ----

  function loadImage(src) {
    return new Promise((resolve) => {
      if (typeof src !== 'string' || src === '') { resolve(null); return; }
      const img = new Image();
      img.onload = () => resolve(img);
      img.onerror = () => resolve(null);
      img.src = src;
    });
  }

  // The image for a source, asked once; a served picture that is gone is null, and the packs
  // are listed again (which drops what the service no longer has).
  function pictureOf(src) {
    const id = src.kind === 'picture' ? src.path
      : src.kind === 'served' ? 'served:' + src.key + ':' + src.light + ':' + src.wide
        : 'photo:' + (src.conversation || '');
    if (pictures.has(id)) return pictures.get(id);
    let p;
    if (src.kind === 'picture') p = loadImage(src.path);
    else if (src.kind === 'served') {
      p = M.bridge.call('ground_served', { key: src.key, light: src.light, wide: src.wide }).then((url) => {
        if (typeof url !== 'string' || !url.startsWith('data:image/')) {
          M.bridge.call('ground_packs').catch(() => {});
          return null;
        }
        return loadImage(url);
      }, () => null);
    } else {
      p = M.bridge.call('ground_photo', { conversation: src.conversation })
        .then((url) => (typeof url === 'string' && url.startsWith('data:image/') ? loadImage(url) : null), () => null);
    }
    // A failed load is asked again next time.
    p.then((img) => { if (!img) pictures.delete(id); });
    pictures.set(id, p);
    return p;
  }

  function blurredOf(img, blur) {
    let byBlur = blurred.get(img);
    if (!byBlur) { byBlur = new Map(); blurred.set(img, byBlur); }
    if (byBlur.has(blur)) return byBlur.get(blur);
    const k = Math.min(1, BLURRED_MAX / Math.max(img.naturalWidth, img.naturalHeight));
    const w = Math.max(1, Math.round(img.naturalWidth * k));
    const h = Math.max(1, Math.round(img.naturalHeight * k));
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const x = c.getContext('2d');
    if (blur > 0 && 'filter' in x) {
      // Drawn a blur's width larger on each side, so the edges do not fade to nothing.
      const r = blur * k;
      x.filter = 'blur(' + r + 'px)';
      x.drawImage(img, -2 * r, -2 * r, w + 4 * r, h + 4 * r);
    } else if (blur > 0) {
      // Without canvas filters: down to a small copy and back up, which smooths alike.
      const f = Math.max(1, blur / 2);
      const s = document.createElement('canvas');
      s.width = Math.max(1, Math.round(w / f));
      s.height = Math.max(1, Math.round(h / f));
      s.getContext('2d').drawImage(img, 0, 0, s.width, s.height);
      x.imageSmoothingQuality = 'high';
      x.drawImage(s, 0, 0, w, h);
    } else {
      x.drawImage(img, 0, 0, w, h);
    }
    byBlur.set(blur, c);
    return c;
  }

  function drawPicture(ctx, w, h, pic, src) {
    const k = Math.max(w / pic.width, h / pic.height);
    const pw = pic.width * k;
    const ph = pic.height * k;
    ctx.drawImage(pic, (w - pw) / 2, (h - ph) / 2, pw, ph);
    if (src.dim > 0) {
      ctx.fillStyle = 'rgba(0, 0, 0, ' + src.dim / 100 + ')';
      ctx.fillRect(0, 0, w, h);
    }
  }

  // ---- one mounted ground ----

  function paint(m) {
    const w = Math.max(1, Math.round(m.frame.clientWidth));
    const h = Math.max(1, Math.round(m.frame.clientHeight));
    const ratio = window.devicePixelRatio || 1;
    const cw = Math.round(w * ratio);
    const ch = Math.round(h * ratio);
    if (m.canvas.width !== cw || m.canvas.height !== ch) {
      m.canvas.width = cw;
      m.canvas.height = ch;
    }
    const ctx = m.canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    const picked = G().pick(settings(), m.conversation);
    const src = G().source(picked, { dark: isDark(), wide: G().isWide(w, h) });
    m.canvas.dataset.ground = picked.key;
    m.canvas.dataset.kind = src.kind;
    ctx.clearRect(0, 0, w, h);
    if (src.kind === 'pattern') {
      drawPattern(ctx, w, h, src.name);
      return;
    }
    if (src.kind === 'none') return;
    const gen = ++m.gen;
    const ready = m.ready && m.ready.src === JSON.stringify(src) ? m.ready : null;
    if (ready) {
      drawPicture(ctx, w, h, ready.pic, src);
      return;
    }
    pictureOf(src).then((img) => {
      if (gen !== m.gen || !m.canvas.isConnected) return;
      if (!img) { m.canvas.dataset.kind = 'none'; return; }
      m.ready = { src: JSON.stringify(src), pic: blurredOf(img, src.blur) };
      paint(m);
    });
  }

  // Puts a ground behind `frame` for the chat `conversation`; answers the function that
  // takes it away.
  function mount(frame, conversation) {
    const canvas = document.createElement('canvas');
    canvas.className = 'ground-canvas';
    canvas.setAttribute('aria-hidden', 'true');
    frame.classList.add('has-ground');
    frame.insertBefore(canvas, frame.firstChild);
    const m = { frame, canvas, conversation: typeof conversation === 'string' ? conversation : null, gen: 0, ready: null, resize: null };
    if (typeof ResizeObserver === 'function') {
      m.resize = new ResizeObserver(() => paint(m));
      m.resize.observe(frame);
    }
    mounted.add(m);
    paint(m);
    return () => {
      mounted.delete(m);
      if (m.resize) m.resize.disconnect();
      m.gen += 1;
      canvas.remove();
      frame.classList.remove('has-ground');
    };
  }

  // Draws every mounted ground again (after a choice, or when the style changed).
  // `forgetPhoto` drops the loaded own photos, which a new one replaces.
  function redraw(forgetPhoto) {
    if (forgetPhoto) for (const id of Array.from(pictures.keys())) if (id.startsWith('photo:')) pictures.delete(id);
    for (const m of mounted) { m.ready = null; paint(m); }
  }

  const again = () => { tiles.clear(); redraw(false); };
  new MutationObserver(again).observe(document.documentElement, { attributes: true, attributeFilter: ['data-style', 'data-look'] });
  if (window.matchMedia) {
    const q = window.matchMedia('(prefers-color-scheme: dark)');
    if (q.addEventListener) q.addEventListener('change', again);
  }

  M.ground = Object.assign(M.ground || {}, { mount, redraw, preview, paintAll: () => { for (const m of mounted) paint(m); } });
})();
