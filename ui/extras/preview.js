// The link card above the composer's field: 0.6 s after the last change of a text that holds
// a link, link_look asks the backend for the card of its first link; an answer for a text
// that has changed since is dropped. × removes the card, and that link is not offered again
// for this text. The card goes with the message as its `link`. Nothing is asked while link
// previews are switched off.
//
//   const p = Melvok.linkPreview.attach({plate, conversation: () => id, text: () => value})
//   p.changed()   after every change of the field
//   p.card()      the card shown for the text as it is, or null
//   p.clear()     after a send, or when the composer goes
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  const t = (text) => M.i18n.t(text);
  const el = (tag, props, children) => M.dom.el(tag, props, children);
  const str = (v) => (typeof v === 'string' ? v : '');

  const REST_MS = 600;
  const HAS_LINK = /https?:\/\/|www\./i;
  const IMAGE = /^data:image\/(png|jpeg|gif|webp);base64,[A-Za-z0-9+/]+=*$/;

  const off = () => !!(M.settings && M.settings.current && M.settings.current.no_link_previews === true);

  function cardOf(answer) {
    if (!answer || typeof answer !== 'object' || typeof answer.url !== 'string' || answer.url === '') return null;
    const title = typeof answer.title === 'string' ? answer.title : null;
    const desc = typeof answer.desc === 'string' ? answer.desc : null;
    if (title === null && desc === null) return null;
    return {
      url: answer.url, title, desc,
      site: typeof answer.site === 'string' ? answer.site : null,
      video: answer.video === true,
      image: typeof answer.image === 'string' && IMAGE.test(answer.image) ? answer.image : null,
    };
  }

  function attach(opts) {
    const plate = opts.plate;
    const conversation = opts.conversation;
    const text = opts.text;
    // asked: number of the newest ask; shown: {card, for} drawn now; dropped: urls the
    // person removed from this text.
    const s = { timer: null, asked: 0, shown: null, dropped: new Set() };

    function draw() {
      M.dom.clear(plate);
      const c = s.shown ? s.shown.card : null;
      plate.hidden = c === null;
      if (!c) return;
      const body = el('div', { class: 'preview-body' });
      if (c.site) body.appendChild(el('span', { class: 'preview-site' }, [M.dom.say(c.site)]));
      if (c.title) body.appendChild(el('span', { class: 'preview-title' }, [M.dom.say(c.title)]));
      if (c.desc) body.appendChild(el('span', { class: 'preview-desc' }, [M.dom.say(c.desc)]));
      if (c.image) plate.appendChild(el('img', { class: 'preview-image', attrs: { src: c.image, alt: '' } }));
      plate.appendChild(body);
      plate.appendChild(el('button', {
        class: 'preview-drop', text: '\u00D7',
        attrs: { type: 'button', id: 'preview-drop', title: t('Remove the link preview'), 'aria-label': t('Remove the link preview') },
        on: { click: () => { s.dropped.add(c.url); s.shown = null; draw(); } },
      }));
    }

    function stopTimer() {
      if (s.timer !== null) window.clearTimeout(s.timer);
      s.timer = null;
    }

    function ask() {
      s.timer = null;
      const typed = text();
      const id = conversation();
      if (off() || id === '' || !HAS_LINK.test(typed)) return;
      const asked = ++s.asked;
      M.bridge.call('link_look', { conversation: id, text: typed }).then((answer) => {
        if (asked !== s.asked || text() !== typed || conversation() !== id) return;
        const card = cardOf(answer);
        s.shown = card && !s.dropped.has(card.url) ? { card, for: typed } : null;
        draw();
      }, () => {
        if (asked !== s.asked || text() !== typed) return;
        s.shown = null;
        draw();
      });
    }

    function changed() {
      stopTimer();
      // Any answer still out is for a text that is gone.
      s.asked += 1;
      const typed = text();
      if (off() || !HAS_LINK.test(typed)) {
        if (s.shown) { s.shown = null; draw(); }
        if (typed.trim() === '') s.dropped.clear();
        return;
      }
      s.timer = window.setTimeout(ask, REST_MS);
    }

    function card() {
      if (off() || !s.shown) return null;
      return s.shown.card;
    }

    function clear() {
      stopTimer();
      s.asked += 1;
      s.shown = null;
      s.dropped.clear();
      draw();
    }

    plate.hidden = true;
    return { changed, card, clear };
  }

  M.linkPreview = { attach, REST_MS };
})();
