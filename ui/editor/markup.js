// The photo editor: draw with a pen, write text, crop, rotate a quarter turn, undo; the result
// is flattened into one JPEG of at most 2048 px on its long side and handed to the caller
// (which saves it). Tools go by letter: P pen, T text, C crop, R rotate, Ctrl+Z (or U) undo,
// Enter places a text, Escape drops what is half done and then closes the editor.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  const MAX = 2048;
  const UNDO_MAX = 10;           // each step keeps a whole copy of the picture (up to 16 MB)
  const INK = '#e53935';
  const I = () => M.i18n || window.MelvokI18n;
  const t = (text) => I().t(text);
  const el = (tag, props, children) => M.dom.el(tag, props, children);

  let ed = null;

  function copyOf(canvas) {
    const c = document.createElement('canvas');
    c.width = canvas.width;
    c.height = canvas.height;
    c.getContext('2d').drawImage(canvas, 0, 0);
    return c;
  }

  // Makes `work` hold exactly what `from` holds (size included).
  function restore(work, from) {
    work.width = from.width;
    work.height = from.height;
    work.getContext('2d').drawImage(from, 0, 0);
  }

  function remember() {
    ed.undo.push(copyOf(ed.work));
    if (ed.undo.length > UNDO_MAX) ed.undo.shift();
    ed.undoButton.disabled = false;
  }

  function undo() {
    const last = ed.undo.pop();
    if (!last) return;
    dropPending();
    restore(ed.work, last);
    ed.undoButton.disabled = ed.undo.length === 0;
    said(t('Undone.'));
  }

  function said(text) {
    ed.live.textContent = text;
  }

  const strokeWidth = () => Math.max(4, Math.round(Math.max(ed.work.width, ed.work.height) / 120));
  const fontSize = () => Math.max(14, Math.round(Math.min(ed.work.width, ed.work.height) / 12));

  // A quarter turn clockwise.
  function rotate() {
    dropPending();
    remember();
    const before = copyOf(ed.work);
    ed.work.width = before.height;
    ed.work.height = before.width;
    const g = ed.work.getContext('2d');
    g.save();
    g.translate(ed.work.width, 0);
    g.rotate(Math.PI / 2);
    g.drawImage(before, 0, 0);
    g.restore();
    said(t('Turned.'));
  }

  function crop(x, y, w, h) {
    const x0 = Math.max(0, Math.floor(x));
    const y0 = Math.max(0, Math.floor(y));
    const x1 = Math.min(ed.work.width, Math.ceil(x + w));
    const y1 = Math.min(ed.work.height, Math.ceil(y + h));
    if (x1 - x0 < 2 || y1 - y0 < 2) return false;
    remember();
    const before = copyOf(ed.work);
    ed.work.width = x1 - x0;
    ed.work.height = y1 - y0;
    ed.work.getContext('2d').drawImage(before, x0, y0, x1 - x0, y1 - y0, 0, 0, x1 - x0, y1 - y0);
    said(t('Cropped.'));
    return true;
  }

  function writeText(text, at) {
    const s = text.trim();
    if (s === '') return;
    remember();
    const g = ed.work.getContext('2d');
    const size = fontSize();
    g.save();
    g.font = '600 ' + size + 'px sans-serif';
    g.textBaseline = 'middle';
    g.textAlign = 'center';
    g.lineJoin = 'round';
    g.lineWidth = Math.max(2, Math.round(size / 8));
    g.strokeStyle = '#ffffff';
    g.strokeText(s, at.x, at.y);
    g.fillStyle = INK;
    g.fillText(s, at.x, at.y);
    g.restore();
  }

  // ---- Tools ----

  function choose(tool) {
    dropPending();
    ed.tool = tool;
    for (const b of ed.toolButtons) b.setAttribute('aria-pressed', b.dataset.tool === tool ? 'true' : 'false');
    ed.stage.dataset.tool = tool;
    if (tool === 'text') placeText({ x: ed.work.width / 2, y: ed.work.height / 2 });
  }

  function placeText(at) {
    ed.textAt = at;
    ed.textRow.hidden = false;
    ed.textField.value = '';
    ed.textField.focus();
  }

  // What is half done: a text being typed, a crop being dragged, a stroke being drawn.
  function pending() {
    return !ed.textRow.hidden || ed.drag !== null;
  }
  function dropPending() {
    if (!ed) return;
    ed.textRow.hidden = true;
    ed.textAt = null;
    ed.drag = null;
    ed.band.hidden = true;
  }

  // The pointer's place on the picture in picture pixels.
  function spot(e) {
    const box = ed.work.getBoundingClientRect();
    const x = ((e.clientX - box.left) * ed.work.width) / Math.max(1, box.width);
    const y = ((e.clientY - box.top) * ed.work.height) / Math.max(1, box.height);
    return { x: Math.max(0, Math.min(ed.work.width, x)), y: Math.max(0, Math.min(ed.work.height, y)) };
  }

  function bandShow(a, b) {
    const box = ed.work.getBoundingClientRect();
    const stage = ed.stage.getBoundingClientRect();
    const sx = box.width / ed.work.width;
    const sy = box.height / ed.work.height;
    ed.band.style.insetInlineStart = (box.left - stage.left + Math.min(a.x, b.x) * sx) + 'px';
    ed.band.style.insetBlockStart = (box.top - stage.top + Math.min(a.y, b.y) * sy) + 'px';
    ed.band.style.inlineSize = Math.abs(b.x - a.x) * sx + 'px';
    ed.band.style.blockSize = Math.abs(b.y - a.y) * sy + 'px';
    ed.band.hidden = false;
  }

  function onDown(e) {
    if (e.button !== 0) return;
    const at = spot(e);
    if (ed.tool === 'text') {
      ed.work.setPointerCapture(e.pointerId);
      placeText(at);
      e.preventDefault();
      return;
    }
    ed.work.setPointerCapture(e.pointerId);
    e.preventDefault();
    if (ed.tool === 'pen') {
      remember();
      const g = ed.work.getContext('2d');
      g.strokeStyle = INK;
      g.lineWidth = strokeWidth();
      g.lineCap = 'round';
      g.lineJoin = 'round';
      g.beginPath();
      g.moveTo(at.x, at.y);
      g.lineTo(at.x + 0.01, at.y);
      g.stroke();
      ed.drag = { kind: 'pen', last: at };
    } else if (ed.tool === 'crop') {
      ed.drag = { kind: 'crop', from: at, to: at };
      bandShow(at, at);
    }
  }

  function onMove(e) {
    if (!ed.drag) return;
    const at = spot(e);
    if (ed.drag.kind === 'pen') {
      const g = ed.work.getContext('2d');
      g.beginPath();
      g.moveTo(ed.drag.last.x, ed.drag.last.y);
      g.lineTo(at.x, at.y);
      g.stroke();
      ed.drag.last = at;
    } else {
      ed.drag.to = at;
      bandShow(ed.drag.from, at);
    }
  }

  function onUp(e) {
    if (!ed.drag) return;
    const d = ed.drag;
    ed.drag = null;
    if (d.kind === 'crop') {
      const to = spot(e);
      ed.band.hidden = true;
      crop(Math.min(d.from.x, to.x), Math.min(d.from.y, to.y), Math.abs(to.x - d.from.x), Math.abs(to.y - d.from.y));
    }
  }

  function onKey(e) {
    const inText = e.target === ed.textField;
    if (e.key === 'Escape') {
      // Half-done work goes first; the editor closes on the next Escape.
      e.preventDefault();
      e.stopPropagation();
      if (pending()) dropPending();
      else close();
      return;
    }
    if (inText) {
      if (e.key === 'Enter' && !e.isComposing) {
        e.preventDefault();
        writeText(ed.textField.value, ed.textAt || { x: ed.work.width / 2, y: ed.work.height / 2 });
        dropPending();
        ed.work.focus();
      }
      return;
    }
    if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === 'z' || e.key === 'Z')) {
      e.preventDefault();
      undo();
      return;
    }
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    if (e.target && e.target.tagName === 'BUTTON' && (e.key === 'Enter' || e.key === ' ')) return;
    const k = e.key.length === 1 ? e.key.toLowerCase() : '';
    const act = { p: () => choose('pen'), t: () => choose('text'), c: () => choose('crop'), r: rotate, u: undo }[k];
    if (act) {
      e.preventDefault();
      act();
    }
  }

  function close() {
    if (ed && ed.dialog.open) ed.dialog.close();
  }

  function finish() {
    const current = ed;
    dropPending();
    current.doneButton.disabled = true;
    M.picks.redraw(current.work, { max: MAX, quality: 0.85 }).then((r) => {
      if (current.dialog.open) current.dialog.close();
      if (typeof current.onDone === 'function') current.onDone(r.jpeg, r.w, r.h);
    }, () => {
      current.doneButton.disabled = false;
      said(t('The picture could not be made.'));
    });
  }

  function button(label, keys, onClick, extra) {
    return el('button', Object.assign({
      class: 'editor-button',
      text: label,
      attrs: Object.assign({ type: 'button', 'aria-keyshortcuts': keys }, (extra && extra.attrs) || {}),
      on: { click: onClick },
    }));
  }

  // Loads the picture and draws it on white at most 2048 px, so every step works on what is
  // finally sent.
  function load(url) {
    return new Promise((resolve, reject) => {
      const img = new Image();
      if (!/^data:|^blob:/.test(url)) img.crossOrigin = 'anonymous';
      img.onload = () => resolve(img);
      img.onerror = () => reject(new Error('not_a_picture'));
      img.src = url;
    });
  }

  // imageUrl: a data:, blob: or media URL of the picture. opts.onDone(jpegBase64, w, h) gets
  // the result; opts.opener gets the focus back.
  function open(imageUrl, opts) {
    const o = opts || {};
    if (ed && ed.dialog.open) ed.dialog.close();
    const work = el('canvas', { class: 'editor-canvas', attrs: { tabindex: '0', role: 'img', 'aria-label': t('Picture being edited') } });
    work.width = 1;
    work.height = 1;
    const band = el('div', { class: 'editor-band', attrs: { hidden: true } });
    const stage = el('div', { class: 'editor-stage', attrs: { 'data-tool': 'pen' } }, [work, band]);
    const toolButtons = [
      button(t('Pen'), 'P', () => choose('pen'), { attrs: { 'data-tool': 'pen', 'aria-pressed': 'true' } }),
      button(t('Text'), 'T', () => choose('text'), { attrs: { 'data-tool': 'text', 'aria-pressed': 'false' } }),
      button(t('Crop'), 'C', () => choose('crop'), { attrs: { 'data-tool': 'crop', 'aria-pressed': 'false' } }),
    ];
    const rotateButton = button(t('Rotate'), 'R', () => rotate(), { attrs: { 'data-action': 'rotate' } });
    const undoButton = button(t('Undo'), 'Control+Z', () => undo(), { attrs: { 'data-action': 'undo', disabled: true } });
    const cancelButton = button(t('Cancel'), 'Escape', () => close(), { attrs: { 'data-action': 'cancel' } });
    const doneButton = button(t('Done'), '', () => finish(), { attrs: { 'data-action': 'done', disabled: true } });
    doneButton.classList.add('button');
    const textField = el('input', { class: 'editor-text', attrs: { id: 'editor-text', type: 'text', dir: 'auto', maxlength: '200', 'aria-label': t('Text to place') } });
    const textRow = el('div', { class: 'editor-text-row', attrs: { hidden: true } }, [textField, el('span', { class: 'editor-hint', text: t('Enter places the text.') })]);
    const live = el('p', { class: 'editor-live', attrs: { role: 'status', 'aria-live': 'polite' } });
    const dialog = el('dialog', { class: 'sheet editor-sheet', attrs: { id: 'editor', 'aria-labelledby': 'editor-title' } }, [
      el('header', { class: 'sheet-head' }, [el('h2', { text: t('Edit photo'), attrs: { id: 'editor-title' } })]),
      el('div', { class: 'editor-tools', attrs: { role: 'toolbar', 'aria-label': t('Tools') } }, [...toolButtons, rotateButton, undoButton]),
      textRow,
      stage,
      live,
      el('div', { class: 'editor-actions' }, [cancelButton, doneButton]),
    ]);
    ed = {
      dialog, work, stage, band, toolButtons, undoButton, doneButton, textField, textRow, live,
      tool: 'pen', undo: [], drag: null, textAt: null, onDone: o.onDone,
    };
    const mine = ed;
    work.addEventListener('pointerdown', onDown);
    work.addEventListener('pointermove', onMove);
    work.addEventListener('pointerup', onUp);
    work.addEventListener('pointercancel', () => { if (mine.drag) dropPending(); });
    dialog.addEventListener('keydown', onKey);
    dialog.addEventListener('close', () => {
      if (ed === mine) ed = null;
      const opener = o.opener;
      if (opener && opener.isConnected) opener.focus();
    }, { once: true });
    M.app.sheet(dialog);
    load(String(imageUrl || '')).then((img) => {
      if (ed !== mine) return;
      const w = img.naturalWidth;
      const h = img.naturalHeight;
      const size = M.picks.fit(w, h, MAX);
      work.width = size.w;
      work.height = size.h;
      const g = work.getContext('2d');
      g.fillStyle = '#ffffff';
      g.fillRect(0, 0, size.w, size.h);
      g.drawImage(img, 0, 0, size.w, size.h);
      doneButton.disabled = false;
      dialog.dataset.ready = '1';
      work.focus();
    }, () => {
      if (ed !== mine) return;
      said(t('This picture could not be opened.'));
    });
    return dialog;
  }

  M.editor = { open, isOpen: () => !!(ed && ed.dialog.open) };
})();
