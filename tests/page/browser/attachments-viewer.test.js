// The viewer in the packed page: a photo's blurred thumbnail until its answer, zoom and pan by
// keys, ← and → through the chat's photos, Save, Forward and Edit on the photo shown, Escape
// back to the row; a video's "Downloading…" with its ring, played from the media scheme's
// address (answered here on http://media.localhost through page.route), closed with
// media_close, and every way it cannot play said in words.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const direct = fixture('chat_view.json');
const CHAT = '11111111-0000-4000-8000-0000000000c1';
const rowOf = (id) => direct.lines.find((r) => r.id === id);
const copy = (v) => JSON.parse(JSON.stringify(v));

function wav(seconds, rate = 8000) {
  const n = seconds * rate;
  const b = Buffer.alloc(44 + n);
  b.write('RIFF', 0); b.writeUInt32LE(36 + n, 4); b.write('WAVE', 8); b.write('fmt ', 12);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate, 28); b.writeUInt16LE(1, 32); b.writeUInt16LE(8, 34); b.write('data', 36); b.writeUInt32LE(n, 40);
  for (let i = 0; i < n; i++) b[44 + i] = i % 16 < 8 ? 200 : 56;
  return b;
}

function holder() {
  const held = [];
  return { held, reply: (args) => new Promise((resolve) => held.push({ args, resolve })) };
}
async function heldCount(h, n) {
  for (let i = 0; i < 200 && h.held.length < n; i++) await new Promise((r) => setTimeout(r, 25));
  assert.ok(h.held.length >= n, `${n} calls held`);
}

// The chat's lines: the fixture's, so its photos are f-photo, then the album's two.
async function open(more, lines = direct.lines) {
  const replies = Object.assign(startReplies(), { transfer_state: null }, more || {});
  const p = await openPage({ locked: false, replies, viewport: { width: 1100, height: 800 } });
  await p.waitCall('news_wait');
  await p.page.evaluate(([chatId, ls]) => {
    const box = document.createElement('div');
    box.id = 'rows';
    document.body.prepend(box);
    window.__did = [];
    const M = window.Melvok;
    M.chat = Object.assign(M.chat || {}, { current: () => ({ id: chatId, view: { lines: ls }, offset: 0 }) });
    M.actions = Object.assign(M.actions || {}, { forward: (ids, conversation, o) => window.__did.push(['forward', ids, conversation, !!(o && o.opener)]) });
    for (const r of ls.filter((x) => x.kind === 'file')) box.appendChild(M.message.draw(r, { width: 700 }));
  }, [CHAT, lines]);
  return p;
}
const did = (p) => p.page.evaluate(() => window.__did.splice(0));
const picture = (p, id, index = 0) => p.page.locator(`#rows .msg[data-id="${id}"] .card-file[data-index="${index}"] .file-picture`);

// A picture of w x h made by the page's canvas, as a data: address.
const picturePng = (p, w, h) => p.page.evaluate(([a, b]) => {
  const c = document.createElement('canvas');
  c.width = a; c.height = b;
  const g = c.getContext('2d');
  g.fillStyle = '#cc6633'; g.fillRect(0, 0, a, b);
  return c.toDataURL('image/png');
}, [w, h]);

