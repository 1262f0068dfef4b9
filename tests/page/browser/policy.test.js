// The page under the program's Content-Security-Policy: each screen starts without breaking
// it, and what the policy is there to stop (code from text, the network, the page's own files
// read back) is stopped.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const linkReplies = () => Object.assign(startReplies({ home: { linked: false, chats: [] } }), {
  keystore_ready: null,
  link_start: JSON.parse(fixture('link_start.json').answer),
  link_poll: JSON.parse(fixture('link_poll.json').waiting),
  app_version: { version: '1.0.0', build: 1, commit: 'abcdef0' },
});

// The page's own tasks run (a violation is reported in a task after the act).
const settle = (p) => p.page.evaluate(() => new Promise((r) => setTimeout(r, 50)));

// [screen, openPage options, the call that shows it is up, a selector it draws]
const screens = [
  ['the chats', { locked: false, replies: startReplies() }, 'news_wait', '[role=listbox] [role=option]'],
  ['the linking screen', { locked: false, replies: linkReplies() }, 'link_start', '[data-stage]'],
  ['the lock screen', { locked: true, replies: { test_run: false, ui_lang: null, clock: { tag: 'en', h24: null } } }, 'lock_wait', 'input'],
];

for (const [name, options, upCall, drawn] of screens) {
  test(`${name} start without a policy violation`, async () => {
    const p = await openPage(options);
    await p.waitCall(upCall);
    await p.page.waitForSelector(drawn);
    // Let the screen finish drawing (its icons, fonts and styles load now) before looking.
    await p.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual(p.violations, []);
    await p.close();
  });
}

test('code from text and inline code do not run', async () => {
  const p = await openPage({ locked: false, replies: startReplies() });
  await p.waitCall('news_wait');
  const cases = [
    ['a script element added at run time', () => {
      const s = document.createElement('script');
      s.textContent = 'window.__ran = "inline"';
      document.body.appendChild(s);
    }, 'script-src'],
    // From a task of the page's own: code the test tool runs directly may eval.
    ['eval', () => { setTimeout(() => { try { window.eval('window.__ran = "eval"'); } catch (e) { /* refused */ } }); }, 'script-src'],
    ['new Function', () => { setTimeout(() => { try { (0, window.Function)('window.__ran = "function"')(); } catch (e) { /* refused */ } }); }, 'script-src'],
    ['a timer given a string', () => { window.setTimeout('window.__ran = "timer"', 0); }, 'script-src'],
    ['an inline handler', () => {
      const img = document.createElement('img');
      img.setAttribute('onerror', 'window.__ran = "handler"');
      img.src = 'data:image/png;base64,AAAA';
      document.body.appendChild(img);
    }, 'script-src'],
    ['a style element', () => {
      const s = document.createElement('style');
      s.textContent = 'body { display: none }';
      document.head.appendChild(s);
    }, 'style-src'],
  ];
  for (const [what, act, directive] of cases) {
    await p.page.evaluate(act);
    await settle(p);
    assert.equal(await p.page.evaluate(() => window.__ran), undefined, what);
    assert.ok(p.violations.some((v) => v.directive.startsWith(directive)), `${what}: no ${directive} violation`);
    p.violations.length = 0;
  }
  assert.notEqual(await p.page.evaluate(() => getComputedStyle(document.body).display), 'none');
  await p.close();
});

test('the page reaches nothing by itself: no network, no data:, blob: or its own files', async () => {
  const p = await openPage({ locked: false, replies: startReplies() });
  await p.waitCall('news_wait');
  const targets = [
    ['the network', 'https://example.com/'],
    ['loopback elsewhere', 'http://127.0.0.1:9/'],
    ['a data: URL', 'data:text/plain,hello'],
    ['a blob: URL', 'blob'],
    ['the page\'s own files', 'main.js'],
  ];
  for (const [what, url] of targets) {
    const got = await p.page.evaluate((u) => {
      const target = u === 'blob' ? URL.createObjectURL(new Blob(['x'])) : u;
      return fetch(target).then((r) => `answered ${r.status}`, (e) => `failed: ${e.name}`);
    }, url);
    await settle(p);
    assert.match(got, /^failed/, what);
    assert.ok(p.violations.some((v) => v.directive === 'connect-src'), `${what}: no connect-src violation`);
    p.violations.length = 0;
  }
  const xhr = await p.page.evaluate(() => new Promise((resolve) => {
    const r = new XMLHttpRequest();
    r.onload = () => resolve('answered');
    r.onerror = () => resolve('failed');
    try { r.open('GET', 'main.js'); r.send(); } catch (e) { resolve('failed'); }
  }));
  await settle(p);
  assert.equal(xhr, 'failed');
  assert.ok(p.violations.some((v) => v.directive === 'connect-src'), 'XMLHttpRequest: no connect-src violation');
  p.violations.length = 0;
  // Images only from the page, data: and the media hosts; never from the network.
  const img = await p.page.evaluate(() => new Promise((resolve) => {
    const i = new Image();
    i.onload = () => resolve('loaded');
    i.onerror = () => resolve('blocked');
    i.src = 'https://example.com/x.png';
  }));
  await settle(p);
  assert.equal(img, 'blocked');
  assert.ok(p.violations.some((v) => v.directive === 'img-src'));
  p.violations.length = 0;
  await p.close();
});
