// The harness's own checks: the fake bridge answers, refuses and holds as the page's tests rely
// on, the fake clock drives the beats, close() reports what went wrong, and the server serves
// only the chosen folder under the program's policy.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { openPage } = require('./page.js');
const { startServer, readPolicy } = require('./server.js');

// A small page of our own (the packed page's start would send commands of its own), with the
// packed ticker.js next to it.
let dir;
before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'melvok-harness-'));
  fs.writeFileSync(path.join(dir, 'index.html'),
    '<!doctype html><html><head><meta charset="utf-8"><script src="probe.js"></script></head><body><p id="x">x</p></body></html>');
  fs.writeFileSync(path.join(dir, 'probe.js'),
    'window.seenAtLoad = { flag: window.MELVOK_CALL_WINDOW, lang: localStorage.getItem("lang"), bridge: typeof window.__MELVOK__ };');
  fs.writeFileSync(path.join(dir, 'secret.txt'), 'outside');
  fs.mkdirSync(path.join(dir, 'served'));
  fs.renameSync(path.join(dir, 'index.html'), path.join(dir, 'served', 'index.html'));
  fs.renameSync(path.join(dir, 'probe.js'), path.join(dir, 'served', 'probe.js'));
  const packed = process.env.MELVOK_PAGE_FILES || path.resolve(__dirname, '../../../build/src/shell/page/files');
  fs.copyFileSync(path.join(packed, 'ticker.js'), path.join(dir, 'served', 'ticker.js'));
});
after(() => fs.rmSync(dir, { recursive: true, force: true }));

const open = (options = {}) => openPage(Object.assign({ files: path.join(dir, 'served') }, options));
const invoke = (p, name, args) => p.page.evaluate(([n, a]) => window.__MELVOK__.invoke(n, a).then(
  (value) => ({ value }), (raw) => ({ raw })), [name, args]);

test('replies answer as values, functions and failures with the raw error', async () => {
  const p = await open({
    replies: {
      home: { chats: [1, 2] },
      echo: (args) => ({ got: args }),
      later: async (args) => args.n + 1,
      nothing: null,
      wait_a_bit: { fail: 'wait 30' },
      locked_out: { fail: 'locked' },
      sentence: { fail: 'The code is wrong.' },
      picked: (args) => (args.ok ? 'yes' : { fail: 'not_available' }),
    },
  });
  const cases = [
    ['home', {}, { value: { chats: [1, 2] } }],
    ['echo', { a: [1, 'b'] }, { value: { got: { a: [1, 'b'] } } }],
    ['later', { n: 41 }, { value: 42 }],
    ['nothing', {}, { value: null }],
    ['wait_a_bit', {}, { raw: 'wait 30' }],
    ['locked_out', {}, { raw: 'locked' }],
    ['sentence', {}, { raw: 'The code is wrong.' }],
    ['picked', { ok: true }, { value: 'yes' }],
    ['picked', { ok: false }, { raw: 'not_available' }],
  ];
  for (const [name, args, want] of cases) assert.deepEqual(await invoke(p, name, args), want, name);
  assert.deepEqual(p.calls.map((c) => c.name), cases.map((c) => c[0]));
  assert.deepEqual(p.calls[1].args, { a: [1, 'b'] });
  // No arguments reach the backend as an empty object, bytes as their numbers.
  await p.page.evaluate(() => window.__MELVOK__.invoke('echo'));
  await p.page.evaluate(() => window.__MELVOK__.invoke('echo', new Uint8Array([1, 2, 255])));
  assert.deepEqual(p.calls.slice(-2).map((c) => c.args), [{}, { bytes: [1, 2, 255] }]);
  await p.close();
});

test('a command not in replies is refused and fails the test at close', async () => {
  const p = await open({ replies: { home: {} } });
  assert.deepEqual(await invoke(p, 'lock_try', { code: '1234' }), { raw: 'unknown command `lock_try`' });
  assert.deepEqual(p.refused, [{ name: 'lock_try', args: { code: '1234' } }]);
  await assert.rejects(p.close(), /refused command lock_try/);
});