test('the photo viewer: thumbnail first, then the photo; zoom, pan and ←/→ by keys; Escape back to the row', async () => {
  const photos = holder();
  const p = await open({ file_photo: photos.reply });
  const png = await picturePng(p, 400, 200);
  await picture(p, 'f-photo').click();
  const viewer = p.page.locator('#viewer');
  await viewer.waitFor();
  await heldCount(photos, 1);
  assert.deepEqual(photos.held[0].args, { conversation: CHAT, message: 'f-photo', index: 0 });
  assert.equal(await viewer.locator('.viewer-count').textContent(), 'Photo 1 of 3');
  assert.equal(await viewer.locator('.viewer-name').textContent(), 'sunset.jpg');
  // Before the answer: the blurred thumbnail and a ring.
  assert.equal(await viewer.locator('img.viewer-thumb').getAttribute('src'), 'data:image/jpeg;base64,' + rowOf('f-photo').files[0].thumb);
  assert.equal(await viewer.locator('img.viewer-full').count(), 0);
  assert.equal(await viewer.locator('.viewer-stage .file-ring').count(), 1);
  photos.held[0].resolve(png);
  await viewer.locator('img.viewer-full').waitFor();
  assert.equal(await viewer.locator('img.viewer-full').getAttribute('src'), png);
  assert.equal(await viewer.locator('.viewer-stage .file-ring').count(), 0);
  // The photo in the row got it too.
  assert.equal(await picture(p, 'f-photo').locator('img.file-full').getAttribute('src'), png);

  const zoom = () => viewer.locator('.viewer-picture').getAttribute('data-zoom');
  const zooms = [];
  for (const k of ['+', '+', '-', '=', '0', '-']) {
    await p.page.keyboard.press(k);
    zooms.push(await zoom());
  }
  assert.deepEqual(zooms, ['1.5', '2', '1.5', '2', '1', '1']);
  assert.equal(await viewer.locator('.viewer-zoom-out').isDisabled(), true);
  // Zoomed in four times the 400 px photo sticks out of the stage: Shift and the arrows move
  // it, never past its edge.
  for (let i = 0; i < 4; i++) await p.page.keyboard.press('+');
  assert.equal(await zoom(), '4');
  for (let i = 0; i < 40; i++) await p.page.keyboard.press('Shift+ArrowLeft');
  const moved = await p.page.evaluate(() => {
    const pic = document.querySelector('#viewer .viewer-picture');
    const img = pic.querySelector('img.viewer-full');
    const stage = document.querySelector('#viewer .viewer-stage');
    const m = /translate\((-?[\d.]+)px, (-?[\d.]+)px\)/.exec(pic.style.transform);
    return { x: Number(m[1]), y: Number(m[2]), limit: (img.offsetWidth * 4 - stage.clientWidth) / 2 };
  });
  assert.ok(moved.limit > 0, 'the photo sticks out');
  assert.equal(moved.x, moved.limit);
  await p.page.keyboard.press('0');

  // → through the chat's photos (the album's two), and no further; ← back.
  await p.page.keyboard.press('ArrowRight');
  await heldCount(photos, 2);
  assert.deepEqual(photos.held[1].args, { conversation: CHAT, message: 'f-album', index: 0 });
  assert.equal(await viewer.locator('.viewer-count').textContent(), 'Photo 2 of 3');
  assert.equal(await zoom(), '1', 'each photo starts unzoomed');
  photos.held[1].resolve(png);
  await p.page.keyboard.press('ArrowRight');
  await heldCount(photos, 3);
  assert.deepEqual(photos.held[2].args, { conversation: CHAT, message: 'f-album', index: 1 });
  photos.held[2].resolve({ fail: 'not_a_picture' });
  await viewer.locator('.viewer-status', { hasText: 'This is not a picture the window can show.' }).waitFor();
  assert.equal(await viewer.locator('.viewer-count').textContent(), 'Photo 3 of 3');
  assert.equal(await viewer.locator('.viewer-next').isDisabled(), true);
  await p.page.keyboard.press('ArrowRight');
  assert.equal(await viewer.locator('.viewer-count').textContent(), 'Photo 3 of 3');
  await p.page.keyboard.press('ArrowLeft');
  assert.equal(await viewer.locator('.viewer-count').textContent(), 'Photo 2 of 3');
  await viewer.locator('img.viewer-full').waitFor();
  assert.equal(photos.held.length, 3, 'a photo shown before comes from what was kept');

  await p.page.keyboard.press('Escape');
  await viewer.waitFor({ state: 'detached' });
  assert.equal(await picture(p, 'f-photo').evaluate((n) => n === document.activeElement), true, 'the focus is back on the photo');
  await p.close();
});

test('the viewer saves, forwards and edits the photo shown', async () => {
  const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  const p = await open({
    file_photo: png, file_save: { name: 'Melvok 2026-12-14 15.04.05 2.jpg', marked: true },
    file_save_made: { name: 'Melvok 2026-12-14 15.04.05 marked.jpg', marked: true },
  });
  await p.page.evaluate(() => {
    window.Melvok.editor = {
      open: (url, o) => {
        window.__did.push(['edit', url, typeof o.onDone]);
        o.onDone('/9j/4AAQSkZJRgABAQ==', 10, 10);
      },
    };
  });
  await picture(p, 'f-album', 1).click();
  const viewer = p.page.locator('#viewer');
  await viewer.locator('img.viewer-full').waitFor();
  assert.equal(await viewer.locator('.viewer-count').textContent(), 'Photo 3 of 3');

  await viewer.locator('.viewer-save').click();
  const save = await p.waitCall('file_save');
  assert.deepEqual(save.args, { conversation: CHAT, message: 'f-album', index: 1 });
  await p.page.locator('#notice', { hasText: 'Saved to Downloads as Melvok 2026-12-14 15.04.05 2.jpg' }).waitFor();

  await viewer.locator('.viewer-edit').click();
  const made = await p.waitCall('file_save_made');
  assert.deepEqual(made.args, { jpeg: '/9j/4AAQSkZJRgABAQ==', conversation: CHAT, message: 'f-album', index: 1 });
  await p.page.locator('#notice', { hasText: 'Saved to Downloads as Melvok 2026-12-14 15.04.05 marked.jpg' }).waitFor();
  assert.deepEqual(await did(p), [['edit', png, 'function']]);

  await viewer.locator('.viewer-forward').click();
  await viewer.waitFor({ state: 'detached' });
  assert.deepEqual(await did(p), [['forward', ['f-album'], CHAT, true]]);
  await p.close();
});

