// Reading the page's sources for the static checks: the files under ui/, their comments
// dropped, the translated texts they use and the dictionaries that translate them.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const repo = path.resolve(__dirname, '..', '..', '..');
const ui = path.join(repo, 'ui');

// The twenty languages besides English (which is built in and has no dictionary).
const tags = ['ar', 'bn', 'de', 'es', 'fr', 'hi', 'id', 'it', 'ja', 'ko', 'pl', 'pt-BR', 'pt-PT', 'ru', 'th',
  'tr', 'uk', 'vi', 'zh-Hans', 'zh-Hant'];
const pluralForms = ['zero', 'one', 'two', 'few', 'many'];

// Every file under ui/ (paths relative to ui/, '/'-separated, sorted), optionally by extension.
function uiFiles(ext, dir = ui) {
  const out = [];
  const walk = (at) => {
    for (const entry of fs.readdirSync(at, { withFileTypes: true })) {
      const full = path.join(at, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile()) out.push(path.relative(dir, full).split(path.sep).join('/'));
    }
  };
  walk(dir);
  return out.filter((f) => !ext || f.endsWith(ext)).sort();
}

const read = (file, dir = ui) => fs.readFileSync(path.join(dir, file), 'utf8');

// A JS, CSS or HTML text with its comments blanked (line breaks kept, so line numbers hold).
// Strings, template texts and regular expressions stay as they are: what they hold counts.
function dropComments(text, kind) {
  const blank = (s) => s.replace(/[^\n]/g, ' ');
  if (kind === 'html') return text.replace(/<!--[\s\S]*?-->/g, blank);
  let out = '';
  let i = 0;
  let lastCode = '';
  while (i < text.length) {
    const c = text[i];
    const next = text[i + 1];
    if (c === '/' && next === '*') {
      const end = text.indexOf('*/', i + 2);
      const stop = end < 0 ? text.length : end + 2;
      out += blank(text.slice(i, stop));
      i = stop;
    } else if (kind === 'js' && c === '/' && next === '/') {
      let stop = text.indexOf('\n', i);
      if (stop < 0) stop = text.length;
      out += blank(text.slice(i, stop));
      i = stop;
    } else if (c === '"' || c === "'" || (kind === 'js' && c === '`')) {
      let j = i + 1;
      while (j < text.length && text[j] !== c) j += text[j] === '\\' ? 2 : 1;
      out += text.slice(i, j + 1);
      lastCode = c;
      i = j + 1;
    } else if (kind === 'js' && c === '/' && (lastCode === '' || /[(,=:[!&|?{};+\-*%<>~^]/.test(lastCode))) {
      // A regular expression literal (a '/' where no value ends).
      let j = i + 1;
      let inClass = false;
      while (j < text.length && text[j] !== '\n' && (inClass || text[j] !== '/')) {
        if (text[j] === '\\') j += 1;
        else if (text[j] === '[') inClass = true;
        else if (text[j] === ']') inClass = false;
        j += 1;
      }
      out += text.slice(i, j + 1);
      lastCode = '/';
      i = j + 1;
    } else {
      out += c;
      if (!/\s/.test(c)) lastCode = /[A-Za-z0-9_$)\]]/.test(c) ? 'a' : c;
      i += 1;
    }
  }
  return out;
}

// The value of a JS string literal (its quotes included).
function literalValue(lit) {
  const body = lit.slice(1, -1);
  return body.replace(/\\(u\{([0-9a-fA-F]+)\}|u([0-9a-fA-F]{4})|x([0-9a-fA-F]{2})|\r?\n|.)/g, (all, what, cp, u4, x2) => {
    if (cp) return String.fromCodePoint(parseInt(cp, 16));
    if (u4) return String.fromCharCode(parseInt(u4, 16));
    if (x2) return String.fromCharCode(parseInt(x2, 16));
    const simple = { n: '\n', t: '\t', r: '\r', b: '\b', f: '\f', v: '\v', 0: '\0' };
    if (what === '\n' || what === '\r\n') return '';
    return Object.prototype.hasOwnProperty.call(simple, what) ? simple[what] : what;
  });
}

const lit = String.raw`'(?:[^'\\\n]|\\[\s\S])*'|"(?:[^"\\\n]|\\[\s\S])*"`;
const single = new RegExp(String.raw`(?<![\w$])(?:t|fill|key)\(\s*(${lit})\s*[,)]`, 'g');
const plural = new RegExp(String.raw`(?<![\w$])count\(\s*(${lit})\s*,\s*(${lit})\s*,`, 'g');
const marked = /\bdata-t(?:-title|-label)?="([^"]*)"/g;

function htmlText(s) {
  return s.replace(/&(#x[0-9a-fA-F]+|#\d+|amp|lt|gt|quot|apos|nbsp);/g, (all, e) => {
    if (e[0] === '#') return String.fromCodePoint(e[1] === 'x' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10));
    return { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0' }[e];
  });
}

// The texts one source uses: {texts: Set, plurals: Set (the `other` forms of count())}.
function keysIn(text, kind) {
  const texts = new Set();
  const plurals = new Set();
  const code = dropComments(text, kind);
  if (kind === 'html') {
    for (const m of code.matchAll(marked)) texts.add(htmlText(m[1]));
  } else {
    for (const m of code.matchAll(single)) texts.add(literalValue(m[1]));
    for (const m of code.matchAll(plural)) plurals.add(literalValue(m[2]));
  }
  return { texts, plurals };
}

// Every text the page's sources use, each with the files that use it.
function usedKeys(dir = ui) {
  const texts = new Map();
  const plurals = new Map();
  const note = (map, key, file) => { if (!map.has(key)) map.set(key, []); map.get(key).push(file); };
  for (const file of uiFiles(null, dir)) {
    const kind = file.endsWith('.js') ? 'js' : file.endsWith('.html') ? 'html' : null;
    if (!kind) continue;
    const found = keysIn(read(file, dir), kind);
    for (const k of found.texts) note(texts, k, file);
    for (const k of found.plurals) note(plurals, k, file);
  }
  return { texts, plurals };
}

// The dictionaries: tag -> [{file, table}] for every ui/i18n/<tag>.json and
// ui/<feature>/i18n/<tag>.json, and the files whose name is no known tag.
function dictionaries(dir = ui) {
  const byTag = new Map(tags.map((t) => [t, []]));
  const strays = [];
  for (const file of uiFiles('.json', dir)) {
    const parts = file.split('/');
    if (parts.length < 2 || parts[parts.length - 2] !== 'i18n' || parts.length > 3) continue;
    const tag = parts[parts.length - 1].replace(/\.json$/, '');
    if (!byTag.has(tag)) {
      strays.push(file);
      continue;
    }
    byTag.get(tag).push({ file, table: JSON.parse(read(file, dir)) });
  }
  return { byTag, strays };
}

// The `{n}` slots of a text, as a sorted list without repeats.
function slots(text) {
  return [...new Set(text.match(/\{\d+\}/g) || [])].sort();
}

module.exports = { repo, ui, tags, pluralForms, uiFiles, read, dropComments, literalValue, keysIn, usedKeys, dictionaries, slots };
