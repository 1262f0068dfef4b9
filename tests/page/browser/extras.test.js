// The composer's extras in the packed page: the place sheet (place_read answers for an older
// text dropped, place_send with the followed address), the link card (link_look 0.6 s after
// the last key on the page's clock, older answers dropped, × and switched off, sent as
// `link`), translations and transcripts with their arguments, the field's spelling, and
// hostile places and cards kept as text.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, mountComposer, fixture, startReplies } = require('../harness/page.js');
const { hostile } = require('../harness/hostile.js');

const CHAT = 'c0000000-0000-4000-8000-000000000001';
const places = Object.fromEntries(Object.entries(fixture('place_read.json')).filter(([k]) => k !== 'about').map(([k, v]) => [k, JSON.parse(v)]));
const cards = Object.fromEntries(Object.entries(fixture('link_look.json')).filter(([k]) => k !== 'about').map(([k, v]) => [k, JSON.parse(v)]));
const named = (p, name) => p.calls.filter((c) => c.name === name);
const settle = () => new Promise((r) => setTimeout(r, 100));

async function open(more, options = {}) {
  const replies = Object.assign(startReplies(), { typing_say: true, chat_send: null, place_send: null }, more || {});
  const p = await openPage(Object.assign({ locked: false, replies }, options));
  await p.page.waitForFunction(() => window.Melvok && window.Melvok.compose && document.body.dataset.ready === '1');
  await mountComposer(p, CHAT);
  p.field = p.page.locator('#compose-text');
  return p;
}

// A reply that waits until the test lets it go: held[i](value).
function holding() {
  const held = [];
  return { held, reply: (args) => new Promise((resolve) => held.push({ args, resolve })) };
}

test('the place sheet shows only the answer for the text as it is and sends the followed address', async () => {
  const h = holding();
  const p = await open({ place_read: h.reply });
  await p.page.click('#compose-place');
  await p.page.fill('#place-text', 'https://maps.app.goo.gl/x');
  await p.page.fill('#place-text', 'https://maps.app.goo.gl/x Lunch');
  await p.waitCall('place_read');
  await p.waitCall('place_read');
  assert.deepEqual(h.held.map((x) => x.args.text), ['https://maps.app.goo.gl/x', 'https://maps.app.goo.gl/x Lunch']);
  // The newer answer first, then the older one: the older is dropped.
  h.held[h.held.length - 1].resolve(places.resolved);
  await p.page.locator('#place-found .place-label').waitFor();
  h.held[0].resolve(places.none);
  await settle();
  assert.equal(await p.page.locator('#place-found .place-label .said').textContent(), places.resolved.label);
  assert.equal(await p.page.inputValue('#place-note'), 'Lunch');
  assert.equal(await p.page.isDisabled('#place-send'), false);
  await p.page.click('#place-send');
  assert.deepEqual((await p.waitCall('place_send')).args, { conversation: CHAT, text: places.resolved.resolved, note: 'Lunch' });
  await p.page.locator('#place').waitFor({ state: 'detached' });

  // A short link that could not be followed, and one that led nowhere, cannot be sent.
  const cases = [
    [places.short, 'Link previews are off, so this short link is not followed. Paste the full map link.'],
    [places.short_followed, 'This link does not lead to a place.'],
    [places.none, 'No place was found in this text.'],
  ];
  for (const [answer, sentence] of cases) {
    await p.page.click('#compose-place');
    await p.page.fill('#place-text', 'https://goo.gl/maps/y');
    await p.waitCall('place_read');
    h.held[h.held.length - 1].resolve(answer);
    await p.page.locator('#place-found', { hasText: sentence }).waitFor();
    assert.equal(await p.page.isDisabled('#place-send'), true);
    await p.page.keyboard.press('Escape');
    await p.page.locator('#place').waitFor({ state: 'detached' });
  }
  await p.close();
});

test('the link card is asked 0.6 s after the last key, older answers are dropped, × removes it and a send carries it', async () => {
  const h = holding();
  const p = await open({ link_look: h.reply }, { clock: true });
  await p.page.clock.pauseAt(await p.page.evaluate(() => Date.now() + 1000));
  await p.field.fill('see http://news.test:8080/a');
  await p.tick(599);
  await settle();
  assert.equal(named(p, 'link_look').length, 0, 'not before 0.6 s of rest');
  await p.field.type('!');
  await p.tick(599);
  await settle();
  assert.equal(named(p, 'link_look').length, 0, 'a key starts the wait again');
  await p.tick(1);
  assert.deepEqual((await p.waitCall('link_look')).args, { conversation: CHAT, text: 'see http://news.test:8080/a!' });
  // The text changes while the answer is out: the answer is dropped.
  await p.field.type('?');
  h.held[0].resolve(cards.card);
  await settle();
  assert.equal(await p.page.locator('#compose-preview').isHidden(), true);
  await p.tick(600);
  await p.waitCall('link_look');
  h.held[1].resolve(cards.card);
  await p.page.locator('#compose-preview .preview-title').waitFor();
  assert.equal(await p.page.locator('#compose-preview .preview-title .said').textContent(), 'News of the day');
  await p.field.press('Enter');
  const sent = await p.waitCall('chat_send');
  assert.deepEqual(sent.args, { conversation: CHAT, text: 'see http://news.test:8080/a!?', link: cards.card });
  await p.page.waitForFunction(() => document.getElementById('compose-preview').hidden);

  // × drops the card, and the same link is not offered again for this text.
  await p.field.fill('http://news.test:8080/bare');
  await p.tick(600);
  await p.waitCall('link_look');
  h.held[2].resolve(cards.bare);
  await p.page.locator('#preview-drop').waitFor();
  await p.page.click('#preview-drop');
  await p.field.type(' ok');
  await p.tick(600);
  await p.waitCall('link_look');
  h.held[3].resolve(cards.bare);
  await settle();
  assert.equal(await p.page.locator('#compose-preview').isHidden(), true);
  await p.field.press('Enter');
  assert.deepEqual((await p.waitCall('chat_send')).args, { conversation: CHAT, text: 'http://news.test:8080/bare ok' });

  // With link previews off nothing is asked.
  await p.page.evaluate(() => { window.Melvok.settings.current.no_link_previews = true; });
  await p.field.fill('http://news.test:8080/a');
  await p.tick(2000);
  await settle();
  assert.equal(named(p, 'link_look').length, 4);
  await p.close();
});

