// Chat backgrounds: the chooser keeps each choice with the right command and arguments, for
// all chats or for the open chat; served packs' titles and names stay text; an own photo is
// redrawn as a JPEG before it is kept; without packs the chooser says what to do; the chosen
// ground is drawn behind the chat.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies, hostile } = require('../harness/page.js');

const shape = fixture('ground_packs.json');
const CHAT = '11111111-0000-4000-8000-000000000005';
// A 3 x 2 PNG, as the file dialog would hand it over.
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==';

async function open({ packs = shape.packs, settings = {}, chat = false } = {}) {
  const replies = Object.assign(startReplies(), {
    ground_packs: packs, ground_packs_wide: false, ground_served: shape.served, ground_photo: null,
    look_set: null, chat_ground_set: null, ground_photo_pick: PNG, ground_photo_set: null,
    chat_members: 3, chat_seen: null,
  });
  replies.settings_get = Object.assign({}, replies.settings_get, settings);
  const p = await openPage({ locked: false, replies, viewport: { width: 1100, height: 800 } });
  await p.waitCall('news_wait');
  if (chat) {
    await p.page.evaluate((id) => window.Melvok.chat.open(id), CHAT);
    await p.waitCall('chat_open');
  }
  await p.page.evaluate(() => window.Melvok.ground.openChooser());
  await p.waitCall('ground_packs');
  return p;
}

const lastOf = (p, name) => p.calls.filter((c) => c.name === name).at(-1);
// Waits until `ok()` holds for the calls made so far.
async function until(p, ok) {
  for (let i = 0; i < 250 && !ok(); i++) await p.page.waitForTimeout(20);
  assert.ok(ok(), 'the expected call came');
}
const tile = (p, key) => p.page.locator(`#ground-chooser .ground-tile[data-ground="${key}"]`);

test('each choice for all chats is kept by look_set, blur and dim only with pictures', async () => {
  const p = await open({ settings: { ground: '', ground_blur: 7, ground_dim: 33 } });
  const cases = [
    // [tile, arguments]
    ['pines', { ground: 'pines', groundBlur: 7, groundDim: 33 }],
    ['dots', { ground: 'dots' }],
    ['s:winter/frost', { ground: 's:winter/frost', groundBlur: 7, groundDim: 33 }],
    ['', { ground: '' }],
  ];
  for (const [key, args] of cases) {
    const before = p.calls.filter((c) => c.name === 'look_set').length;
    await tile(p, key).click();
    await until(p, () => p.calls.filter((c) => c.name === 'look_set').length > before);
    assert.deepEqual(lastOf(p, 'look_set').args, args, key || 'none');
    assert.equal(await tile(p, key).getAttribute('aria-pressed'), 'true', key || 'none');
  }
  // The sliders keep the picture with the new values.
  await tile(p, 'night').click();
  await until(p, () => lastOf(p, 'look_set').args.ground === 'night');
  await p.page.locator('#ground-blur').fill('30');
  await until(p, () => lastOf(p, 'look_set').args.groundBlur === 30);
  assert.deepEqual(lastOf(p, 'look_set').args, { ground: 'night', groundBlur: 30, groundDim: 33 });
  assert.equal(p.calls.some((c) => c.name === 'chat_ground_set'), false);
  await p.close();
});

test('with a chat open, its own choice goes by chat_ground_set and can be given back', async () => {
  const p = await open({ chat: true, settings: { ground: 'grid', ground_chats: {} } });
  await p.page.locator('#ground-scope-chat').check();
  await tile(p, 's:winter/pine').click();
  await until(p, () => lastOf(p, 'chat_ground_set'));
  assert.deepEqual(lastOf(p, 'chat_ground_set').args, { conversation: CHAT, ground: 's:winter/pine', groundBlur: 12, groundDim: 20 });
  // The chat's ground now asks for its served picture, wide for this pane.
  await p.page.waitForFunction(() => document.querySelector('.thread-frame > .ground-canvas')?.dataset.ground === 's:winter/pine');
  const served = p.calls.filter((c) => c.name === 'ground_served' && c.args.wide === true);
  assert.deepEqual(served.at(-1).args, { key: 's:winter/pine', light: true, wide: true });
  await p.page.locator('#ground-back').click();
  await until(p, () => lastOf(p, 'chat_ground_set').args.ground === '');
  assert.deepEqual(lastOf(p, 'chat_ground_set').args, { conversation: CHAT, ground: '' });
  await p.page.waitForFunction(() => document.querySelector('.thread-frame > .ground-canvas')?.dataset.ground === 'grid');
  assert.equal(p.calls.some((c) => c.name === 'look_set'), false);
  await p.close();
});

test('served pack titles and names stay text, however they read', async () => {
  const packs = hostile.map((text, i) => ({
    id: 'p' + i, title: { en: text }, items: [{ key: `s:p${i}/a`, name: { en: text } }], wide: null,
  }));
  const p = await open({ packs });
  await p.page.waitForSelector('#ground-served .ground-pack');
  const shown = await p.page.evaluate(() => Array.from(document.querySelectorAll('#ground-served .ground-pack')).map((s) => ({
    title: s.querySelector('h4').textContent,
    name: s.querySelector('.ground-name').textContent,
    auto: s.querySelector('h4 [dir="auto"]') !== null && s.querySelector('.ground-name [dir="auto"]') !== null,
    elements: s.querySelectorAll('b, script, img[src="x"]').length,
  })));
  assert.equal(shown.length, hostile.length);
  shown.forEach((s, i) => {
    assert.equal(s.title, hostile[i]);
    assert.equal(s.name, hostile[i]);
    assert.ok(s.auto, `pack ${i} isolated`);
    assert.equal(s.elements, 0, `pack ${i} made no elements`);
  });
  assert.equal(await p.page.evaluate(() => window.__melvokHostile), undefined);
  await p.close();
});

test('without packs the chooser says what to do', async () => {
  const p = await open({ packs: [] });
  const text = await p.page.locator('#ground-served .ground-none').textContent();
  assert.match(text, /Connect to the internet/);
  await p.close();
});

test('an own photo is redrawn as a JPEG, kept, then chosen', async () => {
  const p = await open({ settings: { ground: '' } });
  await p.page.locator('#ground-photo').click();
  const set = await p.waitCall('ground_photo_set');
  assert.equal(set.args.conversation, null);
  assert.ok(set.args.jpeg.startsWith('/9j/'), 'a JPEG in Base64');
  await until(p, () => lastOf(p, 'look_set'));
  assert.deepEqual(lastOf(p, 'look_set').args, { ground: 'photo', groundBlur: 12, groundDim: 20 });
  await p.close();
});
