// Chat backgrounds: names checked as the backend checks them, the ground a chat stands on,
// what is drawn for it and the choices as commands.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const G = require('../../../ui/core/ground.js');

const CHAT = '0b8c1d2e-0000-4000-8000-00000000a11a';
const OTHER = '0b8c1d2e-0000-4000-8000-00000000b0b0';

test('served references are exactly s:<pack>/<item> of lower-case words up to 32 long', () => {
  const long = 'a'.repeat(32);
  const cases = [
    ['s:winter/pine', { pack: 'winter', item: 'pine' }],
    ['s:a_1/b_2', { pack: 'a_1', item: 'b_2' }],
    [`s:${long}/${long}`, { pack: long, item: long }],
    [`s:${long}a/pine`, null], [`s:winter/${long}a`, null],
    ['s:Winter/pine', null], ['s:winter/', null], ['s:/pine', null], ['s:winter/pine/x', null],
    ['s:winter', null], ['S:winter/pine', null], ['winter/pine', null], ['s:winter/pine ', null],
    ['s:winter/pine\n', null], ['s:win-ter/pine', null], ['s:../pine', null], ['s:winter/pin\u0435', null],
    ['', null], [null, null], [42, null], [{ pack: 'winter' }, null],
  ];
  for (const [text, want] of cases) assert.deepEqual(G.parseRef(text), want, JSON.stringify(text));
});

test('a ground name is one of the 31 keys or a served reference', () => {
  assert.equal(G.KEYS.length, 31);
  assert.equal(new Set(G.KEYS).size, 31);
  for (const k of G.KEYS) assert.ok(G.isName(k), k);
  for (const bad of ['', 'Melvok', 'none', 'photo ', '__proto__', 'constructor', 'toString', 's:x', null, 1]) {
    assert.equal(G.isName(bad), false, String(bad));
  }
  // Every key other than the own photo is drawn either as a pattern or as a packed picture.
  const drawn = [...G.PATTERNS, ...G.PICTURES.map((p) => p.key)];
  assert.deepEqual([...drawn, 'photo'].sort(), [...G.KEYS].sort());
});

test('a chat stands on its own valid ground, else on that of all chats', () => {
  const base = { ground: 'dots', ground_blur: 5, ground_dim: 40 };
  const cases = [
    // [what, settings, conversation, picked]
    ['nothing set', {}, CHAT, { key: '', blur: 12, dim: 20, own: false, conversation: null }],
    ['no settings at all', null, CHAT, { key: '', blur: 12, dim: 20, own: false, conversation: null }],
    ['all chats', base, CHAT, { key: 'dots', blur: 5, dim: 40, own: false, conversation: null }],
    ['own entry, no blur or dim', Object.assign({ ground_chats: { [CHAT]: { key: 'pines', blur: null, dim: null } } }, base), CHAT,
      { key: 'pines', blur: 12, dim: 20, own: true, conversation: CHAT }],
    ['own served entry', Object.assign({ ground_chats: { [CHAT]: { key: 's:winter/pine', blur: 30, dim: 70 } } }, base), CHAT,
      { key: 's:winter/pine', blur: 30, dim: 70, own: true, conversation: CHAT }],
    ['another chat\'s entry', Object.assign({ ground_chats: { [OTHER]: { key: 'pines' } } }, base), CHAT,
      { key: 'dots', blur: 5, dim: 40, own: false, conversation: null }],
    ['own entry with a bad key', Object.assign({ ground_chats: { [CHAT]: { key: 's:Winter/pine' } } }, base), CHAT,
      { key: 'dots', blur: 5, dim: 40, own: false, conversation: null }],
    ['own entry out of bounds', Object.assign({ ground_chats: { [CHAT]: { key: 'fog', blur: 31, dim: 71 } } }, base), CHAT,
      { key: 'fog', blur: 12, dim: 20, own: true, conversation: CHAT }],
    ['own entry of a malformed id', { ground_chats: { 'not-a-chat': { key: 'fog' } }, ground: 'grid' }, 'not-a-chat',
      { key: 'grid', blur: 12, dim: 20, own: false, conversation: null }],
    ['an inherited name is no entry', { ground_chats: {}, ground: 'grid' }, '__proto__',
      { key: 'grid', blur: 12, dim: 20, own: false, conversation: null }],
    ['bad ground of all chats', { ground: '<img src=x>', ground_blur: 2.5, ground_dim: -1 }, CHAT,
      { key: '', blur: 12, dim: 20, own: false, conversation: null }],
    ['all chats asked for', Object.assign({ ground_chats: { [CHAT]: { key: 'pines' } } }, base), null,
      { key: 'dots', blur: 5, dim: 40, own: false, conversation: null }],
  ];
  for (const [what, settings, conversation, want] of cases) {
    assert.deepEqual(G.pick(settings, conversation), want, what);
  }
});

