// Voice notes from the composer's microphone button, shown while the field is empty. Holding
// the button records until it is let go, then sends; a click keeps recording ("locked") until
// Send or Cancel. Escape cancels. While recording the bar shows the time and the sound level,
// and the chat is told "recording" once a second. The note leaves as the recorder's MP4 (AAC),
// through recorded_send. Round video notes are not recorded here: this web view's recorder
// gives no video.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  const I = () => M.i18n || window.MelvokI18n;
  const t = (text) => I().t(text);
  const el = (tag, props, children) => M.dom.el(tag, props, children);

  const TYPE = 'audio/mp4';
  const MAX_SECONDS = 600;              // the longest voice note the backend takes
  const MAX_BYTES = 20 * 1024 * 1024;   // and its largest size
  const CLICK_MS = 400;                 // a press shorter than this is a click: recording locks
  const SLICE_MS = 1000;                // the recorder hands its data over once a second
  const FLUSH_MS = 300;                 // after the data asked for at the end, before the stop
  const FLUSH_LIMIT_MS = 2000;          // the stop comes by then even if that data never does

  const MIC = 'M8 1a2.5 2.5 0 0 1 2.5 2.5v4a2.5 2.5 0 0 1-5 0v-4A2.5 2.5 0 0 1 8 1zm-4.5 6.5h1.2a3.3 3.3 0 0 0 6.6 0h1.2a4.5 4.5 0 0 1-3.9 4.45V14h2v1.2H5.4V14h2v-2.05A4.5 4.5 0 0 1 3.5 7.5z';

  function supported() {
    try {
      return !!(navigator.mediaDevices && typeof navigator.mediaDevices.getUserMedia === 'function' &&
        typeof window.MediaRecorder === 'function' && window.MediaRecorder.isTypeSupported(TYPE));
    } catch (e) {
      return false;
    }
  }

  const icon = (d) => M.icons.draw(d);

  // "1:05" for 65 seconds.
  function clock(seconds) {
    const s = Math.max(0, Math.floor(seconds));
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  }

  function base64Of(bytes) {
    let text = '';
    const step = 0x8000;
    for (let i = 0; i < bytes.length; i += step) text += String.fromCharCode.apply(null, bytes.subarray(i, i + step));
    return btoa(text);
  }

  function notice(text) {
    if (M.app && typeof M.app.notice === 'function') M.app.notice(text);
  }

  // One recording at a time, for the whole window.
  let rec = null;

  function micFailure(err) {
    const name = err && err.name;
    if (name === 'NotAllowedError' || name === 'SecurityError') return t('Melvok may not use the microphone.');
    if (name === 'NotFoundError' || name === 'OverconstrainedError') return t('No microphone was found.');
    return t('The microphone could not be started.');
  }

  // The level meter: the loudest sample of the last frame, 0..1.
  function meter(r) {
    try {
      const Ctx = window.AudioContext || window.webkitAudioContext;
      if (!Ctx) return;
      r.audio = new Ctx();
      const source = r.audio.createMediaStreamSource(r.stream);
      const analyser = r.audio.createAnalyser();
      analyser.fftSize = 512;
      source.connect(analyser);
      const data = new Uint8Array(analyser.fftSize);
      const draw = () => {
        if (rec !== r || r.ended) return;
        analyser.getByteTimeDomainData(data);
        let peak = 0;
        for (const v of data) peak = Math.max(peak, Math.abs(v - 128) / 128);
        r.levelFill.style.inlineSize = Math.round(Math.min(1, peak * 1.6) * 100) + '%';
        r.bar.dataset.level = peak.toFixed(2);
        r.frame = window.requestAnimationFrame(draw);
      };
      r.frame = window.requestAnimationFrame(draw);
    } catch (e) {
      /* the note records all the same, without a meter */
    }
  }

  function release(r) {
    r.ended = true;
    if (r.frame) window.cancelAnimationFrame(r.frame);
    if (r.beatOff) r.beatOff();
    document.removeEventListener('keydown', r.onKey, true);
    if (r.stream) for (const track of r.stream.getTracks()) track.stop();
    if (r.audio) r.audio.close().catch(() => {});
    if (r.bar) r.bar.remove();
    if (r.composer) r.composer.classList.remove('recording');
    r.mic.setAttribute('aria-pressed', 'false');
    if (rec === r) rec = null;
  }

  function elapsed(r) {
    return (Date.now() - r.startedAt) / 1000;
  }

  function tick(r) {
    if (rec !== r || r.ended) return;
    const secs = elapsed(r);
    r.time.textContent = clock(secs);
    M.bridge.call('typing_say', { conversation: r.conversation, state: 'recording' }).catch(() => {});
    if (secs >= MAX_SECONDS) finish(r, true);
  }

  function cancel(r) {
    if (r.ended) return;
    r.send = false;
    try { if (r.recorder && r.recorder.state !== 'inactive') r.recorder.stop(); } catch (e) { /* already stopped */ }
    release(r);
    r.mic.focus();
  }

  // Stops the recorder; its last data comes with the stop event, and the note goes then.
  function finish(r, send) {
    if (r.ended || r.stopping) return;
    r.stopping = true;
    r.send = send;
    r.stoppedAt = Date.now();
    if (!r.recorder || r.recorder.state === 'inactive') { release(r); return; }
    // Stopped at once, the engine can leave the last part of a second out: the data so far is
    // asked for first, and the stop follows a moment after it has come.
    const recorder = r.recorder;
    let stopped = false;
    const stop = () => {
      if (stopped) return;
      stopped = true;
      try { if (recorder.state !== 'inactive') recorder.stop(); } catch (e) { /* already stopped */ }
    };
    recorder.addEventListener('dataavailable', () => window.setTimeout(stop, FLUSH_MS), { once: true });
    window.setTimeout(stop, FLUSH_LIMIT_MS);
    try { recorder.requestData(); } catch (e) { stop(); }
  }

  function sendNote(r) {
    const seconds = Math.min(MAX_SECONDS, Math.round((r.stoppedAt - r.startedAt) / 1000));
    if (seconds < 1) {
      notice(t('Too short to send. Hold the button while you speak.'));
      return;
    }
    const reply = M.compose && typeof M.compose.replyState === 'function' ? M.compose.replyState() : null;
    new Blob(r.chunks, { type: TYPE }).arrayBuffer().then((buffer) => {
      const bytes = M.mp4Boxes.dropRepeats(new Uint8Array(buffer));
      if (!M.mp4Boxes.isMp4(bytes) || bytes.length > MAX_BYTES) throw new Error('not_a_recording');
      const args = {
        conversation: r.conversation,
        recorded: { data: base64Of(bytes), thumb: null, seconds, video: false },
        reply: reply ? reply.row.id : null,
        quote: reply && reply.quote ? reply.quote : null,
      };
      r.mic.disabled = true;
      return M.bridge.call('recorded_send', args).then(() => {
        if (reply && M.compose.replyDone) M.compose.replyDone(reply.row);
        if (M.chat && typeof M.chat.refresh === 'function') M.chat.refresh();
      });
    }).catch((err) => {
      notice(err instanceof Error ? M.errors.sentence(err.message) : M.picks.sentenceText(err, { reply: !!reply }));
    }).then(() => { r.mic.disabled = false; });
  }

  function bar(r, locked) {
    const b = el('div', { class: 'record-bar', attrs: { id: 'record-bar', role: 'group', 'aria-label': t('Recording a voice note') } });
    const time = el('span', { class: 'record-time', text: '0:00', attrs: { 'aria-live': 'off' } });
    const levelFill = el('span', { class: 'record-level-fill' });
    b.append(el('span', { class: 'record-dot', attrs: { 'aria-hidden': 'true' } }), time,
      el('span', { class: 'record-level', attrs: { 'aria-hidden': 'true' } }, [levelFill]));
    r.hint = el('span', { class: 'record-hint', text: locked ? '' : t('Let go to send, Esc cancels') });
    b.appendChild(r.hint);
    Object.assign(r, { bar: b, time, levelFill });
    return b;
  }

  // Turns a held recording into a locked one: Send and Cancel buttons take over.
  function lock(r) {
    r.locked = true;
    r.hint.remove();
    const stop = el('button', { class: 'send-cancel', text: t('Cancel'), attrs: { type: 'button', id: 'record-cancel' }, on: { click: () => cancel(r) } });
    const go = el('button', { class: 'button', text: t('Send'), attrs: { type: 'button', id: 'record-send' }, on: { click: () => finish(r, true) } });
    r.bar.append(stop, go);
    go.focus();
  }

  function start(ctx, locked) {
    if (rec || !supported()) return;
    const r = {
      mic: ctx.mic, conversation: ctx.conversation(), composer: ctx.mic.closest('.composer'), locked: false, chunks: [],
      ended: false, stopping: false, send: false, startedAt: 0, stoppedAt: 0, pressedAt: Date.now(), upEarly: false,
    };
    if (!r.conversation) return;
    rec = r;
    r.mic.setAttribute('aria-pressed', 'true');
    r.onKey = (e) => {
      if (e.key !== 'Escape' || rec !== r) return;
      e.preventDefault();
      e.stopPropagation();
      cancel(r);
    };
    document.addEventListener('keydown', r.onKey, true);
    navigator.mediaDevices.getUserMedia({ audio: true }).then((stream) => {
      if (rec !== r || r.ended) { for (const track of stream.getTracks()) track.stop(); return; }
      r.stream = stream;
      const recorder = new MediaRecorder(stream, { mimeType: TYPE });
      r.recorder = recorder;
      recorder.addEventListener('dataavailable', (e) => { if (e.data && e.data.size > 0) r.chunks.push(e.data); });
      recorder.addEventListener('stop', () => {
        const go = r.send;
        release(r);
        if (go) sendNote(r);
      });
      recorder.addEventListener('error', () => { notice(t('The microphone could not be started.')); release(r); });
      recorder.start(SLICE_MS);
      r.startedAt = Date.now();
      const row = r.mic.parentElement;
      const field = row ? row.querySelector('.compose-text') : null;
      row.insertBefore(bar(r, locked), field ? field.nextSibling : r.mic);
      if (r.composer) r.composer.classList.add('recording');
      meter(r);
      r.beatOff = M.beats.on(() => tick(r));
      M.bridge.call('typing_say', { conversation: r.conversation, state: 'recording' }).catch(() => {});
      // The button was let go before the microphone opened: that press was a click.
      if (locked || r.upEarly) lock(r);
    }, (err) => {
      release(r);
      notice(micFailure(err));
    });
  }

  // The button for the composer. ctx: {conversation() -> chat id}. Gives {button, refresh(empty)}.
  function mic(ctx) {
    const button = el('button', {
      class: 'compose-mic',
      attrs: {
        id: 'compose-mic', type: 'button', title: t('Record a voice note (hold, or click to keep recording)'),
        'aria-label': t('Record a voice note (hold, or click to keep recording)'), 'aria-pressed': 'false', hidden: true,
      },
    }, [icon(MIC)]);
    const c = { mic: button, conversation: ctx.conversation };
    let byPointer = false;
    button.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || rec) return;
      byPointer = true;
      e.preventDefault();
      button.setPointerCapture(e.pointerId);
      start(c, false);
    });
    button.addEventListener('pointerup', () => {
      const r = rec;
      if (!r || r.mic !== button || r.locked) return;
      const quick = Date.now() - r.pressedAt < CLICK_MS;
      if (!r.recorder) { r.upEarly = r.upEarly || quick; if (!quick) cancel(r); return; }
      if (quick) lock(r);
      else finish(r, true);
    });
    // A click without a pointer press (Enter or Space) starts a locked recording.
    button.addEventListener('click', () => {
      if (byPointer) { byPointer = false; return; }
      if (!rec) start(c, true);
    });
    const usable = supported();
    return {
      button,
      // empty: the field holds no text and nothing is being edited.
      refresh(empty) { button.hidden = !usable || !empty; },
      // The composer goes (another chat opened): a recording from it is dropped.
      stop() { if (rec && rec.mic === button) cancel(rec); },
    };
  }

  M.picks = M.picks || {};
  Object.assign(M.picks, { mic, recordingSupported: supported, recordClock: clock });
})();
