// Sending files from the packed page: what file_send and album_send carry (a transparent PNG
// leaves as a JPEG on white within 2048 px, with a 96 px preview), view once and the reply,
// the send commands' words, the album's first ten with files left out, a video that never
// loads given up after 15 s on the page's clock, drops with their overlay and the "only the
// first file" sentence, and hostile file names kept as text.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const CHAT = 'c0000000-0000-4000-8000-000000000001';
const view = fixture('chat_view.json');
const rowOf = (id) => view.lines.find((r) => r.id === id);
const shapes = fixture('replies-files.json').commands;
const named = (p, name) => p.calls.filter((c) => c.name === name);
const settle = () => new Promise((r) => setTimeout(r, 150));
const NOW = Date.UTC(2026, 5, 1, 10, 0, 0);

// A picked file as file_pick and drop_wait give it.
const picked = (over) => Object.assign({ token: 'a1b2c3d4-0000-4000-8000-000000000001', name: 'holiday.png', size: 123456, picture: true }, over || {});

// The page's started main screen with CHAT open (its composer mounted).
async function open(more, options = {}) {
  const replies = Object.assign(startReplies(), {
    typing_say: null, pick_drop: null, several_drop: null, transfer_state: null, transfer_cancel: null,
    file_send: null, album_send: null,
  }, more || {});
  const p = await openPage(Object.assign({ locked: false, replies }, options));
  await p.page.waitForFunction(() => window.Melvok && window.Melvok.chat && document.querySelector('[data-region=pane]'));
  await p.page.evaluate((c) => window.Melvok.chat.open(c), CHAT);
  await p.page.locator('#compose-attach').waitFor();
  return p;
}

// A PNG made in the page: w x h, transparent but for a red square in its middle.
function pngIn(p, w, h) {
  return p.page.evaluate(([w, h]) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    g.fillStyle = '#ff0000';
    g.fillRect(w / 2 - 20, h / 2 - 20, 40, 40);
    return c.toDataURL('image/png');
  }, [w, h]);
}

// A Base64 JPEG decoded in the page: its size and the colour of two pixels.
function decode(p, base64) {
  return p.page.evaluate((b64) => new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => {
      const c = document.createElement('canvas');
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data);
      resolve({ w: img.naturalWidth, h: img.naturalHeight, corner: at(0, 0), middle: at(Math.floor(c.width / 2), Math.floor(c.height / 2)) });
    };
    img.onerror = () => reject(new Error('not a JPEG'));
    img.src = 'data:image/jpeg;base64,' + b64;
  }), base64);
}

async function attach(p, what) {
  await p.page.click('#compose-attach');
  await p.page.click(`#attach-menu [data-attach="${what}"]`);
}

test('a transparent PNG leaves as a JPEG on white, at most 2048 px, with a 96 px preview', async () => {
  const p = await open({ file_pick: picked() });
  const cases = [
    // [w, h, want w, want h, preview w, preview h]
    [3000, 1500, 2048, 1024, 96, 48],
    [600, 900, 600, 900, 64, 96],
  ];
  for (const [w, h, ww, wh, tw, th] of cases) {
    p.replies.pick_picture = await pngIn(p, w, h);
    await attach(p, 'media');
    assert.deepEqual((await p.waitCall('file_pick')).args, { media: true });
    await p.waitCall('pick_picture');
    await p.page.locator('#send-go:not([disabled])').waitFor();
    await p.page.click('#send-go');
    const call = await p.waitCall('file_send');
    const a = call.args;
    assert.equal(a.conversation, CHAT);
    assert.equal(a.token, picked().token);
    assert.equal(a.once, false);
    assert.equal(a.reply, null);
    assert.deepEqual([a.photo.w, a.photo.h], [ww, wh], `${w}x${h}`);
    const big = await decode(p, a.photo.jpeg);
    assert.deepEqual([big.w, big.h], [ww, wh]);
    for (const v of big.corner.slice(0, 3)) assert.ok(v >= 245, `corner ${big.corner} is white`);
    assert.ok(big.middle[0] > 200 && big.middle[1] < 60 && big.middle[2] < 60, `middle ${big.middle} is red`);
    const small = await decode(p, a.photo.thumb);
    assert.deepEqual([small.w, small.h], [tw, th]);
    for (const v of small.corner.slice(0, 3)) assert.ok(v >= 240, `preview corner ${small.corner} is white`);
    await p.page.locator('#send-sheet').waitFor({ state: 'detached' });
  }
  // A sent pick is the backend's to forget: no pick_drop after a send.
  assert.equal(named(p, 'pick_drop').length, 0);
  await p.close();
});

