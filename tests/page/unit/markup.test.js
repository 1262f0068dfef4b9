// A message text's runs: links found by the backend's own rule (one table of cases for both,
// so the page links what the backend previews), the program's own emoji and the texts drawn
// large, and what Backspace takes.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const M = require('../../../ui/core/markup-core.js');

// A text of the shared table: a string, or pieces (a string, or [unit, times]).
const joined = (v) => (typeof v === 'string' ? v : v.map((p) => (typeof p === 'string' ? p : p[0].repeat(p[1]))).join(''));
const table = JSON.parse(fs.readFileSync(path.join(__dirname, '../../fixtures/page/link_find.json'), 'utf8')).cases;

test('links are found exactly as the backend finds them', () => {
  assert.ok(table.length > 40);
  for (const c of table) {
    assert.equal(M.linkFind(joined(c.text)), c.link === null ? null : joined(c.link), c.why);
  }
  assert.equal(M.linkFind(null), null);
});

const tags = (key) => [...key].map((c) => String.fromCodePoint(0xE0000 + c.codePointAt(0))).join('');
const CANCEL = '\u{E007F}';
const emojiTable = { smile: '\u{1F642}', gf_ok: '\u{1F44C}', ct_cat9: '\u{1F431}' };
const smile = '\u{1F642}' + tags('smile') + CANCEL;

test('an own emoji is its base, its key in tag characters and the cancel tag', () => {
  assert.equal(M.ownEmoji('smile', '\u{1F642}'), smile);
  assert.equal(M.ownEmoji('gf_ok', '\u{1F44C}'), '\u{1F44C}' + tags('gf_ok') + CANCEL);
  // A key the table could not hold travels as the base alone.
  for (const bad of ['Smile', 'a-b', '', 'x'.repeat(33), null]) assert.equal(M.ownEmoji(bad, '\u{1F642}'), '\u{1F642}', String(bad));
});

test('own emoji are read only whole, with a key of the table after its own base', () => {
  const E = (key) => ({ t: 'emoji', s: emojiTable[key] + tags(key) + CANCEL, key, base: emojiTable[key] });
  const T = (s) => ({ t: 'text', s });
  const flag = '\u{1F3F4}' + tags('gbsct') + CANCEL; // a standard flag is a tag sequence too
  const cases = [
    ['hi ' + smile + '!', [T('hi '), E('smile'), T('!')]],
    [smile + smile, [E('smile'), E('smile')]],
    [M.ownEmoji('ct_cat9', '\u{1F431}') + 'x', [E('ct_cat9'), T('x')]],
    // Broken or foreign sequences stay text as they came.
    ['\u{1F642}' + tags('smile'), [T('\u{1F642}' + tags('smile'))]],                 // no cancel tag
    [tags('smile') + CANCEL, [T(tags('smile') + CANCEL)]],                            // no base
    ['\u{1F600}' + tags('smile') + CANCEL, [T('\u{1F600}' + tags('smile') + CANCEL)]], // another base
    ['\u{1F642}' + tags('nosuch') + CANCEL, [T('\u{1F642}' + tags('nosuch') + CANCEL)]],
    ['\u{1F642}' + tags('SMILE') + CANCEL, [T('\u{1F642}' + tags('SMILE') + CANCEL)]],
    ['\u{1F642}' + tags('constructor') + CANCEL, [T('\u{1F642}' + tags('constructor') + CANCEL)]],
    ['\u{1F642}' + tags('__proto__') + CANCEL, [T('\u{1F642}' + tags('__proto__') + CANCEL)]],
    [flag, [T(flag)]],
    ['\u{1F642}' + CANCEL, [T('\u{1F642}' + CANCEL)]],
  ];
  for (const [text, want] of cases) assert.deepEqual(M.runs(text, emojiTable), want, JSON.stringify(text));
  // Without the table nothing is an own emoji.
  assert.deepEqual(M.runs(smile, {}), [T(smile)]);
  assert.deepEqual(M.runs(smile, null), [T(smile)]);
  assert.deepEqual(M.runs('', emojiTable), []);
});

test('links among the runs: every one the rule keeps, shown as written', () => {
  const cases = [
    ['see www.a.example, and https://b.example/x).', [
      { t: 'text', s: 'see ' }, { t: 'link', s: 'www.a.example', url: 'https://www.a.example' },
      { t: 'text', s: ', and ' }, { t: 'link', s: 'https://b.example/x', url: 'https://b.example/x' }, { t: 'text', s: ').' }]],
    // A refused run stays text and the next one is still found.
    ['https:///a ' + smile + ' http://c.example', [
      { t: 'text', s: 'https:///a ' }, { t: 'emoji', s: smile, key: 'smile', base: '\u{1F642}' }, { t: 'text', s: ' ' },
      { t: 'link', s: 'http://c.example', url: 'http://c.example' }]],
    ['xhttp://a.example', [{ t: 'text', s: 'xhttp://a.example' }]],
    ['<img src=x onerror=alert(1)>https://a.example/"x', [
      { t: 'text', s: '<img src=x onerror=alert(1)>' }, { t: 'link', s: 'https://a.example/', url: 'https://a.example/' }, { t: 'text', s: '"x' }]],
  ];
  for (const [text, want] of cases) assert.deepEqual(M.runs(text, emojiTable), want, text);
  // The runs put together give the text back.
  for (const [text] of cases) assert.equal(M.runs(text, emojiTable).map((r) => r.s).join(''), text);
});

test('one to three emoji alone are drawn large', () => {
  const cases = [
    ['\u{1F600}', 1],
    [' \u{1F600}\n\u{1F44D}\u{1F3FD} ', 2],                 // a skin tone is part of its emoji
    ['\u{1F468}\u200D\u{1F469}\u200D\u{1F467}', 1],         // a family joined by ZWJ
    ['\u{1F1E9}\u{1F1EA}\u{1F1EB}\u{1F1F7}', 2],            // two flags
    ['1\uFE0F\u20E3', 1],                                    // a keycap
    ['\u2764\uFE0F' + smile + smile, 3],
    [smile, 1],
    ['\u{1F600}\u{1F600}\u{1F600}\u{1F600}', 0],
    ['\u{1F600} ok', 0],
    ['1', 0],
    ['#', 0],
    ['   ', 0],
    ['', 0],
    ['https://a.example \u{1F600}', 0],
    ['\u{1F642}' + tags('nosuch') + CANCEL, 1],             // an unknown own emoji still shows its base alone
  ];
  for (const [text, n] of cases) assert.equal(M.bigCount(M.runs(text, emojiTable)), n, JSON.stringify(text));
});

test('Backspace takes the whole emoji that ends at the caret', () => {
  const family = '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}';
  const cases = [
    // [text, caret, start]
    ['ab' + smile, 2 + smile.length, 2],
    ['ab' + smile + 'c', 2 + smile.length, 2],
    ['x' + family, 1 + family.length, 1],
    ['\u{1F1E9}\u{1F1EA}\u{1F1EB}\u{1F1F7}', 8, 4],
    ['a\u{1F44D}\u{1F3FD}', 5, 1],
    ['1\uFE0F\u20E3', 3, 0],
    ['abc', 3, 2],
    ['a\u{1D400}', 3, 1],     // a letter outside the BMP: one code point, both halves
    ['e\u0301', 2, 1],        // not an emoji: one code point, as a text field does
    ['abc', 0, 0],
    ['', 0, 0],
    ['abc', 99, 2],
  ];
  for (const [text, caret, start] of cases) assert.equal(M.sequenceBefore(text, caret), start, JSON.stringify([text, caret]));
});
