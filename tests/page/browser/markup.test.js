// A message text drawn by the page: outside text stays text, links hand their exact address
// to the caller by click or Enter and nothing navigates, own emoji become their pictures.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, startReplies } = require('../harness/page.js');

const tags = (key) => [...key].map((c) => String.fromCodePoint(0xE0000 + c.codePointAt(0))).join('');
const smile = '\u{1F642}' + tags('smile') + '\u{E007F}';

test('a drawn text: text nodes, links that call back, own emoji as pictures', async () => {
  const p = await openPage({ locked: false, replies: startReplies() });
  await p.waitCall('news_wait');
  const texts = [...p.hostile, 'see www.example.com/a?b=<i>1</i>. and (https://example.com/x_(y)) ' + smile + ' end'];
  const got = await p.page.evaluate(({ texts, smile }) => {
    const opened = [];
    const host = document.createElement('div');
    document.body.appendChild(host);
    const out = texts.map((text) => {
      host.textContent = '';
      host.appendChild(window.Melvok.markupDom.draw(text, { table: { smile: '\u{1F642}' }, onLink: (url) => opened.push(url) }));
      const wrap = host.firstChild;
      const kinds = [...wrap.childNodes].map((n) => (n.nodeType === 3 ? 'text' : n.tagName.toLowerCase() + '.' + n.className));
      return { text: wrap.textContent, alt: [...wrap.querySelectorAll('img')].map((i) => i.alt + '|' + i.getAttribute('src') + '|' + i.draggable), kinds, elements: wrap.querySelectorAll('*').length, cls: wrap.className, dir: wrap.dir };
    });
    // Click the first link and press Enter on the second.
    const links = host.querySelectorAll('.link');
    links[0].click();
    links[1].focus();
    links[1].dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    const attrs = [...links].map((l) => [l.getAttribute('role'), l.getAttribute('tabindex'), l.dataset.url, l.getAttribute('href')]);
    // Big emoji.
    host.textContent = '';
    host.appendChild(window.Melvok.markupDom.draw(' \u{1F600}' + smile, { table: { smile: '\u{1F642}' } }));
    const big = [host.firstChild.className, host.firstChild.dataset.big];
    host.remove();
    return { out, opened, attrs, big, href: location.href, hostile: window.__melvokHostile };
  }, { texts, smile });
  // Hostile texts come back exactly, as one text node each.
  for (let i = 0; i < p.hostile.length; i += 1) {
    assert.equal(got.out[i].text, p.hostile[i]);
    assert.deepEqual(got.out[i].kinds, ['text']);
    assert.equal(got.out[i].elements, 0);
    assert.equal(got.out[i].dir, 'auto');
  }
  const last = got.out[texts.length - 1];
  assert.equal(last.text, texts[texts.length - 1].replace(smile, '')); // the picture's alt is no text node
  assert.deepEqual(last.kinds, ['text', 'span.link', 'text', 'span.link', 'text', 'img.emoji', 'text']);
  assert.deepEqual(last.alt, ['\u{1F642}|assets/emoji/smile.webp|false']);
  assert.equal(last.cls, 'markup');
  assert.deepEqual(got.attrs, [
    ['link', '0', 'https://www.example.com/a?b=', null],
    ['link', '0', 'https://example.com/x_(y)', null],
  ]);
  assert.deepEqual(got.opened, ['https://www.example.com/a?b=', 'https://example.com/x_(y)']);
  assert.deepEqual(got.big, ['markup big', '2']);
  assert.equal(got.hostile, undefined);
  assert.ok(!got.href.includes('example.com'));
  await p.close();
});
