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