test('without a photo editor the viewer has no Edit; a hostile name stays text in its title', async () => {
  const p = await open({ file_photo: { fail: 'gone' } });
  await p.page.evaluate(() => { delete window.Melvok.editor; });
  for (const h of p.hostile) {
    const row = copy(rowOf('f-photo'));
    row.files[0].name = h;
    await p.page.evaluate((r) => window.Melvok.attachments.viewer(r, 0), row);
    const viewer = p.page.locator('#viewer');
    await viewer.locator('.viewer-status', { hasText: 'This message is gone.' }).waitFor();
    const name = await viewer.locator('.viewer-name').evaluate((n) => [n.textContent, n.querySelectorAll('*').length]);
    assert.deepEqual(name, [h, 1]);
    assert.equal(await viewer.locator('.viewer-edit').count(), 0);
    await p.page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });
  }
  await p.close();
});

test('a video: "Downloading…" with its ring, then it plays from the media scheme; closing lets it go', async () => {
  const opens = holder();
  const p = await open({ media_open: opens.reply, media_close: null, transfer_cancel: null });
  const served = [];
  await p.page.route('http://media.localhost/**', (route) => {
    const url = route.request().url();
    served.push(url);
    if (url.endsWith('/0b5e6d2c-1111-4222-8333-444455556666')) return route.fulfill({ status: 200, contentType: 'video/mp4', body: wav(3) });
    return route.fulfill({ status: 200, contentType: 'video/mp4', body: Buffer.from('not a video at all, just words') });
  });
  const viewer = p.page.locator('#viewer');
  const video = viewer.locator('video.viewer-video');
  const openVideo = async (n) => {
    await picture(p, 'f-video').click();
    await viewer.waitFor();
    await heldCount(opens, n);
    assert.deepEqual(opens.held[n - 1].args, { conversation: CHAT, message: 'f-video', index: 0 });
  };

  await openVideo(1);
  assert.equal(await viewer.locator('.viewer-wait').textContent(), 'Downloading…');
  const ring = viewer.locator('.viewer-stage .file-ring');
  assert.equal(await ring.getAttribute('data-key'), 'f-video/0');
  await ring.click();
  assert.deepEqual((await p.waitCall('transfer_cancel')).args, { key: 'f-video/0' });
  opens.held[0].resolve({ url: 'http://media.localhost/0b5e6d2c-1111-4222-8333-444455556666', bytes: 24044 });
  await video.waitFor();
  await p.page.waitForFunction(() => document.querySelector('#viewer video').readyState >= 1);
  assert.equal(await video.evaluate((v) => [v.src, Math.round(v.duration)]).then((x) => x.join(' ')), 'http://media.localhost/0b5e6d2c-1111-4222-8333-444455556666 3');
  assert.equal(await viewer.locator('.viewer-wait').count(), 0);
  await p.page.keyboard.press('Escape');
  await viewer.waitFor({ state: 'detached' });
  await p.waitCall('media_close');

  // What cannot play says so: a stream the element cannot decode, a refusal, an address that
  // is not the media scheme's (never loaded).
  const cases = [
    [{ url: 'http://media.localhost/aaaaaaaa-1111-4222-8333-444455556666', bytes: 30 }, 'This video cannot be played here. Save it to Downloads.'],
    [{ fail: 'not_playable' }, 'This video cannot be played here. Save it to Downloads.'],
    [{ url: 'https://example.com/clip.mp4', bytes: 30 }, 'This video cannot be played here. Save it to Downloads.'],
    [{ fail: 'download_quota 1000 1767225600' }, 'The downloads for today are used up. Try again later.'],
    [{ fail: 'busy' }, 'Already on its way.'],
  ];
  for (const [i, [answer, want]] of cases.entries()) {
    await openVideo(i + 2);
    opens.held[i + 1].resolve(answer);
    await viewer.locator('.viewer-status', { hasText: want }).waitFor();
    await p.page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });
  }
  assert.ok(!served.some((u) => u.includes('example.com')));

  // Closed before the answer came: the backend is told to let it go, and nothing plays.
  const closes = p.calls.filter((c) => c.name === 'media_close').length;
  await openVideo(cases.length + 2);
  await p.page.keyboard.press('Escape');
  await viewer.waitFor({ state: 'detached' });
  opens.held[cases.length + 1].resolve({ url: 'http://media.localhost/0b5e6d2c-1111-4222-8333-444455556666', bytes: 24044 });
  for (let i = 0; i < 100 && p.calls.filter((c) => c.name === 'media_close').length === closes; i++) await new Promise((r) => setTimeout(r, 20));
  assert.equal(p.calls.filter((c) => c.name === 'media_close').length, closes + 1);
  assert.equal(await p.page.locator('video').count(), 0);
  await p.close();
});