test('what is drawn: patterns, the picture of the style and shape, served and own pictures', () => {
  const cases = [
    // [ground, view, source]
    [{ key: '' }, {}, { kind: 'none' }],
    [{ key: 'grid' }, { dark: true }, { kind: 'pattern', name: 'grid' }],
    [{ key: 'pines', blur: 0, dim: 0 }, { dark: false, wide: false }, { kind: 'picture', path: 'assets/wallpapers/pines-light.jpg', blur: 0, dim: 0 }],
    [{ key: 'pines' }, { dark: true, wide: true }, { kind: 'picture', path: 'assets/wallpapers-wide/pines-dark.jpg', blur: 12, dim: 20 }],
    // Soft fields have no wide form; the night has one picture for both styles.
    [{ key: 'mist' }, { dark: true, wide: true }, { kind: 'picture', path: 'assets/wallpapers/mist-dark.jpg', blur: 12, dim: 20 }],
    [{ key: 'night' }, { dark: false, wide: true }, { kind: 'picture', path: 'assets/wallpapers-wide/night.jpg', blur: 12, dim: 20 }],
    [{ key: 's:winter/pine', blur: 3, dim: 9 }, { dark: true, wide: true }, { kind: 'served', key: 's:winter/pine', light: false, wide: true, blur: 3, dim: 9 }],
    [{ key: 'photo', own: true, conversation: CHAT }, {}, { kind: 'photo', conversation: CHAT, blur: 12, dim: 20 }],
    [{ key: 'photo', own: false, conversation: null }, {}, { kind: 'photo', conversation: null, blur: 12, dim: 20 }],
    [{ key: 's:winter/pine/x' }, {}, { kind: 'none' }],
  ];
  for (const [ground, view, want] of cases) assert.deepEqual(G.source(ground, view), want, JSON.stringify([ground, view]));
  assert.equal(G.isWide(801, 800), true);
  assert.equal(G.isWide(800, 800), false);
});

test('an own photo is redrawn with its long side at most 2560, never enlarged', () => {
  const cases = [
    [[4000, 3000], { width: 2560, height: 1920 }],
    [[3000, 4000], { width: 1920, height: 2560 }],
    [[2560, 100], { width: 2560, height: 100 }],
    [[800, 600], { width: 800, height: 600 }],
    [[100000, 1], { width: 2560, height: 1 }],
    [[0, NaN], { width: 1, height: 1 }],
  ];
  for (const [[w, h], want] of cases) assert.deepEqual(G.photoSize(w, h), want, `${w}x${h}`);
});

test('a choice is kept by look_set for all chats and by chat_ground_set for one', () => {
  const cases = [
    [[null, 'pines', 4, 30], { name: 'look_set', args: { ground: 'pines', groundBlur: 4, groundDim: 30 } }],
    [[null, 'dots', 4, 30], { name: 'look_set', args: { ground: 'dots' } }],
    [[null, '', 4, 30], { name: 'look_set', args: { ground: '' } }],
    [[CHAT, 's:winter/pine', 0, 0], { name: 'chat_ground_set', args: { conversation: CHAT, ground: 's:winter/pine', groundBlur: 0, groundDim: 0 } }],
    [[CHAT, 'photo', 31, 71], { name: 'chat_ground_set', args: { conversation: CHAT, ground: 'photo' } }],
    [[CHAT, '', 5, 5], { name: 'chat_ground_set', args: { conversation: CHAT, ground: '' } }],
  ];
  for (const [call, want] of cases) assert.deepEqual(G.choiceCall(...call), want, JSON.stringify(call));
});

test('served packs: only valid ids and items of their own pack, texts by language', () => {
  const reply = [
    { id: 'winter', title: { de: 'Winter!', en: 'Winter' }, items: [
      { key: 's:winter/pine', name: { en: 'Pine' } },
      { key: 's:summer/sun', name: { en: 'Sun' } },
      { key: 'pines', name: 'built-in' },
      { key: 's:winter/frost', name: null },
    ], wide: 'ab' },
    { id: 'Bad', title: 'x', items: [{ key: 's:Bad/a' }] },
    { id: '__proto__', title: 'x', items: [{ key: 's:__proto__/a' }] },
    { id: 'empty', title: 'x', items: [] },
    { id: 'winter', title: 'again', items: [{ key: 's:winter/pine' }] },
    { id: 'seaside', title: ['<b>x</b>'], items: [{ key: 's:seaside/bay', name: { fr: '<img src=x onerror=alert(1)>' } }], wide: null },
    null, 'winter', { items: [] },
  ];
  assert.deepEqual(G.packs(reply, 'de-AT'), [
    { id: 'winter', title: 'Winter!', items: [{ key: 's:winter/pine', name: 'Pine' }, { key: 's:winter/frost', name: 'frost' }], wide: true },
    { id: '__proto__', title: 'x', items: [{ key: 's:__proto__/a', name: 'a' }], wide: false },
    { id: 'seaside', title: 'seaside', items: [{ key: 's:seaside/bay', name: '<img src=x onerror=alert(1)>' }], wide: false },
  ]);
  assert.deepEqual(G.packs({ packs: [] }), []);
  assert.deepEqual(G.packs(null), []);
});
