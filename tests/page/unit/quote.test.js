// The reply plate's text, made from a row the way the backend makes the preview it sends.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const Q = require('../../../ui/core/quote-core.js');

const file = (what, more) => Object.assign({ what, name: 'file', size: 1, seconds: 0, view: 'save', thumb: null, w: 0, h: 0 }, more);
const row = (kind, more) => Object.assign({ id: 'm1', kind, text: '', files: [] }, more);

test('a file is told by its kind, a voice message by its length', () => {
  const cases = [
    [row('file', { files: [file('Voice message', { seconds: 75, view: 'voice' })] }), '\u{1F3A4} 1:15'],
    [row('file', { files: [file('Voice message', { seconds: 9, view: 'voice' })] }), '\u{1F3A4} 0:09'],
    [row('file', { files: [file('Voice message', { seconds: 0, view: 'voice' })] }), '\u{1F3A4} 0:00'],
    [row('file', { files: [file('Voice message', { seconds: 86400, view: 'voice' })] }), '\u{1F3A4} 1440:00'],
    [row('file', { files: [file('Voice message', { seconds: 30, view: 'save' })] }), '\u{1F3A4} 0:30'], // too big to play here
    [row('file', { files: [file('Voice message', { seconds: 0, view: 'save', name: 'memo.ogg' })] }), '\u{1F4CE} memo.ogg'], // no length
    [row('file', { files: [file('View-once photo', { view: 'phone' })] }), '\u{1F4F7} View-once photo'],
    [row('file', { files: [file('Photo', { view: 'photo' }), file('Video')] }), '\u{1F4F7} Photo'],
    [row('file', { files: [file('Video message', { view: 'note' })] }), '\u{1F3A5} Video message'],
    [row('file', { files: [file('Video', { view: 'video' })] }), '\u{1F3A5} Video'],
    [row('file', { files: [file('File', { name: 'plan.pdf' })], text: 'the plan' }), '\u{1F4CE} plan.pdf'],
    [row('file', { files: [] }), '\u{1F4CE} '],
    [row('contact', { text: 'Ada Lovelace' }), 'Ada Lovelace'],
    [row('place', { text: '' }), '\u{1F4CD} Location'],
    [row('place', { text: 'meet here' }), 'meet here'],
    [row('text', { text: 'one\r\ntwo\rthree' }), 'one\ntwo\rthree'],
    [row('sticker', { text: '\u{1F44B}' }), '\u{1F44B}'],
    // Rows that cannot be answered have no plate text.
    [row('call', { text: 'Missed voice call' }), ''],
    [row('notice', { text: 'Ada joined the group' }), ''],
    [row('deleted'), ''],
    [null, ''],
  ];
  for (const [r, want] of cases) assert.equal(Q.preview(r), want, JSON.stringify(r));
});

test('the selected part of a text stands for it when it occurs in it', () => {
  const text = 'first line\r\nsecond line with words';
  const cases = [
    ['second line', 'second line'],
    ['  line\r\nsecond \n', 'line\nsecond'],  // line ends as LF, white space trimmed
    ['\u00A0words\u3000', 'words'],           // Unicode white space
    ['not in it', 'first line\nsecond line with words'],
    ['   ', 'first line\nsecond line with words'],
    ['', 'first line\nsecond line with words'],
    [undefined, 'first line\nsecond line with words'],
  ];
  for (const [selected, want] of cases) assert.equal(Q.preview(row('text', { text }), selected), want, JSON.stringify(selected));
  // A file's plate is its kind even when a selection is given.
  assert.equal(Q.preview(row('file', { files: [file('Photo')], text: 'caption' }), 'caption'), '\u{1F4F7} Photo');
});

test('a preview is cut to 120 UTF-16 units, never inside a surrogate pair', () => {
  const a = (n) => 'a'.repeat(n);
  const cases = [
    [a(120), a(120)],
    [a(121), a(120)],
    [a(119) + '\u{1F600}', a(119)],           // the pair would pass 120: it goes whole
    [a(118) + '\u{1F600}b', a(118) + '\u{1F600}'],
    ['\u{1F600}'.repeat(61), '\u{1F600}'.repeat(60)],
    [a(119) + '\uD800' + 'b', a(119) + '\uD800'], // a lone surrogate counts one
  ];
  for (const [text, want] of cases) {
    assert.equal(Q.preview(row('text', { text })), want, `${text.length} units`);
    assert.equal(Q.cut(text, 120), want);
  }
  // The selected text is cut the same way.
  assert.equal(Q.preview(row('text', { text: a(200) + '!' }), a(130)), a(120));
  assert.equal(Q.cut('\u{1F600}x', 1), '');
  assert.equal(Q.cut('abc', 0), '');
});

test('voice lengths read minutes and two-digit seconds', () => {
  const cases = [[75, '1:15'], [9, '0:09'], [0, '0:00'], [-5, '0:00'], [59.9, '0:59'], [600, '10:00'],
    [86401, '1440:00'], [NaN, '0:00'], [Infinity, '1440:00'], ['75', '0:00'], [undefined, '0:00']];
  for (const [s, want] of cases) assert.equal(Q.voiceTime(s), want, String(s));
});

test('every person row of the chat fixture gets a plate text the backend could have made', () => {
  const view = JSON.parse(fs.readFileSync(path.join(__dirname, '../../fixtures/page/chat_view.json'), 'utf8'));
  for (const r of view.lines) {
    const p = Q.preview(r);
    if (['call', 'notice', 'deleted'].includes(r.kind)) assert.equal(p, '', r.id);
    else assert.ok(p.length <= 120 && (p !== '' || r.text === ''), r.id);
  }
});
