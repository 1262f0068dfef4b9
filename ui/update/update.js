// The update bar: `update_check` at the start, every hour, when the window comes back after
// ten minutes or more away, and once when the news say this version is no longer taken. An
// offer installs from the bar while its progress is read four times a second; a build this
// copy cannot install itself is named with the way to get it. A required update has no
// dismiss button.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});
  const key = (s) => s;

  const HOUR_MS = 3600 * 1000;
  const AWAY_MS = 10 * 60 * 1000;
  const PROGRESS_MS = 250;

  const s = {
    started: false, checking: null, installing: false, answer: null, dismissed: null,
    awayAt: null, required: false, hourly: null, progress: null,
  };

  function addWords() {
    const checks = key('The update did not pass its checks and was not installed.');
    const tool = key('A system tool the update needs is missing.');
    const self = key('This copy of Melvok cannot update itself. Install the update with your package manager.');
    M.errors.add({
      no_key: checks, bad_envelope: checks, bad_signature: checks, bad_manifest: checks, stale: checks,
      bad_address: checks, bad_archive: checks, bad_package_signature: checks, bad_deb_package: checks,
      bad_deb_version: checks, bad_deb_architecture: checks,
      other_platform: key('This update is not for this computer.'),
      not_newer: key('Melvok is up to date.'),
      not_installed: self, not_writable: self,
      no_connection: key('The update server could not be reached.'),
      install_cancelled: key('The update was cancelled.'),
      install_failed: key('The update could not be installed.'),
      no_pkexec: tool, no_dpkg_deb: tool, no_helper: tool,
      nothing_offered: key('There is no update to install. Check for updates again.'),
      restart_failed: key('The update is installed. Open Melvok again to start it.'),
    });
  }

  // The bar's place in the top bars, made when first needed.
  let slot = null;
  const bar = () => slot || (slot = M.dom.topBar());
  const hide = () => bar().hide();

  // The bar for an answer of state "offer" or "manual".
  function draw(answer) {
    const { el } = M.dom;
    const t = M.i18n.t;
    const fill = window.MelvokI18n.fill;
    const version = typeof answer.version === 'string' && answer.version !== '' ? answer.version : String(answer.build || '');
    const required = answer.required === true;
    const lines = [el('p', { class: 'bar-text' }, [fill(required
      ? key('Melvok {0} is required to go on using your account.')
      : key('Melvok {0} is available.'), [version])])];
    const actions = el('div', { class: 'bar-actions' });
    const status = el('p', { class: 'bar-status', attrs: { role: 'status', 'aria-live': 'polite' } });
    if (answer.state === 'offer') {
      actions.appendChild(el('button', {
        class: 'button', text: t('Install'), attrs: { type: 'button', 'data-update': 'install' },
        on: { click: (e) => install(e.currentTarget, status) },
      }));
    } else {
      lines.push(el('p', { class: 'bar-hint', text: t('Install it with your package manager.') }));
    }
    if (!required) {
      actions.appendChild(el('button', {
        class: 'icon-button', attrs: { type: 'button', title: t('Close'), 'aria-label': t('Close'), 'data-update': 'dismiss' },
        on: { click: () => { s.dismissed = answer.build; hide(); } },
      }, [M.icons.icon('close')]));
    }
    bar().put(el('section', {
      class: 'top-bar update-bar' + (required ? ' required' : ''),
      attrs: { role: 'region', 'aria-label': t('Update'), 'data-bar': 'update', 'data-state': answer.state },
    }, [el('div', { class: 'bar-lines' }, lines), actions, status]), true);
  }

  function apply(answer) {
    s.answer = answer;
    const shown = answer && (answer.state === 'offer' || answer.state === 'manual');
    if (!shown) { hide(); return; }
    if (answer.required !== true && s.dismissed === answer.build && !bar().node) return;
    if (answer.required === true) s.dismissed = null;
    draw(answer);
  }

  // Asks for the update state unless an install or another check is under way; resolves
  // with the answer (null when it could not be asked).
  function check() {
    if (s.installing) return Promise.resolve(null);
    if (s.checking) return s.checking;
    s.checking = M.bridge.call('update_check').then((answer) => {
      const a = answer && typeof answer === 'object' ? answer : null;
      if (!s.installing) apply(a);
      return a;
    }, () => null).then((a) => { s.checking = null; return a; });
    return s.checking;
  }

  function stageText(p) {
    const t = M.i18n.t;
    const fill = window.MelvokI18n.fill;
    const stage = p && typeof p.stage === 'number' ? p.stage : 0;
    if (stage === 1) {
      const of = p.of > 0 ? p.of : 0;
      const pct = of ? Math.min(100, Math.floor((p.got * 100) / of)) : 0;
      return fill(key('Downloading the update… {0} %'), [pct]);
    }
    if (stage === 2) return t('Checking the update…');
    if (stage === 4) return t('Installing the update. Your system may ask for your password.');
    if (stage === 3) return t('The update is installed. Melvok starts again.');
    return null;
  }

  function install(button, status) {
    if (s.installing) return;
    s.installing = true;
    button.disabled = true;
    const dismiss = bar().node && bar().node.querySelector('[data-update="dismiss"]');
    if (dismiss) dismiss.hidden = true;
    status.replaceChildren(stageText({ stage: 1, got: 0, of: 0 }));
    let done = false;
    let asking = false;
    const poll = () => {
      s.progress = null;
      if (done) return;
      if (!asking) {
        asking = true;
        M.bridge.call('update_progress').then((p) => {
          asking = false;
          const text = done ? null : stageText(p);
          if (text) status.replaceChildren(text);
        }, () => { asking = false; });
      }
      s.progress = window.setTimeout(poll, PROGRESS_MS);
    };
    s.progress = window.setTimeout(poll, PROGRESS_MS);
    const end = () => {
      done = true;
      if (s.progress) window.clearTimeout(s.progress);
      s.progress = null;
    };
    M.bridge.call('update_install').then(() => {
      end();
      status.textContent = M.i18n.t('The update is installed. Melvok starts again.');
    }, (err) => {
      end();
      s.installing = false;
      button.disabled = false;
      if (dismiss && !(s.answer && s.answer.required === true)) dismiss.hidden = false;
      status.replaceChildren(M.dom.sentence(err));
    });
  }

  function scheduleHourly() {
    if (s.hourly) window.clearTimeout(s.hourly);
    s.hourly = window.setTimeout(() => { s.hourly = null; check(); scheduleHourly(); }, HOUR_MS);
  }

  function away() {
    if (s.awayAt === null) s.awayAt = Date.now();
  }
  function back() {
    const at = s.awayAt;
    s.awayAt = null;
    if (at !== null && Date.now() - at >= AWAY_MS) check();
  }

  function begin() {
    if (s.started) return;
    s.started = true;
    check();
    scheduleHourly();
    window.addEventListener('blur', away);
    window.addEventListener('focus', back);
    document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'hidden') away(); else if (document.hasFocus()) back(); });
    M.app.news.on((news) => {
      if (s.required || !news || news.error !== 'update_required') return;
      s.required = true;
      check();
    });
  }

  function start() {
    if (!M.app || window.MELVOK_CALL_WINDOW === true) return;
    addWords();
    M.app.onShow((name) => {
      if (name === 'main') begin();
      else hide();
    });
  }

  M.update = { check, get answer() { return s.answer; } };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