test('hostile places and cards stay text', async () => {
  let n = 0;
  const p = await open({
    place_read: () => ({ found: 'place', label: hostile[n % hostile.length], note: hostile[n % hostile.length] }),
    link_look: () => ({ url: 'http://x.test/' + n, title: hostile[n % hostile.length], desc: hostile[n % hostile.length], site: hostile[n % hostile.length], video: false, image: null }),
  });
  for (n = 0; n < hostile.length; n += 1) {
    await p.page.click('#compose-place');
    await p.page.fill('#place-text', '1, 2 #' + n);
    await p.page.locator('#place-found .place-label .said').waitFor();
    assert.equal(await p.page.locator('#place-found .place-label .said').textContent(), hostile[n]);
    assert.equal(await p.page.locator('#place-found .place-label .said').getAttribute('dir'), 'auto');
    assert.equal(await p.page.inputValue('#place-note'), hostile[n].slice(0, 200));
    await p.page.keyboard.press('Escape');
    await p.page.locator('#place').waitFor({ state: 'detached' });
    await p.field.fill('http://x.test/' + n);
    await p.page.locator('#compose-preview .preview-title .said').waitFor({ state: 'attached' });
    for (const part of ['site', 'title', 'desc']) {
      assert.equal(await p.page.locator(`#compose-preview .preview-${part} .said`).textContent(), hostile[n]);
    }
    await p.page.click('#preview-drop');
  }
  assert.equal(await p.page.evaluate(() => window.__melvokHostile), undefined);
  await p.close();
});

test('translations and transcripts ask with their arguments and word their failures; the field spells in the page language', async () => {
  let translated = { fail: 'translate_same' };
  const p = await open({
    voice_text_ready: true,
    translate_text: () => translated,
    voice_text: { fail: 'speech_too_old' },
  }, { storage: { 'speech.lang': 'de-DE' } });
  assert.equal(await p.field.getAttribute('spellcheck'), 'true');
  assert.equal(await p.field.getAttribute('lang'), 'en');
  await p.page.evaluate(() => {
    const M = window.Melvok;
    const bubble = document.createElement('div');
    bubble.id = 'bubble';
    document.body.appendChild(bubble);
    M.translate.decorate(bubble, { id: 'm1', text: 'Hallo Welt', outgoing: false });
    M.voiceText.decorate(bubble, { id: 'v1', files: [{ view: 'file' }, { view: 'voice' }], transcript: null }, 'c1');
  });
  await p.page.click('#bubble .msg-translate-ask');
  assert.deepEqual((await p.waitCall('translate_text')).args, { text: 'Hallo Welt', to: 'en' });
  await p.page.locator('#bubble .msg-translate-why', { hasText: 'This text is already in your language.' }).waitFor();
  await p.page.locator('#bubble .msg-transcribe').waitFor();
  await p.page.click('#bubble .msg-transcribe');
  assert.deepEqual((await p.waitCall('voice_text')).args, { conversation: 'c1', message: 'v1', index: 1, language: 'de-DE' });
  await p.page.locator('#bubble .msg-transcript-why', { hasText: 'The speech program on this computer is too old for this.' }).waitFor();

  // Automatic translation: a row drawn afterwards is translated without a press, once.
  translated = 'Hello world';
  await p.page.evaluate(() => {
    const M = window.Melvok;
    M.translate.setAuto(true);
    const bubble = document.getElementById('bubble');
    M.translate.decorate(bubble, { id: 'm2', text: 'Hallo', outgoing: false });
    M.translate.decorate(bubble, { id: 'm3', text: 'Mine', outgoing: true });
  });
  assert.deepEqual((await p.waitCall('translate_text')).args, { text: 'Hallo', to: 'en' });
  await p.page.locator('#bubble .msg-translation .said', { hasText: 'Hello world' }).waitFor();
  await p.page.evaluate(() => window.Melvok.translate.decorate(document.getElementById('bubble'), { id: 'm2', text: 'Hallo', outgoing: false }));
  await settle();
  assert.equal(named(p, 'translate_text').length, 2, 'kept, not asked again; own messages are not translated');
  await p.close();
});
