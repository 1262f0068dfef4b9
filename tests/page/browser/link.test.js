// The linking screen in the packed page: the code a phone's camera reads off the screen in
// both themes, the request followed every two seconds on the page's clock, the digits with
// their buttons, a new code when the old one ends, the phone's failure shown as text, retries
// with a countdown, the key-store check, and the chats brought over before the main screen.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const code = fixture('link_start.json');
const started = JSON.parse(code.answer);
const pollFile = fixture('link_poll.json');
const polled = (state) => JSON.parse(pollFile[state]);
const confirmed = (key) => JSON.parse(fixture('link_confirm.json')[key]);
const progress = (key) => JSON.parse(fixture('reconcile_progress.json')[key]);

// What a start on a computer with no session is answered, the link screen's own reads among
// them; `lock_wait`, `opened_wait` and the main screen's waits are held by the harness. `home`
// answers "not linked" first and the fixture's chats once the main screen asks for them.
function replies(extra) {
  let homes = 0;
  const base = startReplies({ lang: (extra && extra.settings_get && extra.settings_get.lang) || '' });
  const linked = base.home;
  return {
    ...base,
    home: () => (++homes === 1 ? { linked: false, chats: [], messages: 0 } : linked),
    keystore_ready: null, app_version: { version: '0.1.12', build: 1167, commit: '0'.repeat(40) },
    link_start: started, link_poll: polled('waiting'),
    ...extra,
  };
}

const open = (extra, options = {}) => openPage({ locked: false, clock: true, ...options, replies: replies(extra) });
const stage = (p) => p.page.locator('#link').getAttribute('data-stage');
const count = (p, name) => p.calls.filter((c) => c.name === name).length;

// Waits (in real time) until fn() holds.
async function until(fn, what) {
  const end = Date.now() + 10000;
  while (!fn()) {
    if (Date.now() > end) throw new Error('never happened: ' + what);
    await new Promise((r) => setTimeout(r, 10));
  }
}

async function atStage(p, name) {
  await p.page.locator(`#link[data-stage="${name}"]`).waitFor();
}

// Beats one second at a time, each answer in before the next beat.
async function beats(p, n) {
  for (let i = 0; i < n; i++) {
    await p.tick(1000);
    await p.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  }
}

