// The page's reading of failed calls: words, words with values, sentences, and a sentence
// for every failure the backend's reply files say a command can answer.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const errors = require('../../../ui/core/errors.js');

const fixtures = path.join(__dirname, '../../fixtures/page');

test('from splits what the bridge rejected with', () => {
  const cases = [
    ['locked', { word: 'locked', values: [] }],
    ['lock', { word: 'locked', values: [] }],
    ['wait 30', { word: 'wait', values: [30] }],
    ['group_full 256', { word: 'group_full', values: [256] }],
    ['not_available', { word: 'not_available', values: [] }],
    ['  offline\n', { word: 'offline', values: [] }],
    ['no connection to the server: connection refused', { word: 'no connection to the server', values: ['connection refused'] }],
    ['the server did not answer (502)', { word: 'the server did not answer', values: [502] }],
    // The longer phrase wins over the one it starts with.
    ['the server did not take it back (500)', { word: 'the server did not take it back', values: [500] }],
    ['the server did not take it (404)', { word: 'the server did not take it', values: [404] }],
    ['the answer is not JSON', { word: 'the answer is', values: ['not JSON'] }],
    ['some_new_word', { word: 'some_new_word', values: [] }],
    // Quota lines carry several values; a detail after a colon follows a word of the table.
    ['download_quota 1000000 1767225600', { word: 'download_quota', values: [1000000, 1767225600] }],
    ['storage_quota member 10 20', { word: 'storage_quota', values: ['member', 10, 20] }],
    ['no_temp_folder: permission denied', { word: 'no_temp_folder', values: ['permission denied'] }],
    ['The settings file could not be written.', { word: '', values: [] }],
    ['', { word: 'unknown', values: [] }],
    [null, { word: 'unknown', values: [] }],
    [undefined, { word: 'unknown', values: [] }],
    [new TypeError('Failed to fetch'), { word: 'bridge_failed', values: [] }],
  ];
  for (const [raw, want] of cases) {
    const got = errors.from(raw);
    assert.equal(got.word, want.word, String(raw));
    assert.deepEqual(got.values, want.values, String(raw));
  }
  assert.equal(errors.from('The settings file could not be written.').text, 'The settings file could not be written.');
  const made = errors.from('wait 5');
  assert.equal(errors.from(made), made, 'an error object passes through');
});

test('sentence: mapped words, values, unmapped words and given sentences', () => {
  const upper = (s) => s.toUpperCase();
  const cases = [
    ['not_available', (s) => s, 'Not available on this computer yet.'],
    ['lock', (s) => s, 'Melvok is locked.'],
    ['zzz_unheard', (s) => s, 'Something went wrong (zzz_unheard).'],
    ['zzz_unheard', upper, 'SOMETHING WENT WRONG (zzz_unheard).'],
    ['wait 30', (s) => s, 'Too many tries. Try again in 30 s.'],
    ['the server did not answer (503)', (s) => s, 'The server did not answer (503).'],
    ['The backend wrote this.', upper, 'The backend wrote this.'],
  ];
  for (const [raw, t, want] of cases) assert.equal(errors.sentence(raw, t), want, raw);
  // A value is put in once: a "{0}" inside it is not filled again.
  assert.equal(errors.sentence({ word: 'wait', values: ['{0}'], text: '' }, (s) => s), 'Too many tries. Try again in {0} s.');
});

test('add keeps the sentences a word already has', () => {
  errors.add({ locked: 'Another sentence.', feature_word_for_test: 'A feature sentence.' });
  assert.equal(errors.sentence('locked', (s) => s), 'Melvok is locked.');
  assert.equal(errors.sentence('feature_word_for_test', (s) => s), 'A feature sentence.');
});

// Every failure text the reply files list, with a sample in place of "*".
function fixtureFailures() {
  const out = new Set();
  const walk = (node, key) => {
    if (Array.isArray(node)) {
      for (const item of node) {
        if ((key === 'errors' || key === 'transport') && typeof item === 'string') out.add(item);
        else walk(item);
      }
    } else if (node && typeof node === 'object') {
      for (const [k, v] of Object.entries(node)) walk(v, k);
    }
  };
  for (const name of fs.readdirSync(fixtures).filter((f) => f.endsWith('.json'))) {
    walk(JSON.parse(fs.readFileSync(path.join(fixtures, name), 'utf8')));
  }
  return [...out].map((s) => (s.endsWith('(*') ? s.slice(0, -1) + '500)' : s.replace(/\*$/, '12')));
}

test('every failure in the reply files has its own sentence', () => {
  const failures = fixtureFailures();
  assert.ok(failures.length > 40, 'the reply files were read');
  const without = failures.filter((raw) => {
    const e = errors.from(raw);
    return e.word === '' || !errors.known(e.word);
  });
  assert.deepEqual(without, []);
  for (const raw of failures) assert.doesNotMatch(errors.sentence(raw, (s) => s), /^Something went wrong \(/, raw);
});
