// The viewer of a chat's photos and videos, a modal sheet that Escape closes. A photo shows its
// blurred thumbnail until `file_photo` has brought it; + and − zoom, a drag (or Shift and the
// arrows) moves a zoomed photo, ← and → step through the chat's photos, and Save, Forward and
// Edit act on the one shown. A video shows "Downloading…" with a ring while `media_open`
// brings it, then plays at the media scheme's address; closing stops it and `media_close`
// lets the backend drop it.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  const I = () => window.MelvokI18n;
  const t = (text) => I().t(text);
  const key = (text) => text;
  const el = (tag, props, children) => M.dom.el(tag, props, children);
  const say = (text) => I().say(text);
  const R = () => M.fileRules;
  const A = () => M.attachments;
  const str = (v) => (typeof v === 'string' ? v : '');

  const PAN_STEP = 40;

  function button(cls, label, text, fn) {
    const b = el('button', { class: 'viewer-button ' + cls, attrs: { type: 'button', title: label, 'aria-label': label } });
    b.textContent = text;
    b.addEventListener('click', (e) => { e.stopPropagation(); fn(); });
    return b;
  }

  function closeIcon() {
    return M.icons && typeof M.icons.icon === 'function' ? M.icons.icon('close') : document.createTextNode('×');
  }

  // The chat's photos around the one opened; the one row alone when the chat does not hold it.
  function photosAround(row, index) {
    const c = M.chat && typeof M.chat.current === 'function' ? M.chat.current() : null;
    const list = R().photosOf(c && c.view ? c.view.lines : []);
    const at = list.findIndex((p) => p.row.id === row.id && p.index === index);
    if (at >= 0) {
      // The row the person pressed is the one shown, as it was drawn.
      list[at] = { row, index };
      return { list, at };
    }
    return { list: [{ row, index }], at: 0 };
  }

  // The frame both kinds share: a dialog with a head (title, buttons, close), a stage and a
  // status line.
  function frame(kind, opener) {
    const old = document.getElementById('viewer');
    if (old && old.open) old.close();
    const title = el('h2', { class: 'viewer-title', attrs: { id: 'viewer-title' } });
    const tools = el('div', { class: 'viewer-tools', attrs: { role: 'toolbar', 'aria-label': t('Photo tools') } });
    const close = el('button', { class: 'icon-button viewer-close', attrs: { type: 'button', title: t('Close'), 'aria-label': t('Close') } }, [closeIcon()]);
    const stage = el('div', { class: 'viewer-stage' });
    const status = el('p', { class: 'viewer-status', attrs: { role: 'status' } });
    const dialog = el('dialog', {
      class: 'sheet viewer is-' + kind, attrs: { id: 'viewer', 'aria-labelledby': 'viewer-title' },
    }, [el('header', { class: 'viewer-head' }, [title, tools, close]), stage, status]);
    close.addEventListener('click', () => dialog.close());
    dialog.addEventListener('close', () => {
      if (opener && opener.isConnected && typeof opener.focus === 'function') opener.focus();
    }, { once: true });
    return { dialog, title, tools, stage, status, close };
  }

  // ---- Photos ----

  function photo(row, index, opts) {
    const o = opts || {};
    const conversation = A().chatId();
    const around = photosAround(row, index);
    let at = around.at;
    const f = frame('photo', o.opener || document.activeElement);
    const { dialog, title, tools, stage, status } = f;
    const counter = el('span', { class: 'viewer-count' });
    const name = el('span', { class: 'viewer-name' });
    title.append(name, counter);
    const out = button('viewer-zoom-out', t('Zoom out'), '−', () => zoomBy(-1));
    const zin = button('viewer-zoom-in', t('Zoom in'), '+', () => zoomBy(1));
    const saveB = button('viewer-save', t('Save to Downloads'), t('Save'), () => doSave());
    const fwdB = button('viewer-forward', t('Forward'), t('Forward'), () => doForward());
    const editB = button('viewer-edit', t('Edit'), t('Edit'), () => doEdit());
    tools.append(out, zin, saveB, fwdB);
    if (M.editor && typeof M.editor.open === 'function') tools.appendChild(editB);
    const prev = el('button', { class: 'viewer-step viewer-prev', attrs: { type: 'button', title: t('Previous photo'), 'aria-label': t('Previous photo') } }, [M.icons.icon('back')]);
    const next = el('button', { class: 'viewer-step viewer-next', attrs: { type: 'button', title: t('Next photo'), 'aria-label': t('Next photo') } }, [M.icons.icon('forward')]);
    prev.addEventListener('click', () => go(-1));
    next.addEventListener('click', () => go(1));
    const picture = el('div', { class: 'viewer-picture' });
    stage.append(picture, prev, next);

    let zoom = 1;
    let pan = { x: 0, y: 0 };
    let shownUrl = null;
    let serial = 0;
    const place = () => {
      const p = around.list[at];
      return { conversation, message: str(p.row.id), index: p.index };
    };

    function applyView() {
      const img = picture.querySelector('img.viewer-full') || picture.querySelector('img.viewer-thumb');
      const w = img ? img.offsetWidth : 0;
      const h = img ? img.offsetHeight : 0;
      pan.x = R().clampPan(pan.x, R().panLimit(w, stage.clientWidth, zoom));
      pan.y = R().clampPan(pan.y, R().panLimit(h, stage.clientHeight, zoom));
      picture.style.transform = 'translate(' + pan.x + 'px, ' + pan.y + 'px) scale(' + zoom + ')';
      picture.dataset.zoom = String(zoom);
      stage.classList.toggle('is-zoomed', zoom > 1);
      out.disabled = zoom <= R().ZOOMS[0];
      zin.disabled = zoom >= R().ZOOMS[R().ZOOMS.length - 1];
    }
    function zoomBy(dir) {
      zoom = R().zoomStep(zoom, dir);
      if (zoom === 1) pan = { x: 0, y: 0 };
      applyView();
    }
    function panBy(dx, dy) {
      if (zoom <= 1) return;
      pan = { x: pan.x + dx, y: pan.y + dy };
      applyView();
    }

    function show() {
      const n = ++serial;
      const p = around.list[at];
      const file = (Array.isArray(p.row.files) ? p.row.files[p.index] : null) || {};
      zoom = 1;
      pan = { x: 0, y: 0 };
      shownUrl = null;
      editB.disabled = true;
      status.textContent = '';
      name.replaceChildren(say(str(file.name)));
      counter.textContent = around.list.length > 1 ? I().fill('Photo {0} of {1}', [String(at + 1), String(around.list.length)]).textContent : '';
      prev.hidden = around.list.length < 2;
      next.hidden = around.list.length < 2;
      prev.disabled = at === 0;
      next.disabled = at === around.list.length - 1;
      const nodes = [];
      const thumb = A().jpegUrl(file.thumb);
      if (thumb) nodes.push(el('img', { class: 'viewer-thumb', attrs: { src: thumb, alt: '', draggable: 'false' } }));
      picture.replaceChildren(...nodes);
      picture.setAttribute('role', 'img');
      picture.setAttribute('aria-label', str(file.name));
      applyView();
      const here = place();
      A().photo(here, stage).then((url) => {
        if (n !== serial || !dialog.open) return;
        shownUrl = url;
        const full = el('img', { class: 'viewer-full', attrs: { src: url, alt: '', draggable: 'false' } });
        full.addEventListener('load', applyView);
        picture.appendChild(full);
        picture.classList.add('is-loaded');
        editB.disabled = false;
      }, (err) => {
        if (n !== serial || !dialog.open) return;
        status.textContent = A().sentence(err);
      });
    }
    function go(dir) {
      const to = at + dir;
      if (to < 0 || to >= around.list.length) return;
      at = to;
      show();
    }

    function doSave() {
      saveB.disabled = true;
      A().save(place(), status).finally(() => { saveB.disabled = false; });
    }
    function doForward() {
      if (!M.actions || typeof M.actions.forward !== 'function') return;
      const id = place().message;
      const opener = o.opener;
      dialog.close();
      M.actions.forward([id], conversation, { opener });
    }
    function doEdit() {
      if (!shownUrl || !M.editor || typeof M.editor.open !== 'function') return;
      const here = place();
      M.editor.open(shownUrl, {
        opener: editB,
        onDone: (jpeg) => M.bridge.call('file_save_made', { jpeg, conversation: here.conversation, message: here.message, index: here.index }).then((answer) => {
          A().notice(key('Saved to Downloads as {0}'), [answer && typeof answer === 'object' ? str(answer.name) : '']);
          return true;
        }, (err) => {
          // A copy that was not saved says why.
          M.app.notice(A().sentence(err));
          return false;
        }),
      });
    }

    // Moving a zoomed photo by dragging; unzoomed, the drag takes the photo out as a file.
    let grab = null;
    stage.addEventListener('pointerdown', (e) => {
      if (zoom <= 1 || e.button !== 0) return;
      grab = { x: e.clientX, y: e.clientY, px: pan.x, py: pan.y };
      stage.setPointerCapture(e.pointerId);
      e.stopPropagation();
    }, true);
    stage.addEventListener('pointermove', (e) => {
      if (!grab) return;
      pan = { x: grab.px + (e.clientX - grab.x), y: grab.py + (e.clientY - grab.y) };
      applyView();
      e.stopPropagation();
    }, true);
    const letGo = () => { grab = null; };
    stage.addEventListener('pointerup', letGo);
    stage.addEventListener('pointercancel', letGo);
    stage.addEventListener('wheel', (e) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      zoomBy(e.deltaY < 0 ? 1 : -1);
    }, { passive: false });
    A().dragOut(picture, () => (zoom > 1 ? null : place()), () => picture.querySelector('img.viewer-thumb'));

    dialog.addEventListener('keydown', (e) => {
      if (e.target && e.target.closest && e.target.closest('input, textarea')) return;
      const rtl = getComputedStyle(dialog).direction === 'rtl';
      const back = rtl ? 'ArrowRight' : 'ArrowLeft';
      const fwd = rtl ? 'ArrowLeft' : 'ArrowRight';
      let took = true;
      if (e.shiftKey && e.key.startsWith('Arrow')) {
        const dx = e.key === 'ArrowLeft' ? PAN_STEP : e.key === 'ArrowRight' ? -PAN_STEP : 0;
        const dy = e.key === 'ArrowUp' ? PAN_STEP : e.key === 'ArrowDown' ? -PAN_STEP : 0;
        panBy(dx, dy);
      } else if (e.key === back && !e.ctrlKey && !e.altKey) go(-1);
      else if (e.key === fwd && !e.ctrlKey && !e.altKey) go(1);
      else if (e.key === '+' || e.key === '=') zoomBy(1);
      else if (e.key === '-' || e.key === '−') zoomBy(-1);
      else if (e.key === '0') { zoom = 1; pan = { x: 0, y: 0 }; applyView(); } else took = false;
      if (took) { e.preventDefault(); e.stopPropagation(); }
    });

    M.app.sheet(dialog);
    show();
    f.close.focus();
    return dialog;
  }

  // ---- Videos ----

  function video(row, index, opts) {
    const o = opts || {};
    const conversation = A().chatId();
    const file = (Array.isArray(row.files) ? row.files[index] : null) || {};
    const message = str(row.id);
    const f = frame('video', o.opener || document.activeElement);
    const { dialog, title, tools, stage, status } = f;
    title.appendChild(el('span', { class: 'viewer-name' }, [say(str(file.name))]));
    const place = { conversation, message, index };
    const saveB = button('viewer-save', t('Save to Downloads'), t('Save'), () => {
      saveB.disabled = true;
      A().save(place, status).finally(() => { saveB.disabled = false; });
    });
    tools.appendChild(saveB);
    const thumb = A().jpegUrl(file.thumb);
    if (thumb) stage.appendChild(el('img', { class: 'viewer-thumb', attrs: { src: thumb, alt: '', draggable: 'false' } }));
    const wait = el('p', { class: 'viewer-wait', text: t('Downloading…') });
    stage.appendChild(wait);
    const stop = A().ring(stage, R().transferKey(message, index));
    let player = null;
    let opened = false;
    const cannot = () => t('This video cannot be played here. Save it to Downloads.');

    dialog.addEventListener('close', () => {
      stop();
      if (player) {
        try { player.pause(); } catch (e) { /* gone */ }
        player.removeAttribute('src');
        try { player.load(); } catch (e) { /* gone */ }
      }
      if (opened) M.bridge.call('media_close', {}).catch(() => {});
    }, { once: true });

    M.bridge.call('media_open', { conversation, message, index }).then((answer) => {
      stop();
      wait.remove();
      // The viewer closed, or another chat opened, while it came: the backend lets it go.
      if (!dialog.open || A().chatId() !== conversation) {
        M.bridge.call('media_close', {}).catch(() => {});
        return;
      }
      opened = true;
      const url = R().mediaUrl(answer && typeof answer === 'object' ? answer.url : null);
      if (!url) { status.textContent = cannot(); return; }
      player = el('video', { class: 'viewer-video', attrs: { controls: '', playsinline: '', preload: 'auto' } });
      player.addEventListener('error', () => { status.textContent = cannot(); });
      player.src = url;
      stage.replaceChildren(player);
      player.play().catch(() => {});
      player.focus();
    }, (err) => {
      stop();
      wait.remove();
      if (!dialog.open) return;
      const e = M.errors.from(err);
      status.textContent = e.word === 'not_playable' ? cannot() : A().sentence(e);
    });

    M.app.sheet(dialog);
    f.close.focus();
    return dialog;
  }

  // Opens the viewer on one file of a row: a photo with the chat's photos around it, or a video.
  function open(row, index, opts) {
    if (!row || typeof row !== 'object' || !Array.isArray(row.files)) return null;
    const i = Number.isInteger(index) && index >= 0 ? index : 0;
    const file = row.files[i];
    if (!file || typeof file !== 'object') return null;
    if (file.view === 'photo') return photo(row, i, opts);
    if (file.view === 'video') return video(row, i, opts);
    return null;
  }

  M.attachments = Object.assign(M.attachments || {}, { open });
})();
