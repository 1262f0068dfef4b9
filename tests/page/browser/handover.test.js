// The hand-over of the chats to a new phone in the packed page: the bar a "link-waiting"
// event raises, the code read from a chosen picture, the device described, the lock code's
// refusals, the status followed every 500 ms on the page's clock up to the six digits and
// the end, Cancel while it runs, and hostile device names kept as text.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, startReplies } = require('../harness/page.js');

const URI = 'melvok://link/abc';
const named = (p, name) => p.calls.filter((c) => c.name === name);
const settle = () => new Promise((r) => setTimeout(r, 100));
// Waits in real time (so it also works on the fake clock) until fn() in the page is truthy.
async function until(p, fn, arg) {
  for (let i = 0; i < 150; i += 1) {
    if (await p.page.evaluate(fn, arg)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('timed out: ' + fn.toString());
}

async function open(more, options = {}) {
  const replies = Object.assign(startReplies(), {
    link_ref_read: { found: 'link', uri: URI },
    link_describe: { name: 'Sam’s tablet', platform: 'android', expires_at: Date.UTC(2026, 5, 1, 10, 5) },
    link_send_cancel: null,
  }, more || {});
  const p = await openPage(Object.assign({ locked: false, replies }, options));
  await p.page.waitForFunction(() => window.Melvok && window.Melvok.handover && document.body.dataset.ready === '1');
  return p;
}

// Chooses a drawn picture in the scanner, as the person would with the picture button.
function choosePicture(p) {
  return p.page.evaluate(async () => {
    const canvas = document.createElement('canvas');
    canvas.width = 64;
    canvas.height = 64;
    const g = canvas.getContext('2d');
    g.fillStyle = '#000';
    g.fillRect(8, 8, 48, 48);
    const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
    const input = document.querySelector('#scan .scan-file');
    const dt = new DataTransfer();
    dt.items.add(new File([blob], 'code.png', { type: 'image/png' }));
    input.files = dt.files;
    input.dispatchEvent(new Event('change'));
  });
}

async function toCode(p, name) {
  await p.emit('link-waiting', { name, platform: 'android' });
  await p.page.locator('#handover-bar').waitFor();
  await p.page.click('#handover-send');
  await p.page.click('#handover-scan');
  await p.page.locator('#scan').waitFor();
  await choosePicture(p);
  const read = await p.waitCall('link_ref_read');
  assert.equal(typeof read.args.luma, 'string');
  assert.ok(read.args.width > 0 && read.args.height > 0);
  await p.page.locator('#handover-code').waitFor();
  assert.deepEqual((await p.waitCall('link_describe')).args, { uri: URI });
}

test('the bar sends to the sheet; the lock code is asked, refusals are told, and the hand-over is followed to done', async () => {
  const statuses = [
    { stage: 'packing', done: 0, total: 0, code: null, why: null },
    { stage: 'sending', done: 25, total: 100, code: '123456', why: null },
    { stage: 'done', done: 100, total: 100, code: '123456', why: null },
  ];
  let sends = 0;
  const p = await open({
    link_send: (args) => {
      sends += 1;
      if (args.code === '') return { fail: 'lock_needed' };
      if (args.code === '1111') return { fail: 'lock_refused' };
      return null;
    },
    link_send_status: () => statuses.shift() || { stage: 'done', done: 100, total: 100, code: '123456', why: null },
  }, { clock: true });
  await toCode(p, 'Sam’s tablet');
  assert.equal(await p.page.locator('.handover-device-name').textContent(), 'Sam’s tablet');
  assert.equal(await p.page.locator('#handover-bar').count(), 0, 'the bar went with the Send');

  const cases = [
    ['', 'Turn on the app lock first.'],
    ['1111', 'That is not the lock code.'],
  ];
  for (const [code, sentence] of cases) {
    await p.page.fill('#handover-code', code);
    await p.page.click('#handover-go');
    assert.deepEqual((await p.waitCall('link_send')).args, { uri: URI, code });
    await p.page.locator('.handover-why', { hasText: sentence }).waitFor();
  }

  await p.page.clock.pauseAt(await p.page.evaluate(() => Date.now() + 1000));
  await p.page.fill('#handover-code', '2468');
  await p.page.press('#handover-code', 'Enter');
  assert.deepEqual((await p.waitCall('link_send')).args, { uri: URI, code: '2468' });
  await p.page.locator('#handover-stage').waitFor();
  await settle();
  assert.equal(named(p, 'link_send_status').length, 0, 'no status before 500 ms');
  await p.tick(499);
  await settle();
  assert.equal(named(p, 'link_send_status').length, 0, 'no status before 500 ms');
  await p.tick(1);
  await p.waitCall('link_send_status');
  await until(p, () => document.getElementById('handover-stage').textContent === 'Getting your chats ready…');
  await p.tick(500);
  await p.waitCall('link_send_status');
  await until(p, () => !!document.getElementById('handover-digits'));
  assert.equal(await p.page.locator('#handover-digits').textContent(), '123456');
  assert.equal(await p.page.locator('#handover-stage').textContent(), 'Sending your chats…');
  assert.equal(await p.page.evaluate(() => document.getElementById('handover-progress').value), 25);
  await p.tick(500);
  await p.waitCall('link_send_status');
  await until(p, () => document.getElementById('handover-stage').textContent === 'Your chats were sent.');
  await p.tick(2000);
  await settle();
  assert.equal(named(p, 'link_send_status').length, 3, 'no status once it is done');
  await p.page.click('#handover-close');
  await p.page.locator('#handover').waitFor({ state: 'detached' });
  assert.equal(named(p, 'link_send_cancel').length, 0, 'a finished hand-over is not cancelled');
  assert.equal(sends, 3);
  await p.close();
});

test('Cancel stops a hand-over under way; a failure says why and offers another try', async () => {
  let stage = { stage: 'sending', done: 1, total: 10, code: '654321', why: null };
  const p = await open({ link_send: null, link_send_status: () => stage }, { clock: true });
  await toCode(p, 'Tablet');
  await p.page.clock.pauseAt(await p.page.evaluate(() => Date.now() + 1000));
  await p.page.fill('#handover-code', '2468');
  await p.page.click('#handover-go');
  await p.waitCall('link_send');
  await p.tick(500);
  await p.waitCall('link_send_status');
  await until(p, () => !!document.getElementById('handover-digits'));
  await p.page.click('#handover-cancel');
  await p.waitCall('link_send_cancel');
  await p.page.locator('#handover').waitFor({ state: 'detached' });
  await p.tick(2000);
  await settle();
  assert.equal(named(p, 'link_send_status').length, 1, 'no status after Cancel');

  // Again, to a failure with its word.
  stage = { stage: 'failed', done: 0, total: 0, code: null, why: 'link_gone' };
  await toCode(p, 'Tablet');
  await p.page.fill('#handover-code', '2468');
  await p.page.click('#handover-go');
  await p.waitCall('link_send');
  await p.tick(500);
  await p.waitCall('link_send_status');
  await p.page.locator('.handover-why', { hasText: 'This code is no longer valid.' }).waitFor();
  await p.page.click('#handover-again');
  assert.deepEqual((await p.waitCall('link_describe')).args, { uri: URI });
  await p.close();
});

test('a code of something else is refused; hostile device names stay text in the bar and the sheet', async () => {
  let found = { found: 'other' };
  let describeName = '';
  const p = await open({
    link_ref_read: () => found,
    link_describe: () => ({ name: describeName, platform: describeName, expires_at: 0 }),
  });
  await p.emit('link-waiting', { name: 'x', platform: 'android' });
  await p.page.click('#handover-send');
  await p.page.click('#handover-scan');
  await p.page.locator('#scan').waitFor();
  await choosePicture(p);
  await p.waitCall('link_ref_read');
  await p.page.locator('#scan .scan-status', { hasText: 'This code does not belong to a phone of your account.' }).waitFor();
  await p.page.keyboard.press('Escape');
  await p.page.locator('#scan').waitFor({ state: 'detached' });
  await p.page.keyboard.press('Escape');
  await p.page.locator('#handover').waitFor({ state: 'detached' });
  found = { found: 'link', uri: URI };

  for (const name of p.hostile) {
    await p.emit('link-waiting', { name, platform: name });
    await p.page.locator('#handover-bar').waitFor();
    assert.equal(await p.page.locator('#handover-bar .handover-bar-name .said').textContent(), name);
    assert.equal(await p.page.locator('#handover-bar .handover-bar-name .said').getAttribute('dir'), 'auto');
    await p.page.click('#handover-send');
    await p.page.click('#handover-scan');
    await p.page.locator('#scan').waitFor();
    describeName = name;
    await choosePicture(p);
    await p.waitCall('link_ref_read');
    await p.waitCall('link_describe');
    await p.page.locator('#handover-code').waitFor();
    assert.equal(await p.page.locator('.handover-device-name .said').textContent(), name);
    assert.equal(await p.page.locator('.handover-device-platform .said').textContent(), name);
    await p.page.keyboard.press('Escape');
    await p.page.locator('#handover').waitFor({ state: 'detached' });
  }
  assert.equal(await p.page.evaluate(() => window.__melvokHostile), undefined);
  await p.close();
});
