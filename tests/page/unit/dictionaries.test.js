// The dictionaries: every text the page uses is translated in all twenty languages with the
// same {n} slots, none holds a text nothing uses, plural forms only where the language has
// them, and the name Melvok is kept as it is.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { tags, pluralForms, usedKeys, dictionaries, slots, keysIn } = require('../harness/sources.js');

const used = usedKeys();
const { byTag, strays } = dictionaries();

// tag -> Map(key -> {text, file})
const merged = new Map();
for (const [tag, files] of byTag) {
  const table = new Map();
  for (const { file, table: t } of files) for (const [k, v] of Object.entries(t)) table.set(k, { text: v, file });
  merged.set(tag, table);
}
const allUsed = new Map([...used.texts, ...used.plurals]);
const baseOf = (key) => {
  const at = key.lastIndexOf('#');
  return at > 0 && pluralForms.includes(key.slice(at + 1)) ? [key.slice(0, at), key.slice(at + 1)] : [key, null];
};

test('the scan finds texts as the sources write them', () => {
  const cases = [
    ['js', "t('Chats')", ['Chats'], []],
    ['js', 'M.i18n.t("Say \\"hi\\"")', ['Say "hi"'], []],
    ['js', "fill('{0} is typing…', [name])", ['{0} is typing…'], []],
    ['js', "i18n.key('Wrong code.'), key('Try again')", ['Wrong code.', 'Try again'], []],
    ['js', "count('{0} chat', '{0} chats', n)", [], ['{0} chats']],
    ['js', "t('It\\'s \\u2026 here')", ["It's … here"], []],
    ['js', "// t('In a comment')\n/* t('Another') */ t('Real')", ['Real'], []],
    ['js', "split('x'); sort('y'); t(name); t('a' + b)", [], []],
    ['html', '<button data-t="Close" data-t-title="Close the sheet" data-t-label="Menu">', ['Close', 'Close the sheet', 'Menu'], []],
    ['html', '<!-- <p data-t="Gone"> --><p data-t="Tom &amp; Ada">', ['Tom & Ada'], []],
  ];
  for (const [kind, text, texts, plurals] of cases) {
    const found = keysIn(text, kind);
    assert.deepEqual([...found.texts].sort(), [...texts].sort(), text);
    assert.deepEqual([...found.plurals], plurals, text);
  }
});

test('there is one dictionary file set for the twenty languages and no other', () => {
  assert.deepEqual(strays, [], 'dictionaries named for no known language (English needs none)');
  for (const tag of tags) assert.ok(byTag.get(tag).length > 0, `no dictionary for ${tag}`);
  for (const files of byTag.values()) {
    for (const { file, table } of files) {
      assert.ok(table && typeof table === 'object' && !Array.isArray(table), `${file} is not an object`);
      for (const [k, v] of Object.entries(table)) {
        assert.equal(typeof v, 'string', `${file}: ${JSON.stringify(k)} is not a text`);
        assert.notEqual(v.trim(), '', `${file}: ${JSON.stringify(k)} is empty`);
      }
    }
  }
});

test('every text used is translated in every language with the same slots', () => {
  const problems = [];
  for (const [key, files] of allUsed) {
    for (const tag of tags) {
      const entry = merged.get(tag).get(key);
      if (!entry) {
        problems.push(`${tag}: no translation of ${JSON.stringify(key)} (used in ${files.join(', ')})`);
        continue;
      }
      if (slots(entry.text).join() !== slots(key).join()) {
        problems.push(`${entry.file}: ${JSON.stringify(key)} has slots ${slots(entry.text)} for ${slots(key)}`);
      }
    }
  }
  assert.equal(problems.length, 0, `\n${problems.join('\n')}`);
});

test('no dictionary holds a text nothing uses', () => {
  const problems = [];
  for (const table of merged.values()) {
    for (const [key, { file }] of table) {
      const [base, form] = baseOf(key);
      if (form ? !used.plurals.has(base) : !allUsed.has(key)) problems.push(`${file}: ${JSON.stringify(key)} is not used`);
    }
  }
  assert.equal(problems.length, 0, `\n${problems.join('\n')}`);
});

test('plural forms only where the language has them, with the slots of their text', () => {
  const problems = [];
  for (const [tag, table] of merged) {
    const forms = new Intl.PluralRules(tag).resolvedOptions().pluralCategories;
    for (const [key, { text, file }] of table) {
      const [base, form] = baseOf(key);
      if (!form) continue;
      if (!forms.includes(form)) problems.push(`${file}: ${JSON.stringify(key)}: ${tag} has no "${form}" form (${forms.join(', ')})`);
      if (slots(text).join() !== slots(base).join()) problems.push(`${file}: ${JSON.stringify(key)} has slots ${slots(text)} for ${slots(base)}`);
    }
  }
  assert.equal(problems.length, 0, `\n${problems.join('\n')}`);
});

test('the name Melvok is never translated', () => {
  const problems = [];
  for (const table of merged.values()) {
    for (const [key, { text, file }] of table) {
      const want = (key.match(/Melvok/g) || []).length;
      const got = (text.match(/Melvok/g) || []).length;
      if (got < want) problems.push(`${file}: ${JSON.stringify(key)} -> ${JSON.stringify(text)}`);
    }
  }
  assert.equal(problems.length, 0, `\n${problems.join('\n')}`);
});

test('the hostile texts of the browser tests hold a text the page translates', () => {
  // A name that happens to equal a dictionary key must still show as given; that only shows
  // when the key is one every language translates.
  const { hostile } = require('../harness/hostile.js');
  const keys = hostile.filter((h) => allUsed.has(h));
  assert.ok(keys.length > 0, 'no hostile text is a key the page uses');
  for (const key of keys) for (const tag of tags) assert.ok(merged.get(tag).has(key), `${tag} does not translate ${key}`);
});
