// Sending files from the composer: the attach menu (a photo or video, a file, an album of up
// to ten), files dropped on the window, and the send sheet that shows what goes, takes a
// caption, shows the reply it answers and, for a photo, offers "View once". Photos leave as
// the page's own JPEG drawn on white (see redraw.js); album videos carry their first frame as
// a small preview. While a send runs the sheet shows its progress and can stop it.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  const key = (text) => text;
  const I = () => M.i18n || window.MelvokI18n;
  const t = (text) => I().t(text);
  const el = (tag, props, children) => M.dom.el(tag, props, children);

  const ALBUM_MAX = 10;
  const CAPTION_MAX_BYTES = 16384;
  const PROGRESS_EVERY_MS = 200;
  const VIDEO_GIVE_UP_MS = 15000;
  const THUMB_MAX = 96;
  const encoder = new TextEncoder();

  // Where the send commands' words say more than the page's general sentence for them.
  const SEND_WORDS = {
    busy: key('A file is already being sent here.'),
    not_a_picture: key('This picture could not be made ready. Send it as a file.'),
    cancelled: key('Stopped. Nothing was sent.'),
  };
  const QUOTA_WORDS = {
    free: key('Your storage for files is full ({0} of {1} used).'),
    member: key('The storage you share is full ({0} of {1} used). Ask its owner for more room.'),
    owner: key('The storage you share is full ({0} of {1} used).'),
  };

  // ---- Texts ----

  // "3.4 MB", "120 KB", "80 B" in the page's language.
  function sizeText(bytes) {
    const n = Number(bytes) || 0;
    const [value, unit] = n >= 1048576 ? [n / 1048576, 'megabyte'] : n >= 1024 ? [n / 1024, 'kilobyte'] : [n, 'byte'];
    try {
      return new Intl.NumberFormat(I().lang, { style: 'unit', unit, unitDisplay: 'short', maximumFractionDigits: value < 10 ? 1 : 0 }).format(value);
    } catch (e) {
      return String(Math.round(value)) + ' ' + { megabyte: 'MB', kilobyte: 'KB', byte: 'B' }[unit];
    }
  }

  // A failure of a send or pick command: {english, values} to show, or null for the page's
  // general sentence. opts.reply: the send answered a message ("gone" then means that one).
  function sendWording(err, opts) {
    const e = M.errors.from(err);
    if (e.word === 'gone' && opts && opts.reply) return { english: key('The message you are answering is no longer there.'), values: [] };
    if (Object.prototype.hasOwnProperty.call(SEND_WORDS, e.word)) return { english: SEND_WORDS[e.word], values: [] };
    if (e.word === 'too_large' && e.values.length === 1 && typeof e.values[0] === 'number') {
      return { english: key('The largest file you can send is {0}.'), values: [sizeText(e.values[0])] };
    }
    if (e.word === 'storage_quota' && e.values.length === 3 && QUOTA_WORDS[e.values[0]]) {
      return { english: QUOTA_WORDS[e.values[0]], values: [sizeText(e.values[1]), sizeText(e.values[2])] };
    }
    return null;
  }

  // The failure as nodes (for the sheet) and as a plain text (for a notice).
  function sentenceNodes(err, opts) {
    const own = sendWording(err, opts);
    return own ? I().fill(own.english, own.values) : M.dom.sentence(err);
  }
  function sentenceText(err, opts) {
    const own = sendWording(err, opts);
    if (!own) return M.errors.sentence(err);
    return t(own.english).replace(/\{(\d+)\}/g, (all, n) => (own.values[n] === undefined ? all : String(own.values[n])));
  }

  function notice(text) {
    if (M.app && typeof M.app.notice === 'function') M.app.notice(text);
  }

  const dataUrl = (base64) => 'data:image/jpeg;base64,' + base64;

  // ---- The reply the composer holds ----

  function replyNow() {
    const r = M.compose && typeof M.compose.replyState === 'function' ? M.compose.replyState() : null;
    return r && r.row && typeof r.row.id === 'string' ? r : null;
  }

  function replyPlate(reply) {
    const name = typeof reply.row.name === 'string' ? reply.row.name : '';
    const preview = M.quote && typeof M.quote.preview === 'function' ? M.quote.preview(reply.row, reply.quote || '') : '';
    return el('div', { class: 'send-plate', attrs: { id: 'send-plate' } }, [
      el('span', { class: 'plate-what' }, [I().fill('Reply to {0}', [M.dom.say(name)])]),
      el('span', { class: 'plate-text' }, [M.dom.say(preview)]),
    ]);
  }

  // ---- Album videos: the first frame, size and length ----

  // -> Promise<{thumb, w, h, seconds}>, never rejecting: whatever could not be read within
  // 15 s is left unknown (thumb null, numbers 0), so one slow video never holds the album. A
  // video the engine cannot load at all (the web view's player takes no custom scheme) fails
  // at once and goes the same way; the sheet then shows it as a drawn tile.
  const SEEK_WAIT_MS = 1000;
  function videoMade(url) {
    return new Promise((resolve) => {
      const v = document.createElement('video');
      v.muted = true;
      v.preload = 'auto';
      v.playsInline = true;
      v.crossOrigin = 'anonymous';
      let done = false;
      const facts = () => ({
        w: v.videoWidth > 0 ? v.videoWidth : 0,
        h: v.videoHeight > 0 ? v.videoHeight : 0,
        seconds: Number.isFinite(v.duration) && v.duration > 0 ? Math.round(v.duration) : 0,
      });
      const finish = (thumb) => {
        if (done) return;
        done = true;
        window.clearTimeout(timer);
        const f = facts();
        v.removeAttribute('src');
        try { v.load(); } catch (e) { /* nothing more to stop */ }
        resolve({ thumb, w: f.w, h: f.h, seconds: f.seconds });
      };
      const timer = window.setTimeout(() => finish(null), VIDEO_GIVE_UP_MS);
      // A video from elsewhere may not be read back: its facts still count.
      let drawing = false;
      const draw = () => {
        if (drawing || done) return;
        drawing = true;
        M.picks.redraw(v, { max: THUMB_MAX, quality: 0.6 }).then((r) => finish(r.jpeg), () => finish(null));
      };
      // A paused video's frame at "loadeddata" may not be decoded yet (it then draws as
      // nothing): the first frame is asked for by a seek, and drawn once the seek is done, or
      // after a second if no seek ends.
      v.addEventListener('loadeddata', () => {
        v.addEventListener('seeked', draw, { once: true });
        window.setTimeout(draw, SEEK_WAIT_MS);
        try { v.currentTime = 0.001; } catch (e) { draw(); }
      }, { once: true });
      v.addEventListener('error', () => finish(null));
      v.src = url;
    });
  }

  // ---- The attach menu ----

  const menu = { node: null, anchor: null };

  function closeMenu(focusBack) {
    if (!menu.node) return;
    menu.node.remove();
    document.removeEventListener('pointerdown', outsideMenu, true);
    const anchor = menu.anchor;
    menu.node = null;
    menu.anchor = null;
    if (anchor) anchor.setAttribute('aria-expanded', 'false');
    if (focusBack && anchor && anchor.isConnected) anchor.focus();
  }
  function outsideMenu(e) {
    if (menu.node && !menu.node.contains(e.target) && !(menu.anchor && menu.anchor.contains(e.target))) closeMenu(false);
  }

  function onMenuKey(e) {
    const items = [...menu.node.querySelectorAll('[role=menuitem]')];
    const at = items.indexOf(document.activeElement);
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeMenu(true);
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const step = e.key === 'ArrowDown' ? 1 : -1;
      items[(at + step + items.length) % items.length].focus();
    } else if (e.key === 'Tab') {
      closeMenu(false);
    }
  }

  // Opens the menu by the anchor (the composer's attach button).
  function attach(conversation, anchor) {
    if (menu.node) { closeMenu(true); return; }
    if (typeof conversation !== 'string' || conversation === '') return;
    const opener = anchor || document.activeElement;
    const item = (what, label) => el('button', {
      class: 'attach-item',
      text: label,
      attrs: { type: 'button', role: 'menuitem', tabindex: '-1', 'data-attach': what },
      on: { click: () => { closeMenu(false); chosen(what, conversation, opener); } },
    });
    const node = el('div', {
      class: 'attach-menu',
      attrs: { id: 'attach-menu', role: 'menu', 'aria-label': t('Attach') },
      on: { keydown: onMenuKey },
    }, [item('media', t('Photo or video')), item('file', t('File')), item('album', t('Album'))]);
    document.body.appendChild(node);
    if (anchor && anchor.getBoundingClientRect) {
      const box = anchor.getBoundingClientRect();
      const rtl = document.documentElement.dir === 'rtl';
      node.style.insetBlockEnd = Math.max(0, window.innerHeight - box.top + 6) + 'px';
      node.style.insetInlineStart = Math.max(0, rtl ? window.innerWidth - box.right : box.left) + 'px';
      anchor.setAttribute('aria-expanded', 'true');
    }
    menu.node = node;
    menu.anchor = anchor || null;
    document.addEventListener('pointerdown', outsideMenu, true);
    node.querySelector('[role=menuitem]').focus();
  }

  function chosen(what, conversation, opener) {
    if (what === 'album') { pickAlbum(conversation, opener); return; }
    const media = what === 'media';
    M.bridge.call('file_pick', { media }).then((picked) => {
      if (!picked || typeof picked !== 'object' || typeof picked.token !== 'string') return;
      openSheet({ conversation, picked, asPhoto: media && picked.picture === true, opener });
    }, (err) => notice(sentenceText(err)));
  }

  function pickAlbum(conversation, opener) {
    M.bridge.call('files_pick', {}).then((list) => {
      const all = Array.isArray(list) ? list.filter((x) => x && typeof x.token === 'string').slice(0, ALBUM_MAX) : [];
      if (all.length === 0) return;
      const kept = all.filter((x) => x.picture === true || (x.video === true && typeof x.url === 'string'));
      if (kept.length === 0) {
        M.bridge.call('several_drop', {}).catch(() => {});
        notice(t('Only photos and videos go together. Send other files with “File”.'));
        return;
      }
      const out = all.length - kept.length;
      const note = out > 0 ? I().count('{0} file is neither a photo nor a video, and left out.', '{0} files are neither a photo nor a video, and left out.', out) : null;
      openSheet({ conversation, album: kept, note, opener });
    }, (err) => notice(sentenceText(err)));
  }

  // ---- The send sheet ----

  let job = null;

  function closeSheet() {
    if (job && job.dialog.open) job.dialog.close();
  }

  // A single file's card: its name (an outside text) and size.
  function fileCard(picked) {
    return el('div', { class: 'send-file' }, [
      el('span', { class: 'send-file-name' }, [M.dom.say(typeof picked.name === 'string' ? picked.name : '')]),
      el('span', { class: 'send-file-size', text: sizeText(picked.size) }),
    ]);
  }

  // Gets the single pick ready: a photo redrawn from pick_picture's bytes, or (when the
  // picture cannot be had) the pick shown and sent as a file.
  function prepareSingle(j) {
    if (!j.asPhoto) { j.made = null; return Promise.resolve(); }
    const pictures = j.pictures;
    return M.bridge.call('pick_picture', { token: j.picked.token })
      .then((url) => {
        if (typeof url !== 'string' || !url.startsWith('data:image/')) throw new Error('not_a_picture');
        return M.picks.photo(url).then((made) => {
          j.made = made;
          M.dom.clear(pictures).appendChild(el('img', { class: 'send-picture', attrs: { src: dataUrl(made.jpeg), alt: '' } }));
        });
      })
      .catch(() => {
        j.made = null;
        j.asPhoto = false;
        if (j.onceField) j.onceField.hidden = true;
        M.dom.clear(pictures).appendChild(fileCard(j.picked));
      });
  }

  // Gets every album item ready at once; an item that cannot be made is marked and left out.
  function prepareAlbum(j) {
    const list = el('ul', { class: 'send-album', attrs: { 'aria-label': t('Album') } });
    M.dom.clear(j.pictures).appendChild(list);
    const jobs = j.album.map((item) => {
      const tile = el('li', { class: 'send-item', attrs: { 'data-token': item.token, 'data-state': 'loading', title: typeof item.name === 'string' ? item.name : '' } });
      list.appendChild(tile);
      const show = (b64) => { if (b64) tile.appendChild(el('img', { attrs: { src: dataUrl(b64), alt: '' } })); };
      if (item.picture === true) {
        return M.bridge.call('several_picture', { token: item.token })
          .then((url) => {
            if (typeof url !== 'string' || !url.startsWith('data:image/')) throw new Error('not_a_picture');
            return M.picks.photo(url);
          })
          .then((made) => {
            show(made.thumb);
            tile.dataset.state = 'ready';
            return { token: item.token, photo: made, video: null };
          }, () => {
            tile.dataset.state = 'failed';
            return null;
          });
      }
      tile.classList.add('send-video');
      return videoMade(item.url).then((made) => {
        show(made.thumb);
        tile.dataset.state = 'ready';
        return { token: item.token, photo: null, video: made };
      });
    });
    return Promise.all(jobs).then((items) => {
      j.items = items.filter(Boolean);
      if (j.items.length < items.length) {
        const n = items.length - j.items.length;
        j.noteBox.hidden = false;
        j.noteBox.appendChild(document.createTextNode(' ' + I().count('{0} picture could not be made ready and is left out.', '{0} pictures could not be made ready and are left out.', n)));
      }
    });
  }

  // opts: {conversation, picked, asPhoto} for one file, or {conversation, album, note};
  // note: a sentence shown above the caption; opener: where the focus goes back.
  function openSheet(opts) {
    if (job) { job.keep = true; closeSheet(); }
    const conversation = opts.conversation;
    const album = Array.isArray(opts.album);
    const reply = replyNow();
    const title = album ? t('Send an album') : opts.asPhoto ? t('Send a photo') : t('Send a file');
    const pictures = el('div', { class: 'send-pictures' });
    const noteBox = el('p', { class: 'send-note', attrs: { hidden: !opts.note } }, opts.note ? [opts.note] : []);
    const caption = el('textarea', {
      class: 'send-caption',
      attrs: { id: 'send-caption', rows: '2', dir: 'auto', placeholder: t('Add a caption'), 'aria-label': t('Caption') },
    });
    const onceBox = el('input', { attrs: { id: 'send-once', type: 'checkbox' } });
    const onceField = el('label', { class: 'field check send-once', attrs: { hidden: album || !opts.asPhoto } }, [onceBox, t('View once')]);
    const status = el('p', { class: 'status send-status', attrs: { role: 'alert' } });
    const progressText = el('span', { class: 'send-progress-text' });
    const stop = el('button', { class: 'send-stop', text: t('Stop'), attrs: { type: 'button', id: 'send-stop' } });
    const progress = el('div', { class: 'send-progress', attrs: { role: 'status', hidden: true } }, [progressText, stop]);
    const go = el('button', { class: 'button send-go', text: t('Send'), attrs: { type: 'button', id: 'send-go', disabled: true } });
    const cancel = el('button', { class: 'send-cancel', text: album ? t('Remove') : t('Cancel'), attrs: { type: 'button', id: 'send-cancel' } });
    const close = el('button', {
      class: 'icon-button', attrs: { type: 'button', title: t('Close'), 'aria-label': t('Close') },
    }, [M.icons && M.icons.icon ? M.icons.icon('close') : '×']);
    const dialog = el('dialog', { class: 'sheet send-sheet', attrs: { id: 'send-sheet', 'aria-labelledby': 'send-sheet-title', 'data-kind': album ? 'album' : opts.asPhoto ? 'photo' : 'file' } }, [
      el('header', { class: 'sheet-head' }, [el('h2', { text: title, attrs: { id: 'send-sheet-title' } }), close]),
      el('div', { class: 'send-body' }, [
        pictures, noteBox, reply ? replyPlate(reply) : null, onceField, caption, progress, status,
        el('div', { class: 'send-actions' }, [cancel, go]),
      ]),
    ]);
    const j = {
      dialog, conversation, album: album ? opts.album : null, picked: album ? null : opts.picked, asPhoto: !album && opts.asPhoto === true,
      reply, pictures, noteBox, caption, onceBox, onceField, status, progress, progressText, go, stop,
      made: null, items: null, ready: false, sending: false, sent: false, keep: false, poll: null,
    };
    job = j;
    if (!album) pictures.appendChild(opts.asPhoto ? el('p', { class: 'send-wait', text: t('Getting the picture ready…') }) : fileCard(opts.picked));

    const fits = () => encoder.encode(caption.value.trim()).length <= CAPTION_MAX_BYTES;
    const allow = () => {
      const ok = j.ready && !j.sending && fits() && (!album || (j.items && j.items.length > 0));
      go.disabled = !ok;
      caption.classList.toggle('over', !fits());
    };
    j.allow = allow;
    caption.addEventListener('input', allow);
    caption.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing && e.keyCode !== 229) {
        e.preventDefault();
        if (!go.disabled) send(j);
      }
    });
    go.addEventListener('click', () => send(j));
    stop.addEventListener('click', () => M.bridge.call('transfer_cancel', { key: 'send/' + conversation }).catch(() => {}));
    cancel.addEventListener('click', () => dialog.close());
    close.addEventListener('click', () => dialog.close());
    dialog.addEventListener('close', () => {
      stopPoll(j);
      if (job === j) job = null;
      // What was not sent is let go; a send still running keeps its pick until it ends.
      if (!j.sent && !j.sending && !j.keep) M.bridge.call(album ? 'several_drop' : 'pick_drop', {}).catch(() => {});
      const opener = opts.opener;
      if (opener && opener.isConnected && (!document.activeElement || document.activeElement === document.body)) opener.focus();
    }, { once: true });

    M.app.sheet(dialog);
    caption.focus();
    (album ? prepareAlbum(j) : prepareSingle(j)).then(() => {
      j.ready = true;
      allow();
    });
    return dialog;
  }

  function stopPoll(j) {
    if (j.poll !== null) window.clearTimeout(j.poll);
    j.poll = null;
  }

  // "Sending… 40%" from transfer_state every 200 ms while the send runs.
  function poll(j) {
    const k = 'send/' + j.conversation;
    const ask = () => {
      j.poll = null;
      if (!j.sending) return;
      M.bridge.call('transfer_state', { key: k }).then((state) => {
        if (!j.sending) return;
        if (Array.isArray(state) && state.length === 2 && state[1] > 0) {
          const pct = Math.max(0, Math.min(100, Math.floor((state[0] * 100) / state[1])));
          M.dom.clear(j.progressText).appendChild(I().fill('Sending… {0}%', [pct]));
        }
      }, () => {}).then(() => {
        if (j.sending) j.poll = window.setTimeout(ask, PROGRESS_EVERY_MS);
      });
    };
    M.dom.clear(j.progressText).appendChild(I().fill('Sending… {0}%', [0]));
    j.poll = window.setTimeout(ask, PROGRESS_EVERY_MS);
  }

  function commandOf(j, caption) {
    const reply = j.reply ? j.reply.row.id : null;
    const quote = j.reply && j.reply.quote ? j.reply.quote : null;
    if (j.album) {
      return ['album_send', { conversation: j.conversation, items: j.items, caption, reply, quote }];
    }
    const once = j.asPhoto && j.made !== null && j.onceBox.checked;
    const photo = j.asPhoto && j.made ? { jpeg: j.made.jpeg, thumb: once ? null : j.made.thumb, w: j.made.w, h: j.made.h } : null;
    return ['file_send', { conversation: j.conversation, token: j.picked.token, caption, photo, reply, quote, once }];
  }

  function send(j) {
    if (!j.ready || j.sending) return;
    const caption = j.caption.value.trim();
    if (encoder.encode(caption).length > CAPTION_MAX_BYTES) return;
    const [name, args] = commandOf(j, caption);
    j.sending = true;
    j.allow();
    M.dom.clear(j.status);
    j.progress.hidden = false;
    j.dialog.setAttribute('aria-busy', 'true');
    poll(j);
    M.bridge.call(name, args).then(() => {
      j.sent = true;
      if (j.reply && M.compose && typeof M.compose.replyDone === 'function') M.compose.replyDone(j.reply.row);
      if (j.dialog.open) j.dialog.close();
      if (M.chat && typeof M.chat.refresh === 'function') M.chat.refresh();
    }, (err) => {
      const about = { reply: !!j.reply };
      if (j.dialog.open) j.status.appendChild(sentenceNodes(err, about));
      else notice(sentenceText(err, about));
    }).then(() => {
      j.sending = false;
      stopPoll(j);
      j.progress.hidden = true;
      j.dialog.removeAttribute('aria-busy');
      j.allow();
    });
  }

  // ---- Drops on the window ----

  let overlay = null;

  function showOverlay() {
    const pane = M.app && M.app.region ? M.app.region('pane') : null;
    if (!pane) return;
    if (!overlay) {
      overlay = el('div', { class: 'drop-overlay', attrs: { id: 'drop-overlay', 'aria-hidden': 'true' } }, [
        el('p', { class: 'drop-overlay-text', text: t('Drop the file here to send it.') }),
      ]);
    }
    const box = pane.getBoundingClientRect();
    const rtl = document.documentElement.dir === 'rtl';
    overlay.style.insetBlockStart = box.top + 'px';
    overlay.style.insetInlineStart = (rtl ? window.innerWidth - box.right : box.left) + 'px';
    overlay.style.inlineSize = box.width + 'px';
    overlay.style.blockSize = box.height + 'px';
    if (!overlay.isConnected) document.body.appendChild(overlay);
  }

  function hideOverlay() {
    if (overlay) overlay.remove();
  }

  // The open chat a dropped file may go to, or a reason why not.
  function dropTarget() {
    const cur = M.chat && typeof M.chat.current === 'function' ? M.chat.current() : null;
    if (!cur || typeof cur.id !== 'string' || cur.id === '') return { why: t('Open a chat to send a file.') };
    if (cur.view && cur.view.can_send === false) return { why: t('Nothing can be sent in this chat.') };
    return { conversation: cur.id };
  }

  function onDrop(news) {
    if (!news || typeof news !== 'object') return;
    if (news.kind === 'over') { showOverlay(); return; }
    hideOverlay();
    if (news.kind !== 'drop') return;
    const more = Number.isFinite(news.more) && news.more > 0;
    const picked = news.picked && typeof news.picked === 'object' && typeof news.picked.token === 'string' ? news.picked : null;
    const target = dropTarget();
    if (picked && target.conversation) {
      openSheet({ conversation: target.conversation, picked, asPhoto: picked.picture === true, note: more ? t('Only the first file was taken.') : null });
      return;
    }
    if (picked) M.bridge.call('pick_drop', {}).catch(() => {});
    const why = typeof news.why === 'string' && news.why !== '' ? sentenceText(news.why) : target.why || '';
    notice([why, more ? t('Only the first file was taken.') : ''].filter(Boolean).join(' '));
  }

  function watchDrops() {
    M.waits.start('drop_wait', () => ({}), onDrop);
  }

  // The main window waits for drops while its chats show.
  function hook() {
    if (M.app && typeof M.app.onShow === 'function') M.app.onShow((name) => { if (name === 'main') watchDrops(); });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', hook, { once: true });
  else window.setTimeout(hook, 0);

  M.picks = M.picks || {};
  Object.assign(M.picks, { attach, open: openSheet, sizeText, sentenceText, videoMade, close: closeSheet });
})();
