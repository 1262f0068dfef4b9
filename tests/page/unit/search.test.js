// Search folding: case and accents never decide a match; a query's words may come in any
// order; an unmatched word fails the match.
const test = require('node:test');
const assert = require('node:assert/strict');
const search = require('../../../ui/core/search.js');

test('fold drops case, accents and the marks built into letters', () => {
  const cases = [
    ['Zoë', 'zoe'],
    ['ÉCOLE', 'ecole'],
    ['Łódź', 'lodz'],
    ['Straße', 'strasse'],
    ['Ørsted', 'orsted'],
    ['İstanbul', 'istanbul'],
    ['ılık', 'ilik'],
    ['Crème Brûlée', 'creme brulee'],
    ['Ｆｕｌｌ', 'full'],             // full-width letters
    ['ﬁle', 'file'],                 // a ligature
    ['  many \t  spaces ', 'many spaces'],
    ['a\u202eb\u2066c', 'a b c'],    // direction marks count as spaces
    ['Đặng Thị', 'dang thi'],
    ['Привет Ёж', 'привет еж'],
    ['', ''],
  ];
  for (const [text, folded] of cases) assert.equal(search.fold(text), folded, text);
  assert.equal(search.fold(undefined), '');
  assert.equal(search.fold(42), '');
});

test('matches wants every word of the query, in any order, anywhere in the text', () => {
  const cases = [
    ['zoe', 'Zoë Martin', true],
    ['ZOË', 'zoe martin', true],
    ['mart zo', 'Zoë Martin', true],
    ['zoe x', 'Zoë Martin', false],
    ['école', 'Ecole du Parc', true],
    ['', 'anything', true],
    ['   ', 'anything', true],
    ['lodz', 'Trip to Łódź', true],
    ['tokyo', 'Trip to Łódź', false],
    ['東京', '東京の友達', true],
    ['<img', '<img src=x onerror=alert(1)>', true],
    ['ann', '', false],
  ];
  for (const [q, text, want] of cases) assert.equal(search.matches(q, text), want, `${q} in ${text}`);
});

test('a matcher folds each text once and answers like matches', () => {
  const m = search.matcher();
  const texts = ['Zoë Martin', 'Team Ålesund', 'Ann Lee'];
  for (const q of ['zoe', 'alesund team', 'lee', 'nobody', '']) {
    const ws = search.words(q);
    for (const t of texts) assert.equal(m.any(ws, [t]), search.matches(q, t), `${q} in ${t}`);
  }
  assert.equal(m.size(), texts.length);
  assert.equal(m.any(search.words('stranger'), ['Who', null, 'stranger']), true, 'any of several texts');
  assert.equal(m.any(search.words('who stranger'), ['Who', 'stranger']), false, 'all words in one text');
});
