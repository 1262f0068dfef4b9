// The page in each of its twenty-one languages, at the smallest window: the screens drawn from
// the shape files show their translated labels without any overflowing its box, and Arabic
// runs right to left with the layout mirrored.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');
const { tags } = require('../harness/sources.js');

const languages = ['en', ...tags];
const viewport = { width: 720, height: 560 };
const lockOpen = () => JSON.parse(fixture('lock_view.json').open);

// Every label, button, tab and heading in view whose text is wider or taller than its box;
// while a modal sheet is open, only those in it.
function overflowing() {
  const out = [];
  const sheets = document.querySelectorAll('dialog[open]');
  const root = sheets.length ? sheets[sheets.length - 1] : document;
  const boxes = root.querySelectorAll('button, label, [role=tab], [role=button], [role=option] [dir], h1, h2, h3, legend, summary, .rail-button');
  for (const el of boxes) {
    const cs = getComputedStyle(el);
    if (cs.display === 'inline' || cs.visibility === 'hidden' || el.getClientRects().length === 0) continue;
    // A chat's own text (a title, a last line) may be cut with an ellipsis; labels may not.
    if (el.closest('[role=option]') && cs.textOverflow === 'ellipsis') continue;
    const wide = el.scrollWidth > el.clientWidth + 1;
    const tall = el.scrollHeight > el.clientHeight + 1 && cs.overflowY !== 'visible';
    if (wide || tall) {
      out.push(`${el.tagName.toLowerCase()}.${el.className || ''} "${el.textContent.trim().slice(0, 60)}" ` +
        `${el.scrollWidth}x${el.scrollHeight} in ${el.clientWidth}x${el.clientHeight}`);
    }
  }
  return out;
}

const settle = (p) => p.page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))));

async function look(p, screen, lang, problems) {
  await settle(p);
  for (const o of await p.page.evaluate(overflowing)) problems.push(`${lang} ${screen}: ${o}`);
}

// [screen, openPage options for lang, the call it waits on, what to do once it is up]
const screens = [
  ['chats', (lang) => ({
    locked: false,
    replies: Object.assign(startReplies({ lang }), {
      duress_view: JSON.parse(fixture('duress_view.json').open),
    }),
  }), 'news_wait', async (p, lang, problems) => {
    await p.page.waitForSelector('[role=listbox] [role=option]');
    await look(p, 'chats', lang, problems);
    await p.page.click('[data-rail=settings]');
    await p.page.waitForSelector('dialog[open]');
    await look(p, 'settings', lang, problems);
  }],
  ['linking', (lang) => ({
    locked: false,
    replies: Object.assign(startReplies({ lang, home: { linked: false, chats: [] } }), {
      keystore_ready: null,
      link_start: JSON.parse(fixture('link_start.json').answer),
      link_poll: JSON.parse(fixture('link_poll.json').ready),
      app_version: { version: '1.0.0', build: 1, commit: 'abcdef0' },
    }),
  }), 'link_start', async (p, lang, problems) => {
    // The code, then the phone's digits with Confirm and "The digits differ".
    await p.page.waitForSelector('[data-stage=ready]');
    await look(p, 'linking', lang, problems);
  }],
  ['lock', (lang) => ({
    locked: true,
    replies: Object.assign({}, startReplies({ lang }), { lock_view: Object.assign(lockOpen(), { locked: true }) }),
  }), 'lock_wait', async (p, lang, problems) => {
    await p.page.waitForSelector('#lock-forgot');
    await look(p, 'lock', lang, problems);
    await p.page.click('#lock-forgot');
    await p.page.waitForSelector('dialog[open]');
    await look(p, 'lock, forgot the code', lang, problems);
  }],
];

test('no label overflows its box in any language', { concurrency: 4 }, async (t) => {
  await Promise.all(languages.map((lang) => t.test(lang, async () => {
    const problems = [];
    for (const [, options, upCall, act] of screens) {
      const p = await openPage(Object.assign({ lang: lang === 'en' ? undefined : lang, viewport }, options(lang === 'en' ? '' : lang)));
      try {
        await p.waitCall(upCall);
        assert.equal(await p.page.evaluate(() => document.documentElement.lang), lang);
        assert.equal(await p.page.evaluate(() => document.documentElement.dir), lang === 'ar' ? 'rtl' : 'ltr');
        await act(p, lang, problems);
      } finally {
        await p.close();
      }
    }
    assert.equal(problems.length, 0, `\n${problems.join('\n')}`);
  })));
});

test('each language draws its own texts, not the English ones', async () => {
  const english = 'Choose a chat to start messaging.';
  for (const lang of languages) {
    const p = await openPage({ lang: lang === 'en' ? undefined : lang, viewport, locked: false, replies: startReplies({ lang: lang === 'en' ? '' : lang }) });
    await p.waitCall('news_wait');
    const shown = await p.page.locator('[data-region=pane]').innerText();
    if (lang === 'en') assert.equal(shown.trim(), english);
    else assert.notEqual(shown.trim(), english, `${lang} shows the English text`);
    await p.close();
  }
});

// The boxes of the main screen's regions and the list's resize handle, in page pixels.
function regions() {
  const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, right: r.right }; };
  const of = (name) => box(document.querySelector(`[data-region=${name}]`));
  return { rail: of('rail'), list: of('list'), pane: of('pane'), handle: box(document.querySelector('.resize')), width: innerWidth };
}

test('Arabic mirrors the layout: rail, list and pane from the right', async () => {
  const seen = {};
  for (const lang of ['en', 'ar']) {
    const p = await openPage({ lang: lang === 'en' ? undefined : lang, viewport, locked: false, replies: startReplies({ lang: lang === 'en' ? '' : lang }) });
    await p.waitCall('news_wait');
    await p.page.waitForSelector('[role=listbox] [role=option]');
    seen[lang] = await p.page.evaluate(regions);
    await p.close();
  }
  const { en, ar } = seen;
  assert.ok(en.rail.left < 1 && en.rail.right <= en.list.left + 1 && en.list.right <= en.pane.left + 1, JSON.stringify(en));
  assert.ok(Math.abs(ar.rail.right - ar.width) < 1 && ar.list.right <= ar.rail.left + 1 && ar.pane.right <= ar.list.left + 1, JSON.stringify(ar));
  // Each box is the other's mirror image, the handle on the list's pane side in both.
  for (const part of ['rail', 'list', 'pane', 'handle']) {
    assert.ok(Math.abs(ar[part].left - (en.width - en[part].right)) <= 1, `${part}: ${JSON.stringify([en[part], ar[part]])}`);
  }
  assert.ok(en.handle.left >= en.list.right - 8 && ar.handle.right <= ar.list.left + 8);
});
