// Files in rows in the packed page: every `view` of the chat fixture drawn as its own card;
// photos of an open chat loading by themselves only in view, two at a time, up to 12 MiB and
// never in a message request; rings on the fake clock and their stop; voice messages with their
// waveform, seeks and speeds; round notes with sound; saves; the drag-out; every refusal of the
// file commands as a sentence; hostile file names kept as text.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const direct = fixture('chat_view.json');
const home = fixture('home.json').home;
const filesReplies = fixture('replies-files.json');
const CHAT = '11111111-0000-4000-8000-0000000000c1';
const ANN = home.chats.find((c) => c.title === 'Ann Lee');
const WHO = home.chats.find((c) => c.request === true);
const rowOf = (id) => direct.lines.find((r) => r.id === id);
const copy = (v) => JSON.parse(JSON.stringify(v));
const FILE_ROWS = ['f-phone', 'f-voice', 'f-note', 'f-photo', 'f-video', 'f-save', 'f-album'];
const PNG = startReplies().file_photo;

// A mono 8-bit WAV of `seconds`: loud in its first half, silent in the second.
function wav(seconds, rate = 8000) {
  const n = seconds * rate;
  const b = Buffer.alloc(44 + n);
  b.write('RIFF', 0); b.writeUInt32LE(36 + n, 4); b.write('WAVE', 8); b.write('fmt ', 12);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate, 28); b.writeUInt16LE(1, 32); b.writeUInt16LE(8, 34); b.write('data', 36); b.writeUInt32LE(n, 40);
  for (let i = 0; i < n; i++) b[44 + i] = i < n / 2 ? (i % 16 < 8 ? 228 : 28) : 128;
  return b;
}

// Answers held until the test lets them go: reply(args) gives a promise the test settles.
function holder() {
  const held = [];
  const reply = (args) => new Promise((resolve) => held.push({ args, resolve }));
  return { held, reply };
}

