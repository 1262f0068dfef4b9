// Translations of message texts into the page's language by this computer's speech program
// (translate_text): on request under a message, or for every message of others as it is
// drawn when automatic translation is on (kept in this window's storage as
// "translate.auto"). The answers are kept for the window's life, one ask at a time.
//
//   Melvok.translate.decorate(bubble, row)   adds the button or the translation to a row
//   Melvok.translate.auto() / setAuto(on)
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  const key = (s) => s;
  const t = (text) => M.i18n.t(text);
  const el = (tag, props, children) => M.dom.el(tag, props, children);
  const str = (v) => (typeof v === 'string' ? v : '');
  const STORE = 'translate.auto';

  const words = {
    speech_unavailable: key('Couldn\u2019t translate this text.'),
    speech_timed_out: key('Couldn\u2019t translate this text.'),
    speech_too_old: key('The speech program on this computer is too old for this.'),
    translate_same: key('This text is already in your language.'),
    translate_language: key('The language of this text was not recognised.'),
    translate_unsupported: key('This language cannot be translated on this computer.'),
    translate_not_installed: key('The translation for this language is not installed on this computer.'),
  };

  // message id + "|" + target -> {text} | {err} | {waiting: [fn]}
  const kept = new Map();
  const queue = [];
  let flying = false;
  let started = false;

  const target = () => M.i18n.lang;
  const auto = () => M.i18n.stored(STORE) === '1';

  function start() {
    if (started) return;
    started = true;
    if (M.app && typeof M.app.onSignedOut === 'function') M.app.onSignedOut(() => { kept.clear(); queue.length = 0; });
  }

  function pump() {
    if (flying || queue.length === 0) return;
    const job = queue.shift();
    flying = true;
    M.bridge.call('translate_text', { text: job.text, to: job.to }).then(
      (v) => (typeof v === 'string' && v.trim() !== '' ? { text: v } : { err: 'speech_unavailable' }),
      (err) => ({ err })).then((done) => {
      const waiting = kept.get(job.id);
      kept.set(job.id, done);
      flying = false;
      if (waiting && waiting.waiting) for (const fn of waiting.waiting) fn(done);
      pump();
    });
  }

  function ask(id, text, fn) {
    const to = target();
    const k = id + '|' + to;
    const have = kept.get(k);
    if (have && have.waiting) { have.waiting.push(fn); return; }
    if (have) { fn(have); return; }
    kept.set(k, { waiting: [fn] });
    queue.push({ id: k, text, to });
    pump();
  }

  function sentence(err) {
    const e = M.errors.from(err);
    if (words[e.word]) return document.createTextNode(t(words[e.word]));
    return M.dom.sentence(err);
  }

  function decorate(bubble, row) {
    start();
    const r = row && typeof row === 'object' ? row : {};
    const text = str(r.text);
    const id = str(r.id);
    if (!bubble || r.outgoing === true || id === '' || text.trim() === '') return null;
    const box = el('div', { class: 'msg-translate' });
    const show = (done) => {
      M.dom.clear(box);
      if (done.text !== undefined) {
        box.appendChild(el('div', { class: 'msg-translation', attrs: { lang: target() } }, [M.dom.say(done.text)]));
      } else {
        box.appendChild(el('p', { class: 'msg-translate-why' }, [sentence(done.err)]));
      }
      box.appendChild(toggle());
    };
    const toggle = () => el('button', {
      class: 'link-button msg-translate-auto',
      text: t('Translate automatically'),
      attrs: { type: 'button', 'aria-pressed': auto() ? 'true' : 'false' },
      on: { click: (e) => { setAuto(!auto()); e.currentTarget.setAttribute('aria-pressed', auto() ? 'true' : 'false'); } },
    });
    const have = kept.get(id + '|' + target());
    if (have && !have.waiting) {
      show(have);
    } else if (auto() || (have && have.waiting)) {
      box.appendChild(el('span', { class: 'msg-translate-wait', text: t('Translating…') }));
      ask(id, text, (done) => { if (box.isConnected || box.parentNode) show(done); });
    } else {
      box.appendChild(el('button', {
        class: 'link-button msg-translate-ask', text: t('Translate'), attrs: { type: 'button' },
        on: {
          click: () => {
            M.dom.clear(box).appendChild(el('span', { class: 'msg-translate-wait', text: t('Translating…') }));
            ask(id, text, show);
          },
        },
      }));
    }
    bubble.appendChild(box);
    return box;
  }

  function setAuto(on) { M.i18n.keep(STORE, on ? '1' : null); }

  M.translate = { decorate, auto, setAuto };
})();