test('view once, the caption and the reply go with the photo; a reply gone is said; the reply ends once it went', async () => {
  const p = await open({ file_pick: picked() });
  p.replies.pick_picture = await pngIn(p, 200, 100);
  await p.page.evaluate((r) => window.Melvok.compose.reply(r, 'there'), rowOf('t-plain'));
  await attach(p, 'media');
  await p.page.locator('#send-go:not([disabled])').waitFor();
  assert.equal(await p.page.locator('#send-plate .plate-what').textContent(), 'Reply to Ada');
  assert.equal(await p.page.locator('#send-plate .plate-text').textContent(), 'there');
  await p.page.check('#send-once');
  await p.page.fill('#send-caption', '  look  ');
  // The answered message went meanwhile: said as such, and the photo may go again.
  p.replies.file_send = { fail: 'gone' };
  await p.page.press('#send-caption', 'Enter');
  await p.waitCall('file_send');
  await p.page.locator('#send-sheet .send-status', { hasText: 'The message you are answering is no longer there.' }).waitFor();
  p.replies.file_send = null;
  await p.page.press('#send-caption', 'Enter');
  const a = (await p.waitCall('file_send')).args;
  assert.deepEqual({ caption: a.caption, once: a.once, thumb: a.photo.thumb, reply: a.reply, quote: a.quote },
    { caption: 'look', once: true, thumb: null, reply: 't-plain', quote: 'there' });
  await p.page.locator('#send-sheet').waitFor({ state: 'detached' });
  assert.equal(await p.page.locator('#compose-plate').isHidden(), true);
  await p.close();
});

test('"File" sends the pick as a file; a picture that cannot be had goes as a file too', async () => {
  const p = await open({ file_pick: picked({ name: 'notes.txt', picture: false }), pick_picture: { fail: 'too_large' } });
  await attach(p, 'file');
  assert.deepEqual((await p.waitCall('file_pick')).args, { media: false });
  await p.page.locator('#send-go:not([disabled])').waitFor();
  assert.equal(await p.page.locator('#send-once').isVisible(), false);
  await p.page.click('#send-go');
  let a = (await p.waitCall('file_send')).args;
  assert.equal(a.photo, null);
  assert.equal(a.once, false);
  await p.page.locator('#send-sheet').waitFor({ state: 'detached' });
  // Photo or video on a picture pick_picture refuses: shown and sent as a file.
  p.replies.file_pick = picked({ name: 'huge.png' });
  await attach(p, 'media');
  await p.waitCall('pick_picture');
  await p.page.locator('#send-go:not([disabled])').waitFor();
  assert.equal(await p.page.locator('#send-sheet .send-file-name').textContent(), 'huge.png');
  await p.page.click('#send-go');
  a = (await p.waitCall('file_send')).args;
  assert.equal(a.photo, null);
  assert.equal(named(p, 'file_pick').length, 2);
  await p.close();
});

