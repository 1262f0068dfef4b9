// The back-matcher: which English template the backend filled, and with what.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const words = require('../../../ui/core/words.js');

test('chat summaries the backend writes find their templates', () => {
  const cases = [
    ['Photo: at the lake', 'Photo: {0}', ['at the lake']],
    ['Photo', 'Photo', []],
    ['Voice message: a: b', 'Voice message: {0}', ['a: b']],
    ['View-once photo: x', 'View-once photo: {0}', ['x']],
    ['Missed call', 'Missed call', []],
    ['Location', 'Location', []],
    // Texts no template made: a person's own words.
    ['Location: here', null, null],
    ['Photo: ', null, null],
    ['photo: lower case', null, null],
    ['Missed call!', null, null],
    ['hello', null, null],
    ['', null, null],
  ];
  for (const [text, template, values] of cases) {
    const got = words.match(text);
    if (template === null) assert.equal(got, null, text);
    else assert.deepEqual(got, { template, values }, text);
  }
  assert.equal(words.match(null), null);
});

test('the most specific template wins, and slots keep any characters', () => {
  const list = ['{0} joined {1}', '{0} joined the group', '{0} changed the title to {1}'];
  const cases = [
    ['Ada joined the group', '{0} joined the group', ['Ada']],
    ['Ada joined late', '{0} joined {1}', ['Ada', 'late']],
    ['<img src=x onerror=alert(1)> changed the title to {0}', '{0} changed the title to {1}', ['<img src=x onerror=alert(1)>', '{0}']],
    ['\u202eAda joined the group', '{0} joined the group', ['\u202eAda']],
  ];
  for (const [text, template, values] of cases) assert.deepEqual(words.match(text, list), { template, values }, text);
});

test('a long text is matched without blowing up', () => {
  const long = 'x'.repeat(10000);
  assert.deepEqual(words.match('Photo: ' + long), { template: 'Photo: {0}', values: [long] });
  assert.equal(words.match(long), null);
});
