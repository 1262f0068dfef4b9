// Transcripts of voice messages by this computer's speech program: a voice message without
// one offers Transcribe when the program is there (voice_text_ready); voice_text runs it in
// the language stored as "speech.lang" (none: the program's own choice) and the chat is
// drawn again with the transcript the backend kept on the message.
//
//   Melvok.voiceText.decorate(bubble, row, conversation)
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  const key = (s) => s;
  const t = (text) => M.i18n.t(text);
  const el = (tag, props, children) => M.dom.el(tag, props, children);
  const str = (v) => (typeof v === 'string' ? v : '');

  const words = {
    not_playable: key('Couldn\u2019t transcribe this voice message'),
    speech_timed_out: key('Couldn\u2019t transcribe this voice message'),
    speech_unavailable: key('Couldn\u2019t transcribe this voice message'),
    no_speech: key('No speech recognised'),
    speech_language: key('Transcription isn\u2019t available for this language on this computer'),
    // The speech program of this desktop, not the system, is what is too old here.
    speech_too_old: key('The speech program on this computer is too old for this.'),
  };

  let ready = null; // Promise<boolean>, asked once a page
  const running = new Set(); // message id + "/" + index
  const failures = new Map(); // the same -> the error, until a redraw after another try
  let started = false;

  function start() {
    if (started) return;
    started = true;
    if (M.app && typeof M.app.onSignedOut === 'function') M.app.onSignedOut(() => { running.clear(); failures.clear(); });
  }

  function isReady() {
    if (!ready) ready = M.bridge.call('voice_text_ready', {}).then((v) => v === true, () => false);
    return ready;
  }

  function sentence(err) {
    const e = M.errors.from(err);
    if (words[e.word]) return document.createTextNode(t(words[e.word]));
    return M.dom.sentence(err);
  }

  function language() {
    const v = M.i18n.stored('speech.lang');
    return typeof v === 'string' && v !== '' ? v : null;
  }

  function decorate(bubble, row, conversation) {
    start();
    const r = row && typeof row === 'object' ? row : {};
    const id = str(r.id);
    if (!bubble || id === '' || !Array.isArray(r.files)) return null;
    const index = r.files.findIndex((f) => f && typeof f === 'object' && f.view === 'voice');
    if (index < 0) return null;
    const box = el('div', { class: 'msg-transcript' });
    bubble.appendChild(box);
    const transcript = str(r.transcript);
    if (transcript.trim() !== '') {
      box.appendChild(el('p', { class: 'msg-transcript-text' }, [M.dom.say(transcript)]));
      return box;
    }
    const job = id + '/' + index;
    const draw = () => {
      M.dom.clear(box);
      if (running.has(job)) {
        box.appendChild(el('span', { class: 'msg-transcript-wait', text: t('Transcribing…') }));
        return;
      }
      if (failures.has(job)) box.appendChild(el('p', { class: 'msg-transcript-why' }, [sentence(failures.get(job))]));
      box.appendChild(el('button', {
        class: 'link-button msg-transcribe', text: t('Transcribe'), attrs: { type: 'button' },
        on: { click: go },
      }));
    };
    const go = () => {
      const chat = str(typeof conversation === 'function' ? conversation() : conversation);
      if (chat === '' || running.has(job)) return;
      running.add(job);
      failures.delete(job);
      draw();
      M.bridge.call('voice_text', { conversation: chat, message: id, index, language: language() }).then(() => {
        running.delete(job);
        // The transcript comes with the row once the chat is drawn again.
        M.dom.clear(box);
        if (M.chat && typeof M.chat.refresh === 'function') M.chat.refresh();
      }, (err) => {
        running.delete(job);
        failures.set(job, err);
        draw();
      });
    };
    isReady().then((yes) => { if (yes) draw(); });
    return box;
  }

  M.voiceText = { decorate };
})();
