// The background chooser: for all chats or (with a chat open) for that chat alone; the
// built-in grounds, the served packs, the person's own photo, and blur and dimming for
// pictures. Each choice is kept by its command first and drawn once the backend took it.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  const G = () => window.MelvokGround;
  const I = () => M.i18n || window.MelvokI18n;
  const t = (text) => I().t(text);
  const el = (tag, props, children) => M.dom.el(tag, props, children);
  const key = (text) => text;

  const NAMES = {
    melvok: 'Melvok', plain: key('Plain'), dots: key('Dots'), grid: key('Grid'), rhythm: key('Rhythm'),
    mint: key('Mint'), sand: key('Sand'), sky: key('Sky'), dusk: key('Dusk'), signal: key('Signal'),
    topo: key('Contours'), waves: key('Waves'), mist: key('Mist'), doodle: key('Doodles'), garden: key('Garden'),
    sketch: key('Sketch'), fog: key('Fog'), night: key('Night'), meadow: key('Meadow'), snow: key('Snow'),
    dunes: key('Dunes'), lake: key('Lake'), stars: key('Stars'), canopy: key('Treetops'), palms: key('Palms'),
    peaks: key('Peaks'), pines: key('Pines'), shore: key('Shore'), fern: key('Fern'), clouds: key('Clouds'),
  };
  const nameOf = (k) => (k === 'melvok' ? 'Melvok' : t(NAMES[k]));

  let sheet = null;

  function settings() {
    if (!M.settings) M.settings = {};
    if (!M.settings.current || typeof M.settings.current !== 'object') M.settings.current = {};
    return M.settings.current;
  }

  // What the backend now keeps, kept here too so the grounds draw it.
  function keep(conversation, k, blur, dim) {
    const s = settings();
    if (conversation === null) {
      s.ground = k;
      if (blur !== undefined) s.ground_blur = blur;
      if (dim !== undefined) s.ground_dim = dim;
      return;
    }
    const chats = Object.assign({}, s.ground_chats && typeof s.ground_chats === 'object' ? s.ground_chats : {});
    if (k === '') delete chats[conversation];
    else {
      const before = Object.prototype.hasOwnProperty.call(chats, conversation) ? chats[conversation] : {};
      chats[conversation] = { key: k, blur: blur !== undefined ? blur : before.blur ?? null, dim: dim !== undefined ? dim : before.dim ?? null };
    }
    s.ground_chats = chats;
  }

  // The grounds' pane is wide: the served packs then hold their wide forms too.
  function paneIsWide() {
    const pane = M.app && typeof M.app.region === 'function' ? M.app.region('pane') : null;
    return !!pane && G().isWide(pane.clientWidth, pane.clientHeight);
  }

  // An own photo redrawn as a JPEG no longer than 2560 pixels on its long side; its Base64.
  function photoJpeg(url) {
    return new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => {
        const size = G().photoSize(img.naturalWidth, img.naturalHeight);
        const c = document.createElement('canvas');
        c.width = size.width;
        c.height = size.height;
        const x = c.getContext('2d');
        x.fillStyle = '#ffffff';
        x.fillRect(0, 0, size.width, size.height);
        x.drawImage(img, 0, 0, size.width, size.height);
        const data = c.toDataURL('image/jpeg', 0.9);
        resolve(data.slice(data.indexOf(',') + 1));
      };
      img.onerror = () => reject('not_a_picture');
      img.src = url;
    });
  }

  function open(opts) {
    if (sheet && sheet.open) return sheet;
    const o = opts || {};
    const current = M.chat && typeof M.chat.current === 'function' ? M.chat.current() : null;
    const chat = typeof o.conversation === 'string' && G().isConversation(o.conversation) ? o.conversation
      : current && G().isConversation(current.id) ? current.id : null;
    let scope = typeof o.conversation === 'string' && chat ? chat : null;
    let busy = false;
    const opener = document.activeElement;
    const status = el('p', { class: 'status', attrs: { role: 'status', id: 'ground-status' } });

    const picked = () => G().pick(settings(), scope);
    const blur = el('input', { attrs: { id: 'ground-blur', type: 'range', min: '0', max: String(G().BLUR_MAX), step: '1' } });
    const dim = el('input', { attrs: { id: 'ground-dim', type: 'range', min: '0', max: String(G().DIM_MAX), step: '1' } });
    const tune = el('div', { class: 'ground-tune' }, [
      el('label', { class: 'field' }, [el('span', { text: t('Blur') }), blur]),
      el('label', { class: 'field' }, [el('span', { text: t('Dimming') }), dim]),
    ]);
    const builtIn = el('div', { class: 'ground-grid', attrs: { id: 'ground-builtin', role: 'group', 'aria-label': t('Built-in') } });
    const served = el('div', { class: 'ground-served', attrs: { id: 'ground-served' } });
    const back = el('button', { class: 'button is-quiet', text: t('Use the background of all chats'), attrs: { id: 'ground-back', type: 'button' } });
    const photo = el('button', { class: 'button is-quiet', text: t('Choose a photo'), attrs: { id: 'ground-photo', type: 'button' } });

    function choose(k, withTune) {
      if (busy) return Promise.resolve();
      busy = true;
      status.textContent = '';
      const b = withTune ? Number(blur.value) : undefined;
      const d = withTune ? Number(dim.value) : undefined;
      const call = G().choiceCall(scope, k, b, d);
      return M.bridge.call(call.name, call.args).then(() => {
        const picture = k !== '' && !G().PATTERNS.includes(k);
        keep(scope, k, picture ? call.args.groundBlur : undefined, picture ? call.args.groundDim : undefined);
        M.ground.redraw(k === 'photo');
        mark();
      }, (err) => { status.replaceChildren(M.dom.sentence(err)); }).finally(() => { busy = false; });
    }

    function tile(k, label, preview, outside) {
      return el('button', {
        class: 'ground-tile', attrs: { type: 'button', 'data-ground': k, title: label, 'aria-label': label, 'aria-pressed': 'false' },
        on: { click: () => choose(k, k !== '' && !G().PATTERNS.includes(k)) },
      }, [preview, el('span', { class: 'ground-name' }, [outside ? M.dom.say(label) : document.createTextNode(label)])]);
    }

    // Marks the chosen tile and sets the sliders from the settings.
    function mark() {
      const p = picked();
      const own = scope === null || p.own;
      for (const b of dialog.querySelectorAll('.ground-tile')) {
        b.setAttribute('aria-pressed', String(own && b.dataset.ground === p.key));
      }
      blur.value = String(p.blur);
      dim.value = String(p.dim);
      tune.hidden = p.key === '' || G().PATTERNS.includes(p.key);
      back.hidden = scope === null || !p.own;
    }

    function drawBuiltIn() {
      const dark = document.documentElement.dataset.style === 'dark';
      const tiles = [tile('', t('No background'), el('span', { class: 'ground-preview is-none' }))];
      for (const k of G().KEYS) {
        if (k === 'photo') continue;
        const path = G().picturePath(k, dark, false);
        const preview = path
          ? el('img', { class: 'ground-preview', attrs: { src: path, alt: '', loading: 'lazy' } })
          : M.ground.preview(el('canvas', { class: 'ground-preview', attrs: { width: '96', height: '64' } }), k);
        tiles.push(tile(k, nameOf(k), preview));
      }
      builtIn.replaceChildren(...tiles);
    }

    // The served packs: thumbnails asked one after another, so the backend reads one at a time.
    function drawServed(list) {
      const rows = G().packs(list, I().lang);
      if (rows.length === 0) {
        served.replaceChildren(el('p', { class: 'ground-none', text: t('No picture packs are here yet. Connect to the internet, then open this again.') }));
        return;
      }
      const queue = [];
      served.replaceChildren(...rows.map((p) => el('section', { class: 'ground-pack', attrs: { 'data-pack': p.id } }, [
        el('h4', {}, [M.dom.say(p.title)]),
        el('div', { class: 'ground-grid' }, p.items.map((it) => {
          const img = el('img', { class: 'ground-preview', attrs: { alt: '' } });
          queue.push([it.key, img]);
          return tile(it.key, it.name, img, true);
        })),
      ])));
      const light = !(document.documentElement.dataset.style === 'dark');
      const next = () => {
        const job = queue.shift();
        if (!job || !dialog.open) return;
        M.bridge.call('ground_served', { key: job[0], light, wide: false }).then((url) => {
          if (typeof url === 'string' && url.startsWith('data:image/')) job[1].src = url;
        }, () => {}).finally(next);
      };
      next();
      mark();
    }

    function loadServed() {
      M.bridge.call('ground_packs').then((list) => {
        drawServed(list);
        if (!paneIsWide()) return;
        M.bridge.call('ground_packs_wide').then((changed) => {
          if (changed === true && dialog.open) M.bridge.call('ground_packs').then(drawServed, () => {});
        }, () => {});
      }, () => drawServed([]));
    }

    photo.addEventListener('click', () => {
      if (busy) return;
      status.textContent = '';
      M.bridge.call('ground_photo_pick').then((url) => {
        if (url === null || url === undefined) return undefined;
        return photoJpeg(url).then((jpeg) => M.bridge.call('ground_photo_set', { jpeg, conversation: scope }))
          .then(() => choose('photo', true));
      }).catch((err) => { status.replaceChildren(M.dom.sentence(err)); });
    });
    back.addEventListener('click', () => choose('', false));
    for (const box of [blur, dim]) {
      box.addEventListener('change', () => { const p = picked(); if (p.key !== '') choose(p.key, true); });
    }

    const scopeBox = chat ? el('div', { class: 'ground-scope', attrs: { role: 'radiogroup', 'aria-label': t('Chat background') } },
      [[null, t('All chats')], [chat, t('This chat')]].map(([value, label]) => {
        const input = el('input', { attrs: { type: 'radio', name: 'ground-scope', id: value ? 'ground-scope-chat' : 'ground-scope-all' } });
        input.checked = scope === value;
        input.addEventListener('change', () => { if (input.checked) { scope = value; mark(); } });
        return el('label', { class: 'field check' }, [input, el('span', { text: label })]);
      })) : null;

    const close = el('button', { class: 'icon-button', attrs: { type: 'button', title: t('Close'), 'aria-label': t('Close') }, on: { click: () => dialog.close() } }, [M.icons.icon('close')]);
    const dialog = el('dialog', { class: 'sheet ground-sheet', attrs: { id: 'ground-chooser', 'aria-labelledby': 'ground-title' } }, [
      el('header', { class: 'sheet-head' }, [el('h2', { text: t('Chat background'), attrs: { id: 'ground-title' } }), close]),
      el('div', { class: 'sheet-body' }, [
        scopeBox,
        el('h3', { text: t('Built-in') }), builtIn,
        el('h3', { text: t('Your photo') }), el('div', { class: 'sheet-actions' }, [photo]),
        el('h3', { text: t('From the service') }), served,
        tune, el('div', { class: 'sheet-actions' }, [back]),
      ]),
      status,
    ]);
    dialog.addEventListener('close', () => {
      if (sheet === dialog) sheet = null;
      if (opener && opener.isConnected && typeof opener.focus === 'function') opener.focus();
    }, { once: true });
    sheet = dialog;
    drawBuiltIn();
    mark();
    M.app.sheet(dialog);
    loadServed();
    return dialog;
  }

  M.ground = Object.assign(M.ground || {}, { openChooser: open, nameOf });
})();