// Waits (in real time, so it also works on the fake clock) until fn() in the page is truthy.
async function until(p, fn, arg, what = 'the page') {
  for (let i = 0; i < 200; i++) {
    const v = await p.page.evaluate(fn, arg);
    if (v) return v;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error('timed out waiting for ' + what);
}
async function heldCount(h, n) {
  for (let i = 0; i < 200 && h.held.length < n; i++) await new Promise((r) => setTimeout(r, 25));
  assert.ok(h.held.length >= n, `${n} calls held`);
}

// A page with a stand-in chat: its rows drawn into #rows (not the chat's own list, so no
// photo loads by itself), M.chat answering for the chat and its lines.
async function open(more, options = {}) {
  const replies = Object.assign(startReplies(), { transfer_state: null }, more || {});
  const p = await openPage(Object.assign({ locked: false, replies }, options));
  await p.waitCall('news_wait');
  await p.page.evaluate(([chatId, lines]) => {
    const box = document.createElement('div');
    box.id = 'rows';
    document.body.prepend(box);
    window.__did = [];
    const M = window.Melvok;
    M.chat = Object.assign(M.chat || {}, { current: () => ({ id: chatId, view: { lines }, offset: 0 }) });
  }, [CHAT, direct.lines]);
  return p;
}

function drawRows(p, rows) {
  return p.page.evaluate((list) => {
    const box = document.getElementById('rows');
    box.replaceChildren();
    for (const [i, r] of list.entries()) box.appendChild(window.Melvok.message.draw(r, { group: false, runStart: i === 0, runEnd: true, width: 700 }));
  }, rows);
}
const card = (p, id, index = 0) => p.page.locator(`#rows .msg[data-id="${id}"] .card-file[data-index="${index}"]`);
const fileCalls = (p) => p.calls.filter((c) => /^(file_|media_|transfer_)/.test(c.name));
const noticeText = (p) => p.page.evaluate(() => { const n = document.getElementById('notice'); return n && !n.hidden ? n.textContent : ''; });

test('every view of the chat fixture draws its own card, and drawing asks for nothing', async () => {
  const p = await open();
  await drawRows(p, FILE_ROWS.map(rowOf));
  const got = await p.page.evaluate(() => Array.from(document.querySelectorAll('#rows .card-file')).map((c) => {
    const q = (s) => c.querySelector(s);
    const slider = q('[role=slider]');
    return {
      view: c.className.replace(/^.*view-(\w+).*$/, '$1'),
      picture: q('.file-picture') ? q('.file-picture').getAttribute('role') : null,
      thumb: q('.file-picture img.file-thumb') !== null,
      play: q('.card-play') !== null,
      slider: slider ? [slider.getAttribute('aria-valuemin'), slider.getAttribute('aria-valuemax'), slider.getAttribute('aria-valuetext'), slider.getAttribute('aria-disabled')] : null,
      speed: q('.voice-speed') ? q('.voice-speed').textContent : null,
      note: q('.file-note') ? q('.file-note').getAttribute('role') : null,
      save: q('.file-save') ? q('.file-save').getAttribute('aria-label') : null,
      phone: q('.file-phone') ? q('.file-phone').textContent : null,
      name: q('.file-name').textContent,
    };
  }));
  const base = { picture: null, thumb: false, play: false, slider: null, speed: null, note: null, save: null, phone: null };
  assert.deepEqual(got, [
    Object.assign({}, base, { view: 'phone', phone: 'Open it on your phone.', name: 'secret.jpg' }),
    Object.assign({}, base, { view: 'voice', slider: ['0', '75', '0:00 of 1:15', 'true'], speed: '1×', name: 'voice.m4a' }),
    Object.assign({}, base, { view: 'note', note: 'button', name: 'note.mp4' }),
    Object.assign({}, base, { view: 'photo', picture: 'button', thumb: true, name: 'sunset.jpg' }),
    Object.assign({}, base, { view: 'video', picture: 'button', play: true, name: 'clip.mp4' }),
    Object.assign({}, base, { view: 'save', save: 'Save to Downloads', name: 'report.pdf' }),
    Object.assign({}, base, { view: 'photo', picture: 'button', name: 'one.jpg' }),
    Object.assign({}, base, { view: 'photo', picture: 'button', name: 'two.jpg' }),
  ]);
  // The row's reserved box is the picture's box.
  const box = await card(p, 'f-photo').locator('.file-picture').boundingBox();
  assert.deepEqual([Math.round(box.width), Math.round(box.height)], [360, 203]);
  await p.page.waitForTimeout(300);
  assert.deepEqual(fileCalls(p), []);
  await p.close();
});

// A chat of n small photos (every third one with a text row after it); `big` photos are above
// 12 MiB.
function photoChat(n, big = []) {
  const base = rowOf('f-photo');
  const text = rowOf('t-plain');
  const lines = [];
  for (let i = 0; i < n; i++) {
    lines.push(Object.assign(copy(base), {
      id: 'p-' + i, at: direct.server_now - (n - i) * 60000, text: '', reactions: [], pinned: false, quote: null, quote_id: null,
      files: [Object.assign({}, base.files[0], { name: 'p' + i + '.jpg', w: 200, h: 100, thumb: null, size: big.includes(i) ? 13 * 1024 * 1024 : 40000 })],
    }));
    if (i % 3 === 2) lines.push(Object.assign(copy(text), { id: 't-' + i, at: direct.server_now - (n - i) * 60000 + 1000, reactions: [] }));
  }
  return Object.assign(copy(direct), { lines, first_unread: null, pinned: [] });
}

// The photos of #thread whose box reaches into the list's view now.
const inView = (p) => p.page.evaluate(() => {
  const frame = document.querySelector('.thread-scroll').getBoundingClientRect();
  return Array.from(document.querySelectorAll('#thread .card-file.view-photo .file-picture')).filter((b) => {
    const r = b.getBoundingClientRect();
    return r.bottom > frame.top && r.top < frame.bottom && r.height > 0;
  }).map((b) => b.closest('.msg').dataset.id);
});

async function openChat(h, chat, title, options = {}) {
  const replies = Object.assign(startReplies({ home }), { chat_open: chat, chat_members: 2, chat_seen: null, file_photo: h.reply }, options.more || {});
  const p = await openPage({ locked: false, replies, viewport: { width: 1100, height: 1200 } });
  await p.page.locator('.list-row').first().waitFor();
  if (options.request) await p.page.locator('.list-row', { hasText: 'Message requests' }).first().click();
  await p.page.locator('.list-row', { has: p.page.locator('.row-title', { hasText: title }) }).first().click();
  await p.page.locator('#thread .card-file').first().waitFor();
  return p;
}

test('photos in view load by themselves, two at a time, never above 12 MiB, and only once', async () => {
  const h = holder();
  const chat = photoChat(14, [13]);
  const p = await openChat(h, chat, ANN.title);
  await heldCount(h, 2);
  await p.page.waitForTimeout(300);
  assert.equal(h.held.length, 2, 'two at a time');
  const bottom = await inView(p);
  assert.ok(bottom.includes('p-13') && bottom.length >= 4, `the view holds the big photo and more: ${bottom}`);
  const wanted = bottom.filter((id) => id !== 'p-13');
  // Each answered photo lets the next one start, until every photo in view is there.
  let answered = 0;
  while (answered < h.held.length) {
    h.held[answered].resolve(PNG);
    answered += 1;
    await p.page.waitForTimeout(60);
    const running = h.held.length - answered;
    assert.ok(running <= 2, `at most two running (${running})`);
  }
  await p.page.waitForTimeout(200);
  const asked = h.held.map((x) => x.args.message);
  assert.deepEqual([...asked].sort(), [...wanted].sort(), 'exactly the photos in view, the big one not');
  for (const x of h.held) assert.deepEqual(x.args, { conversation: ANN.id, message: x.args.message, index: 0 });
  // The answered photos are drawn in place of their thumbnails.
  const src = await p.page.locator(`#thread .msg[data-id="${wanted[0]}"] img.file-full`).getAttribute('src');
  assert.equal(src, PNG);

  // Scrolled to the top: the photos that come into view load; those never seen do not.
  await p.page.evaluate(() => { document.querySelector('.thread-scroll').scrollTop = 0; });
  await p.page.waitForTimeout(300);
  const top = await inView(p);
  while (answered < h.held.length) {
    h.held[answered].resolve(PNG);
    answered += 1;
    await p.page.waitForTimeout(60);
  }
  await p.page.waitForTimeout(200);
  const all = h.held.map((x) => x.args.message);
  assert.deepEqual([...all].sort(), [...new Set([...wanted, ...top.filter((id) => id !== 'p-13')])].sort());
  assert.equal(new Set(all).size, all.length, 'no photo is asked twice');
  const never = chat.lines.filter((r) => r.kind === 'file' && !bottom.includes(r.id) && !top.includes(r.id)).map((r) => r.id);
  assert.ok(never.length > 0 && never.every((id) => !all.includes(id)), 'photos never in view are not asked');

  // Drawn again (scrolled back), a loaded photo comes from what was kept.
  await p.page.evaluate(() => { const s = document.querySelector('.thread-scroll'); s.scrollTop = s.scrollHeight; });
  await p.page.waitForTimeout(300);
  assert.equal(h.held.length, all.length);
  assert.equal(await p.page.locator(`#thread .msg[data-id="${wanted[0]}"] img.file-full`).getAttribute('src'), PNG);
  // The big one loads on a press: the viewer asks for it.
  await p.page.locator('#thread .msg[data-id="p-13"] .file-picture').click();
  await heldCount(h, all.length + 1);
  assert.equal(h.held[all.length].args.message, 'p-13');
  h.held[all.length].resolve(PNG);
  await p.page.locator('#viewer img.viewer-full').waitFor();
  await p.page.keyboard.press('Escape');
  await p.close();
});

test('a photo stopped by its ring, or refused, does not load by itself again', async () => {
  const h = holder();
  const p = await open({ file_photo: h.reply, transfer_cancel: null });
  // The stand-in list holds the rows as the chat's own list does.
  const drawThread = () => p.page.evaluate((r) => {
    let box = document.getElementById('thread');
    if (!box) { box = document.createElement('div'); box.id = 'thread'; document.body.prepend(box); }
    box.replaceChildren(window.Melvok.message.draw(r, { width: 700 }));
  }, rowOf('f-photo'));
  await drawThread();
  await heldCount(h, 1);
  const ring = p.page.locator('#thread .file-picture .file-ring');
  await ring.waitFor();
  await ring.click();
  assert.deepEqual((await p.waitCall('transfer_cancel')).args, { key: 'f-photo/0' });
  h.held[0].resolve({ fail: 'cancelled' });
  await p.page.locator('#thread .file-state', { hasText: 'Stopped.' }).waitFor();
  assert.equal(await ring.count(), 0);
  await drawThread();
  await p.page.waitForTimeout(400);
  assert.equal(h.held.length, 1, 'drawn again, it waits for a press');
  await p.close();
});

test('in a message request no photo loads by itself; a press still shows it', async () => {
  const h = holder();
  const p = await openChat(h, photoChat(3), WHO.title, { request: true });
  await p.page.waitForTimeout(500);
  assert.equal(h.held.length, 0);
  await p.page.locator('#thread .msg[data-id="p-2"] .file-picture').click();
  await heldCount(h, 1);
  assert.deepEqual(h.held[0].args, { conversation: WHO.id, message: 'p-2', index: 0 });
  h.held[0].resolve(PNG);
  await p.page.locator('#viewer img.viewer-full').waitFor();
  await p.page.keyboard.press('Escape');
  // Once the request is accepted here, the other photos in view load by themselves.
  await p.page.evaluate((id) => window.Melvok.attachments.requestAnswered(id), WHO.id);
  await heldCount(h, 3);
  assert.deepEqual(h.held.slice(1).map((x) => x.args.message).sort(), ['p-0', 'p-1']);
  for (const x of h.held.slice(1)) x.resolve(PNG);
  await p.close();
});

test('a ring asks every 200 ms, draws the percentage once the total is known, and a press stops the transfer', async () => {
  const states = [null, [0, 0], [500, 2000], [1999, 2000], [2000, 2000], [2500, 2000]];
  let asked = 0;
  const save = holder();
  const p = await open({
    file_save: save.reply,
    transfer_state: (args) => { asked += 1; assert.deepEqual(args, { key: 'f-save/0' }); return states[Math.min(asked, states.length) - 1]; },
    transfer_cancel: null,
  }, { clock: true });
  await drawRows(p, [rowOf('f-save')]);
  // From here on the page's time moves only with p.tick.
  await p.page.clock.pauseAt(await p.page.evaluate(() => Date.now() + 1000));
  await card(p, 'f-save').locator('.file-save').click();
  await heldCount(save, 1);
  assert.deepEqual(save.held[0].args, { conversation: CHAT, message: 'f-save', index: 0 });
  const ring = card(p, 'f-save').locator('.file-ring');
  assert.equal(await card(p, 'f-save').locator('.file-wait').textContent(), 'Downloading…');
  await p.page.waitForTimeout(100);
  assert.equal(asked, 0, 'nothing asked before the first 200 ms');
  const want = [null, null, '25', '99', '100', '100'];
  for (const [i, w] of want.entries()) {
    await p.tick(100);
    await p.page.waitForTimeout(40);
    assert.equal(asked, i, `nothing asked 100 ms after the last (${i})`);
    await p.tick(100);
    for (let k = 0; k < 100 && asked < i + 1; k++) await new Promise((r) => setTimeout(r, 20));
    await p.page.waitForTimeout(30);
    assert.equal(asked, i + 1, `one ask per 200 ms (${i})`);
    assert.equal(await ring.getAttribute('data-percent'), w, `percent after ${i + 1} polls`);
  }
  assert.equal(await ring.locator('.ring-text').textContent(), '100%');
  await ring.click();
  const cancel = await p.waitCall('transfer_cancel');
  assert.deepEqual(cancel.args, { key: 'f-save/0' });
  save.held[0].resolve({ fail: 'cancelled' });
  await until(p, () => !document.querySelector('#rows .file-ring'), null, 'the ring to go');
  assert.equal(await noticeText(p), 'Stopped.');
  const before = asked;
  await p.tick(1000);
  assert.equal(asked, before, 'a stopped ring asks no more');
  await p.close();
});

test('saving says the name it was saved under, as text, and refusals as sentences', async () => {
  const answers = [];
  const p = await open({ file_save: () => answers.shift() });
  await drawRows(p, [rowOf('f-save')]);
  const cases = [
    [{ name: 'report (2).pdf', marked: true }, 'Saved to Downloads as report (2).pdf'],
    ...p.hostile.map((h) => [{ name: h, marked: true }, 'Saved to Downloads as ' + h]),
    [{ fail: 'no_downloads_folder' }, 'No Downloads folder was found.'],
    [{ fail: 'busy' }, 'Already on its way.'],
    [{ fail: 'gone' }, 'This message is gone.'],
    [{ fail: 'download_quota 1000000 1767225600' }, 'The downloads for today are used up. Try again later.'],
  ];
  for (const [answer, want] of cases) {
    answers.push(answer);
    await card(p, 'f-save').locator('.file-save').click();
    await until(p, () => { const n = document.getElementById('notice'); return n && !n.hidden && n.textContent !== '' ? true : null; }, null, 'the notice');
    const got = await p.page.evaluate(() => {
      const n = document.getElementById('notice');
      const out = [n.textContent, n.querySelectorAll('*').length, Array.from(n.querySelectorAll('span')).map((s) => s.getAttribute('dir'))];
      n.textContent = '';
      n.hidden = true;
      return out;
    });
    assert.equal(got[0], want);
    if (answer.name !== undefined) assert.deepEqual([got[1], got[2]], [1, ['auto']], 'the name is one isolated span of text');
    await until(p, () => !document.querySelector('#rows .file-save').disabled || null, null, 'the button back');
  }
  await p.close();
});

test('a voice message plays from its data address, with its waveform, seeks by keys and three speeds', async () => {
  const url = 'data:audio/mp4;base64,' + wav(12).toString('base64');
  const p = await open({ file_media: url });
  // The row's length is not known, so the length shown is the element's.
  const voice = copy(rowOf('f-voice'));
  voice.files[0].seconds = 0;
  await drawRows(p, [voice]);
  const c = card(p, 'f-voice');
  const slider = c.locator('[role=slider]');
  await c.locator('.voice-play').click();
  const call = await p.waitCall('file_media');
  assert.deepEqual(call.args, { conversation: CHAT, message: 'f-voice', index: 0 });
  await c.locator('.voice-player').waitFor();
  await until(p, () => document.querySelector('#rows .card-file.has-wave') !== null, null, 'the waveform');
  await until(p, () => document.querySelector('#rows [role=slider]').getAttribute('aria-valuemax') === '12', null, 'the length');
  // The loud first half draws tall bars, the silent half short ones.
  const ink = await p.page.evaluate(() => {
    const cv = document.querySelector('#rows .voice-wave');
    const g = cv.getContext('2d');
    const half = Math.floor(cv.width / 2);
    const count = (x0) => { const d = g.getImageData(x0, 0, half, cv.height).data; let n = 0; for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++; return n; };
    return [count(0), count(half)];
  });
  assert.ok(ink[0] > ink[1] * 4, `loud half ${ink[0]}, silent half ${ink[1]}`);
  await c.locator('.voice-play').click(); // pause (or play) again: no second fetch
  await slider.focus();
  const keys = [['End', '12', '0:12 of 0:12'], ['Home', '0', '0:00 of 0:12'], ['ArrowRight', '5', '0:05 of 0:12'],
    ['ArrowUp', '10', '0:10 of 0:12'], ['ArrowRight', '12', '0:12 of 0:12'], ['ArrowLeft', '7', '0:07 of 0:12'], ['ArrowDown', '2', '0:02 of 0:12']];
  for (const [k, now, text] of keys) {
    await p.page.keyboard.press(k);
    await until(p, (v) => document.querySelector('#rows [role=slider]').getAttribute('aria-valuenow') === v, now, `${k} to ${now}`);
    assert.equal(await slider.getAttribute('aria-valuetext'), text, k);
  }
  const speeds = [];
  for (let i = 0; i < 3; i++) {
    await c.locator('.voice-speed').click();
    speeds.push(await c.locator('.voice-speed').textContent());
  }
  assert.deepEqual(speeds, ['1.5×', '2×', '1×']);
  assert.equal(p.calls.filter((x) => x.name === 'file_media').length, 1);
  await p.close();
});

test('a video note plays round, with its sound, on a press', async () => {
  const url = 'data:video/mp4;base64,' + wav(2).toString('base64');
  const p = await open({ file_media: url });
  await drawRows(p, [rowOf('f-note')]);
  await card(p, 'f-note').locator('.file-note').click();
  const call = await p.waitCall('file_media');
  assert.deepEqual(call.args, { conversation: CHAT, message: 'f-note', index: 0 });
  const video = card(p, 'f-note').locator('video.note-video');
  await video.waitFor({ state: 'attached' });
  assert.deepEqual(await video.evaluate((v) => [v.getAttribute('src') === null ? v.src.slice(0, 22) : v.src.slice(0, 22), v.muted]), ['data:video/mp4;base64,', false]);
  await p.close();
});

test('a voice or note answer of another type, or a refusal, plays nothing and says why', async () => {
  const answers = ['data:text/html;base64,PGI+', { fail: 'not_playable' }, { fail: 'busy' }];
  const p = await open({ file_media: () => answers.shift() });
  await drawRows(p, [rowOf('f-voice')]);
  for (const want of ['This cannot be played here.', 'This cannot be played here.', 'Already on its way.']) {
    await card(p, 'f-voice').locator('.voice-play').click();
    await until(p, () => { const n = document.getElementById('notice'); return n && !n.hidden && n.textContent ? n.textContent : null; }, null, 'the notice');
    assert.equal(await noticeText(p), want);
    await p.page.evaluate(() => { const n = document.getElementById('notice'); n.textContent = ''; n.hidden = true; });
    assert.equal(await card(p, 'f-voice').locator('[role=slider]').getAttribute('aria-disabled'), 'true');
  }
  await p.close();
});

test('a photo drags out as a file with its thumbnail at 96 pixels, and a refused drag says why', async () => {
  const answers = [null, { fail: 'button_up' }];
  const p = await open({ file_drag_out: () => answers.shift() });
  // A real 200 x 100 JPEG thumbnail.
  const thumb = await p.page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 200; c.height = 100;
    const g = c.getContext('2d');
    g.fillStyle = '#3366cc'; g.fillRect(0, 0, 200, 100);
    return c.toDataURL('image/jpeg', 0.9).split(',')[1];
  });
  const row = copy(rowOf('f-photo'));
  row.files[0].thumb = thumb;
  await drawRows(p, [row]);
  await until(p, () => { const i = document.querySelector('#rows img.file-thumb'); return i && i.complete && i.naturalWidth > 0; }, null, 'the thumbnail');
  const box = await card(p, 'f-photo').locator('.file-picture').boundingBox();
  const drag = async () => {
    await p.page.mouse.move(box.x + 50, box.y + 50);
    await p.page.mouse.down();
    await p.page.mouse.move(box.x + 60, box.y + 58, { steps: 3 });
    const call = await p.waitCall('file_drag_out');
    await p.page.mouse.up();
    return call;
  };
  const call = await drag();
  assert.deepEqual(Object.keys(call.args).sort(), ['conversation', 'index', 'message', 'thumb']);
  assert.deepEqual([call.args.conversation, call.args.message, call.args.index], [CHAT, 'f-photo', 0]);
  assert.match(call.args.thumb, /^\/9j\/[A-Za-z0-9+/]+=*$/);
  const size = await p.page.evaluate((b64) => new Promise((resolve) => {
    const i = new Image();
    i.onload = () => resolve([i.naturalWidth, i.naturalHeight]);
    i.src = 'data:image/jpeg;base64,' + b64;
  }), call.args.thumb);
  assert.deepEqual(size, [96, 48]);
  await p.page.waitForTimeout(100);
  assert.equal(await p.page.locator('#viewer').count(), 0, 'the drag opened no viewer');
  assert.equal(p.calls.filter((c) => c.name === 'file_photo').length, 0);

  await drag();
  await until(p, () => { const n = document.getElementById('notice'); return n && !n.hidden && n.textContent ? true : null; }, null, 'the notice');
  assert.equal(await noticeText(p), 'Hold the mouse button down to drag the file out.');
  // A click without a move opens the viewer.
  await p.close();
});

