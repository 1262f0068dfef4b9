// One message row of the chat: `draw` builds the `.msg` element of a MessageRow with its text,
// marks, quote, cards, files and reactions; `size` gives the box a picture or card will take
// (so the list can reserve it before the picture arrives); `label` is what a screen reader
// says for the bubble; `played` plays the row's effect once; `tick` moves its countdown.
// Every outside text (names, messages, titles, file names) goes in as a text node in an
// isolated dir=auto span; clicks act through the bridge or the other parts of the page, and
// nothing in a row ever navigates.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  const I = () => window.MelvokI18n;
  const t = (text) => I().t(text);
  const key = (text) => text;
  const el = (tag, props, children) => M.dom.el(tag, props, children);
  const say = (text) => I().say(text);

  // The largest box a photo or video takes, the fixed box of a sticker, the picture box of
  // a link card; in CSS pixels.
  const MEDIA_MAX = { w: 360, h: 360 };
  const MEDIA_MIN = 48;
  const STICKER_BOX = 160;
  const CARD_THUMB = { w: 320, h: 160 };
  const FX_MS = 1800;
  // What a row takes beside its bubble's content: the row's padding, the avatar, the ⋯
  // button and the bubble's own padding.
  const ROW_CHROME = 120;

  const STATUS_TITLES = {
    sending: key('Sending'), sent: key('Sent'), delivered: key('Delivered'), read: key('Read'),
    failed: key('Failed'), scheduled: key('Scheduled'),
  };
  // The words the spoken label ends with ("…, edited, read").
  const STATUS_SPOKEN = {
    sending: key('sending'), sent: key('sent'), delivered: key('delivered'), read: key('read'),
    failed: key('failed'), scheduled: key('scheduled'),
  };
  const PERSON = ['text', 'file', 'contact', 'place', 'sticker'];
  const FX = ['fire', 'stars', 'hearts', 'confetti'];

  // ---- Small readers: a missing or mistyped key reads as its default ----

  const str = (v) => (typeof v === 'string' ? v : '');
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const arr = (v) => (Array.isArray(v) ? v : []);
  const isPerson = (row) => PERSON.includes(row.kind);
  const toneOf = (n) => (Number.isInteger(n) && n >= 1 && n <= 7 ? n : 0);
  // The marks a sender chose for their name (status emoji, tone), once the people's part heard them.
  const lookOf = (row) => (M.looks && str(row.sender) !== '' ? M.looks.of(row.sender) : null);
  const senderTone = (row) => { const look = lookOf(row); return toneOf(look && look.tone ? look.tone : row.tone); };

  // A picture the backend hands over as Base64 JPEG text: only then does it become a data:
  // address (anything else could point the image somewhere else).
  function jpegUrl(v) {
    if (typeof v !== 'string' || v.length < 4 || v.length % 4 !== 0) return null;
    if (!v.startsWith('/9j/') || !/^[A-Za-z0-9+/]+={0,2}$/.test(v)) return null;
    return 'data:image/jpeg;base64,' + v;
  }
  function webpUrl(v) {
    return typeof v === 'string' && /^data:image\/webp;base64,[A-Za-z0-9+/]+={0,2}$/.test(v) ? v : null;
  }

  // ---- Icons (16 x 16, stroked in the text colour) ----

  const ICONS = {
    sending: ['M8 2.5a5.5 5.5 0 1 0 0 11a5.5 5.5 0 1 0 0-11z', 'M8 5v3.2l2 1.3'],
    sent: ['M3 8.5l3 3l7-7'],
    delivered: ['M1.5 8.5l3 3l7-7', 'M7 11.5l7-7'],
    read: ['M1.5 8.5l3 3l7-7', 'M7 11.5l7-7'],
    failed: ['M8 2.5a5.5 5.5 0 1 0 0 11a5.5 5.5 0 1 0 0-11z', 'M8 5v3.5M8 10.5v.5'],
    scheduled: ['M2.5 4h11v9.5h-11z', 'M2.5 7h11M5.5 2.5v3M10.5 2.5v3'],
    timer: ['M8 3.5a5 5 0 1 0 0 10a5 5 0 1 0 0-10z', 'M8 6v2.5h2M6.5 1.5h3'],
    forwarded: ['M9 3.5l4 4l-4 4', 'M13 7.5H7a4 4 0 0 0-4 4v1'],
    call: ['M4 2.5l2 .5l1 3l-1.5 1a7 7 0 0 0 3.5 3.5l1-1.5l3 1l.5 2a1.5 1.5 0 0 1-1.5 1.5A11 11 0 0 1 2.5 4A1.5 1.5 0 0 1 4 2.5z'],
    place: ['M8 14s4.5-4.2 4.5-7.5a4.5 4.5 0 0 0-9 0C3.5 9.8 8 14 8 14z', 'M8 5a1.5 1.5 0 1 0 0 3a1.5 1.5 0 1 0 0-3z'],
    contact: ['M8 3a2.5 2.5 0 1 0 0 5a2.5 2.5 0 1 0 0-5z', 'M3 13.5a5 5 0 0 1 10 0'],
    file: ['M4 1.5h5l3.5 3.5v9.5H4z', 'M9 1.5V5h3.5'],
    voice: ['M6 2.5h4v7H6z', 'M3.5 8a4.5 4.5 0 0 0 9 0M8 12.5v2'],
    play: ['M5 3l8 5l-8 5z'],
    phone: ['M5 1.5h6v13H5z', 'M7 12.5h2'],
    more: ['M3.5 8h.5M8 8h.5M12.5 8h.5'],
  };
  const icon = (name) => M.icons.draw(ICONS[name] || [], 'msg-icon icon-' + name);

  // ---- Clocks ----

  function pageNow(ctx) {
    return ctx && typeof ctx.now === 'function' ? ctx.now() : Date.now();
  }
  // "now" on the service's clock: the page's clock plus the offset the chat's answer gave.
  function serverNow(ctx) {
    return pageNow(ctx) + num(ctx && ctx.offset);
  }

  // A planned time: the time alone on the same local day, else the day and the time.
  function whenText(ms, nowMs) {
    const i18n = I();
    const a = new Date(ms);
    const b = new Date(nowMs);
    const sameDay = a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
    return sameDay ? i18n.time(ms) : i18n.day(ms) + ' ' + i18n.time(ms);
  }

  // Number formats are made once per language and options: rows are drawn by the dozen on
  // every scroll, and making a format costs far more than using one.
  const formats = new Map();
  function numberFormat(options) {
    const lang = I().lang;
    const k = lang + '\u0000' + JSON.stringify(options || null);
    let f = formats.get(k);
    if (f === undefined) {
      f = new Intl.NumberFormat(lang, options);
      formats.set(k, f);
    }
    return f;
  }

  // The time left before a message disappears: "4:05" under an hour, "2:04:05" under a day,
  // whole days past that (in the page's language).
  function leftText(ms) {
    const s = Math.max(0, Math.ceil(ms / 1000));
    const two = (n) => String(n).padStart(2, '0');
    if (s < 3600) return Math.floor(s / 60) + ':' + two(s % 60);
    if (s < 86400) return Math.floor(s / 3600) + ':' + two(Math.floor((s % 3600) / 60)) + ':' + two(s % 60);
    const days = Math.floor(s / 86400);
    try {
      return numberFormat({ style: 'unit', unit: 'day', unitDisplay: 'narrow' }).format(days);
    } catch (e) {
      return String(days);
    }
  }

  function countText(n) {
    try { return numberFormat(undefined).format(n); } catch (e) { return String(n); }
  }

  // A voice or video length, minutes and two-digit seconds.
  function lengthText(seconds) {
    const s = Math.max(0, Math.floor(num(seconds)));
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  }

  // A file's size in the page's language: bytes, kB, MB or GB.
  function sizeText(bytes) {
    const n = Math.max(0, num(bytes));
    const units = [['byte', 1], ['kilobyte', 1e3], ['megabyte', 1e6], ['gigabyte', 1e9]];
    let unit = units[0];
    for (const u of units) if (n >= u[1]) unit = u;
    const value = unit[1] === 1 ? n : n / unit[1];
    try {
      return numberFormat({
        style: 'unit', unit: unit[0], unitDisplay: 'short', maximumFractionDigits: unit[1] === 1 ? 0 : 1,
      }).format(value);
    } catch (e) {
      return String(Math.round(value));
    }
  }

  // ---- Boxes ----

  function firstMedia(row) {
    for (const f of arr(row.files)) {
      if (f && (f.view === 'photo' || f.view === 'video')) return f;
    }
    return null;
  }

  // The final box of the row's picture: a photo or video from its w/h, fitted within the
  // largest box and the room the list's width leaves for a bubble (never enlarged, never
  // below a small minimum), a sticker's fixed box, a link card's picture; null for rows
  // without one.
  function size(row, width) {
    if (!row || typeof row !== 'object') return null;
    const room = typeof width === 'number' && width > 0 ? Math.max(MEDIA_MIN, Math.floor(width - ROW_CHROME)) : MEDIA_MAX.w;
    if (row.kind === 'file') {
      const f = firstMedia(row);
      const w = f ? num(f.w) : 0;
      const h = f ? num(f.h) : 0;
      if (w <= 0 || h <= 0) return null;
      const scale = Math.min(1, Math.min(MEDIA_MAX.w, room) / w, MEDIA_MAX.h / h);
      return { w: Math.max(MEDIA_MIN, Math.round(w * scale)), h: Math.max(MEDIA_MIN, Math.round(h * scale)) };
    }
    if (row.kind === 'sticker') {
      const side = Math.min(STICKER_BOX, room);
      return { w: side, h: side };
    }
    if (isPerson(row) && row.link && typeof row.link === 'object' && jpegUrl(row.link.thumb)) {
      const w = Math.min(CARD_THUMB.w, room);
      return { w, h: Math.round((w * CARD_THUMB.h) / CARD_THUMB.w) };
    }
    return null;
  }

  function boxed(node, box) {
    if (box) {
      node.style.inlineSize = box.w + 'px';
      node.style.blockSize = box.h + 'px';
    }
    return node;
  }

  // ---- Actions ----

  function openLink(url) {
    if (typeof url !== 'string' || url === '') return;
    // A refusal ("not_a_web_address", "could_not_open") leaves the row as it is.
    M.bridge.call('open_link', { url }).catch(() => {});
  }

  // Click and Enter (and Space for buttons made of spans) on a focusable part of the row.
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

  // ---- The emoji table ----

  // The table the chat passes in its context; without one, the window's table once the
  // emoji part has it (asked once; own emoji stay text until then).
  let knownTable = null;
  let askedTable = false;
  function tableFor(ctx) {
    if (ctx && ctx.table && typeof ctx.table === 'object') return ctx.table;
    if (!askedTable && M.emoji && typeof M.emoji.table === 'function') {
      askedTable = true;
      Promise.resolve(M.emoji.table()).then((table) => {
        if (table && typeof table === 'object') knownTable = table;
      }, () => {});
    }
    return knownTable || {};
  }

  // A person's text with its links and own emoji; `big` tells 1-3 emoji alone.
  function textNode(text, ctx) {
    const box = el('div', { class: 'msg-text', attrs: { dir: 'auto' } });
    const frag = M.markupDom.draw(text, { table: tableFor(ctx), onLink: openLink });
    const big = !!(frag.firstElementChild && frag.firstElementChild.classList.contains('big'));
    box.appendChild(frag);
    if (big) box.classList.add('is-big');
    return box;
  }

  // ---- Parts of a row ----

  function nameOf(row) {
    return row.outgoing === true ? t('You') : str(row.name);
  }

  const avatars = new Map(); // sender -> data: URL, or null while unknown
  function avatarOf(row) {
    const sender = str(row.sender);
    const mark = el('span', { class: 'msg-avatar tone-' + senderTone(row), attrs: { 'aria-hidden': 'true' } });
    mark.dataset.sender = sender;
    const url = avatars.get(sender);
    if (url) {
      mark.appendChild(el('img', { attrs: { src: url, alt: '' } }));
      return mark;
    }
    mark.appendChild(el('span', { class: 'msg-initials', text: M.rows.initials(str(row.name)) }));
    if (sender !== '' && !avatars.has(sender)) {
      avatars.set(sender, null);
      M.bridge.call('avatar', { group: false, id: sender, fresh: false }).then((answer) => {
        const got = M.rows.photoUrl(answer);
        if (!got) return;
        avatars.set(sender, got);
        for (const m of document.querySelectorAll('.msg-avatar')) {
          if (m.dataset.sender !== sender) continue;
          M.dom.clear(m).appendChild(el('img', { attrs: { src: got, alt: '' } }));
        }
      }, () => {});
    }
    return mark;
  }

  function quoteOf(row) {
    if (typeof row.quote !== 'string') return null;
    const q = el('div', { class: 'msg-quote' });
    if (row.quote === 'Message deleted') q.appendChild(el('span', { class: 'is-deleted', text: t('Message deleted') }));
    else q.appendChild(say(row.quote));
    if (typeof row.quote_id === 'string' && row.quote_id !== '') {
      q.setAttribute('role', 'button');
      q.tabIndex = 0;
      activate(q, () => { if (M.chat && typeof M.chat.jump === 'function') M.chat.jump(row.quote_id); });
    }
    return q;
  }

  function statusOf(row) {
    const title = STATUS_TITLES[row.status];
    if (row.outgoing !== true || !title) return null;
    const mark = el('span', {
      class: 'msg-status status-' + row.status,
      attrs: { 'data-status': row.status, role: 'img', 'aria-label': t(title), title: t(title) },
    });
    mark.appendChild(icon(row.status));
    return mark;
  }

  function expiresOf(row, now) {
    if (typeof row.expires_at !== 'number' || row.expires_at <= 0) return null;
    const box = el('span', { class: 'msg-expires' }, [icon('timer'), el('span', { class: 'msg-left' })]);
    setLeft(box, row, now);
    return box;
  }
  function setLeft(box, row, now) {
    const left = row.expires_at - now;
    const text = leftText(left);
    box.lastChild.textContent = text;
    box.title = I().fill('Disappears in {0}', [text]).textContent;
  }

  function metaOf(row, ctx) {
    const meta = el('div', { class: 'msg-meta' });
    const now = serverNow(ctx);
    const exp = isPerson(row) ? expiresOf(row, now) : null;
    if (exp) meta.appendChild(exp);
    if (row.edited === true) meta.appendChild(el('span', { class: 'msg-edited', text: t('edited') }));
    const time = el('span', { class: 'msg-time' });
    if (row.status === 'scheduled' && num(row.scheduled_for) > 0) {
      time.appendChild(I().fill('Sends {0}', [whenText(row.scheduled_for, now)]));
    } else {
      time.textContent = I().time(num(row.at));
    }
    meta.appendChild(time);
    const st = statusOf(row);
    if (st) meta.appendChild(st);
    return meta;
  }

  function whoNames(reaction) {
    return arr(reaction.who).map((p) => (p && p.me === true ? t('You') : str(p && p.name))).filter((n) => n !== '');
  }

  function reactionsOf(row, ctx) {
    const list = arr(row.reactions).filter((r) => r && typeof r.emoji === 'string' && r.emoji !== '');
    if (list.length === 0) return null;
    const box = el('div', { class: 'msg-reactions' });
    for (const r of list) {
      const n = Math.max(0, Math.floor(num(r.n)));
      const names = whoNames(r).join(', ');
      const chip = el('button', {
        class: 'chip' + (r.mine === true ? ' is-mine' : ''),
        attrs: { type: 'button', 'data-emoji': r.emoji, 'aria-pressed': r.mine === true ? 'true' : 'false', title: names },
      }, [el('span', { class: 'chip-emoji' }, [M.markupDom.draw(r.emoji, { table: tableFor(ctx) })]), el('span', { class: 'chip-n', text: countText(n) })]);
      chip.setAttribute('aria-label', r.emoji + ' ' + chip.lastChild.textContent + (names ? ': ' + names : ''));
      activate(chip, () => { if (M.actions && typeof M.actions.react === 'function') M.actions.react(row, r.emoji); });
      box.appendChild(chip);
    }
    return box;
  }

  function linkCard(row, width) {
    const link = row.link;
    if (!link || typeof link !== 'object' || typeof link.url !== 'string' || link.url === '') return null;
    const card = el('div', { class: 'card-link', attrs: { role: 'link', tabindex: '0' } });
    const src = jpegUrl(link.thumb);
    if (src) {
      const pic = boxed(el('span', { class: 'card-thumb' + (link.video === true ? ' is-video' : '') }), size(row, width));
      const img = el('img', { attrs: { src, alt: '' } });
      img.addEventListener('error', () => { img.hidden = true; });
      pic.appendChild(img);
      if (link.video === true) pic.appendChild(el('span', { class: 'card-play', attrs: { title: t('Video') } }, [icon('play')]));
      card.appendChild(pic);
    }
    if (str(link.site) !== '') card.appendChild(el('span', { class: 'card-site' }, [say(link.site)]));
    if (str(link.title) !== '') card.appendChild(el('span', { class: 'card-title' }, [say(link.title)]));
    if (str(link.desc) !== '') card.appendChild(el('span', { class: 'card-desc' }, [say(link.desc)]));
    activate(card, () => openLink(link.url));
    return card;
  }

  const stickerPictures = new Map(); // reference -> Promise of a data: URL or null
  function stickerCard(row, width) {
    const card = boxed(el('div', { class: 'card-sticker' }), size(row, width));
    const ref = typeof row.sticker === 'string' ? row.sticker : '';
    const emoji = str(row.text).trim();
    const stand = () => {
      M.dom.clear(card).classList.add('is-plain');
      card.appendChild(emoji !== '' ? el('span', { class: 'sticker-emoji' }, [say(emoji)]) : el('span', { class: 'sticker-word', text: t('Sticker') }));
    };
    const show = (src) => {
      const img = el('img', { attrs: { src, alt: emoji !== '' ? emoji : t('Sticker') } });
      img.addEventListener('error', stand);
      M.dom.clear(card).classList.remove('is-plain');
      card.appendChild(img);
    };
    stand();
    if (ref === '') return card;
    const builtin = M.stickers && typeof M.stickers.builtinFile === 'function' ? M.stickers.builtinFile(ref) : null;
    if (typeof builtin === 'string' && /^assets\/stickers\/[a-z0-9_]+\/[a-z0-9_]+\.webp$/.test(builtin)) {
      show(builtin);
      return card;
    }
    if (!stickerPictures.has(ref)) {
      stickerPictures.set(ref, M.bridge.call('sticker', { id: ref }).then(webpUrl, () => null));
    }
    stickerPictures.get(ref).then((src) => { if (src) show(src); });
    return card;
  }

  function placeCard(row) {
    const place = row.place && typeof row.place === 'object' ? row.place : {};
    const card = el('div', { class: 'card-place' }, [icon('place')]);
    const body = el('span', { class: 'card-body' });
    body.appendChild(el('span', { class: 'card-title' }, [say(str(place.label))]));
    if (str(place.how) !== '') body.appendChild(el('span', { class: 'card-desc' }, [I().back(place.how)]));
    card.appendChild(body);
    if (str(place.link) !== '') {
      card.appendChild(activate(el('button', { class: 'card-open', text: t('Open map'), attrs: { type: 'button' } }), () => openLink(place.link)));
    }
    return card;
  }

  function contactCard(row) {
    return el('div', { class: 'card-contact' }, [
      icon('contact'),
      el('span', { class: 'card-body' }, [
        el('span', { class: 'card-title' }, [say(str(row.text))]),
        el('span', { class: 'card-desc', text: t('Contact') }),
      ]),
    ]);
  }

  function whatOf(file) {
    const what = str(file.what);
    const kinds = (M.words && M.words.kinds) || [];
    return kinds.includes(what) ? el('span', { class: 'file-what', text: t(what) }) : el('span', { class: 'file-what' }, [say(what)]);
  }

  function fileCard(file, row, box) {
    const view = str(file.view);
    const card = el('div', { class: 'card-file view-' + (view || 'save') });
    if ((view === 'photo' || view === 'video') && box) {
      const pic = boxed(el('span', { class: 'file-picture' }), box);
      const src = jpegUrl(file.thumb);
      if (src) {
        const img = el('img', { attrs: { src, alt: '' } });
        img.addEventListener('error', () => { img.hidden = true; });
        pic.appendChild(img);
      }
      if (view === 'video') pic.appendChild(el('span', { class: 'card-play', attrs: { title: t('Video') } }, [icon('play')]));
      card.appendChild(pic);
    }
    const iconName = view === 'phone' ? 'phone' : view === 'voice' ? 'voice' : view === 'video' || view === 'note' ? 'play' : 'file';
    const line = el('span', { class: 'card-body' }, [whatOf(file), el('span', { class: 'file-name' }, [say(str(file.name))])]);
    const facts = el('span', { class: 'file-facts' });
    if (num(file.seconds) > 0) facts.appendChild(el('span', { class: 'file-length', text: lengthText(file.seconds) }));
    facts.appendChild(el('span', { class: 'file-size', text: sizeText(file.size) }));
    line.appendChild(facts);
    if (view === 'phone') line.appendChild(el('span', { class: 'file-phone', text: t('Open it on your phone.') }));
    // A picture's box stands for the file; others get the icon of their kind.
    if (!card.firstChild) card.appendChild(icon(iconName));
    card.appendChild(line);
    return card;
  }

  function filesOf(row, width) {
    const all = arr(row.files);
    const files = all.filter((f) => f && typeof f === 'object');
    const box = el('div', { class: 'msg-files' + (files.length > 1 ? ' is-album' : '') });
    const first = firstMedia(row);
    const firstBox = size(row, width);
    // The attachments part, when there, draws each file that acts (load, play, save, view).
    const own = M.attachments && typeof M.attachments.draw === 'function';
    for (const f of files) {
      const fileBox = f === first ? firstBox : null;
      box.appendChild(own ? M.attachments.draw(f, row, { index: all.indexOf(f), box: fileBox, width }) : fileCard(f, row, fileBox));
    }
    return box;
  }

  function callOf(row) {
    const box = el('div', { class: 'msg-call' }, [icon('call'), el('span', { class: 'msg-call-text' }, [I().back(str(row.text))])]);
    if (/missed/i.test(str(row.text))) box.classList.add('is-missed');
    const names = arr(row.call_names).filter((n) => typeof n === 'string' && n !== '');
    if (names.length > 0) box.appendChild(el('span', { class: 'msg-call-names' }, [say(names.join(', '))]));
    return box;
  }

  // ---- The row ----

  // What the rows keep of the account (pictures, played effects, the emoji table) goes when
  // it is signed out.
  let started = false;
  // The open chat's id, for the extras under a row.
  function chatId() {
    const open = M.chat && typeof M.chat.current === 'function' ? M.chat.current() : null;
    return open && typeof open.id === 'string' ? open.id : '';
  }

  function start() {
    if (started) return;
    started = true;
    if (M.app && typeof M.app.onSignedOut === 'function') {
      M.app.onSignedOut(() => {
        avatars.clear();
        stickerPictures.clear();
        playedIds.clear();
        knownTable = null;
        askedTable = false;
      });
    }
  }

  function draw(row, ctx) {
    start();
    const c = ctx || {};
    const r = row && typeof row === 'object' ? row : {};
    const kind = str(r.kind);
    // The list's width, as it was given to size() for this row.
    const width = typeof c.width === 'number' && c.width > 0 ? c.width : 0;
    const out = r.outgoing === true;
    const node = el('div', {
      class: 'msg kind-' + (kind || 'none') + (out ? ' is-own' : ' is-in'),
      attrs: { role: 'article', tabindex: '-1', 'data-id': str(r.id), 'data-kind': kind },
    });
    if (c.runStart) node.classList.add('is-run-start');
    if (c.runEnd) node.classList.add('is-run-end');
    if (r.pinned === true) node.classList.add('is-pinned');
    node.setAttribute('aria-label', label(r));

    if (kind === 'call' || kind === 'notice') {
      node.classList.add('is-service');
      const pill = el('div', { class: 'msg-service' });
      if (kind === 'call') pill.appendChild(callOf(r));
      else pill.appendChild(el('span', { class: 'msg-notice' }, [I().back(str(r.text))]));
      pill.appendChild(el('span', { class: 'msg-time', text: I().time(num(r.at)) }));
      node.appendChild(pill);
      return node;
    }

    const showSender = c.group === true && !out && c.runStart === true;
    if (showSender) node.appendChild(avatarOf(r));
    else if (c.group === true && !out) node.appendChild(el('span', { class: 'msg-avatar is-gap', attrs: { 'aria-hidden': 'true' } }));

    const bubble = el('div', { class: 'msg-bubble' });
    if (showSender && str(r.name) !== '') {
      const look = lookOf(r);
      bubble.appendChild(el('div', { class: 'msg-name tone-' + senderTone(r) }, [say(r.name), look && look.emoji ? el('span', { class: 'msg-emoji' }, [say(look.emoji)]) : null]));
    }
    if (kind === 'deleted') {
      bubble.appendChild(el('div', { class: 'msg-text is-deleted', text: t('Message deleted') }));
    } else {
      if (r.forwarded === true) bubble.appendChild(el('div', { class: 'msg-forwarded' }, [icon('forwarded'), el('span', { text: t('Forwarded') })]));
      const q = quoteOf(r);
      if (q) bubble.appendChild(q);
      if (kind === 'file') bubble.appendChild(filesOf(r, width));
      if (kind === 'sticker') {
        node.classList.add('is-sticker');
        bubble.appendChild(stickerCard(r, width));
      }
      if (kind === 'place') bubble.appendChild(placeCard(r));
      if (kind === 'contact') bubble.appendChild(contactCard(r));
      if ((kind === 'text' || kind === 'file' || kind === 'place') && str(r.text) !== '') {
        const text = textNode(r.text, c);
        if (text.classList.contains('is-big')) node.classList.add('is-big');
        bubble.appendChild(text);
        if (kind === 'text' && M.translate) M.translate.decorate(bubble, r);
      }
      if (kind === 'file' && M.voiceText) M.voiceText.decorate(bubble, r, chatId);
      const card = linkCard(r, width);
      if (card) bubble.appendChild(card);
    }
    bubble.appendChild(metaOf(r, c));
    const reactions = kind === 'deleted' ? null : reactionsOf(r, c);
    if (reactions) bubble.appendChild(reactions);
    node.appendChild(bubble);

    const more = el('button', { class: 'msg-more', attrs: { type: 'button', 'aria-label': t('Message actions'), title: t('Message actions') } }, [icon('more')]);
    activate(more, () => {
      if (M.actions && typeof M.actions.open === 'function') M.actions.open(r, { anchor: more, opener: more });
    });
    node.appendChild(more);
    return node;
  }

  // ---- What a screen reader says ----

  function spokenText(row) {
    const kind = str(row.kind);
    const i18n = I();
    if (kind === 'call' || kind === 'notice') return i18n.backText(str(row.text));
    if (kind === 'deleted') return t('Message deleted');
    const parts = [];
    if (kind === 'file') {
      const kinds = (M.words && M.words.kinds) || [];
      for (const f of arr(row.files)) {
        if (!f || typeof f !== 'object') continue;
        const what = str(f.what);
        parts.push((kinds.includes(what) ? t(what) : what) + ' ' + str(f.name));
      }
    }
    if (kind === 'contact') parts.push(t('Contact') + ' ' + str(row.text));
    else if (kind === 'place') parts.push(t('Location') + ' ' + str(row.place && row.place.label));
    else if (kind === 'sticker') parts.push(t('Sticker') + (str(row.text) !== '' ? ' ' + str(row.text) : ''));
    if ((kind === 'text' || kind === 'file' || kind === 'place') && str(row.text) !== '') parts.push(str(row.text));
    return parts.join(', ');
  }

  // "{name}, {time}: {text}, edited, read", each piece in the page's language; the values
  // go in one pass, so a name or text holding "{1}" stays as it is.
  function label(row) {
    const r = row && typeof row === 'object' ? row : {};
    const values = [nameOf(r), I().time(num(r.at)), spokenText(r)];
    let out = t('{0}, {1}: {2}').replace(/\{(\d)\}/g, (m, n) => (values[Number(n)] !== undefined ? values[Number(n)] : m));
    if (r.edited === true && isPerson(r)) out += ', ' + t('edited');
    const spoken = r.outgoing === true && isPerson(r) ? STATUS_SPOKEN[r.status] : null;
    if (spoken) out += ', ' + t(spoken);
    return out;
  }

  // ---- The countdown ----

  function tick(node, row, now) {
    if (!node || !row || typeof row.expires_at !== 'number') return;
    const box = node.querySelector('.msg-expires');
    if (box) setLeft(box, row, typeof now === 'number' ? now : Date.now());
  }

  // ---- Effects ----

  const playedIds = new Set();
  function reducedMotion() {
    return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  }

  const FX_COLOURS = {
    fire: ['#ff6a00', '#ffb300', '#ff3d00', '#ffd54f'],
    stars: ['#ffd54f', '#fff59d', '#ffffff', '#ffca28'],
    hearts: ['#e91e63', '#ff4081', '#f06292', '#d81b60'],
    confetti: ['#e53935', '#1e88e5', '#43a047', '#fdd835', '#8e24aa', '#fb8c00'],
  };

  function particles(fx, w, h) {
    const colours = FX_COLOURS[fx];
    const list = [];
    const n = fx === 'confetti' ? 70 : 40;
    for (let i = 0; i < n; i++) {
      const colour = colours[i % colours.length];
      const x = Math.random() * w;
      if (fx === 'fire') list.push({ x, y: h + Math.random() * 20, vx: (Math.random() - 0.5) * 0.03, vy: -(0.08 + Math.random() * 0.12), r: 4 + Math.random() * 8, colour });
      else if (fx === 'confetti') list.push({ x, y: -Math.random() * h * 0.5, vx: (Math.random() - 0.5) * 0.08, vy: 0.08 + Math.random() * 0.12, r: 3 + Math.random() * 4, spin: Math.random() * 6, colour });
      else list.push({ x, y: h * (0.3 + Math.random() * 0.7), vx: (Math.random() - 0.5) * 0.05, vy: -(0.03 + Math.random() * 0.08), r: 4 + Math.random() * 6, colour });
    }
    return list;
  }

  function heart(g, x, y, r) {
    g.beginPath();
    g.moveTo(x, y + r * 0.35);
    g.bezierCurveTo(x - r, y - r * 0.4, x - r * 0.4, y - r, x, y - r * 0.35);
    g.bezierCurveTo(x + r * 0.4, y - r, x + r, y - r * 0.4, x, y + r * 0.35);
    g.fill();
  }
  function star(g, x, y, r) {
    g.beginPath();
    for (let i = 0; i < 10; i++) {
      const a = (Math.PI / 5) * i - Math.PI / 2;
      const d = i % 2 === 0 ? r : r * 0.45;
      g.lineTo(x + Math.cos(a) * d, y + Math.sin(a) * d);
    }
    g.closePath();
    g.fill();
  }

  function frame(g, fx, list, age, w, h) {
    g.clearRect(0, 0, w, h);
    const fade = Math.max(0, 1 - age / FX_MS);
    for (const p of list) {
      const x = p.x + p.vx * age;
      const y = p.y + p.vy * age;
      g.globalAlpha = fade;
      g.fillStyle = p.colour;
      if (fx === 'hearts') heart(g, x, y, p.r);
      else if (fx === 'stars') star(g, x, y, p.r * (0.7 + 0.3 * Math.sin(age / 120 + p.r)));
      else if (fx === 'confetti') {
        g.save();
        g.translate(x, y);
        g.rotate(p.spin + age / 200);
        g.fillRect(-p.r, -p.r / 2, p.r * 2, p.r);
        g.restore();
      } else {
        g.beginPath();
        g.arc(x, y, p.r * fade + 1, 0, Math.PI * 2);
        g.fill();
      }
    }
    g.globalAlpha = 1;
  }

  // Plays the row's effect over it once per message and window, when it first comes into
  // view; never under reduced motion. Returns whether it started.
  function played(node, row) {
    if (!node || !row || !FX.includes(row.fx)) return false;
    const id = str(row.id);
    if (playedIds.has(id)) return false;
    playedIds.add(id);
    if (reducedMotion()) return false;
    const over = node.querySelector('.msg-bubble') || node;
    const w = Math.max(1, Math.round(over.clientWidth || 300) + 80);
    const h = Math.max(1, Math.round(over.clientHeight || 80) + 120);
    const canvas = el('canvas', { class: 'msg-fx fx-' + row.fx, attrs: { width: w, height: h, 'aria-hidden': 'true' } });
    const g = canvas.getContext('2d');
    if (!g) return false;
    over.appendChild(canvas);
    const list = particles(row.fx, w, h);
    let start = null;
    const step = (at) => {
      if (start === null) start = at;
      const age = at - start;
      if (age >= FX_MS || !canvas.isConnected) {
        canvas.remove();
        return;
      }
      frame(g, row.fx, list, age, w, h);
      window.requestAnimationFrame(step);
    };
    window.requestAnimationFrame(step);
    return true;
  }

  M.message = { draw, label, size, played, tick };
})();