// The code as a phone's camera sees it: zbarimg reading a screenshot of the whole window.
async function readScreen(p) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'melvok-link-'));
  try {
    const file = path.join(dir, 'screen.png');
    await p.page.screenshot({ path: file });
    return execFileSync('zbarimg', ['--raw', '-q', file], { encoding: 'utf8' }).replace(/\n$/, '');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The drawn code: its size in device pixels, where it sits, its corner pixel, the text colour.
const drawnCode = (p) => p.page.evaluate(() => {
  const c = document.getElementById('link-qr');
  const box = c.getBoundingClientRect();
  const corner = Array.from(c.getContext('2d').getImageData(0, 0, 1, 1).data);
  const ink = getComputedStyle(document.getElementById('link-note')).color;
  return { width: c.width, cssWidth: box.width, x: box.x, y: box.y, ratio: devicePixelRatio, corner, ink };
});

// Whole device pixels a module, the quiet zone white, the canvas on whole device pixels.
function assertCrisp(drawn) {
  const n = started.rows.length;
  const at = JSON.stringify(drawn);
  assert.equal(drawn.width % (n + 8), 0, at);
  assert.ok(Math.abs(drawn.cssWidth * drawn.ratio - drawn.width) < 1e-3, at);
  for (const v of [drawn.x, drawn.y]) assert.ok(Math.abs(v * drawn.ratio - Math.round(v * drawn.ratio)) < 1e-3, at);
  assert.deepEqual(drawn.corner, [255, 255, 255, 255]);
}

test('a camera reads the code on the screen as the link text, in the light and the dark theme', async () => {
  for (const scheme of ['light', 'dark']) {
    const p = await open({}, { clock: false });
    await p.page.emulateMedia({ colorScheme: scheme });
    await atStage(p, 'code');
    assert.equal(await readScreen(p), code.text, scheme);
    const drawn = await drawnCode(p);
    assertCrisp(drawn);
    // The theme did change around the code: the text is light on the dark page.
    const light = /rgb\((\d+), (\d+), (\d+)/.exec(drawn.ink).slice(1).map(Number).reduce((a, b) => a + b) > 382;
    assert.equal(light, scheme === 'dark', drawn.ink);
    await p.close();
  }
});

test('moved to a screen of another pixel ratio, the code is drawn anew, crisp and readable', async () => {
  const p = await open({}, { clock: false });
  await atStage(p, 'code');
  const cdp = await p.page.context().newCDPSession(p.page);
  for (const ratio of [1.5, 2]) {
    await cdp.send('Emulation.setDeviceMetricsOverride', { width: 1024, height: 768, deviceScaleFactor: ratio, mobile: false });
    // Until the page has seen the new ratio and drawn the code for it.
    await p.page.waitForFunction(([r, side]) => {
      const c = document.getElementById('link-qr');
      return devicePixelRatio === r && c.width % side === 0 && Math.abs(c.getBoundingClientRect().width * r - c.width) < 1e-3;
    }, [ratio, started.rows.length + 8]);
    const drawn = await drawnCode(p);
    assert.equal(drawn.ratio, ratio);
    assertCrisp(drawn);
    assert.equal(await readScreen(p), code.text, `ratio ${ratio}`);
  }
  await p.close();
});

test('the key store is checked before a code is asked for, and its failures are told', async () => {
  const cases = [
    ['keystore_missing', 'No keyring service is running'],
    ['keystore_none', 'There is no default keyring.'],
    ['keystore_locked', 'The keyring is locked.'],
    ['the system\'s key store: the bus is gone', 'the bus is gone'],
  ];
  for (const [word, shown] of cases) {
    let answers = 0;
    const p = await open({ keystore_ready: () => (++answers === 1 ? { fail: word } : null) }, { clock: false });
    await atStage(p, 'keystore');
    assert.match(await p.page.locator('#link-note').textContent(), new RegExp(shown.replace(/[.()']/g, '\\$&')), word);
    assert.equal(count(p, 'link_start'), 0);
    await p.page.locator('#link-again').click();
    await atStage(p, 'code');
    assert.deepEqual(p.calls.map((c) => c.name).filter((n) => n.startsWith('link_') || n === 'keystore_ready'),
      ['keystore_ready', 'keystore_ready', 'link_start']);
    await p.close();
  }
});

test('the request is asked after every two seconds of the page\'s clock, and a scan is told', async () => {
  let scans = 0;
  const p = await open({ link_poll: () => (++scans >= 3 ? polled('scanned') : polled('waiting')) });
  await atStage(p, 'code');
  const seen = [];
  for (let s = 1; s <= 8; s++) {
    await beats(p, 1);
    seen.push(count(p, 'link_poll'));
  }
  assert.deepEqual(seen, [0, 1, 1, 2, 2, 3, 3, 4]);
  assert.equal(await p.page.locator('#link-note').textContent(), 'Code scanned. Finish on your phone.');
  assert.equal(await p.page.locator('#link').getAttribute('data-scanned'), 'true');
  assert.equal(await stage(p), 'code');
  await p.close();
});

test('ready: the digits and the phone\'s name as text, Confirm focused, Enter links and the chats come over', async () => {
  let name = null;
  let reconciles = 0;
  const p = await open({
    link_poll: () => ({ ...polled('ready'), name }),
    link_confirm: confirmed('linked'),
    reconcile_progress: () => (++reconciles <= 2 ? progress('running') : progress('idle')),
  });
  name = p.hostile[0];
  await beats(p, 2);
  await atStage(p, 'ready');
  assert.equal(await p.page.locator('#link-digits').textContent(), '123456');
  assert.equal(await p.page.locator('#link-check').textContent(), `Check that ${name} shows the same six digits.`);
  assert.equal(await p.page.locator('#link-check [dir="auto"]').textContent(), name);
  assert.equal(await p.page.locator('#link img').count(), 0);
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'link-confirm');
  await p.page.keyboard.press('Enter');
  await p.waitCall('link_confirm');
  await atStage(p, 'syncing');
  assert.equal(await p.page.locator('#link-count').textContent(), 'Chat 1 of 3');
  assert.equal(count(p, 'link_confirm'), 1, 'Enter confirms once');
  await beats(p, 1);
  assert.equal(reconciles, 2);
  await beats(p, 1);
  await p.page.locator('#app[data-screen="main"]').waitFor();
  assert.equal(await p.page.locator('#link').count(), 0);
  await p.waitCall('news_wait');
  // Nothing of the link screen goes on asking once the main screen shows.
  const before = p.calls.length;
  await beats(p, 4);
  assert.deepEqual(p.calls.slice(before).map((c) => c.name).filter((n) => n.startsWith('link_') || n === 'reconcile_progress'), []);
  await p.close();
});

test('a confirmation that fails says why and can be given again; a request gone meanwhile gets a new code', async () => {
  const cases = [
    ['the system\'s key store: the prompt was dismissed', 'ready'],
    ['no_link', 'code'],
  ];
  for (const [raw, then] of cases) {
    let tries = 0;
    const p = await open({
      link_poll: polled('ready'),
      link_confirm: () => (++tries === 1 ? { fail: raw } : confirmed('linked')),
      reconcile_progress: progress('idle'),
    });
    await beats(p, 2);
    await atStage(p, 'ready');
    await p.page.keyboard.press('Enter');
    await p.waitCall('link_confirm');
    if (then === 'ready') {
      await p.page.locator('#link-note', { hasText: raw }).waitFor();
      await atStage(p, 'ready');
      assert.equal(await p.page.locator('#link-note').textContent(), raw);
      assert.equal(await p.page.evaluate(() => document.activeElement.id), 'link-confirm');
      await p.page.keyboard.press('Enter');
      await p.page.locator('#app[data-screen="main"]').waitFor();
      assert.equal(tries, 2);
    } else {
      await until(() => count(p, 'link_start') === 2, 'a new code');
      await atStage(p, 'code');
    }
    await p.close();
  }
});

test('"The digits differ" cancels the request and shows a new code', async () => {
  const p = await open({ link_poll: polled('ready'), link_cancel: null });
  await beats(p, 2);
  await atStage(p, 'ready');
  await p.page.getByRole('button', { name: 'The digits differ' }).click();
  await p.waitCall('link_cancel');
  await atStage(p, 'code');
  assert.deepEqual(p.calls.map((c) => c.name).filter((n) => n.startsWith('link_')),
    ['link_start', 'link_poll', 'link_cancel', 'link_start']);
  assert.equal(count(p, 'link_confirm'), 0);
  await p.close();
});

test('an expired code and a request the backend no longer has both give a new code', async () => {
  for (const answer of [polled('expired'), { fail: 'no_link' }]) {
    let polls = 0;
    const p = await open({ link_poll: () => (++polls === 1 ? answer : polled('waiting')) });
    await beats(p, 2);
    await until(() => count(p, 'link_start') === 2, JSON.stringify(answer));
    await atStage(p, 'code');
    await beats(p, 2);
    assert.equal(count(p, 'link_poll'), 2, 'the new code is followed');
    await p.close();
  }
});

test('a failed link shows its why as text, untranslated, and offers a new code', async () => {
  let hostile = [];
  let polls = 0;
  // In German: the screen's own words are translated, the why (a dictionary key among them) is not.
  const p = await open({
    settings_get: { ...startReplies().settings_get, lang: 'de' },
    link_poll: () => ({ ...polled('failed'), why: hostile[polls++ % hostile.length] }),
  }, { lang: 'de' });
  hostile = p.hostile;
  for (const why of hostile) {
    await beats(p, 2);
    await atStage(p, 'failed');
    const note = await p.page.locator('#link-note').textContent();
    assert.equal(note, `Verknüpfen fehlgeschlagen: ${why}`, why.slice(0, 40));
    assert.equal(await p.page.locator('#link-note [dir="auto"]').textContent(), why);
    assert.equal(await p.page.locator('#link img').count(), 0);
    await p.page.getByRole('button', { name: 'Neuen Code anzeigen' }).click();
    await atStage(p, 'code');
  }
  assert.equal(count(p, 'link_start'), hostile.length + 1);
  await p.close();
});

test('without a connection the screen counts down, asks again, and keeps the code it has', async () => {
  const down = { fail: 'no connection to the server: Could not connect to server' };
  let starts = 0;
  let polls = 0;
  const p = await open({
    link_start: () => (++starts === 1 ? down : started),
    link_poll: () => (++polls === 1 ? down : polled('waiting')),
  });
  await atStage(p, 'retry');
  const note = () => p.page.locator('#link-note').textContent();
  assert.equal(await note(), 'No connection to the server. Trying again in 5 s.');
  const left = [];
  for (let i = 0; i < 4; i++) {
    await beats(p, 1);
    left.push(await note());
  }
  assert.deepEqual(left.map((t) => /in (\d) s/.exec(t)[1]), ['4', '3', '2', '1']);
  assert.equal(count(p, 'link_start'), 1);
  await beats(p, 1);
  await atStage(p, 'code');
  assert.equal(count(p, 'link_start'), 2);
  // The poll fails next: the code stays readable while the countdown runs.
  await beats(p, 2);
  await atStage(p, 'retry');
  assert.equal(await p.page.locator('#link-qr').count(), 1);
  await beats(p, 5);
  assert.equal(count(p, 'link_poll'), 2);
  assert.equal(count(p, 'link_start'), 2, 'the same code is followed again');
  await atStage(p, 'code');
  await p.close();
});

test('a computer that is already linked goes to the main screen', async () => {
  const p = await open({ link_start: { fail: 'already_linked' } }, { clock: false });
  await p.page.locator('#app[data-screen="main"]').waitFor();
  await p.close();
});

test('a backup key that could not be kept is told before the chats open', async () => {
  const p = await open({
    link_poll: polled('ready'), link_confirm: confirmed('vault_not_kept'), reconcile_progress: progress('idle'),
  });
  await beats(p, 2);
  await atStage(p, 'ready');
  await p.page.locator('#link-confirm').click();
  await atStage(p, 'done');
  assert.equal(await p.page.locator('#link-note').textContent(),
    'This computer is linked, but the backup key could not be kept: not a vault key');
  await p.page.getByRole('button', { name: 'Open my chats' }).click();
  await p.page.locator('#app[data-screen="main"]').waitFor();
  await p.close();
});

test('signed out: the sentence shows above the code', async () => {
  const p = await open({ session_left: 'unlinked' }, { clock: false });
  await atStage(p, 'code');
  assert.equal(await p.page.locator('#link-sentence').textContent(),
    'This computer was signed out. Scan the code with your phone to link it again.');
  assert.ok(await p.page.locator('#link-sentence').isVisible());
  const order = await p.page.evaluate(() => {
    const s = document.getElementById('link-sentence').getBoundingClientRect();
    const c = document.getElementById('link-qr').getBoundingClientRect();
    return s.bottom <= c.top;
  });
  assert.ok(order, 'the sentence is above the code');
  await p.close();
});
