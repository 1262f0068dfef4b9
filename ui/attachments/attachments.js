// Files in rows: `draw` makes the card of one file of a message by how it is shown (`view`):
// a photo that loads by itself once it is in view (two at a time, up to 12 MiB, never in a
// message request), its blurred thumbnail first; a voice message with its waveform, seek and
// speeds; a round video note that plays with sound; a video that opens in the viewer; a file
// to save into Downloads; a file only the phone opens. `ring` shows a transfer's progress
// (asked every 200 ms) and stops it on a press. Photos drag out of the window as real files.
// The page never gets a path: pictures and notes come as data: addresses, videos at the
// media scheme's address, and file names stay text.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  const I = () => window.MelvokI18n;
  const t = (text) => I().t(text);
  const key = (text) => text;
  const el = (tag, props, children) => M.dom.el(tag, props, children);
  const say = (text) => I().say(text);
  const R = () => M.fileRules;

  const str = (v) => (typeof v === 'string' ? v : '');
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

  // Pictures and notes kept for rows drawn again, newest last, up to this many characters.
  const KEPT_MOST = 160 * 1024 * 1024;
  // How far the pointer moves with the button held before a photo is dragged out.
  const DRAG_AFTER = 6;
  const WAVE_BARS = 40;
  const SEEK_STEP = 5;

  // ---- Icons (16 x 16, stroked in the text colour) ----

  const SVG = 'http://www.w3.org/2000/svg';
  const ICONS = {
    play: ['M5 3l8 5l-8 5z'],
    pause: ['M5 3v10M11 3v10'],
    save: ['M8 2v8M4.5 6.5L8 10l3.5-3.5', 'M2.5 13.5h11'],
    file: ['M4 1.5h5l3.5 3.5v9.5H4z', 'M9 1.5V5h3.5'],
    phone: ['M5 1.5h6v13H5z', 'M7 12.5h2'],
    stop: ['M5.5 5.5h5v5h-5z'],
  };
  const icon = (name) => M.icons.draw(ICONS[name] || [], 'att-icon icon-' + name);

  // Click, Enter and Space on a part that acts.
  function activate(node, fn) {
    node.addEventListener('click', (e) => {
      e.preventDefault();
      e.stopPropagation();
      fn(e);
    });
    node.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || (e.key === ' ' && node.tagName !== 'BUTTON')) {
        e.preventDefault();
        e.stopPropagation();
        fn(e);
      }
    });
    return node;
  }

  // The sentence of a failure of a file command; "gone" there means the message went, and a
  // transfer stopped by its ring says only that.
  function sentence(err) {
    const e = M.errors.from(err);
    if (e.word === 'gone') return t('This message is gone.');
    if (e.word === 'cancelled') return t('Stopped.');
    return M.errors.sentence(e);
  }

  // A notice that may carry an outside text: the template filled, each value its own
  // isolated span.
  function notice(template, values) {
    const plain = t(template);
    M.app.notice(plain);
    const box = document.getElementById('notice');
    if (box && values) box.replaceChildren(I().fill(template, values));
  }

  // ---- Where a file lives ----

  // The open chat's id (files are named by chat, message and place).
  function chatId() {
    const c = M.chat && typeof M.chat.current === 'function' ? M.chat.current() : null;
    if (c && typeof c.id === 'string' && c.id !== '') return c.id;
    const pane = document.getElementById('chat');
    return pane ? str(pane.dataset.conversation) : '';
  }

  // Chats that are message requests, as the list gave them when they were opened.
  const requests = new Map();
  let listened = false;
  function listen() {
    if (listened || !M.list || typeof M.list.onOpen !== 'function') return;
    listened = true;
    M.list.onOpen((chat) => {
      if (chat && typeof chat === 'object' && typeof chat.id === 'string') requests.set(chat.id, chat.request === true);
    });
  }
  document.addEventListener('DOMContentLoaded', listen);
  const inRequest = (conversation) => requests.get(conversation) === true;

  // A message request was accepted here: its photos in view load from now on.
  function requestAnswered(conversation) {
    requests.set(conversation, false);
    for (const set of boxes.values()) {
      for (const box of set) {
        const place = where.get(box.__fileKey);
        if (!place || place.conversation !== conversation || !box.isConnected) continue;
        box.__fileAuto = R().autoLoads(box.__file, false);
        const k = box.__fileKey;
        if (box.__fileSeen === true && box.__fileAuto && !kept.has(k) && !loading.has(k) && !stopped.has(k) && !waiting.includes(k)) waiting.push(k);
      }
    }
    pump();
  }

  const fileKey = (conversation, message, index) => conversation + '\u0000' + message + '\u0000' + index;

  // ---- Kept pictures and notes ----

  const kept = new Map();
  let keptSize = 0;
  function keep(k, url) {
    if (kept.has(k)) { keptSize -= kept.get(k).length; kept.delete(k); }
    kept.set(k, url);
    keptSize += url.length;
    for (const [old, v] of kept) {
      if (keptSize <= KEPT_MOST || old === k) break;
      kept.delete(old);
      keptSize -= v.length;
    }
  }
  function keptUrl(k) {
    const v = kept.get(k);
    if (v === undefined) return null;
    kept.delete(k);
    kept.set(k, v);
    return v;
  }

  // ---- Rings ----

  // Shows the progress of the transfer `key` on `host` until stop() is called: asked every
  // 200 ms, drawn as a percentage once the transfer knows its total. A press stops it.
  function ring(host, key) {
    const label = el('span', { class: 'ring-text' });
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('viewBox', '0 0 36 36');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('class', 'ring-svg');
    const track = document.createElementNS(SVG, 'circle');
    const arc = document.createElementNS(SVG, 'circle');
    for (const c of [track, arc]) {
      c.setAttribute('cx', '18');
      c.setAttribute('cy', '18');
      c.setAttribute('r', '15');
      c.setAttribute('pathLength', '100');
    }
    track.setAttribute('class', 'ring-track');
    arc.setAttribute('class', 'ring-arc');
    arc.setAttribute('stroke-dasharray', '0 100');
    svg.append(track, arc);
    const button = el('button', {
      class: 'file-ring', attrs: { type: 'button', title: t('Stop'), 'aria-label': t('Stop'), 'data-key': key },
    }, [svg, icon('stop'), label]);
    activate(button, () => { M.bridge.call('transfer_cancel', { key }).catch(() => {}); });
    host.appendChild(button);
    let timer = 0;
    let asking = false;
    let done = false;
    function draw(p) {
      arc.setAttribute('stroke-dasharray', p + ' 100');
      label.textContent = percentText(p);
      button.dataset.percent = String(p);
    }
    function poll() {
      timer = 0;
      if (done) return;
      if (!button.isConnected && !host.isConnected) { stop(); return; }
      if (!asking) {
        asking = true;
        M.bridge.call('transfer_state', { key }).then((state) => {
          const p = R().percent(state);
          if (!done && p !== null) draw(p);
        }, () => {}).finally(() => { asking = false; });
      }
      timer = window.setTimeout(poll, R().POLL_MS);
    }
    function stop() {
      done = true;
      if (timer) window.clearTimeout(timer);
      timer = 0;
      button.remove();
    }
    timer = window.setTimeout(poll, R().POLL_MS);
    return stop;
  }

  // ---- Photos ----

  // The drawn photo boxes by file, so a picture that arrives reaches every copy of its row.
  const boxes = new Map(); // key -> Set of picture elements
  function boxesOf(k) {
    const set = boxes.get(k);
    if (!set) return [];
    for (const b of Array.from(set)) if (!b.isConnected) set.delete(b);
    if (set.size === 0) boxes.delete(k);
    return Array.from(set);
  }

  const loading = new Map(); // key -> Promise of the photo's address
  const stopped = new Set(); // photos that failed or were stopped: they load on a press only
  const waiting = []; // auto-loads, in the order their photos came into view
  const where = new Map(); // key -> {conversation, message, index}
  const seen = new Map(); // key -> how many of its boxes are in view
  let running = 0;

  function jpegUrl(v) {
    if (typeof v !== 'string' || v.length < 4 || v.length % 4 !== 0) return null;
    if (!v.startsWith('/9j/') || !/^[A-Za-z0-9+/]+={0,2}$/.test(v)) return null;
    return 'data:image/jpeg;base64,' + v;
  }

  function showPicture(box, url) {
    let full = box.querySelector('img.file-full');
    if (!full) {
      full = el('img', { class: 'file-full', attrs: { alt: '', draggable: 'false' } });
      box.appendChild(full);
    }
    if (full.getAttribute('src') !== url) full.setAttribute('src', url);
    box.classList.add('is-loaded');
    const state = box.querySelector('.file-state');
    if (state) state.remove();
  }

  function showState(box, text) {
    let state = box.querySelector('.file-state');
    if (!state) {
      state = el('span', { class: 'file-state', attrs: { role: 'status' } });
      box.appendChild(state);
    }
    state.textContent = text;
  }

  // Loads one photo (`file_photo`), once at a time per file, with a ring on each of its boxes
  // (and on `extra`, the viewer's stage). Resolves with the address, rejects with the failure.
  function loadPhoto(place, extra) {
    const k = fileKey(place.conversation, place.message, place.index);
    const have = keptUrl(k);
    if (have) return Promise.resolve(have);
    const transfer = R().transferKey(place.message, place.index);
    const stops = [];
    const ringOn = (host) => {
      if (host && !host.querySelector('.file-ring')) stops.push(ring(host, transfer));
    };
    if (loading.has(k)) {
      ringOn(extra);
      const p = loading.get(k);
      p.then(() => stops.forEach((s) => s()), () => stops.forEach((s) => s()));
      return p;
    }
    for (const b of boxesOf(k)) ringOn(b);
    ringOn(extra);
    const p = M.bridge.call('file_photo', { conversation: place.conversation, message: place.message, index: place.index }).then((answer) => {
      const url = R().dataUrl(answer, R().PHOTO_TYPES);
      if (!url) throw M.errors.from('not_a_picture');
      keep(k, url);
      stopped.delete(k);
      for (const b of boxesOf(k)) showPicture(b, url);
      return url;
    });
    loading.set(k, p);
    p.then(() => {}, (err) => {
      stopped.add(k);
      const text = sentence(err);
      for (const b of boxesOf(k)) showState(b, text);
    }).finally(() => {
      loading.delete(k);
      stops.forEach((s) => s());
    });
    return p;
  }

  const shownNow = (k) => (seen.get(k) || 0) > 0;

  function pump() {
    for (const k of R().nextLoads(waiting, running, shownNow)) {
      waiting.splice(waiting.indexOf(k), 1);
      const place = where.get(k);
      if (!place || kept.has(k) || loading.has(k)) continue;
      running += 1;
      loadPhoto(place).catch(() => {}).finally(() => {
        running -= 1;
        pump();
      });
    }
  }

  function onSeen(entries) {
    for (const e of entries) {
      const box = e.target;
      const k = box.__fileKey;
      if (!k) continue;
      // Only photos in the chat's own list load by themselves.
      const counted = box.__fileSeen === true;
      const now = e.isIntersecting && box.isConnected && box.closest('#thread') !== null;
      if (!box.isConnected) forget(box);
      if (now === counted) continue;
      box.__fileSeen = now;
      seen.set(k, Math.max(0, (seen.get(k) || 0) + (now ? 1 : -1)));
      if (now) {
        if (box.__fileAuto && !kept.has(k) && !loading.has(k) && !stopped.has(k) && !waiting.includes(k)) waiting.push(k);
      } else if (!shownNow(k)) {
        const i = waiting.indexOf(k);
        if (i >= 0) waiting.splice(i, 1);
      }
    }
    pump();
  }
  let observer = null;
  let drawnSince = 0;
  function watch(box) {
    if (!observer && typeof IntersectionObserver === 'function') observer = new IntersectionObserver(onSeen, { threshold: 0 });
    if (observer) observer.observe(box);
    // Now and then the boxes of rows no longer drawn are let go (a list drawn while scrolling
    // makes and drops rows all the time).
    drawnSince += 1;
    if (drawnSince >= 200) {
      drawnSince = 0;
      for (const set of boxes.values()) for (const b of Array.from(set)) if (!b.isConnected && b.__fileSeen !== true) forget(b);
    }
  }
  function forget(box) {
    if (observer) observer.unobserve(box);
    const set = boxes.get(box.__fileKey);
    if (set) {
      set.delete(box);
      if (set.size === 0) boxes.delete(box.__fileKey);
    }
  }

  // ---- Drag-out ----

  // The small JPEG the drag shows: the thumbnail redrawn at most 96 pixels on its longer side,
  // at quality 0.8, as Base64 without its data: prefix; empty when there is none.
  function dragThumb(img) {
    try {
      if (!img || !img.complete || !(img.naturalWidth > 0)) return '';
      const size = R().dragSize(img.naturalWidth, img.naturalHeight);
      if (!size) return '';
      const canvas = document.createElement('canvas');
      canvas.width = size.w;
      canvas.height = size.h;
      canvas.getContext('2d').drawImage(img, 0, 0, size.w, size.h);
      const url = canvas.toDataURL('image/jpeg', 0.8);
      const at = url.indexOf(',');
      return at > 0 && url.startsWith('data:image/jpeg') ? url.slice(at + 1) : '';
    } catch (e) {
      return '';
    }
  }

  // Makes `node` drag the photo out as a real file: the web view's own drag is refused, and
  // once the pointer moves with the button held the backend starts the desktop's drag.
  // thumbOf() gives the thumbnail element to draw the drag's picture from.
  function dragOut(node, place, thumbOf) {
    let from = null;
    node.addEventListener('dragstart', (e) => e.preventDefault());
    node.addEventListener('pointerdown', (e) => {
      from = e.button === 0 && e.pointerType === 'mouse' ? { x: e.clientX, y: e.clientY, gone: false } : null;
      node.__dragged = false;
    });
    node.addEventListener('pointermove', (e) => {
      if (!from || from.gone || (e.buttons & 1) === 0) return;
      if (Math.hypot(e.clientX - from.x, e.clientY - from.y) < DRAG_AFTER) return;
      from.gone = true;
      node.__dragged = true;
      const p = typeof place === 'function' ? place() : place;
      if (!p) return;
      M.bridge.call('file_drag_out', {
        conversation: p.conversation, message: p.message, index: p.index, thumb: dragThumb(thumbOf()),
      }).catch((err) => {
        const e2 = M.errors.from(err);
        if (typeof console === 'object') console.warn('photo drag not started ' + e2.text);
        M.app.notice(sentence(e2));
      });
    });
    node.addEventListener('pointerup', () => { from = null; });
    // The click that ends a drag opens nothing.
    node.addEventListener('click', (e) => {
      if (node.__dragged) {
        node.__dragged = false;
        e.preventDefault();
        e.stopImmediatePropagation();
      }
    }, true);
  }

  // ---- Saving ----

  // `file_save` with "Downloading…" and a ring on `host` while it runs; then the name it was
  // saved under. Resolves true when saved.
  function save(place, host) {
    const transfer = R().transferKey(place.message, place.index);
    const wait = el('span', { class: 'file-wait', text: t('Downloading…') });
    if (host) host.appendChild(wait);
    const stop = host ? ring(host, transfer) : () => {};
    return M.bridge.call('file_save', { conversation: place.conversation, message: place.message, index: place.index }).then((answer) => {
      const name = answer && typeof answer === 'object' ? str(answer.name) : '';
      notice(key('Saved to Downloads as {0}'), [name]);
      return true;
    }, (err) => {
      M.app.notice(sentence(err));
      return false;
    }).finally(() => {
      stop();
      wait.remove();
    });
  }

  // ---- Voice messages and notes ----

  // One player at a time: starting one pauses the one before.
  let playing = null;
  function playOnly(media) {
    if (playing && playing !== media) { try { playing.pause(); } catch (e) { /* gone */ } }
    playing = media;
  }

  const mediaLoads = new Map();
  function loadMedia(place, view, host) {
    const k = fileKey(place.conversation, place.message, place.index) + '\u0000m';
    const have = keptUrl(k);
    if (have) return Promise.resolve(have);
    if (mediaLoads.has(k)) return mediaLoads.get(k);
    const stop = ring(host, R().transferKey(place.message, place.index));
    const p = M.bridge.call('file_media', { conversation: place.conversation, message: place.message, index: place.index }).then((answer) => {
      const url = R().dataUrl(answer, R().MEDIA_TYPES[view] || []);
      if (!url) throw M.errors.from('not_playable');
      keep(k, url);
      return url;
    });
    mediaLoads.set(k, p);
    p.then(stop, stop).finally(() => mediaLoads.delete(k));
    return p;
  }

  // The bytes of a data: address (the page fetches nothing).
  function bytesOf(url) {
    const b64 = url.slice(url.indexOf(',') + 1);
    const bin = atob(b64);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out.buffer;
  }

  // The bars of a voice message from its decoded sound; null when it does not decode.
  function waveOf(url) {
    const Ctx = window.OfflineAudioContext || window.webkitOfflineAudioContext;
    if (!Ctx) return Promise.resolve(null);
    let ctx;
    try { ctx = new Ctx(1, 1, 44100); } catch (e) { return Promise.resolve(null); }
    return new Promise((resolve) => {
      try {
        ctx.decodeAudioData(bytesOf(url), (buffer) => resolve(R().peaks(buffer.getChannelData(0), WAVE_BARS)), () => resolve(null));
      } catch (e) {
        resolve(null);
      }
    });
  }

  function drawWave(canvas, bars, share) {
    const w = canvas.clientWidth || 160;
    const h = canvas.clientHeight || 28;
    const ratio = window.devicePixelRatio || 1;
    if (canvas.width !== Math.round(w * ratio)) canvas.width = Math.round(w * ratio);
    if (canvas.height !== Math.round(h * ratio)) canvas.height = Math.round(h * ratio);
    const g = canvas.getContext('2d');
    if (!g) return;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, w, h);
    const style = getComputedStyle(canvas);
    const played = style.getPropertyValue('--wave-played').trim() || style.color;
    const rest = style.getPropertyValue('--wave-rest').trim() || style.color;
    const rtl = style.direction === 'rtl';
    const n = bars.length;
    const step = w / n;
    for (let i = 0; i < n; i++) {
      const bh = Math.max(2, bars[i] * (h - 2));
      const x = rtl ? w - (i + 1) * step : i * step;
      g.fillStyle = (i + 0.5) / n <= share ? played : rest;
      g.fillRect(x + step * 0.2, (h - bh) / 2, Math.max(1, step * 0.6), bh);
    }
  }

  function voiceCard(file, place, card) {
    const length = num(file.seconds);
    const button = el('button', { class: 'voice-play', attrs: { type: 'button', title: t('Play'), 'aria-label': t('Play') } }, [icon('play')]);
    const canvas = el('canvas', { class: 'voice-wave', attrs: { 'aria-hidden': 'true' } });
    const slider = el('div', {
      class: 'voice-seek',
      attrs: { role: 'slider', tabindex: '0', 'aria-label': t('Voice message'), 'aria-valuemin': '0', 'aria-disabled': 'true' },
    }, [canvas]);
    const time = el('span', { class: 'voice-time', text: R().clock(length) });
    const speed = el('button', { class: 'voice-speed', attrs: { type: 'button', title: t('Speed'), 'aria-label': t('Speed') } });
    const player = el('div', { class: 'voice-player' }, [button, slider, time, speed]);
    card.appendChild(player);

    let audio = null;
    let rate = 1;
    let bars = new Array(WAVE_BARS).fill(0.15);
    // A fragmented recording can read as its first fragment's length until it has played, so
    // the row's own length holds while the element's is shorter.
    const total = () => (audio && Number.isFinite(audio.duration) && audio.duration > length ? audio.duration : length);
    function drawSpeed() {
      speed.textContent = numberText(rate) + '×';
      speed.dataset.rate = String(rate);
    }
    function update() {
      const len = total();
      const at = audio ? audio.currentTime : 0;
      slider.setAttribute('aria-valuemax', String(Math.round(len)));
      slider.setAttribute('aria-valuenow', String(Math.round(at)));
      slider.setAttribute('aria-valuetext', I().fill('{0} of {1}', [R().clock(at), R().clock(len)]).textContent);
      time.textContent = audio && (at > 0 || !audio.paused) ? R().clock(at) : R().clock(len);
      drawWave(canvas, bars, len > 0 ? at / len : 0);
      const on = audio !== null && !audio.paused;
      M.dom.clear(button);
      button.appendChild(icon(on ? 'pause' : 'play'));
      button.title = on ? t('Pause') : t('Play');
      button.setAttribute('aria-label', button.title);
      player.classList.toggle('is-playing', on);
    }
    function ready(url) {
      if (audio) return audio;
      // Kept inside the card, so a row taken out of the list stops its sound with it.
      audio = el('audio', { class: 'voice-audio', attrs: { preload: 'auto' } });
      player.appendChild(audio);
      audio.src = url;
      audio.playbackRate = rate;
      for (const ev of ['timeupdate', 'play', 'pause', 'ended', 'loadedmetadata', 'durationchange', 'seeked']) audio.addEventListener(ev, update);
      audio.addEventListener('error', () => { M.app.notice(t('This cannot be played here.')); update(); });
      slider.removeAttribute('aria-disabled');
      waveOf(url).then((b) => {
        if (b) { bars = b; card.classList.add('has-wave'); }
        update();
      });
      return audio;
    }
    function get() {
      return loadMedia(place, 'voice', player).then(ready, (err) => {
        M.app.notice(sentence(err));
        return null;
      });
    }
    function seek(seconds) {
      if (!audio) return;
      audio.currentTime = Math.min(total(), Math.max(0, seconds));
      update();
    }
    activate(button, () => {
      get().then((a) => {
        if (!a) return;
        if (a.paused) { playOnly(a); a.play().catch(() => {}); } else a.pause();
        update();
      });
    });
    activate(speed, () => {
      rate = R().nextSpeed(rate);
      if (audio) audio.playbackRate = rate;
      drawSpeed();
    });
    slider.addEventListener('click', (e) => {
      e.stopPropagation();
      const r = slider.getBoundingClientRect();
      if (r.width <= 0) return;
      const rtl = getComputedStyle(slider).direction === 'rtl';
      const share = rtl ? (r.right - e.clientX) / r.width : (e.clientX - r.left) / r.width;
      get().then((a) => { if (a) seek(R().seekTo(share, total())); });
    });
    slider.addEventListener('keydown', (e) => {
      const rtl = getComputedStyle(slider).direction === 'rtl';
      const fwd = rtl ? 'ArrowLeft' : 'ArrowRight';
      const back = rtl ? 'ArrowRight' : 'ArrowLeft';
      let to = null;
      const at = audio ? audio.currentTime : 0;
      if (e.key === fwd || e.key === 'ArrowUp') to = at + SEEK_STEP;
      else if (e.key === back || e.key === 'ArrowDown') to = at - SEEK_STEP;
      else if (e.key === 'Home') to = 0;
      else if (e.key === 'End') to = total();
      if (to === null) return;
      e.preventDefault();
      e.stopPropagation();
      get().then((a) => { if (a) seek(to); });
    });
    const kept0 = keptUrl(fileKey(place.conversation, place.message, place.index) + '\u0000m');
    if (kept0) ready(kept0);
    drawSpeed();
    // The first drawing waits for the card to be laid out.
    requestAnimationFrame(update);
    update();
  }

  function percentText(p) {
    try { return new Intl.NumberFormat(I().lang, { style: 'percent' }).format(p / 100); } catch (e) { return p + '%'; }
  }

  function numberText(n) {
    try { return new Intl.NumberFormat(I().lang).format(n); } catch (e) { return String(n); }
  }

  function noteCard(file, place, card) {
    const round = el('span', { class: 'file-note', attrs: { role: 'button', tabindex: '0', title: t('Play'), 'aria-label': t('Play video message') } }, [
      el('span', { class: 'note-play' }, [icon('play')]),
    ]);
    card.appendChild(round);
    let video = null;
    activate(round, () => {
      loadMedia(place, 'note', round).then((url) => {
        if (!video) {
          video = el('video', { class: 'note-video', attrs: { playsinline: '', preload: 'auto' } });
          video.muted = false;
          video.src = url;
          video.addEventListener('play', () => round.classList.add('is-playing'));
          for (const ev of ['pause', 'ended']) video.addEventListener(ev, () => round.classList.remove('is-playing'));
          video.addEventListener('error', () => { M.app.notice(t('This cannot be played here.')); round.classList.remove('is-playing'); });
          round.insertBefore(video, round.firstChild);
        }
        if (video.paused) { playOnly(video); video.play().catch(() => {}); } else video.pause();
      }, (err) => M.app.notice(sentence(err)));
    });
  }

  // ---- The card of one file ----

  function whatOf(file) {
    const what = str(file.what);
    const kinds = (M.words && M.words.kinds) || [];
    return kinds.includes(what) ? el('span', { class: 'file-what', text: t(what) }) : el('span', { class: 'file-what' }, [say(what)]);
  }

  function lengthText(seconds) {
    return R().clock(num(seconds));
  }

  function sizeText(bytes) {
    const n = Math.max(0, num(bytes));
    const units = [['byte', 1], ['kilobyte', 1e3], ['megabyte', 1e6], ['gigabyte', 1e9]];
    let unit = units[0];
    for (const u of units) if (n >= u[1]) unit = u;
    const value = unit[1] === 1 ? n : n / unit[1];
    try {
      return new Intl.NumberFormat(I().lang, {
        style: 'unit', unit: unit[0], unitDisplay: 'short', maximumFractionDigits: unit[1] === 1 ? 0 : 1,
      }).format(value);
    } catch (e) {
      return String(Math.round(value));
    }
  }

  function boxed(node, box) {
    if (box) {
      node.style.inlineSize = box.w + 'px';
      node.style.blockSize = box.h + 'px';
    }
    return node;
  }

  // ctx: {index (the file's place in the message), box (the picture's final size, or null)}.
  function draw(file, row, ctx) {
    listen();
    const f = file && typeof file === 'object' ? file : {};
    const r = row && typeof row === 'object' ? row : {};
    const c = ctx || {};
    const view = str(f.view) || 'save';
    const index = Number.isInteger(c.index) && c.index >= 0 ? c.index : 0;
    const place = { conversation: chatId(), message: str(r.id), index };
    const k = fileKey(place.conversation, place.message, index);
    const card = el('div', { class: 'card-file view-' + view, attrs: { 'data-index': String(index) } });

    if (view === 'photo' || view === 'video') {
      const pic = boxed(el('span', {
        class: 'file-picture' + (c.box ? '' : ' is-free'),
        attrs: { role: 'button', tabindex: '0', 'aria-label': view === 'photo' ? t('Open photo') : t('Play video') },
      }), c.box);
      const thumb = jpegUrl(f.thumb);
      if (thumb) {
        const img = el('img', { class: 'file-thumb', attrs: { src: thumb, alt: '', draggable: 'false' } });
        img.addEventListener('error', () => { img.hidden = true; });
        pic.appendChild(img);
      }
      if (view === 'video') pic.appendChild(el('span', { class: 'card-play', attrs: { title: t('Video') } }, [icon('play')]));
      activate(pic, () => viewer(r, index, { opener: pic }));
      if (view === 'photo') {
        pic.__fileKey = k;
        pic.__file = f;
        pic.__fileAuto = R().autoLoads(f, inRequest(place.conversation));
        where.set(k, place);
        if (!boxes.has(k)) boxes.set(k, new Set());
        boxes.get(k).add(pic);
        const url = keptUrl(k);
        if (url) showPicture(pic, url);
        dragOut(pic, place, () => pic.querySelector('img.file-thumb'));
        watch(pic);
        if (loading.has(k) && !url) {
          // A row drawn again while its photo loads: the ring on the new box too.
          const stop = ring(pic, R().transferKey(place.message, index));
          loading.get(k).then(stop, stop);
        }
      }
      card.appendChild(pic);
    } else if (view === 'voice') {
      voiceCard(f, place, card);
    } else if (view === 'note') {
      noteCard(f, place, card);
    } else {
      card.appendChild(icon(view === 'phone' ? 'phone' : 'file'));
    }

    const line = el('span', { class: 'card-body' }, [whatOf(f), el('span', { class: 'file-name' }, [say(str(f.name))])]);
    const facts = el('span', { class: 'file-facts' });
    if (num(f.seconds) > 0) facts.appendChild(el('span', { class: 'file-length', text: lengthText(f.seconds) }));
    facts.appendChild(el('span', { class: 'file-size', text: sizeText(f.size) }));
    line.appendChild(facts);
    if (view === 'phone') line.appendChild(el('span', { class: 'file-phone', text: t('Open it on your phone.') }));
    card.appendChild(line);

    if (view === 'save') {
      const button = el('button', { class: 'file-save', attrs: { type: 'button', title: t('Save to Downloads'), 'aria-label': t('Save to Downloads') } }, [icon('save')]);
      activate(button, () => {
        if (button.disabled) return;
        button.disabled = true;
        save(place, card).finally(() => { button.disabled = false; });
      });
      card.appendChild(button);
    }
    return card;
  }

  // ---- The viewer (ui/attachments/viewer.js draws it) ----

  function viewer(row, index, opts) {
    if (M.attachments && typeof M.attachments.open === 'function') return M.attachments.open(row, index, opts);
    return null;
  }

  // What is kept goes when the account is signed out.
  let started = false;
  function start() {
    if (started) return;
    started = true;
    listen();
    // The drag-out's own refusals.
    M.errors.add({
      bad_name: key('This photo cannot be dragged out.'),
      no_targets: key('The drag could not start. Try again.'),
      drag_not_begun: key('The drag could not start. Try again.'),
    });
    if (M.app && typeof M.app.onSignedOut === 'function') {
      M.app.onSignedOut(() => {
        kept.clear();
        keptSize = 0;
        stopped.clear();
        requests.clear();
        waiting.length = 0;
        where.clear();
      });
    }
  }
  document.addEventListener('DOMContentLoaded', start);

  M.attachments = Object.assign(M.attachments || {}, {
    draw, ring, viewer, requestAnswered,
    // For the viewer: the shared loads, saves and drag-out.
    photo: loadPhoto, save, dragOut, keptPhoto: (place) => keptUrl(fileKey(place.conversation, place.message, place.index)),
    chatId, jpegUrl, icon, activate, notice, sentence,
  });
})();
