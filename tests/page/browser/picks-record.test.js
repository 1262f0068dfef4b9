// Voice notes from the composer's microphone button in the packed page (the microphone is a
// tone from the page's own audio graph): a click keeps recording until Send, a hold sends on
// release, Escape cancels and frees the microphone, a note under a second is not sent, the
// chat is told "recording", and the note goes as an ISO media file with its reply.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const CHAT = 'c0000000-0000-4000-8000-000000000001';
const rowOf = (id) => fixture('chat_view.json').lines.find((r) => r.id === id);
const named = (p, name) => p.calls.filter((c) => c.name === name);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

async function open(more) {
  const replies = Object.assign(startReplies(), { typing_say: null, recorded_send: null }, more || {});
  const p = await openPage({ locked: false, replies });
  await p.page.waitForFunction(() => window.Melvok && window.Melvok.chat && document.querySelector('[data-region=pane]'));
  // The microphone: a tone; window.__tracks keeps every track handed out.
  await p.page.evaluate(() => {
    window.__tracks = [];
    window.__micRefusal = null;
    navigator.mediaDevices.getUserMedia = () => {
      if (window.__micRefusal) return Promise.reject(new DOMException('no', window.__micRefusal));
      const ctx = new AudioContext();
      const tone = ctx.createOscillator();
      const out = ctx.createMediaStreamDestination();
      tone.connect(out);
      tone.start();
      window.__tracks.push(...out.stream.getTracks());
      return Promise.resolve(out.stream);
    };
  });
  await p.page.evaluate((c) => window.Melvok.chat.open(c), CHAT);
  await p.page.locator('#compose-mic').waitFor();
  return p;
}

const ftypOf = (b64) => Buffer.from(b64, 'base64').subarray(4, 8).toString('latin1');

test('a click keeps recording until Send; the note goes as an ISO media file, and the chat hears "recording"', async () => {
  const p = await open();
  await p.page.evaluate((r) => window.Melvok.compose.reply(r, ''), rowOf('t-plain'));
  await p.page.focus('#compose-mic');
  await p.page.keyboard.press('Enter');
  await p.page.locator('#record-send').waitFor();
  assert.deepEqual((await p.waitCall('typing_say')).args, { conversation: CHAT, state: 'recording' });
  await pause(1600);
  await p.page.click('#record-send');
  const a = (await p.waitCall('recorded_send')).args;
  assert.equal(a.conversation, CHAT);
  assert.equal(a.reply, 't-plain');
  assert.deepEqual({ video: a.recorded.video, thumb: a.recorded.thumb }, { video: false, thumb: null });
  assert.ok(a.recorded.seconds >= 1 && a.recorded.seconds <= 3, `seconds ${a.recorded.seconds}`);
  assert.equal(ftypOf(a.recorded.data), 'ftyp');
  await p.page.locator('#record-bar').waitFor({ state: 'detached' });
  assert.ok(await p.page.evaluate(() => window.__tracks.every((t) => t.readyState === 'ended')), 'the microphone is let go');
  await p.page.locator('#compose-plate').waitFor({ state: 'hidden' });
  await p.close();
});

test('a hold sends on release; Escape cancels; under a second is not sent; text in the field hides the button', async () => {
  const p = await open();
  const box = await p.page.locator('#compose-mic').boundingBox();
  await p.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await p.page.mouse.down();
  await p.page.locator('#record-bar').waitFor();
  await pause(1400);
  await p.page.mouse.up();
  const a = (await p.waitCall('recorded_send')).args;
  assert.equal(ftypOf(a.recorded.data), 'ftyp');
  assert.equal(a.reply, null);
  // Escape while recording: nothing goes, the microphone is let go.
  await p.page.focus('#compose-mic');
  await p.page.keyboard.press('Enter');
  await p.page.locator('#record-send').waitFor();
  await p.page.keyboard.press('Escape');
  await p.page.locator('#record-bar').waitFor({ state: 'detached' });
  // Send at once: too short.
  await p.page.focus('#compose-mic');
  await p.page.keyboard.press('Enter');
  await p.page.click('#record-send');
  await p.page.locator('#notice', { hasText: 'Too short to send. Hold the button while you speak.' }).waitFor();
  await pause(300);
  assert.equal(named(p, 'recorded_send').length, 1);
  assert.ok(await p.page.evaluate(() => window.__tracks.every((t) => t.readyState === 'ended')));
  await p.page.fill('#compose-text', 'words');
  assert.equal(await p.page.locator('#compose-mic').isHidden(), true);
  await p.page.fill('#compose-text', '');
  assert.equal(await p.page.locator('#compose-mic').isVisible(), true);
  await p.close();
});

test('a refused microphone and a refused note are told as sentences', async () => {
  const p = await open({ recorded_send: { fail: 'busy' } });
  await p.page.evaluate(() => { window.__micRefusal = 'NotAllowedError'; });
  await p.page.focus('#compose-mic');
  await p.page.keyboard.press('Enter');
  await p.page.locator('#notice', { hasText: 'Melvok may not use the microphone.' }).waitFor();
  await p.page.evaluate(() => { window.__micRefusal = null; });
  await p.page.keyboard.press('Enter');
  await p.page.locator('#record-send').waitFor();
  await pause(1300);
  await p.page.click('#record-send');
  await p.waitCall('recorded_send');
  await p.page.locator('#notice', { hasText: 'A file is already being sent here.' }).waitFor();
  await p.close();
});
