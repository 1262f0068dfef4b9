// The page's language file run in a small stand-in for the browser: which language it
// picks, plurals, filled templates whose values stay text, the back-matcher and the look
// it puts on the root before the first paint.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ui = path.join(__dirname, '../../../ui');
const source = fs.readFileSync(path.join(ui, 'i18n.js'), 'utf8');
const wordsSource = fs.readFileSync(path.join(ui, 'core/words.js'), 'utf8');

// Just the parts of a document the language file touches.
class Node {
  constructor(kind, value) { this.kind = kind; this.value = value; this.childNodes = []; this.attrs = {}; this.dataset = {}; this.style = {}; }
  appendChild(child) {
    if (child.kind === 'fragment') this.childNodes.push(...child.childNodes.splice(0));
    else this.childNodes.push(child);
    return child;
  }
  set textContent(text) { this.childNodes = [new Node('text', String(text))]; }
  get textContent() { return this.kind === 'text' ? this.value : this.childNodes.map((c) => c.textContent).join(''); }
  set dir(v) { this.attrs.dir = v; }
  get dir() { return this.attrs.dir; }
  set className(v) { this.attrs.class = v; }
}

function page({ lang, stored = {}, dictionaries = {} }) {
  const written = [];
  const store = new Map(Object.entries(stored));
  const documentElement = new Node('element', 'html');
  const window = {
    localStorage: {
      getItem: (k) => (store.has(k) ? store.get(k) : null),
      setItem: (k, v) => store.set(k, String(v)),
      removeItem: (k) => store.delete(k),
    },
  };
  const document = {
    documentElement,
    write: (html) => written.push(html),
    createElement: (tag) => new Node('element', tag),
    createTextNode: (text) => new Node('text', text),
    createDocumentFragment: () => new Node('fragment'),
  };
  const context = vm.createContext({ window, document, navigator: { language: lang }, Intl });
  vm.runInContext(source, context);
  vm.runInContext(wordsSource, vm.createContext({ window, globalThis: window }));
  const i18n = window.MelvokI18n;
  for (const [tag, table] of Object.entries(dictionaries)) i18n.add(tag, table);
  return { i18n, written, store, root: documentElement };
}

// The parts of a filled fragment: plain text, or {said: text} for an isolated value.
const parts = (fragment) => fragment.childNodes.map((n) =>
  (n.kind === 'text' ? n.value : (assert.equal(n.attrs.dir, 'auto'), { said: n.textContent })));

test('the language: stored first, else the system, folded onto the twenty', () => {
  const cases = [
    [{ lang: 'de-AT' }, 'de', 'ltr'],
    [{ lang: 'en-GB' }, 'en', 'ltr'],
    [{ lang: 'ar-EG' }, 'ar', 'rtl'],
    [{ lang: 'pt' }, 'pt-BR', 'ltr'],
    [{ lang: 'pt-PT' }, 'pt-PT', 'ltr'],
    [{ lang: 'zh-TW' }, 'zh-Hant', 'ltr'],
    [{ lang: 'zh-CN' }, 'zh-Hans', 'ltr'],
    [{ lang: 'xx' }, 'en', 'ltr'],
    [{ lang: 'de', stored: { lang: 'ja' } }, 'ja', 'ltr'],
    [{ lang: 'de', stored: { lang: 'ar' } }, 'ar', 'rtl'],
  ];
  for (const [setup, want, dir] of cases) {
    const p = page(setup);
    assert.equal(p.i18n.lang, want, JSON.stringify(setup));
    assert.equal(p.root.dir, dir);
    assert.equal(p.root.lang, want);
    // One dictionary script, and none for English.
    assert.deepEqual(p.written, want === 'en' ? [] : ['<script src="i18n/' + want + '.js"></script>']);
  }
});

test('fill: the template translated, each value an isolated text span', () => {
  const p = page({ lang: 'de', dictionaries: { de: { 'Quit {0}': '{0} beenden', Settings: 'Einstellungen' } } });
  assert.deepEqual(parts(p.i18n.fill('Quit {0}', ['Melvok'])), [{ said: 'Melvok' }, ' beenden']);
  // Values are never translated, never read as markup, never filled again.
  const hostile = ['Settings', '<img src=x onerror=alert(1)>', '{0}', '\u202eevil'];
  for (const h of hostile) assert.deepEqual(parts(p.i18n.fill('Quit {0}', [h])), [{ said: h }, ' beenden'], h);
  // A text the dictionary lacks shows in English; a slot with no value stays as written.
  assert.deepEqual(parts(p.i18n.fill('Hello {0} and {1}', ['a'])), ['Hello ', { said: 'a' }, ' and ', '{1}']);
  assert.equal(p.i18n.t('Settings'), 'Einstellungen');
  assert.equal(p.i18n.t('Not in the table'), 'Not in the table');
});

