// The page's layout mirrors under dir=rtl only when nothing is placed by physical sides: the
// styles and the scripts' style writes use logical properties (inline-start/end), and the
// words left and right appear only where the allow-list below says why.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { uiFiles, read, dropComments } = require('../harness/sources.js');

// [file, the exact text of the line (trimmed), why a physical side is right there]. Each entry
// must still match a line, so a stale one fails too.
const allowed = [];

// The words left and right as a property, part of one, or a value (text-align: left,
// float: right, background-position: left top ...), and the physical corners.
const physical = /(?<![\w-])(?:left|right)(?![\w])|-(?:left|right)\b|\b(?:top|bottom)-(?:left|right)-radius\b/i;
// The same through CSSOM in scripts: el.style.marginLeft, style.setProperty('padding-right', ..),
// and sides given as values (el.style.textAlign = 'left').
const physicalScript = new RegExp([
  String.raw`\.style\.(?:left|right|(?:margin|padding|border|scrollMargin|scrollPadding)(?:Left|Right)\w*|border(?:Top|Bottom)(?:Left|Right)Radius)\b`,
  String.raw`setProperty\(\s*['"\`](?:left|right|[\w-]*-(?:left|right)[\w-]*)['"\`]`,
  String.raw`\.style\.(?:textAlign|float|clear|justifyContent|alignItems|backgroundPosition|transformOrigin)\s*=\s*['"\`][^'"\`]*\b(?:left|right)\b`,
].join('|'));

function findings(text, kind, file) {
  const out = [];
  dropComments(text, kind).split('\n').forEach((line, i) => {
    const hit = kind === 'css' ? physical.test(line.replace(/\[dir=["']?(?:rtl|ltr)["']?\]/g, '')) : physicalScript.test(line);
    if (hit) out.push({ file, line: i + 1, text: line.trim() });
  });
  return out;
}

test('the check catches physical sides and lets logical ones through', () => {
  const caught = [
    ['css', '.steps { padding-left: 20px; }'],
    ['css', '.bar { position: fixed; left: 0; }'],
    ['css', '.x { right: 4px }'],
    ['css', '.x { text-align: left; }'],
    ['css', '.x { float: right; }'],
    ['css', '.x { border-right: 1px solid; }'],
    ['css', '.x { border-top-left-radius: 4px; }'],
    ['css', '.x { background-position: right 4px center; }'],
    ['css', '.x { margin: 0 auto 0 0; margin-right: auto; }'],
    ['js', "el.style.left = x + 'px';"],
    ['js', "row.style.marginRight = '4px';"],
    ['js', "el.style.setProperty('padding-left', '2px');"],
    ['js', "el.style.textAlign = 'right';"],
  ];
  for (const [kind, text] of caught) assert.equal(findings(text, kind, 'x').length, 1, text);
  const fine = [
    ['css', '.steps { padding-inline-start: 20px; text-align: start; }'],
    ['css', '.bar { inset-inline: 0; inset-inline-start: 0; margin-inline-end: auto; }'],
    ['css', '.x { border-start-start-radius: 4px; float: inline-start; }'],
    ['css', "[dir=rtl] .back { transform: scaleX(-1); } [dir='rtl'] .x { }"],
    ['css', '/* no left or right here */ .x { copyright: 0; }'],
    ['css', '.x { inset-inline-end: 0; } .x::after { content: ""; }'],
    ['js', "el.style.width = w + 'px'; el.style.insetInlineStart = '0'; root.style.setProperty('--list-width', w);"],
    ['js', "const left = n - done; // time left\nif (e.key === 'ArrowLeft') go();"],
  ];
  for (const [kind, text] of fine) assert.deepEqual(findings(text, kind, 'x'), [], text);
});

test('the page\'s styles and style writes place nothing by a physical side', () => {
  const hits = [];
  for (const file of uiFiles('.css')) hits.push(...findings(read(file), 'css', file));
  for (const file of uiFiles('.js')) hits.push(...findings(read(file), 'js', file));
  const left = hits.filter((h) => !allowed.some(([file, text]) => file === h.file && text === h.text));
  assert.equal(left.length, 0, `\n${left.map((h) => `${h.file}:${h.line}: ${h.text}`).join('\n')}`);
});

test('each allowed physical side still exists and says why', () => {
  for (const [file, text, why] of allowed) {
    assert.ok(typeof why === 'string' && why.length > 10, `${file}: ${text} needs its reason`);
    const lines = dropComments(read(file), file.endsWith('.css') ? 'css' : 'js').split('\n').map((l) => l.trim());
    assert.ok(lines.includes(text), `${file} no longer has ${text}`);
  }
});