test('the send words are sentences, the pick stays for another try, and closing lets it go', async () => {
  // Every failure here is one the backend may answer for file_send.
  const words = shapes.file_send.errors;
  const cases = [
    ['busy', 'A file is already being sent here.'],
    ['cancelled', 'Stopped. Nothing was sent.'],
    ['not_a_picture', 'This picture could not be made ready. Send it as a file.'],
    ['too_large 104857600', 'The largest file you can send is 100 MB.'],
    ['storage_quota free 1048576 2097152', 'Your storage for files is full (1 MB of 2 MB used).'],
    ['storage_quota member 1048576 2097152', 'The storage you share is full (1 MB of 2 MB used). Ask its owner for more room.'],
    ['no_such_file', 'The file is no longer there.'],
  ];
  const p = await open({ file_pick: picked({ picture: false, name: 'a.pdf' }) });
  for (const [raw, sentence] of cases) {
    assert.ok(words.some((w) => (w.endsWith('*') ? raw.startsWith(w.slice(0, -1)) : raw === w)), `${raw} is a file_send word`);
    p.replies.file_send = { fail: raw };
    await attach(p, 'file');
    await p.page.locator('#send-go:not([disabled])').waitFor();
    await p.page.click('#send-go');
    await p.waitCall('file_send');
    await p.page.locator('#send-sheet .send-status', { hasText: sentence }).waitFor();
    // The same pick may be sent again.
    assert.equal(await p.page.locator('#send-go').isDisabled(), false, raw);
    await p.page.click('#send-cancel');
    await p.waitCall('pick_drop');
  }
  await p.close();
});

test('progress shows from transfer_state and Stop cancels the send of this chat', async () => {
  let finish = null;
  const p = await open({
    file_pick: picked({ picture: false }),
    transfer_state: [250, 1000],
    file_send: () => new Promise((resolve) => { finish = resolve; }),
  });
  await attach(p, 'file');
  await p.page.locator('#send-go:not([disabled])').waitFor();
  await p.page.click('#send-go');
  assert.deepEqual((await p.waitCall('transfer_state')).args, { key: 'send/' + CHAT });
  await p.page.locator('.send-progress', { hasText: 'Sending… 25%' }).waitFor();
  await p.page.click('#send-stop');
  assert.deepEqual((await p.waitCall('transfer_cancel')).args, { key: 'send/' + CHAT });
  finish({ fail: 'cancelled' });
  await p.page.locator('#send-sheet .send-status', { hasText: 'Stopped. Nothing was sent.' }).waitFor();
  await p.close();
});

test('an album takes the first ten, leaves out what is neither photo nor video, and sends each photo made', async () => {
  const items = [];
  for (let i = 0; i < 12; i += 1) {
    const token = `b0000000-0000-4000-8000-0000000000${String(i).padStart(2, '0')}`;
    items.push({ token, name: i === 3 ? 'notes.txt' : `p${i}.png`, size: 1000, picture: i !== 3, video: false, url: null });
  }
  const p = await open({ files_pick: items });
  const png = await pngIn(p, 300, 200);
  p.replies.several_picture = png;
  await attach(p, 'album');
  await p.page.locator('#send-sheet[data-kind="album"]').waitFor();
  await p.page.locator('.send-note', { hasText: '1 file is neither a photo nor a video, and left out.' }).waitFor();
  await p.page.locator('#send-go:not([disabled])').waitFor();
  const asked = named(p, 'several_picture').map((c) => c.args.token);
  assert.deepEqual(asked, items.slice(0, 10).filter((x) => x.picture).map((x) => x.token));
  await p.page.fill('#send-caption', 'trip');
  await p.page.click('#send-go');
  const a = (await p.waitCall('album_send')).args;
  assert.equal(a.conversation, CHAT);
  assert.equal(a.caption, 'trip');
  assert.equal(a.items.length, 9);
  assert.deepEqual(a.items.map((x) => x.token), asked);
  for (const item of a.items) {
    assert.equal(item.video, null);
    assert.deepEqual([item.photo.w, item.photo.h], [300, 200]);
  }
  await p.page.locator('#send-sheet').waitFor({ state: 'detached' });
  assert.equal(named(p, 'several_drop').length, 0);
  // Nothing that can go together: the picks are let go and the person told why.
  p.replies.files_pick = [{ token: items[3].token, name: 'notes.txt', size: 9, picture: false, video: false, url: null }];
  await attach(p, 'album');
  await p.waitCall('several_drop');
  await p.page.locator('#notice', { hasText: 'Only photos and videos go together. Send other files with “File”.' }).waitFor();
  await p.close();
});

