// The linking screen of a computer that has no session: the key-store check, the code the
// phone scans (drawn from the backend's rows), the request followed every two seconds, the six
// digits with the button that finishes the link, then the chats brought over until the main
// screen takes over. The backend owns the request; the screen only asks and draws.
//
// The screen root carries `data-stage`: starting, keystore, code, retry, ready, confirming,
// failed, syncing, done. `data-scanned` is set once the phone has scanned the code.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  let view = null;   // the mounted screen, or null

  function build(opts) {
    const { el } = M.dom;
    const t = M.i18n.t;
    const part = (id, tag, cls, kids) => el(tag, { class: cls, attrs: { id } }, kids || []);

    const sentence = part('link-sentence', 'p', 'link-sentence');
    sentence.hidden = true;
    if (opts && typeof opts.sentence === 'string' && opts.sentence) {
      sentence.textContent = opts.sentence;
      sentence.hidden = false;
    }
    const code = part('link-code', 'div', 'link-code');
    const note = part('link-note', 'p', 'link-note');
    note.setAttribute('aria-live', 'polite');
    const check = part('link-check', 'p', 'link-check');
    const digits = part('link-digits', 'div', 'link-digits');
    const confirm = el('button', { class: 'link-button link-primary', text: t('Link this computer'),
      attrs: { id: 'link-confirm', type: 'button' } });
    const differ = el('button', { class: 'link-button', text: t('The digits differ'),
      attrs: { id: 'link-differ', type: 'button' } });
    const ready = part('link-ready', 'div', 'link-ready', [check, digits,
      el('div', { class: 'link-actions' }, [confirm, differ])]);
    const bar = el('progress', { class: 'link-bar', attrs: { id: 'link-bar' } });
    const count = part('link-count', 'p', 'link-count');
    const syncing = part('link-syncing', 'div', 'link-syncing', [
      el('p', { class: 'link-syncing-title', text: t('Bringing your chats over…') }), bar, count]);
    const again = el('button', { class: 'link-button', attrs: { id: 'link-again', type: 'button' } });
    const version = part('link-version', 'footer', 'link-version');
    const steps = el('ol', { class: 'link-steps' }, [
      el('li', { text: t('Open Melvok on your phone.') }),
      el('li', { text: t('Go to Settings, then Linked devices.') }),
      el('li', { text: t('Point your phone at this code, then check that both show the same six digits.') }),
    ]);
    const root = el('section', { class: 'link', attrs: { id: 'link', 'data-stage': 'starting' } }, [
      el('div', { class: 'link-card' }, [
        el('h1', { class: 'link-title', text: t('Link this computer to your phone') }),
        sentence,
        el('div', { class: 'link-body' }, [code, steps]),
        note, ready, syncing, again,
      ]),
      version,
    ]);
    return { root, code, note, check, digits, confirm, differ, ready, syncing, bar, count, again, version };
  }

  function mount(host, opts) {
    unmount();
    const L = M.linking;
    const { say } = M.dom;
    const i18n = M.i18n;
    const t = i18n.t;
    M.errors.add(L.words);
    const ui = build(opts);
    host.replaceChildren(ui.root);

    let round = 0;       // answers of an earlier round are dropped
    let due = null;      // {count: countdown, run, tick}: what the beats wait for
    let busy = null;     // the round of the call in flight, if any
    let drawn = null;    // {rows, ratio} of the code on screen
    const live = () => view === me;

    const stage = (name) => {
      ui.root.dataset.stage = name;
      const codeShown = name === 'starting' || name === 'code' || name === 'retry';
      ui.code.hidden = !codeShown;
      ui.root.querySelector('.link-steps').hidden = !codeShown;
      ui.ready.hidden = name !== 'ready' && name !== 'confirming';
      ui.syncing.hidden = name !== 'syncing';
      ui.again.hidden = true;
    };
    const noteText = (text) => { ui.note.replaceChildren(text ? document.createTextNode(text) : ''); };
    const noteNodes = (...nodes) => { ui.note.replaceChildren(...nodes); };
    // An error's sentence as nodes, its values (outside texts) isolated.
    const sentence = (err) => M.dom.sentence(err);
    const later = (beats, run, tick) => { due = { count: L.countdown(beats), run, tick }; };
    const button = (label, run) => {
      ui.again.textContent = label;
      ui.again.onclick = run;
      ui.again.hidden = false;
    };

    // A call of this round: its answer (or failure) reaches the handler only while the round
    // and the screen are still the ones that asked.
    function ask(name, args, onAnswer, onFail) {
      const mine = round;
      busy = mine;
      const done = () => { if (busy === mine) busy = null; return mine === round && live(); };
      return M.bridge.call(name, args || {}).then(
        (answer) => { if (done()) onAnswer(answer); },
        (err) => { if (done()) onFail(err); });
    }

    // A failure shown with a countdown; `run` asks again when it reaches zero.
    function retry(err, run) {
      stage('retry');
      if (!ui.code.querySelector('canvas')) ui.code.replaceChildren();
      const show = () => {
        noteNodes(sentence(err), ' ', i18n.fill('Trying again in {0} s.', [String(due.count.left)]));
      };
      later(L.RETRY_BEATS, run, show);
      show();
    }

    function checkKeys() {
      round++;
      due = null;
      stage('starting');
      noteText('');
      ui.code.replaceChildren(t('Getting a code…'));
      ask('keystore_ready', {}, () => fresh(), (err) => {
        stage('keystore');
        noteNodes(sentence(err));
        button(t('Check again'), checkKeys);
      });
    }

    function fresh() {
      round++;
      due = null;
      stage('starting');
      delete ui.root.dataset.scanned;
      noteText('');
      ui.code.replaceChildren(t('Getting a code…'));
      ask('link_start', {}, (answer) => {
        const rows = answer && answer.rows;
        if (!L.rowsValid(rows)) {
          retry(M.errors.from('unreadable_code'), fresh);
          return;
        }
        draw(rows);
        stage('code');
        noteText(t('Scan this code with your phone.'));
        later(L.POLL_BEATS, poll);
      }, (err) => {
        const step = L.failureStep(err);
        if (step === 'linked') M.app.show('main');
        else retry(err, fresh);
      });
    }

    function draw(rows) {
      const ratio = window.devicePixelRatio || 1;
      const scale = L.moduleScale(rows.length, ratio);
      const side = L.symbolSide(rows.length, scale);
      const canvas = document.createElement('canvas');
      canvas.id = 'link-qr';
      canvas.className = 'link-qr';
      canvas.width = side;
      canvas.height = side;
      canvas.setAttribute('role', 'img');
      canvas.setAttribute('aria-label', t('Scan this code with your phone.'));
      const g = canvas.getContext('2d');
      g.fillStyle = '#ffffff';
      g.fillRect(0, 0, side, side);
      g.fillStyle = '#000000';
      rows.forEach((row, y) => {
        for (let x = 0; x < row.length; x++) {
          if (row[x] === '1') g.fillRect((x + L.QUIET) * scale, (y + L.QUIET) * scale, scale, scale);
        }
      });
      canvas.style.width = side / ratio + 'px';
      canvas.style.height = side / ratio + 'px';
      ui.code.replaceChildren(canvas);
      drawn = { rows, ratio };
      align();
    }

    // Moves the canvas by less than a device pixel so that its modules fall on whole device
    // pixels wherever the layout puts it.
    function align() {
      const canvas = ui.code.querySelector('canvas');
      if (!canvas) return;
      const ratio = window.devicePixelRatio || 1;
      canvas.style.translate = '';
      const box = canvas.getBoundingClientRect();
      const off = (v) => (Math.round(v * ratio) - v * ratio) / ratio;
      canvas.style.translate = off(box.x) + 'px ' + off(box.y) + 'px';
    }

    function poll() {
      ask('link_poll', {}, (answer) => {
        const step = L.pollStep(answer);
        if (step.next === 'start') { fresh(); return; }
        if (step.show === 'ready') { showReady(step); return; }
        if (step.show === 'failed') { showFailed(step.why); return; }
        stage('code');
        if (step.scanned) {
          ui.root.dataset.scanned = 'true';
          noteText(t('Code scanned. Finish on your phone.'));
        } else if (!ui.root.dataset.scanned) {
          noteText(t('Scan this code with your phone.'));
        }
        later(L.POLL_BEATS, poll);
      }, (err) => {
        const step = L.failureStep(err);
        if (step === 'start') fresh();
        else if (step === 'linked') M.app.show('main');
        else retry(err, poll);
      });
    }

    function showReady(step) {
      due = null;
      stage('ready');
      noteText('');
      ui.check.replaceChildren(step.name
        ? i18n.fill('Check that {0} shows the same six digits.', [step.name])
        : t('Check that your phone shows the same six digits.'));
      ui.digits.replaceChildren(say(step.code));
      ui.confirm.disabled = false;
      ui.differ.disabled = false;
      ui.confirm.focus();
    }

    function showFailed(why) {
      due = null;
      stage('failed');
      noteNodes(i18n.fill('Linking failed: {0}', [why]));
      button(t('Show a new code'), fresh);
    }

    function confirm() {
      if (ui.root.dataset.stage !== 'ready') return;
      stage('confirming');
      ui.confirm.disabled = true;
      ui.differ.disabled = true;
      ask('link_confirm', {}, (answer) => {
        const vault = answer && typeof answer.vault === 'string' && answer.vault ? answer.vault : null;
        // The link stands from here: nothing of this screen asks the service again.
        round++;
        syncing(vault);
      }, (err) => {
        if (L.failureStep(err) === 'start') { fresh(); return; }
        stage('ready');
        noteNodes(sentence(err));
        ui.confirm.disabled = false;
        ui.differ.disabled = false;
        ui.confirm.focus();
      });
    }

    function differ() {
      if (ui.root.dataset.stage !== 'ready') return;
      stage('confirming');
      ui.confirm.disabled = true;
      ui.differ.disabled = true;
      // Whatever the cancel answers, a new code drops the old request too.
      ask('link_cancel', {}, () => fresh(), () => fresh());
    }

    function syncing(vault) {
      due = null;
      noteText('');
      ask('reconcile_progress', {}, (answer) => {
        const p = L.progress(answer);
        if (!p.running) { finish(vault); return; }
        stage('syncing');
        ui.bar.max = Math.max(p.total, 1);
        ui.bar.value = p.done;
        ui.count.replaceChildren(i18n.fill('Chat {0} of {1}', [String(p.done), String(p.total)]));
        later(L.PROGRESS_BEATS, () => syncing(vault));
      }, () => finish(vault));
    }

    function finish(vault) {
      due = null;
      if (!vault) { M.app.show('main'); return; }
      // The link stands; the backup key it carried could not be kept, which the person hears.
      stage('done');
      noteNodes(i18n.fill('This computer is linked, but the backup key could not be kept: {0}', [vault]));
      button(t('Open my chats'), () => M.app.show('main'));
      ui.again.focus();
    }

    function version() {
      M.bridge.call('app_version', {}).then((v) => {
        if (!live()) return;
        const text = v && typeof v.version === 'string' ? v.version : '';
        if (text) ui.version.replaceChildren('Melvok ', say(text));
      }, () => {});
    }

    ui.confirm.addEventListener('click', confirm);
    ui.differ.addEventListener('click', differ);
    // Enter confirms while the digits are shown, unless another button has the focus.
    ui.root.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || e.repeat || ui.root.dataset.stage !== 'ready') return;
      if (e.target instanceof HTMLButtonElement && e.target !== ui.confirm) return;
      e.preventDefault();
      confirm();
    });
    const onBeat = () => {
      // The pixel ratio may change without a resize (the window moved to another screen).
      if (drawn && drawn.ratio !== (window.devicePixelRatio || 1)) me.onResize();
      if (!due || busy === round) return;
      const d = due;
      if (d.count.beat()) {
        due = null;
        d.run();
      } else if (d.tick) {
        d.tick();
      }
    };
    // The code moves whenever the card around it changes size (texts come and go) or the
    // window does: it is aligned again each time.
    const sizes = new ResizeObserver(() => align());
    sizes.observe(ui.root.querySelector('.link-card'));
    const me = {
      root: ui.root,
      off: M.beats.on(onBeat),
      // A window moved to a screen of another pixel ratio gets the code drawn anew for it.
      onResize: () => {
        if (drawn && drawn.ratio !== (window.devicePixelRatio || 1) && ui.code.querySelector('canvas')) draw(drawn.rows);
        else align();
      },
      sizes,
    };
    window.addEventListener('resize', me.onResize);
    view = me;
    version();
    checkKeys();
  }

  function unmount() {
    if (!view) return;
    const v = view;
    view = null;
    if (typeof v.off === 'function') v.off();
    window.removeEventListener('resize', v.onResize);
    v.sizes.disconnect();
    v.root.remove();
  }

  M.screens = M.screens || {};
  M.screens.link = { mount, unmount };
})();
