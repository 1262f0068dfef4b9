// The page: draws the start screen of a computer that is not linked yet and reaches the
// backend only through the bridge.
(function () {
  'use strict';
  const bridge = window.__MELVOK__;
  const t = (s) => window.MelvokI18n.t(s);

  function invoke(name, args) {
    if (!bridge) return Promise.reject('no_bridge');
    return bridge.invoke(name, args || {});
  }

  function status(text, isError) {
    const el = document.getElementById('status');
    el.textContent = text;
    el.classList.toggle('error', !!isError);
  }

  function start() {
    window.MelvokI18n.apply(document);
    document.body.dataset.ready = '1';
    invoke('app_version').then(
      (v) => { document.getElementById('version').textContent = 'Melvok ' + v; },
      () => {});
    invoke('link_start').then(
      () => {},
      (word) => {
        document.getElementById('code').textContent = t('Linking is not available yet on this computer.');
        status(typeof word === 'string' ? word : t('Could not reach the backend.'), true);
      });
    if (bridge) bridge.listen('link-waiting', () => status(t('A phone is waiting for your chats')));
    try {
      const ticker = new Worker('ticker.js');
      ticker.onmessage = () => {};
    } catch (e) {
      status(t('Could not reach the backend.'), true);
    }
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