test('every refusal the file commands can answer has its own sentence', async () => {
  const p = await open();
  const sample = (s) => s.replace(/\*$/, (all) => (/\($/.test(s.slice(0, -1)) ? '500)' : s.startsWith('download_quota') ? '1000 1767225600' : 'timeout'));
  const words = [];
  for (const name of ['file_photo', 'file_media', 'file_save', 'file_save_made', 'media_open', 'file_drag_out']) {
    for (const e of filesReplies.commands[name].errors) words.push(sample(e));
  }
  words.push('bad_name', 'no_targets', 'drag_not_begun');
  const got = await p.page.evaluate((list) => list.map((w) => [w, window.Melvok.errors.sentence(w)]), words);
  for (const [w, s] of got) {
    assert.ok(!/^Something went wrong/.test(s), `${w}: ${s}`);
    assert.ok(!/\{\d\}/.test(s), `${w}: ${s}`);
  }
  await p.close();
});

test('hostile file names stay text in every card', async () => {
  const p = await open();
  for (const h of p.hostile) {
    const rows = FILE_ROWS.map((id) => { const r = copy(rowOf(id)); for (const f of r.files) { f.name = h; f.what = h; } return r; });
    await drawRows(p, rows);
    const got = await p.page.evaluate(() => Array.from(document.querySelectorAll('#rows .file-name')).map((n) => [n.textContent, n.querySelectorAll('*').length, n.firstElementChild && n.firstElementChild.getAttribute('dir')]));
    assert.equal(got.length, 8);
    for (const g of got) assert.deepEqual(g, [h, 1, 'auto']);
    assert.equal(await p.page.locator('#rows img:not(.file-thumb), #rows script').count(), 0);
  }
  await p.close();
});