test('waits are held until released, in order, and a release may come first', async () => {
  const p = await open({ replies: { fast_wait: () => ({ now: true }) } });
  await p.page.evaluate(() => {
    window.got = [];
    const keep = (tag) => (v) => window.got.push([tag, v]);
    window.__MELVOK__.invoke('news_wait', { seen: 0 }).then(keep('a'), keep('a!'));
    window.__MELVOK__.invoke('news_wait', { seen: 0 }).then(keep('b'), keep('b!'));
  });
  await p.waitCall('news_wait');
  await p.waitCall('news_wait');
  assert.equal(p.held('news_wait'), 2);
  assert.deepEqual(await p.page.evaluate(() => window.got), []);
  await p.release('news_wait', { n: 1 });
  await p.release('news_wait', { fail: 'locked' });
  await p.page.waitForFunction(() => window.got.length === 2);
  assert.deepEqual(await p.page.evaluate(() => window.got), [['a', { n: 1 }], ['b!', 'locked']]);
  // Released before it is asked: the next call gets it at once.
  const early = p.release('lock_wait', { locked: false });
  assert.deepEqual(await invoke(p, 'lock_wait', { seen: 0 }), { value: { locked: false } });
  await early;
  // A wait given as a function is answered by it.
  assert.deepEqual(await invoke(p, 'fast_wait', {}), { value: { now: true } });
  assert.equal(p.refused.length, 0);
  await p.close();
});

test('a reload drops the waits held for the old document, a new #part does not', async () => {
  const p = await open();
  await p.page.evaluate(() => { window.__MELVOK__.invoke('news_wait', {}).then((v) => { window.kept = v; }); });
  await p.waitCall('news_wait');
  await p.page.evaluate(() => { window.location.hash = '#chat'; });
  await p.page.waitForFunction(() => window.location.hash === '#chat');
  assert.equal(p.held('news_wait'), 1);
  await p.release('news_wait', 'kept');
  await p.page.waitForFunction(() => window.kept === 'kept');
  await p.page.evaluate(() => { window.__MELVOK__.invoke('lock_wait', {}); });
  await p.waitCall('lock_wait');
  assert.equal(p.held('lock_wait'), 1);
  await p.page.reload();
  assert.equal(p.held('lock_wait'), 0);
  await p.page.evaluate(() => { window.__MELVOK__.invoke('lock_wait', {}).then((v) => { window.answer = v; }); });
  await p.waitCall('lock_wait');
  await p.release('lock_wait', 'fresh');
  await p.page.waitForFunction(() => window.answer === 'fresh');
  await p.close();
});

test('waitCall hands out each call once, in order, and says what came when one does not', async () => {
  const p = await open({ replies: { link_poll: (args) => args.n } });
  for (const n of [1, 2, 3]) await invoke(p, 'link_poll', { n });
  assert.deepEqual((await p.waitCall('link_poll')).args, { n: 1 });
  assert.deepEqual((await p.waitCall('link_poll')).args, { n: 2 });
  const third = p.waitCall('link_poll');
  assert.deepEqual((await third).args, { n: 3 });
  const fourth = p.waitCall('link_poll');
  await invoke(p, 'link_poll', { n: 4 });
  assert.deepEqual((await fourth).args, { n: 4 });
  await assert.rejects(p.waitCall('link_start', { timeout: 50 }), /no link_start call came; calls so far: link_poll/);
  await p.close();
});

test('the fake clock drives the ticker.js beats and the page timers together', async () => {
  const p = await open({ clock: true });
  await p.page.evaluate(() => {
    window.beats = [];
    window.timers = 0;
    const w = new Worker('ticker.js');
    w.onmessage = (e) => window.beats.push(e.data);
    w.addEventListener('message', () => { window.heard = (window.heard || 0) + 1; });
    setTimeout(() => { window.timers += 1; }, 2500);
  });
  assert.deepEqual(await p.page.evaluate(() => window.beats), []);
  await p.tick(2000);
  assert.deepEqual(await p.page.evaluate(() => [window.beats, window.timers]), [[1, 2], 0]);
  await p.tick(1000);
  assert.deepEqual(await p.page.evaluate(() => [window.beats, window.timers, window.heard]), [[1, 2, 3], 1, 3]);
  await p.page.evaluate(() => { window.stopped = new Worker('ticker.js'); window.stopped.terminate(); });
  await p.close();
  const noClock = await open();
  await assert.rejects(noClock.tick(1000), /clock: true/);
  await noClock.close();
});

test('language, storage and window flags are in place before the page runs', async () => {
  const p = await open({ lang: 'ar', storage: { style: 'dark' }, flags: { MELVOK_CALL_WINDOW: true } });
  assert.deepEqual(await p.page.evaluate(() => window.seenAtLoad), { flag: true, lang: 'ar', bridge: 'object' });
  assert.equal(await p.page.evaluate(() => localStorage.getItem('style')), 'dark');
  const plain = await open();
  assert.deepEqual(await plain.page.evaluate(() => window.seenAtLoad), { flag: undefined, lang: null, bridge: 'object' });
  await plain.close();
  await p.close();
});

