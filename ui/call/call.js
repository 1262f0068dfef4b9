// The call on the page: the call window (the ringing card, the running call with its tiles,
// own camera and buttons, how it ended), the small bar shown while this computer shares its
// screen, the view of the other side's shared screen, the call bar of the main window while
// no call window is visible, and Join in an open group chat whose call goes on. Every view
// follows `call_state`, asked about every 700 ms after the last answer.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  const POLL_MS = 700;
  const LOOK_MS = 8000;
  // A call window that said it is visible this recently counts as visible.
  const SEEN_MS = 2000;
  const ignore = () => {};
  const t = (s) => M.i18n.t(s);
  const V = () => M.callView;
  const el = (...a) => M.dom.el(...a);
  const str = (v) => (typeof v === 'string' ? v : '');

  const words = {
    in_a_call: M.i18n.key('You are already in a call.'),
    no_call: M.i18n.key('There is no call right now.'),
    not_connected: M.i18n.key('The call is not connected yet.'),
    call_full: M.i18n.key('The call is full.'),
    share_choosing: M.i18n.key('Choose what to share in the window that opened.'),
    share_unavailable: M.i18n.key('Screen sharing is not available on this computer.'),
    share_failed: M.i18n.key('The screen could not be shared.'),
    no_such_device: M.i18n.key('This device is no longer there.'),
  };

  function fail(err) {
    M.app.notice(M.dom.sentence(err).textContent);
  }

  // Asks call_state every POLL_MS after the last answer; fn(view or null). Gives stop().
  function poll(fn) {
    let stopped = false;
    let timer = null;
    const go = () => {
      M.bridge.call('call_state').then((v) => (v && typeof v === 'object' ? v : null), () => null)
        .then((v) => { if (!stopped) fn(v); })
        .then(() => { if (!stopped) timer = window.setTimeout(go, POLL_MS); }, ignore);
    };
    go();
    return () => { stopped = true; window.clearTimeout(timer); };
  }

  // The call's chat as the chat list knows it: {title, group, peer}, asked once per chat.
  const chats = new Map();
  function chatOf(id) {
    if (!id) return Promise.resolve(null);
    if (!chats.has(id)) {
      chats.set(id, M.bridge.call('home').then((home) => {
        const list = home && Array.isArray(home.chats) ? home.chats : [];
        const c = list.find((x) => x && x.id === id);
        return c ? { title: str(c.title), group: c.group === true, peer: str(c.peer) } : null;
      }, () => { chats.delete(id); return null; }));
    }
    return chats.get(id);
  }

  // The windows of one page talk over this channel: the call window says whether it is
  // visible, so that the main window draws its call bar only when it is not.
  function channel() {
    try { return new BroadcastChannel('melvok-call'); } catch (e) { return null; }
  }

  function inTextField() {
    const a = document.activeElement;
    if (!a) return false;
    if (a.isContentEditable) return true;
    if (a.tagName === 'TEXTAREA') return true;
    if (a.tagName !== 'INPUT') return false;
    return !['button', 'checkbox', 'radio', 'range', 'submit', 'reset', 'color', 'file'].includes(a.type);
  }

  function button(label, cls, onClick, attrs) {
    return el('button', { class: 'call-button ' + (cls || ''), text: label, attrs: Object.assign({ type: 'button' }, attrs || {}), on: { click: onClick } });
  }

  // ---- Starting a call (the other parts of the page start calls through this) ----

  // Starts a call in `conversation`; "identity_held" opens the safety sheet of the chat's
  // person; other refusals are told.
  function start(conversation, opts) {
    const o = opts || {};
    const args = { conversation };
    if (o.video === true) args.video = true;
    return M.bridge.call('call_start', args).then(() => true, (err) => {
      if (err.word === 'identity_held') {
        return chatOf(conversation).then((chat) => {
          const user = str(o.user) || (chat && !chat.group ? chat.peer : '');
          if (user && M.people && typeof M.people.safety === 'function') M.people.safety(user, {});
          else fail(err);
          return false;
        });
      }
      fail(err);
      return false;
    });
  }

  // ---- Own camera: getUserMedia -> canvas -> call_frame, one picture in flight ----

  function makeCamera(preview) {
    const c = { on: false, stream: null, timer: null, side: V().CAMERA_SIDES[0], sent: 0, second: 0, since: 0, beats: 0, works: [] };
    const canvas = document.createElement('canvas');
    const g = canvas.getContext('2d', { willReadFrequently: true });
    const stats = (M.call.stats = { frames: 0, side: c.side, rate: 0, work: 0 });

    // The next frame goes on the next beat after the last answer (one frame in flight).
    function next() {
      if (!c.on) return;
      c.timer = window.setTimeout(send, V().frameWait(performance.now(), c.beats));
    }
    function send() {
      if (!c.on) return;
      const began = performance.now();
      const vw = preview.videoWidth;
      const vh = preview.videoHeight;
      const size = V().frameSize(vw, vh, c.side);
      if (!size) { next(); return; }
      canvas.width = size.w;
      canvas.height = size.h;
      g.drawImage(preview, 0, 0, size.w, size.h);
      const pixels = g.getImageData(0, 0, size.w, size.h).data;
      M.bridge.call('call_frame', pixels, { headers: { 'x-w': String(size.w), 'x-h': String(size.h) } })
        .then((taken) => {
          if (taken !== true) return;
          stats.frames += 1;
          c.second += 1;
          const now = performance.now();
          c.works.push(now - began);
          if (now - c.since >= 1000) {
            stats.rate = (c.second * 1000) / (now - c.since);
            const works = c.works.sort((a, b) => a - b);
            stats.work = works[Math.floor(works.length / 2)];
            c.side = V().nextSide(c.side, V().workRate(stats.work));
            stats.side = c.side;
            c.second = 0;
            c.works = [];
            c.since = now;
          }
        }, ignore)
        .then(next);
    }
    function stop() {
      c.on = false;
      window.clearTimeout(c.timer);
      const stream = c.stream;
      c.stream = null;
      // The preview lets go of the stream before its tracks stop: stopping the tracks under
      // a playing preview can hang the page.
      preview.pause();
      preview.srcObject = null;
      preview.hidden = true;
      if (stream) for (const track of stream.getTracks()) track.stop();
    }
    function begin() {
      if (!navigator.mediaDevices || typeof navigator.mediaDevices.getUserMedia !== 'function') {
        return Promise.reject(new Error('no camera'));
      }
      return navigator.mediaDevices.getUserMedia({ video: { width: 640, height: 360 }, audio: false }).then((stream) => {
        c.stream = stream;
        c.on = true;
        c.since = performance.now();
        c.beats = c.since;
        c.works = [];
        preview.srcObject = stream;
        preview.hidden = false;
        return preview.play().catch(ignore).then(() => next());
      });
    }
    return { begin, stop, get on() { return c.on; } };
  }

  // ---- Tiles: each picture asked for again 66 ms after it loaded ----

  function makeTile(tile, ctx) {
    const img = el('img', { class: 'call-tile-picture', attrs: { alt: '' } });
    const label = el('span', { class: 'call-tile-name' });
    const node = el('button', {
      class: 'call-tile', attrs: { type: 'button', 'data-tile': tile.id, 'data-share': tile.share ? '1' : '0' },
      on: { click: () => ctx.pin(tile.id) },
    }, [img, label]);
    const state = { id: tile.id, seq: 0, timer: null, gone: false, loads: 0 };
    const ask = () => {
      if (state.gone) return;
      state.seq += 1;
      img.src = V().pictureUrl(state.id, state.seq);
    };
    const after = (loaded) => {
      if (state.gone) return;
      if (loaded) { state.loads += 1; ctx.loaded(state.id); }
      state.timer = window.setTimeout(ask, V().tileWait(state.id, loaded, ctx.slow(), ctx.pinned(), ctx.speaker()));
    };
    img.addEventListener('load', () => after(true));
    img.addEventListener('error', () => after(false));
    ask();
    return {
      node,
      update(t2, name) {
        label.replaceChildren(name ? M.dom.say(name) : document.createTextNode(''));
        const what = t2.share ? t('Shared screen') : t('Camera');
        node.setAttribute('aria-label', name ? what + ': ' + name : what);
        node.setAttribute('aria-pressed', ctx.pinned() === t2.id ? 'true' : 'false');
      },
      drop() { state.gone = true; window.clearTimeout(state.timer); img.removeAttribute('src'); },
    };
  }

  // ---- The call window ----

  function callView(root) {
    const s = {
      view: null, chat: null, chatId: '', layout: null, ended: null, endedAt: 0, endedTimer: null, full: false,
      // Sixteen tiles each loading its picture 66 ms after the last take most of a core of the
      // web process in WebKitGTK, so all but the pinned tile and the speaker's wait longer.
      tiles: new Map(), pinnedId: null, speakerId: null, slow: true, closed: false, cameraAsked: false,
    };
    M.call.loads = {};
    const ch = channel();

    const title = el('h1', { class: 'call-title', attrs: { id: 'call-title' } });
    const status = el('p', { class: 'call-status', attrs: { id: 'call-status', 'aria-live': 'polite' } });
    const mark = el('p', { class: 'call-encrypted', text: t('End-to-end encrypted'), attrs: { id: 'call-encrypted', hidden: true } });
    const sentence = el('p', { class: 'call-sentence', attrs: { id: 'call-sentence', role: 'status', hidden: true } });
    const grid = el('div', { class: 'call-tiles', attrs: { id: 'call-tiles', role: 'group', 'aria-label': t('Video') } });
    const preview = el('video', { class: 'call-preview', attrs: { id: 'call-preview', muted: true, playsinline: true, autoplay: true, hidden: true } });
    preview.muted = true;
    const camera = makeCamera(preview);

    const accept = button(t('Accept'), 'is-accept', () => answer(false), { id: 'call-accept' });
    const acceptVideo = button(t('Accept with video'), 'is-accept', () => answer(true), { id: 'call-accept-video' });
    const decline = button(t('Decline'), 'is-end', () => M.bridge.call('call_end').catch(fail), { id: 'call-decline' });
    const ring = el('div', { class: 'call-ring', attrs: { id: 'call-ring', hidden: true } }, [accept, acceptVideo, decline]);

    const mute = button(t('Mute'), '', () => toggleMute(), { id: 'call-mute', 'aria-pressed': 'false', 'aria-keyshortcuts': 'M' });
    const cam = button(t('Camera'), '', () => toggleCamera(), { id: 'call-camera', 'aria-pressed': 'false', 'aria-keyshortcuts': 'V' });
    const devices = button(t('Devices'), '', () => openDevices(devices), { id: 'call-devices', 'aria-haspopup': 'dialog' });
    const add = button(t('Add people'), '', () => openAdd(add), { id: 'call-add', 'aria-haspopup': 'dialog' });
    const share = button(t('Share screen'), '', () => shareSet(!(s.view && s.view.sharing)), { id: 'call-share', hidden: true });
    const theirs = button(t('Show shared screen'), '', () => M.bridge.call('call_share_window', { on: !(s.view && s.view.popped) }).catch(fail), { id: 'call-their-screen', hidden: true });
    const full = button(t('Full screen'), '', () => fullScreen(), { id: 'call-full', 'aria-pressed': 'false' });
    const hang = button(t('Hang up'), 'is-end', () => M.bridge.call('call_end').catch(fail), { id: 'call-hang-up' });
    const controls = el('div', { class: 'call-controls', attrs: { id: 'call-controls', role: 'toolbar', 'aria-label': t('Call'), hidden: true } },
      [mute, cam, devices, add, share, theirs, full, hang]);

    const frame = el('section', { class: 'call', attrs: { id: 'call', 'aria-labelledby': 'call-title' } },
      [title, status, mark, sentence, ring, grid, preview, controls]);
    root.replaceChildren(frame);

    // Answered with video: the camera can only be published once the call has its room, so it
    // is turned on by the first view that says so.
    function answer(video) {
      M.bridge.call('call_accept').then(() => { s.cameraAsked = video === true; }, fail);
    }

    function toggleMute() {
      if (!s.view || s.view.phase === 'none' || s.view.phase === 'incoming') return;
      const on = !(s.view.muted === true);
      M.bridge.call('call_mute', { on }).then(() => { s.view.muted = on; drawButtons(); }, fail);
    }

    function cameraFailed() {
      camera.stop();
      M.bridge.call('call_camera', { on: false }).catch(ignore);
      M.app.notice(t('The camera could not be started.'));
    }

    function toggleCamera() {
      if (!s.view || s.view.in_room !== true) return;
      if (camera.on) {
        camera.stop();
        M.bridge.call('call_camera', { on: false }).then(() => { s.view.camera = false; drawButtons(); }, fail);
        return;
      }
      cameraOn();
    }

    function cameraOn() {
      M.bridge.call('call_camera', { on: true }).then(() => camera.begin().then(() => {
        if (s.view) s.view.camera = true;
        drawButtons();
      }, cameraFailed), fail);
    }

    function shareSet(on) {
      M.bridge.call('call_share', { on }).then(ignore, fail);
    }

    function fullScreen() {
      M.bridge.call('call_full', { on: !s.full }).then((now) => { s.full = now === true; drawButtons(); }, fail);
    }

    function drawButtons() {
      const v = s.view || {};
      const muted = v.muted === true;
      mute.textContent = muted ? t('Unmute') : t('Mute');
      mute.setAttribute('aria-pressed', muted ? 'true' : 'false');
      cam.setAttribute('aria-pressed', camera.on ? 'true' : 'false');
      cam.disabled = v.in_room !== true;
      share.hidden = v.can_share !== true && v.sharing !== true;
      share.textContent = v.sharing === true ? t('Stop sharing') : t('Share screen');
      const theirShare = Array.isArray(v.screens) && v.screens.some((x) => x && x.share === true);
      theirs.hidden = !theirShare;
      theirs.textContent = v.popped === true ? t('Close shared screen') : t('Show shared screen');
      full.setAttribute('aria-pressed', s.full ? 'true' : 'false');
      hang.textContent = v.group === true ? t('Leave') : t('Hang up');
    }

    const ctx = {
      slow: () => s.slow,
      pinned: () => s.pinnedId,
      speaker: () => s.speakerId,
      pin(id) {
        s.pinnedId = s.pinnedId === id ? null : id;
        for (const [key, tile] of s.tiles) tile.node.classList.toggle('is-pinned', key === s.pinnedId);
        drawTiles();
      },
      loaded(id) { M.call.loads[id] = (M.call.loads[id] || 0) + 1; },
    };

    function drawTiles() {
      const v = s.view || {};
      const G = M.groupCore;
      const most = G && typeof G.videosShown === 'function' ? G.videosShown(V().MOST_TILES) : V().MOST_TILES;
      const list = v.phase === 'none' ? [] : V().tiles(v.screens, most);
      s.speakerId = V().speakerTile(list);
      const keep = new Set(list.map((x) => x.id));
      for (const [id, tile] of s.tiles) {
        if (!keep.has(id)) { tile.drop(); tile.node.remove(); s.tiles.delete(id); }
      }
      const name = s.chat && !s.chat.group ? s.chat.title : '';
      for (const x of list) {
        let tile = s.tiles.get(x.id);
        if (!tile) { tile = makeTile(x, ctx); s.tiles.set(x.id, tile); }
        tile.update(x, name);
        grid.appendChild(tile.node);
      }
      grid.dataset.count = String(list.length);
    }

    function statusText(v) {
      if (v.phase === 'incoming') return v.video === true ? t('Incoming video call') : t('Incoming voice call');
      if (v.phase === 'outgoing') return t('Calling…');
      if (v.phase === 'connecting') return t('Connecting…');
      if (v.phase === 'active') return V().clock(v.seconds);
      return '';
    }

    function setLayout(v) {
      const want = v.phase === 'none' ? s.layout : V().layout(v.phase);
      if (!want || want === s.layout) return;
      s.layout = want;
      frame.dataset.layout = want;
      M.bridge.call('call_window_layout', { card: want === 'card' }).catch(ignore);
    }

    function showEnded(word) {
      const key = V().endedSentence(word);
      if (!key) return;
      s.ended = key;
      sentence.textContent = t(key);
      sentence.hidden = false;
      window.clearTimeout(s.endedTimer);
      s.endedTimer = window.setTimeout(() => {
        s.ended = null;
        sentence.hidden = true;
        sentence.textContent = '';
        if (!s.view || s.view.phase === 'none') M.bridge.call('call_window_close').catch(ignore);
      }, V().ENDED_SHOWN_MS);
    }

    function draw(v) {
      if (!v) return;
      const was = s.view;
      s.view = v;
      if (ch) ch.postMessage({ visible: document.visibilityState === 'visible' });
      const phase = str(v.phase) || 'none';
      frame.dataset.phase = phase;
      // A call that went: how it ended (the backend reports it for a while; the page keeps
      // the sentence for its own six seconds).
      if (phase === 'none' && was && was.phase !== 'none' && !s.ended) showEnded(str(v.ended) || 'ended');
      else if (phase === 'none' && !was && typeof v.ended === 'string') showEnded(v.ended);
      if (phase !== 'none' && s.ended) {
        s.ended = null;
        sentence.hidden = true;
        window.clearTimeout(s.endedTimer);
      }
      if (phase === 'none' && camera.on) camera.stop();
      if (v.joined_muted === true) M.app.notice(t('You joined with your microphone off because many people are in this call.'));
      const id = str(v.conversation);
      if (id && id !== s.chatId) {
        s.chatId = id;
        s.chat = null;
        chatOf(id).then((chat) => {
          if (s.chatId !== id) return;
          s.chat = chat;
          title.replaceChildren(M.dom.say(chat ? chat.title : ''));
          drawTiles();
        });
      }
      if (phase === 'none') title.replaceChildren(s.chat ? M.dom.say(s.chat.title) : document.createTextNode(t('Call')));
      status.textContent = statusText(v);
      mark.hidden = !(v.encrypted === true && phase !== 'none');
      ring.hidden = phase !== 'incoming';
      controls.hidden = phase === 'none' || phase === 'incoming';
      setLayout(v);
      if (phase === 'none') s.cameraAsked = false;
      if (s.cameraAsked && v.in_room === true) {
        s.cameraAsked = false;
        if (!camera.on) cameraOn();
      }
      drawButtons();
      drawTiles();
      if (phase === 'incoming' && was && was.phase !== 'incoming') accept.focus();
      else if (!was && phase === 'incoming') accept.focus();
      if (was && was.phase === 'incoming' && phase !== 'incoming' && phase !== 'none') mute.focus();
    }

    const stop = poll(draw);
    const offM = M.app.keys.on('M', (e) => (V().keyAction(e, inTextField()) ? toggleMute() : false));
    const offV = M.app.keys.on('V', (e) => (V().keyAction(e, inTextField()) ? toggleCamera() : false));
    return {
      stop() { stop(); offM(); offV(); camera.stop(); for (const tile of s.tiles.values()) tile.drop(); if (ch) ch.close(); },
      setSlow(on) { s.slow = on === true; },
    };
  }

  // ---- Devices and Add people ----

  function sheet(name, heading, opener, body) {
    const close = button(t('Close'), 'is-quiet', () => dialog.close());
    const dialog = el('dialog', { class: 'sheet call-sheet', attrs: { id: 'call-sheet-' + name, 'aria-labelledby': 'call-sheet-' + name + '-title' } }, [
      el('h2', { class: 'sheet-title', text: heading, attrs: { id: 'call-sheet-' + name + '-title' } }), body, el('div', { class: 'sheet-actions' }, [close]),
    ]);
    dialog.addEventListener('close', () => { if (opener && opener.isConnected) opener.focus(); }, { once: true });
    M.app.sheet(dialog);
    return dialog;
  }

  function openDevices(opener) {
    const body = el('div', { class: 'sheet-body', attrs: { 'aria-busy': 'true' } });
    sheet('devices', t('Devices'), opener, body);
    M.bridge.call('call_devices').then((d) => {
      body.removeAttribute('aria-busy');
      const lists = d && typeof d === 'object' ? d : {};
      const pick = (kind, label, list, chosen) => {
        const items = Array.isArray(list) ? list.filter((x) => x && typeof x.id === 'string') : [];
        if (items.length === 0) return el('p', { class: 'call-empty', text: kind === 'mic' ? t('No microphone found. Connect one and open this again.') : t('No speaker found. Connect one and open this again.') });
        const select = el('select', { attrs: { id: 'call-' + kind, 'aria-label': label } });
        select.appendChild(el('option', { text: t('System default'), attrs: { value: '' } }));
        items.forEach((x, i) => {
          select.appendChild(el('option', { text: str(x.name) || x.id, attrs: { value: String(i), selected: x.id === chosen && chosen !== null } }));
        });
        select.addEventListener('change', () => {
          const x = items[Number(select.value)];
          if (!x) return;
          M.bridge.call('call_device_set', { kind, id: x.id }).catch(fail);
        });
        return el('label', { class: 'call-device' }, [el('span', { text: label }), select]);
      };
      body.replaceChildren(pick('mic', t('Microphone'), lists.mics, lists.mic), pick('speaker', t('Speaker'), lists.speakers, lists.speaker));
    }, (err) => { body.removeAttribute('aria-busy'); body.replaceChildren(M.dom.sentence(err)); });
  }

  function openAdd(opener) {
    const body = el('div', { class: 'sheet-body', attrs: { 'aria-busy': 'true' } });
    const dialog = sheet('add', t('Add people'), opener, body);
    Promise.all([M.bridge.call('contacts'), M.bridge.call('call_state')]).then(([list, v]) => {
      body.removeAttribute('aria-busy');
      const people = (Array.isArray(list) ? list : []).filter((p) => p && typeof p.id === 'string' && p.added === true);
      if (people.length === 0) { body.replaceChildren(el('p', { class: 'call-empty', text: t('No contacts to add. Add contacts first.') })); return; }
      const boxes = people.map((p) => {
        const box = el('input', { attrs: { type: 'checkbox', value: p.id } });
        return { p, box, row: el('label', { class: 'call-person' }, [box, M.dom.say(str(p.name))]) };
      });
      const go = button(t('Add'), 'is-primary', () => {
        const users = boxes.filter((b) => b.box.checked).map((b) => b.p.id);
        if (users.length === 0) return;
        const conversation = str(v && v.conversation);
        const done = (v && v.group === true)
          ? M.bridge.call('group_add', { conversation, users }).then(() => M.bridge.call('call_ring_again'))
          : chatOf(conversation).then((chat) => M.bridge.call('group_make', { users: (chat && chat.peer ? [chat.peer] : []).concat(users) }))
            .then(() => M.app.notice(t('A group with these people was made. Call them there.')));
        done.then(() => dialog.close(), fail);
      }, { id: 'call-add-go' });
      body.replaceChildren(el('div', { class: 'call-people' }, boxes.map((b) => b.row)), go);
    }, (err) => { body.removeAttribute('aria-busy'); body.replaceChildren(M.dom.sentence(err)); });
  }

  // ---- The bar shown while this computer shares its screen ----

  function miniView(root) {
    let view = null;
    const stopShare = button(t('Stop sharing'), '', () => M.bridge.call('call_share', { on: false }).catch(fail), { id: 'call-mini-stop' });
    const mute = button(t('Mute'), '', () => {
      const on = !(view && view.muted === true);
      M.bridge.call('call_mute', { on }).then(() => { if (view) view.muted = on; draw(view); }, fail);
    }, { id: 'call-mini-mute', 'aria-pressed': 'false' });
    const hang = button(t('Hang up'), 'is-end', () => M.bridge.call('call_end').catch(fail), { id: 'call-mini-hang-up' });
    const time = el('span', { class: 'call-mini-time', attrs: { id: 'call-mini-time' } });
    const grip = el('div', { class: 'call-mini-grip', text: t('You are sharing your screen'), attrs: { id: 'call-mini-grip' } });
    grip.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      M.bridge.call('window_drag', { twice: e.detail === 2 }).catch(ignore);
    });
    const bar = el('div', { class: 'call-mini', attrs: { id: 'call-mini', role: 'toolbar', 'aria-label': t('Call') } }, [grip, time, stopShare, mute, hang]);
    root.replaceChildren(bar);
    function draw(v) {
      if (!v) return;
      view = v;
      const muted = v.muted === true;
      mute.textContent = muted ? t('Unmute') : t('Mute');
      mute.setAttribute('aria-pressed', muted ? 'true' : 'false');
      time.textContent = v.phase === 'active' ? V().clock(v.seconds) : '';
      hang.textContent = v.group === true ? t('Leave') : t('Hang up');
    }
    const stop = poll(draw);
    return { stop };
  }

  // ---- The other side's shared screen ----

  function shareView(root) {
    const box = el('div', { class: 'call-share-view', attrs: { id: 'call-share-view', role: 'group', 'aria-label': t('Shared screen') } });
    const empty = el('p', { class: 'call-empty', text: t('The screen is no longer shared.'), attrs: { hidden: true } });
    root.replaceChildren(box, empty);
    M.call.loads = {};
    let tile = null;
    const ctx = { slow: () => false, pinned: () => null, speaker: () => null, pin: ignore, loaded(id) { M.call.loads[id] = (M.call.loads[id] || 0) + 1; } };
    const stop = poll((v) => {
      if (!v) return;
      const screen = V().tiles(v.screens).find((x) => x.share);
      if (tile && (!screen || screen.id !== tile.id)) { tile.t.drop(); tile.t.node.remove(); tile = null; }
      if (screen && !tile) { tile = { id: screen.id, t: makeTile(screen, ctx) }; box.appendChild(tile.t.node); }
      if (tile) tile.t.update(screen, '');
      empty.hidden = !!screen;
    });
    return { stop };
  }

  // ---- The main window's call bar, and Join in an open group chat ----

  function mainBar() {
    const ch = channel();
    let seenAt = 0;
    if (ch) ch.onmessage = (e) => { if (e.data && e.data.visible === true) seenAt = Date.now(); };
    const what = el('span', { class: 'call-bar-what', attrs: { id: 'call-bar-what' } });
    const back = button(t('Return to call'), 'is-primary', () => M.bridge.call('call_window_show').catch(fail), { id: 'call-bar-show' });
    const hang = button(t('Hang up'), 'is-end', () => M.bridge.call('call_end').catch(fail), { id: 'call-bar-hang-up' });
    const bar = el('div', { class: 'call-bar', attrs: { id: 'call-bar', role: 'region', 'aria-label': t('Call'), hidden: true } }, [what, back, hang]);
    let ongoing = [];
    let look = null;
    const stop = poll((v) => {
      if (!v) return;
      ongoing = Array.isArray(v.ongoing) ? v.ongoing.filter((x) => typeof x === 'string') : [];
      const phase = str(v.phase);
      const show = phase !== '' && phase !== 'none' && Date.now() - seenAt > SEEN_MS;
      if (!bar.isConnected) document.body.appendChild(bar);
      bar.hidden = !show;
      if (show) {
        const words = { incoming: t('Incoming call'), outgoing: t('Calling…'), connecting: t('Connecting…') };
        what.textContent = words[phase] || V().clock(v.seconds);
        hang.textContent = phase === 'incoming' ? t('Decline') : v.group === true ? t('Leave') : t('Hang up');
      }
      drawJoin(v);
    });

    // Join: a slot under the open group chat's header, while that group's call goes on.
    function drawJoin(v) {
      const chat = M.chat && typeof M.chat.current === 'function' ? M.chat.current() : null;
      const pane = document.getElementById('chat');
      let slot = document.getElementById('chat-call');
      const group = chat && chat.view && chat.view.group === true;
      const joinable = group && ongoing.includes(chat.id) && str(v && v.phase) !== 'active';
      if (group && chat.id !== (look && look.id)) {
        if (look) window.clearInterval(look.timer);
        const id = chat.id;
        look = { id, timer: window.setInterval(() => { if (ongoing.includes(id)) M.bridge.call('call_look', { conversation: id }).catch(ignore); }, LOOK_MS) };
      } else if (!group && look) { window.clearInterval(look.timer); look = null; }
      if (!joinable) { if (slot) slot.remove(); return; }
      if (!pane) return;
      if (!slot || slot.dataset.conversation !== chat.id) {
        if (slot) slot.remove();
        const join = button(t('Join call'), 'is-primary', () => start(chat.id, {}), { id: 'chat-call-join' });
        slot = el('div', { class: 'chat-call', attrs: { id: 'chat-call', role: 'region', 'aria-label': t('Call'), 'data-conversation': chat.id } },
          [el('span', { text: t('A call is going on in this group.') }), join]);
        const head = pane.querySelector('.chat-head');
        if (head) head.after(slot); else pane.prepend(slot);
      }
    }
    return { stop() { stop(); bar.remove(); if (look) window.clearInterval(look.timer); if (ch) ch.close(); } };
  }

  // The window's own part: the call alone, the mini bar or the shared screen by its flags.
  function mountWindow() {
    M.errors.add(words);
    const root = document.getElementById('app');
    root.dataset.screen = 'call';
    if (window.MELVOK_CALL_MINI === true) return miniView(root);
    if (window.MELVOK_CALL_SHARE === true) return shareView(root);
    return callView(root);
  }

  let bar = null;
  function mountBar() {
    M.errors.add(words);
    if (!bar) bar = mainBar();
    return bar;
  }

  M.call = { start, mountWindow, mountBar, stats: null, loads: {} };
})();