test('count picks the plural form the language has', () => {
  const ru = { '{0} chats': '{0} чатов', '{0} chats#one': '{0} чат', '{0} chats#few': '{0} чата' };
  const cases = [
    ['en', {}, 1, '1 chat'], ['en', {}, 0, '0 chats'], ['en', {}, 2, '2 chats'],
    ['ru', { ru }, 1, '1 чат'], ['ru', { ru }, 21, '21 чат'], ['ru', { ru }, 3, '3 чата'],
    ['ru', { ru }, 5, '5 чатов'], ['ru', { ru }, 11, '11 чатов'],
    // A form the dictionary does not hold falls back to its other form.
    ['ru', { ru: { '{0} chats': '{0} чатов' } }, 2, '2 чатов'],
    ['ja', { ja: { '{0} chats': '{0} 件のチャット' } }, 1, '1 件のチャット'],
  ];
  for (const [lang, dictionaries, n, want] of cases) {
    const p = page({ lang, dictionaries });
    assert.equal(p.i18n.count('{0} chat', '{0} chats', n).textContent, want, lang + ' ' + n);
  }
  const p = page({ lang: 'en' });
  assert.deepEqual(parts(p.i18n.count('{0} unread in {1}', '{0} unread in {1}', 2, [undefined, 'Ada'])),
    [{ said: '2' }, ' unread in ', { said: 'Ada' }]);
});

test('back: a filled template from the backend in the page language, values untouched', () => {
  const p = page({ lang: 'de', dictionaries: { de: { 'Photo: {0}': 'Foto: {0}', 'Missed call': 'Verpasster Anruf' } } });
  assert.deepEqual(parts(p.i18n.back('Photo: at the lake')), ['Foto: ', { said: 'at the lake' }]);
  assert.deepEqual(parts(p.i18n.back('Missed call')), ['Verpasster Anruf']);
  // Someone's own words stay as written, isolated.
  assert.deepEqual(parts(p.i18n.back('Location: here')), [{ said: 'Location: here' }]);
  assert.equal(p.i18n.backText('Photo: {0}'), 'Foto: {0}');
});

test('back: call and notice texts in German from the shipped dictionary, names kept whole', () => {
  const de = JSON.parse(fs.readFileSync(path.join(ui, 'i18n/de.json'), 'utf8'));
  const p = page({ lang: 'de', dictionaries: { de } });
  const cases = [
    ['Incoming video call · 3:05', ['Eingehender Videoanruf · ', { said: '3:05' }]],
    ['Ada made You an admin', [{ said: 'Ada' }, ' hat dich zum Admin gemacht']],
    ['Ada and Bob added Carl, Dan and {0}', [{ said: 'Ada and Bob' }, ' hat ', { said: 'Carl, Dan and {0}' }, ' hinzugefügt']],
    ['They took a screenshot', ['Jemand hat ein Bildschirmfoto gemacht']],
    // Text that could be split two ways stays the backend's English, as an outside text.
    ['Ada added Bob added Carl', [{ said: 'Ada added Bob added Carl' }]],
  ];
  for (const [text, want] of cases) assert.deepEqual(parts(p.i18n.back(text)), want, text);
});

test('the kept look goes on the root before anything draws', () => {
  const cases = [
    [{}, { style: 'system', look: 'melvok', size: '14px' }],
    [{ style: 'dark', look: 'amber', text_size: '17' }, { style: 'dark', look: 'amber', size: '17px' }],
    [{ style: 'light', look: 'rhodolite', text_size: '13' }, { style: 'light', look: 'rhodolite', size: '13px' }],
    [{ style: 'purple', look: 'nope', text_size: '16' }, { style: 'system', look: 'melvok', size: '14px' }],
  ];
  for (const [stored, want] of cases) {
    const p = page({ lang: 'en', stored });
    assert.deepEqual({ style: p.root.dataset.style, look: p.root.dataset.look, size: p.root.style.fontSize }, want, JSON.stringify(stored));
  }
  const p = page({ lang: 'en' });
  p.i18n.keepLook({ style: 'dark', look: 'noir', text_size: 99 });
  assert.deepEqual([p.store.get('style'), p.store.get('look'), p.store.get('text_size')], ['dark', 'noir', '14']);
  p.i18n.keepLook({ style: '', look: '', text_size: 15 });
  assert.equal(p.store.has('style'), false, 'the system style is kept as no entry');
  assert.equal(p.root.dataset.style, 'system');
});