test('an album video that never loads is given up after 15 s on the page clock and goes without facts', async () => {
  const VIDEO = 'http://media.localhost/pick/c0000000-0000-4000-8000-00000000c0de';
  const p = await open({
    files_pick: [
      { token: 'b0000000-0000-4000-8000-000000000001', name: 'a.png', size: 10, picture: true, video: false, url: null },
      { token: 'b0000000-0000-4000-8000-000000000002', name: 'clip.mp4', size: 10, picture: false, video: true, url: VIDEO },
    ],
  }, { clock: { time: NOW } });
  // Time stands still but for the ticks below.
  await p.page.clock.pauseAt(NOW + 5000);
  const held = [];
  await p.page.route('http://media.localhost/**', (route) => { held.push(route); });
  p.replies.several_picture = await pngIn(p, 120, 80);
  await attach(p, 'album');
  await p.page.locator('#send-sheet').waitFor();
  await p.page.locator('.send-item[data-state="ready"]').first().waitFor();
  await p.tick(14000);
  await settle();
  assert.equal(await p.page.locator('#send-go').isDisabled(), true, 'still waiting for the video at 14 s');
  await p.tick(1500);
  await p.page.locator('#send-go:not([disabled])').waitFor();
  await p.page.click('#send-go');
  const a = (await p.waitCall('album_send')).args;
  assert.equal(a.items.length, 2);
  assert.deepEqual(a.items[1], { token: 'b0000000-0000-4000-8000-000000000002', photo: null, video: { thumb: null, w: 0, h: 0, seconds: 0 } });
  for (const r of held) await r.abort().catch(() => {});
  await p.close();
});

test('an album video the engine cannot load goes at once as a drawn tile, without facts', async () => {
  const p = await open({
    files_pick: [{ token: 'b0000000-0000-4000-8000-000000000007', name: 'clip.mp4', size: 10, picture: false, video: true, url: 'http://media.localhost/pick/v7' }],
  });
  await p.page.route('http://media.localhost/**', (route) => route.fulfill({
    status: 200, body: 'not a video at all', headers: { 'content-type': 'video/mp4', 'access-control-allow-origin': '*' },
  }));
  await attach(p, 'album');
  await p.page.locator('#send-go:not([disabled])').waitFor({ timeout: 5000 });
  assert.equal(await p.page.locator('.send-item.send-video img').count(), 0);
  await p.page.click('#send-go');
  assert.deepEqual((await p.waitCall('album_send')).args.items[0].video, { thumb: null, w: 0, h: 0, seconds: 0 });
  await p.close();
});

test('an album video gives its first frame as a preview of at most 96 px with its size and length', async () => {
  const p = await open({
    files_pick: [{ token: 'b0000000-0000-4000-8000-000000000009', name: 'clip.mp4', size: 10, picture: false, video: true, url: 'http://media.localhost/pick/v9' }],
  });
  // A 2 s WebM of 320 x 160, recorded in the page from a canvas painted blue.
  const webm = await p.page.evaluate(() => new Promise((resolve) => {
    const c = document.createElement('canvas');
    c.width = 320;
    c.height = 160;
    const g = c.getContext('2d');
    const stream = c.captureStream(30);
    const rec = new MediaRecorder(stream, { mimeType: 'video/webm' });
    const parts = [];
    rec.ondataavailable = (e) => parts.push(e.data);
    rec.onstop = () => new Blob(parts).arrayBuffer().then((b) => resolve(Array.from(new Uint8Array(b))));
    let n = 0;
    const paint = () => { g.fillStyle = '#0000ff'; g.fillRect(0, 0, 320, 160); g.fillStyle = '#000'; g.fillRect(n % 300, 0, 4, 4); n += 1; };
    const id = setInterval(paint, 33);
    paint();
    rec.start();
    setTimeout(() => { rec.stop(); clearInterval(id); }, 2100);
  }));
  await p.page.route('http://media.localhost/**', (route) => route.fulfill({
    status: 200, body: Buffer.from(webm), headers: { 'content-type': 'video/webm', 'access-control-allow-origin': '*' },
  }));
  await attach(p, 'album');
  await p.page.locator('#send-go:not([disabled])').waitFor({ timeout: 14000 });
  await p.page.click('#send-go');
  const v = (await p.waitCall('album_send')).args.items[0].video;
  assert.deepEqual([v.w, v.h], [320, 160]);
  assert.ok(v.seconds === 2 || v.seconds === 0, `seconds ${v.seconds}`);
  assert.ok(typeof v.thumb === 'string', 'a first frame');
  const frame = await decode(p, v.thumb);
  assert.deepEqual([frame.w, frame.h], [96, 48]);
  assert.ok(frame.middle[2] > 180 && frame.middle[0] < 80, `frame ${frame.middle} is the blue picture`);
  await p.close();
});

