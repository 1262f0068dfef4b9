// The code scanner: a sheet that shows the camera and hands its frames, or a picture the
// person chooses or pastes, to the caller as grey pictures (Melvok.grey). One call at a
// time: no frame is sent before the caller has answered the one before, and a picture
// chosen meanwhile waits for that answer.
//
//   Melvok.scan.open({title, every, onFrame({width, height, luma}) -> Promise<boolean>, opener})
//     every: ms between camera frames (330 unless given); onFrame answers true when the
//     scan is done (the sheet closes), false to go on; a rejection shows its sentence and
//     stops the camera's frames until "Try again". Gives {close()}.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  const t = (text) => M.i18n.t(text);

  let current = null;

  // The camera's failure in words: refused, or not there at all.
  function cameraSentence(err) {
    const name = err && typeof err.name === 'string' ? err.name : '';
    if (name === 'NotAllowedError' || name === 'SecurityError') return t('Melvok may not use the camera. Choose a picture of the code instead.');
    return t('No camera was found. Choose a picture of the code instead.');
  }

  // One source (a video or a decoded picture) drawn on white at its fitted size, as grey.
  function grey(canvas, source, w, h, max) {
    const size = M.grey.fit(w, h, max);
    if (size.width === 0) return null;
    canvas.width = size.width;
    canvas.height = size.height;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, size.width, size.height);
    ctx.drawImage(source, 0, 0, size.width, size.height);
    const data = ctx.getImageData(0, 0, size.width, size.height).data;
    return M.grey.frame(data, size.width, size.height);
  }

  function open(opts) {
    const o = opts || {};
    if (current) current.close();
    const { el } = M.dom;
    const opener = o.opener || document.activeElement;
    const every = Number.isFinite(o.every) && o.every > 0 ? o.every : 330;
    const onFrame = typeof o.onFrame === 'function' ? o.onFrame : () => Promise.resolve(false);

    const canvas = document.createElement('canvas');
    const video = el('video', { class: 'scan-video', attrs: { muted: true, playsinline: true, 'aria-label': t('Camera') } });
    video.muted = true;
    const status = el('p', { class: 'scan-status', attrs: { role: 'status', 'aria-live': 'polite' } });
    const file = el('input', { class: 'scan-file', attrs: { type: 'file', accept: 'image/*', hidden: true, tabindex: '-1' } });
    const choose = el('button', { class: 'button', text: t('Choose a picture'), attrs: { type: 'button', 'data-scan-picture': '' } });
    const again = el('button', { class: 'button is-quiet', text: t('Try again'), attrs: { type: 'button', 'data-scan-again': '', hidden: true } });
    const close = el('button', {
      class: 'icon-button', attrs: { type: 'button', title: t('Close'), 'aria-label': t('Close') },
    }, [M.icons.icon('close')]);
    const titleId = 'scan-title';
    const dialog = el('dialog', { class: 'sheet scan-sheet', attrs: { id: 'scan', 'aria-labelledby': titleId } }, [
      el('header', { class: 'sheet-head' }, [el('h2', { text: str(o.title) || t('Scan a code'), attrs: { id: titleId } }), close]),
      el('div', { class: 'scan-body' }, [
        el('div', { class: 'scan-view' }, [video]),
        el('p', { class: 'scan-hint', text: t('Hold the code in front of the camera, or choose or paste a picture of it.') }),
        status,
        el('div', { class: 'sheet-actions' }, [again, choose, file]),
      ]),
    ]);

    let closed = false;
    let busy = false;
    let paused = false;
    let stream = null;
    let timer = null;
    let waiting = null; // a picture's frame held while a call is open

    function send(frame, from) {
      busy = true;
      let answer;
      try { answer = Promise.resolve(onFrame(frame)); } catch (e) { answer = Promise.reject(e); }
      answer.then((done) => {
        busy = false;
        if (closed) return;
        if (done === true) { dialog.close(); return; }
        if (from === 'picture') status.textContent = t('No code was found in this picture.');
        next();
      }, (err) => {
        busy = false;
        if (closed) return;
        paused = true;
        waiting = null;
        status.textContent = M.errors.sentence(err);
        again.hidden = false;
      });
    }
    function next() {
      if (waiting && !busy) {
        const f = waiting;
        waiting = null;
        send(f, 'picture');
      }
    }
    function tick() {
      if (closed || busy || paused || waiting || !stream) return;
      if (video.readyState < 2 || !video.videoWidth || !video.videoHeight) return;
      const f = grey(canvas, video, video.videoWidth, video.videoHeight, M.grey.CAMERA_SIDE);
      if (f) send(f, 'camera');
    }
    function picture(blob) {
      if (!blob) return;
      status.textContent = '';
      createImageBitmap(blob).then((img) => {
        if (closed) { img.close(); return; }
        const f = grey(canvas, img, img.width, img.height, M.grey.PICTURE_SIDE);
        img.close();
        if (!f) { status.textContent = t('This picture could not be read.'); return; }
        paused = false;
        again.hidden = true;
        waiting = f;
        next();
      }, () => { if (!closed) status.textContent = t('This picture could not be read.'); });
    }

    function startCamera() {
      const media = navigator.mediaDevices;
      if (!media || typeof media.getUserMedia !== 'function') {
        status.textContent = cameraSentence(null);
        dialog.classList.add('no-camera');
        return;
      }
      media.getUserMedia({ video: { width: { ideal: 1280 }, height: { ideal: 720 } }, audio: false }).then((s) => {
        if (closed) { for (const tr of s.getTracks()) tr.stop(); return; }
        stream = s;
        video.srcObject = s;
        const playing = video.play();
        if (playing && typeof playing.catch === 'function') playing.catch(() => {});
        timer = window.setInterval(tick, every);
      }, (err) => {
        if (closed) return;
        status.textContent = cameraSentence(err);
        dialog.classList.add('no-camera');
      });
    }

    function cleanup() {
      closed = true;
      if (timer !== null) window.clearInterval(timer);
      timer = null;
      if (stream) for (const tr of stream.getTracks()) tr.stop();
      stream = null;
      video.srcObject = null;
      waiting = null;
      if (current === handle) current = null;
      if (opener && typeof opener.focus === 'function' && opener.isConnected &&
          (!document.activeElement || document.activeElement === document.body || dialog.contains(document.activeElement))) {
        opener.focus();
      }
    }

    close.addEventListener('click', () => dialog.close());
    choose.addEventListener('click', () => file.click());
    file.addEventListener('change', () => {
      const f = file.files && file.files[0];
      file.value = '';
      picture(f);
    });
    again.addEventListener('click', () => {
      paused = false;
      again.hidden = true;
      status.textContent = '';
      if (!stream) startCamera();
    });
    dialog.addEventListener('paste', (e) => {
      const items = e.clipboardData ? Array.from(e.clipboardData.files || []) : [];
      const img = items.find((f) => /^image\//.test(f.type));
      if (!img) return;
      e.preventDefault();
      picture(img);
    });
    dialog.addEventListener('close', cleanup, { once: true });

    const handle = { close: () => { if (!closed && dialog.open) dialog.close(); else if (!closed) cleanup(); }, dialog };
    current = handle;
    M.app.sheet(dialog);
    choose.focus();
    startCamera();
    return handle;
  }

  function str(v) { return typeof v === 'string' ? v : ''; }

  M.scan = { open, isOpen: () => current !== null };
})();
