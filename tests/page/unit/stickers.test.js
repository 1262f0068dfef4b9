// The built-in sticker sets: the page's table is the list the pictures are drawn from, and
// only a sticker of that table ever gives a picture path.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { repo } = require('../harness/sources.js');
const stickers = require('../../../ui/core/stickers.js');

// tools/art/stickers.txt: "set key emoji" a line.
function drawnList() {
  const text = fs.readFileSync(path.join(repo, 'tools', 'art', 'stickers.txt'), 'utf8');
  return text.split('\n').filter((l) => l.trim() !== '' && !l.startsWith('#')).map((l) => {
    const [set, key, emoji, ...rest] = l.trim().split(/\s+/);
    assert.deepEqual(rest, [], l);
    return { set, key, emoji };
  });
}

test('the two sets hold the drawn stickers in the same order with the same emoji', () => {
  const table = stickers.builtin.flatMap((s) => s.items.map((i) => ({ set: s.id, key: i.key, emoji: i.emoji })));
  assert.deepEqual(table, drawnList());
  assert.deepEqual(stickers.builtin.map((s) => [s.id, s.title, s.items.length]),
    [['mascot', 'Moods', 16], ['fox', 'Phrases', 24]]);
  for (const s of stickers.builtin) {
    for (const item of s.items) assert.deepEqual(Object.keys(item), ['key', 'emoji'], `${s.id}/${item.key}`);
  }
  // Two stickers may travel with one emoji: the waves of hello and bye.
  const wave = '\u{1F44B}';
  assert.equal(stickers.builtin[0].items[0].emoji, wave);
  assert.equal(stickers.builtin[1].items[23].emoji, wave);
});

test('builtinFile gives the picture of a listed sticker and null for anything else', () => {
  for (const { set, key } of drawnList()) {
    assert.equal(stickers.builtinFile(`${set}/${key}`), `assets/stickers/${set}/${key}.webp`);
  }
  const refused = [
    'hello', 'mascot', 'mascot/', '/hello', 'fox/hello', 'mascot/bye', 'mascot/Hello', 'Mascot/hello',
    'mascot/hello/', 'mascot/hello/x', 'mascot/hello.webp', 'mascot/hello ', ' mascot/hello',
    'mascot/../fox/bye', '../mascot/hello', 'mascot//hello', 'mascot\\hello', 'pack1/hello',
    'mascot/__proto__', 'mascot/constructor', '__proto__/hello', 'constructor/x', '',
    null, undefined, 42, ['mascot/hello'], { toString: () => 'mascot/hello' },
  ];
  for (const ref of refused) assert.equal(stickers.builtinFile(ref), null, String(ref));
});

test('callers cannot change the table', () => {
  const before = JSON.stringify(stickers.builtin);
  assert.throws(() => { 'use strict'; stickers.builtin.push({ id: 'x' }); }, TypeError);
  assert.throws(() => { 'use strict'; stickers.builtin[0].items[0].key = '../x'; }, TypeError);
  assert.throws(() => { 'use strict'; stickers.builtin[1].items.length = 0; }, TypeError);
  assert.equal(JSON.stringify(stickers.builtin), before);
  assert.equal(stickers.builtinFile('mascot/hello'), 'assets/stickers/mascot/hello.webp');
});