test('drops: the overlay while over, the sheet with "only the first file", and why a drop was not taken', async () => {
  const p = await open({ pick_picture: { fail: 'not_a_picture' } });
  await p.waitCall('drop_wait');
  await p.release('drop_wait', JSON.parse(shapes.drop_wait.success[0]));
  await p.page.locator('#drop-overlay').waitFor();
  await p.release('drop_wait', JSON.parse(shapes.drop_wait.success[1]));
  await p.page.locator('#drop-overlay').waitFor({ state: 'detached' });
  await p.release('drop_wait', { kind: 'drop', picked: picked({ picture: false, name: 'a.pdf' }), more: 2, why: null });
  await p.page.locator('#send-sheet .send-note', { hasText: 'Only the first file was taken.' }).waitFor();
  await p.page.locator('#send-go:not([disabled])').waitFor();
  await p.page.click('#send-go');
  assert.equal((await p.waitCall('file_send')).args.token, picked().token);
  await p.page.locator('#send-sheet').waitFor({ state: 'detached' });
  // A drop the backend could not pick: its word, and the count of the rest.
  await p.release('drop_wait', { kind: 'drop', picked: null, more: 1, why: 'not_a_file' });
  await p.page.locator('#notice', { hasText: 'This is not a file. Only the first file was taken.' }).waitFor();
  // No chat open: the pick is let go.
  await p.page.evaluate(() => window.Melvok.chat.close());
  await p.release('drop_wait', { kind: 'drop', picked: picked(), more: 0, why: null });
  await p.waitCall('pick_drop');
  await p.page.locator('#notice', { hasText: 'Open a chat to send a file.' }).waitFor();
  assert.equal(named(p, 'file_send').length, 1);
  await p.close();
});

test('hostile file names stay text in the send sheet', async () => {
  const p = await open();
  for (const name of p.hostile) {
    p.replies.file_pick = picked({ name, picture: false });
    await attach(p, 'file');
    await p.page.locator('#send-go:not([disabled])').waitFor();
    const shown = await p.page.evaluate(() => {
      const n = document.querySelector('#send-sheet .send-file-name');
      return { text: n.textContent, elements: n.querySelectorAll('*').length, imgs: document.querySelectorAll('#send-sheet img').length };
    });
    assert.equal(shown.text, name);
    assert.ok(shown.elements <= 1, 'only the isolating span');
    assert.equal(shown.imgs, 0);
    await p.page.click('#send-cancel');
    await p.page.locator('#send-sheet').waitFor({ state: 'detached' });
  }
  await settle();
  await p.close();
});

test('the attach menu works by keyboard and Escape gives the focus back to its button', async () => {
  const p = await open({ file_pick: null });
  await p.page.focus('#compose-attach');
  await p.page.keyboard.press('Enter');
  const focused = () => p.page.evaluate(() => (document.activeElement.dataset.attach || document.activeElement.id));
  assert.equal(await focused(), 'media');
  await p.page.keyboard.press('ArrowDown');
  await p.page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'album');
  await p.page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'media', 'the menu wraps around');
  await p.page.keyboard.press('Escape');
  await p.page.locator('#attach-menu').waitFor({ state: 'detached' });
  assert.equal(await focused(), 'compose-attach');
  await p.page.keyboard.press('Enter');
  await p.page.keyboard.press('ArrowUp');
  await p.page.keyboard.press('ArrowUp');
  await p.page.keyboard.press('Enter');
  // The dialog closed without a choice: nothing opens.
  assert.deepEqual((await p.waitCall('file_pick')).args, { media: false });
  await settle();
  assert.equal(await p.page.locator('#send-sheet').count(), 0);
  await p.close();
});