test('backend events reach the page\'s listeners', async () => {
  const p = await open();
  await p.page.evaluate(async () => {
    window.heard = [];
    const off = await window.__MELVOK__.listen('call_state', (e) => window.heard.push(e));
    window.off = off;
  });
  await p.emit('call_state', { id: 7 });
  await p.page.evaluate(() => window.off());
  await p.emit('call_state', { id: 8 });
  assert.deepEqual(await p.page.evaluate(() => window.heard), [{ event: 'call_state', payload: { id: 7 } }]);
  await p.close();
});

test('close fails on a policy violation and on a page error', async () => {
  const cases = [
    ['an inline script', () => {
      const s = document.createElement('script');
      s.textContent = 'window.ran = true';
      document.head.appendChild(s);
    }, /policy violation: script-src/],
    ['a fetch to data:', () => fetch('data:text/plain,x').catch(() => {}), /policy violation: connect-src blocked data/],
    ['a thrown error', () => { setTimeout(() => { throw new Error('boom in the page'); }); }, /page error: .*boom in the page/],
    ['a rejection nobody handles', () => { Promise.reject(new Error('nobody caught it')); }, /page error: .*nobody caught it/],
  ];
  for (const [what, act, want] of cases) {
    const p = await open();
    await p.page.evaluate(act);
    await p.page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    await assert.rejects(p.close(), want, what);
  }
});

function get(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parts).toString() }));
    }).on('error', reject);
  });
}

test('the server serves only the chosen folder, the html under the policy', async () => {
  const server = await startServer({ dir: path.join(dir, 'served') });
  try {
    const index = await get(server.url + 'index.html');
    assert.equal(index.status, 200);
    assert.equal(index.headers['content-type'], 'text/html; charset=utf-8');
    assert.equal(index.headers['content-security-policy'], readPolicy());
    assert.equal(index.headers['x-content-type-options'], 'nosniff');
    const probe = await get(server.url + 'probe.js');
    assert.equal(probe.headers['content-type'], 'text/javascript; charset=utf-8');
    assert.equal(probe.headers['content-security-policy'], undefined);
    assert.equal((await get(server.url)).headers['content-security-policy'], readPolicy());
    for (const outside of ['secret.txt', '..%2fsecret.txt', '%2e%2e/secret.txt', '..%5csecret.txt', 'nothing.js']) {
      const r = await get(server.url + outside);
      assert.equal(r.status, 404, outside);
      assert.notEqual(r.body, 'outside', outside);
    }
  } finally {
    await server.close();
  }
});

test('the policy is read from the program\'s header, its literals joined', () => {
  const header = (body) => {
    const file = path.join(dir, 'page.hpp');
    fs.writeFileSync(file, body);
    return file;
  };
  const cases = [
    ['inline constexpr std::string_view kPagePolicy =\n    "default-src \'none\'; "\n    "img-src data:";\n', "default-src 'none'; img-src data:"],
    ['constexpr auto kPagePolicy = "a; b";', 'a; b'],
  ];
  for (const [text, want] of cases) assert.equal(readPolicy(header(text)), want);
  for (const bad of ['nothing here', 'kPagePolicy = make();', 'kPagePolicy = "a\\"b";']) {
    assert.throws(() => readPolicy(header(bad)), /kPagePolicy/, bad);
  }
  // The program's own policy, as the packed page gets it, keeps inline scripts and other hosts out.
  assert.match(readPolicy(), /script-src 'self'/);
  assert.match(readPolicy(), /default-src 'none'/);
});

test('the test tools are pinned: playwright-core 1.61.1 alone, nothing run at install', () => {
  const here = path.resolve(__dirname, '..');
  const pkg = JSON.parse(fs.readFileSync(path.join(here, 'package.json'), 'utf8'));
  const lock = JSON.parse(fs.readFileSync(path.join(here, 'package-lock.json'), 'utf8'));
  assert.deepEqual(pkg.dependencies, { 'playwright-core': '1.61.1' });
  assert.equal(pkg.devDependencies, undefined);
  assert.equal(pkg.scripts, undefined);
  assert.equal(lock.lockfileVersion, 3);
  assert.deepEqual(Object.keys(lock.packages).sort(), ['', 'node_modules/playwright-core']);
  const tool = lock.packages['node_modules/playwright-core'];
  assert.equal(tool.version, '1.61.1');
  assert.match(tool.integrity, /^sha512-/);
  assert.equal(tool.hasInstallScript, undefined);
  assert.equal(tool.dependencies, undefined);
  // What npm ci installed is what the lockfile names.
  const installed = JSON.parse(fs.readFileSync(path.join(here, 'node_modules', 'playwright-core', 'package.json'), 'utf8'));
  assert.equal(installed.version, '1.61.1');
  assert.deepEqual(installed.dependencies || {}, {});
});
