// Linking this computer from the start screen: shows the code the phone scans, follows the
// request every two seconds, and at the end shows the six digits with the button that
// finishes the link. The backend owns the request; the page only asks and draws.
(function () {
  'use strict';
  const QUIET = 4;          // light modules around the symbol
  const BOX = 200;          // about this many CSS pixels a side
  const POLL_MS = 2000;

  // Rows as the backend gives them: n texts of n characters, "1" dark, "0" light.
  function rowsValid(rows) {
    if (!Array.isArray(rows) || rows.length < 21) return false;
    return rows.every((r) => typeof r === 'string' && r.length === rows.length && /^[01]+$/.test(r));
  }

  // Whole device pixels a module, so that no module is blurred or one pixel wider than another.
  function moduleScale(n, ratio) {
    return Math.max(1, Math.floor((BOX * ratio) / (n + 2 * QUIET)));
  }

  // Draws the rows on the canvas: white ground, a quiet zone of four modules, dark modules of
  // `scale` × `scale` pixels. The canvas takes the symbol's size in pixels.
  function drawRows(canvas, rows, scale) {
    const side = (rows.length + 2 * QUIET) * scale;
    canvas.width = side;
    canvas.height = side;
    const g = canvas.getContext('2d');
    g.fillStyle = '#ffffff';
    g.fillRect(0, 0, side, side);
    g.fillStyle = '#000000';
    rows.forEach((row, y) => {
      for (let x = 0; x < row.length; x++) {
        if (row[x] === '1') g.fillRect((x + QUIET) * scale, (y + QUIET) * scale, scale, scale);
      }
    });
    return side;
  }

  // els: {code, status, digits, confirm}; status(el, text, isError) as the page shows it.
  function start(invoke, t, els, status) {
    let timer = null;
    let round = 0;   // answers of an older code are dropped

    const stop = () => { if (timer !== null) clearTimeout(timer); timer = null; };
    const hideReady = () => { els.digits.hidden = true; els.confirm.hidden = true; };

    function showRows(rows) {
      const canvas = document.createElement('canvas');
      canvas.className = 'qr';
      canvas.setAttribute('role', 'img');
      canvas.setAttribute('aria-label', t('Scan this code with your phone.'));
      const ratio = window.devicePixelRatio || 1;
      const side = drawRows(canvas, rows, moduleScale(rows.length, ratio));
      canvas.style.width = canvas.style.height = (side / ratio) + 'px';
      els.code.replaceChildren(canvas);
    }

    function fresh() {
      stop();
      hideReady();
      const mine = ++round;
      els.code.textContent = t('Getting a code…');
      invoke('link_start').then((answer) => {
        if (mine !== round) return;
        if (!answer || !rowsValid(answer.rows)) {
          els.code.textContent = t('Linking is not available yet on this computer.');
          status(els.status, t('Could not reach the backend.'), true);
          return;
        }
        showRows(answer.rows);
        status(els.status, t('Scan this code with your phone.'));
        later(mine);
      }, (word) => {
        if (mine !== round) return;
        if (word === 'already_linked') {
          els.code.textContent = t('This computer is linked.');
          status(els.status, '');
          return;
        }
        els.code.textContent = t('Linking is not available yet on this computer.');
        status(els.status, typeof word === 'string' ? word : t('Could not reach the backend.'), true);
      });
    }

    function later(mine) {
      stop();
      timer = setTimeout(() => poll(mine), POLL_MS);
    }

    function poll(mine) {
      timer = null;
      invoke('link_poll').then((answer) => {
        if (mine !== round) return;
        const state = answer && answer.state;
        if (state === 'waiting') {
          later(mine);
        } else if (state === 'scanned') {
          status(els.status, t('Your phone has scanned the code.'));
          later(mine);
        } else if (state === 'ready') {
          els.digits.textContent = String(answer.code || '');
          els.digits.hidden = false;
          els.confirm.hidden = false;
          els.confirm.disabled = false;
          status(els.status, t('Check that your phone shows the same six digits.'));
        } else if (state === 'expired') {
          fresh();
        } else if (state === 'failed') {
          status(els.status, String(answer.why || ''), true);
        } else {
          later(mine);
        }
      }, (word) => {
        if (mine !== round) return;
        if (word === 'no_link') { fresh(); return; }
        status(els.status, typeof word === 'string' ? word : t('Could not reach the backend.'), true);
        later(mine);
      });
    }

    els.confirm.onclick = () => {
      const mine = round;
      els.confirm.disabled = true;
      invoke('link_confirm').then((answer) => {
        if (mine !== round) return;
        round++;
        hideReady();
        els.code.textContent = t('This computer is linked.');
        // A vault key that could not be kept is told, the link itself stands.
        const vault = answer && answer.vault;
        status(els.status, typeof vault === 'string' ? vault : '', typeof vault === 'string');
      }, (word) => {
        if (mine !== round) return;
        if (word === 'no_link') { fresh(); return; }
        els.confirm.disabled = false;
        status(els.status, typeof word === 'string' ? word : t('Could not reach the backend.'), true);
      });
    };

    fresh();
  }

  window.MelvokLink = Object.freeze({ QUIET, rowsValid, moduleScale, drawRows, start });
})();
