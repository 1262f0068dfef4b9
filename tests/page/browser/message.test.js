// One message row in the packed page: every row of the chat fixtures drawn by its kind with its
// marks, hostile texts in every text field kept as text, link and card clicks handed to
// open_link with the exact address (nothing navigates), chips, quotes and ⋯ reaching the
// other parts of the page, the picture boxes, the spoken label, the countdown and the effect.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const direct = fixture('chat_view.json');
const group = fixture('chat_view_group.json');
const SERVER_NOW = direct.server_now;
const OFFSET = 5000; // the service's clock runs 5 s ahead of the page's
const CHAT = '11111111-0000-4000-8000-0000000000c1';
const rowOf = (view, id) => view.lines.find((r) => r.id === id);
const copy = (v) => JSON.parse(JSON.stringify(v));

async function open(more, options = {}, own = { actions: false }) {
  const replies = Object.assign(startReplies({ lang: options.lang || '' }), { open_link: null, sticker: { fail: 'not_available' } }, more || {});
  const p = await openPage(Object.assign({ locked: false, replies }, options));
  await p.waitCall('news_wait');
  // The test's own box, and the parts of the page rows call into, recorded.
  // With own.actions the page's own message actions stay in place.
  await p.page.evaluate(([keep, chatId]) => {
    const box = document.createElement('div');
    box.id = 'rows';
    document.body.prepend(box);
    window.__did = [];
    const M = window.Melvok;
    M.chat = Object.assign(M.chat || {}, {
      jump: (id) => window.__did.push(['jump', id]),
      current: () => ({ id: chatId, view: null, offset: 0 }),
      refresh: () => window.__did.push(['refresh']),
    });
    if (keep) return;
    M.actions = Object.assign(M.actions || {}, {
      react: (row, emoji) => window.__did.push(['react', row.id, emoji]),
      open: (row, o) => window.__did.push(['open', row.id, o.anchor.className]),
    });
  }, [own.actions, CHAT]);
  return p;
}

// Draws the rows into #rows (replacing what was there) with a context made in the page.
function drawRows(p, rows, ctx = {}) {
  return p.page.evaluate(([list, c, now, offset]) => {
    const box = document.getElementById('rows');
    box.replaceChildren();
    for (const [i, r] of list.entries()) {
      const context = Object.assign({ group: false, runStart: i === 0, runEnd: true, offset, table: {} }, c, { now: () => now - offset });
      box.appendChild(window.Melvok.message.draw(r, context));
    }
    return box.children.length;
  }, [rows, ctx, SERVER_NOW, OFFSET]);
}
const did = (p) => p.page.evaluate(() => window.__did.splice(0));
const msg = (p, id) => p.page.locator(`#rows .msg[data-id="${id}"]`);

// What each kind draws, by the row's data.
const KIND_PART = {
  text: '.msg-text', file: '.msg-files', contact: '.card-contact', place: '.card-place',
  sticker: '.card-sticker', call: '.msg-call', notice: '.msg-notice', deleted: '.msg-text.is-deleted',
};

test('every row of both chat fixtures draws by its kind with its marks', async () => {
  const p = await open();
  for (const view of [direct, group]) {
    await drawRows(p, view.lines, { group: view.group });
    const got = await p.page.evaluate(() => Array.from(document.querySelectorAll('#rows > .msg')).map((m) => {
      const q = (s) => m.querySelector(s);
      return {
        id: m.dataset.id, kind: m.dataset.kind, role: m.getAttribute('role'), label: m.getAttribute('aria-label'),
        parts: ['.msg-text', '.msg-files', '.card-contact', '.card-place', '.card-sticker', '.msg-call', '.msg-notice', '.msg-text.is-deleted']
          .filter((s) => q(s) !== null),
        files: m.querySelectorAll('.card-file').length,
        edited: q('.msg-edited') !== null, forwarded: q('.msg-forwarded') !== null,
        status: q('.msg-status') ? [q('.msg-status').dataset.status, q('.msg-status').getAttribute('aria-label')] : null,
        quote: q('.msg-quote') ? q('.msg-quote').textContent : null,
        chips: Array.from(m.querySelectorAll('.msg-reactions .chip')).map((c) => [c.dataset.emoji, c.querySelector('.chip-n').textContent, c.getAttribute('aria-pressed')]),
        link: q('.card-link') !== null, expires: q('.msg-expires') !== null,
        time: q('.msg-time') ? q('.msg-time').textContent : null,
        service: q('.msg-call-text, .msg-notice') ? q('.msg-call-text, .msg-notice').textContent : null,
        more: q('.msg-more') !== null,
      };
    }));
    assert.equal(got.length, view.lines.length);
    const titles = { sending: 'Sending', sent: 'Sent', delivered: 'Delivered', read: 'Read', failed: 'Failed', scheduled: 'Scheduled' };
    for (const [i, row] of view.lines.entries()) {
      const g = got[i];
      const is = `${row.id}`;
      assert.equal(g.id, row.id, is);
      assert.equal(g.kind, row.kind, is);
      assert.equal(g.role, 'article', is);
      assert.ok(g.label.length > 0, is);
      assert.ok(g.parts.includes(KIND_PART[row.kind]), `${is}: ${g.parts}`);
      if (row.kind === 'file') assert.equal(g.files, row.files.length, is);
      assert.equal(g.edited, row.edited === true, is);
      assert.equal(g.forwarded, row.forwarded === true, is);
      assert.deepEqual(g.status, row.outgoing && row.status && row.kind !== 'call' && row.kind !== 'notice' ? [row.status, titles[row.status]] : null, is);
      assert.equal(g.quote, row.quote, is);
      assert.deepEqual(g.chips, row.reactions.map((r) => [r.emoji, String(r.n), String(r.mine)]), is);
      assert.equal(g.link, row.link !== null, is);
      assert.equal(g.expires, row.expires_at !== null, is);
      // Calls and notices in English read as the backend wrote them.
      if (row.kind === 'call' || row.kind === 'notice') assert.equal(g.service, row.text, is);
      assert.equal(g.more, row.kind !== 'call' && row.kind !== 'notice', is);
    }
    if (view === direct) {
      assert.match(got.find((g) => g.id === 's-scheduled').time, /^Sends .*\d/);
      assert.doesNotMatch(got.find((g) => g.id === 's-sent').time, /Sends/);
    }
  }
  await p.close();
});

test('own emoji from the chat\'s table as pictures, and 1-3 emoji alone drawn large', async () => {
  const p = await open();
  const table = { party_cat: '🐱' };
  const cat = await p.page.evaluate(() => window.Melvok.markup.ownEmoji('party_cat', '🐱'));
  const cases = [
    // [text, own emoji pictures, large]
    [cat, 1, true],
    ['👍🎉', 0, true],
    ['👍👍👍👍', 0, false],
    ['so ' + cat, 1, false],
    ['plain words', 0, false],
  ];
  const rows = cases.map(([text], i) => Object.assign(copy(rowOf(direct, 't-plain')), { id: 'e-' + i, text, reactions: [] }));
  await drawRows(p, rows, { table });
  for (const [i, [text, pictures, big]] of cases.entries()) {
    const m = msg(p, 'e-' + i);
    const imgs = await m.locator('.msg-text img.emoji').evaluateAll((list) => list.map((e) => [e.getAttribute('src'), e.alt, e.draggable]));
    assert.deepEqual(imgs, pictures ? [['assets/emoji/party_cat.webp', '🐱', false]] : [], JSON.stringify(text));
    assert.equal(await m.evaluate((e) => e.classList.contains('is-big')), big, JSON.stringify(text));
  }
  // A reaction with an own emoji shows its picture on the chip.
  const reacted = copy(rowOf(direct, 't-plain'));
  reacted.reactions[0].emoji = cat;
  await drawRows(p, [reacted], { table });
  assert.equal(await p.page.locator('#rows .chip img.emoji').getAttribute('src'), 'assets/emoji/party_cat.webp');
  assert.equal(await p.page.locator('#rows .chip').getAttribute('data-emoji'), cat);

  // Without the key in the table the sequence stays text.
  await drawRows(p, [rows[0]], { table: {} });
  assert.equal(await p.page.locator('#rows .msg-text img').count(), 0);
  assert.equal(await p.page.locator('#rows .msg-text').textContent(), cat);
  await p.close();
});

test('group rows name the sender in its tone with an avatar at the start of a run', async () => {
  const p = await open();
  const hello = rowOf(group, 'g-hello');
  const lunch = rowOf(group, 'g-lunch');
  const cases = [
    // [row, ctx, name shown, avatar shown]
    [hello, { group: true, runStart: true }, 'Ada', true],
    [hello, { group: true, runStart: true }, 'Ada', true],
    [hello, { group: true, runStart: false }, null, false],
    [hello, { group: false, runStart: true }, null, false],
    [lunch, { group: true, runStart: true }, null, false],
  ];
  for (const [row, ctx, name, avatar] of cases) {
    await p.page.evaluate(([r, c]) => {
      const box = document.getElementById('rows');
      box.replaceChildren(window.Melvok.message.draw(r, c));
    }, [row, ctx]);
    const m = p.page.locator('#rows .msg');
    const what = `${row.id} ${JSON.stringify(ctx)}`;
    if (name) {
      assert.equal(await m.locator('.msg-name.tone-3').textContent(), name, what);
      assert.equal(await m.locator('.msg-name').evaluate((e) => getComputedStyle(e).color), 'rgb(124, 106, 0)', what);
    } else {
      assert.equal(await m.locator('.msg-name').count(), 0, what);
    }
    assert.equal(await m.locator('.msg-avatar:not(.is-gap)').count(), avatar ? 1 : 0, what);
  }
  // The chat list asks for its own avatars too; the rows ask once per sender.
  const asked = p.calls.filter((c) => c.name === 'avatar' && c.args.id === hello.sender).map((c) => c.args);
  assert.deepEqual(asked, [{ group: false, id: hello.sender, fresh: false }], 'one avatar ask per sender');
  await p.close();
});

test('hostile texts in every text field of a row stay text', async () => {
  const p = await open();
  const pick = (id, view = direct) => copy(rowOf(view, id));
  // [base row, how to put the hostile text in, where it must show]
  const fields = [
    ['t-plain', (r, h) => { r.text = h; }, '.msg-text'],
    ['t-plain', (r, h) => { r.name = h; }, '.msg-name'],
    ['t-quote', (r, h) => { r.quote = h; }, '.msg-quote'],
    ['t-link', (r, h) => { r.link.title = h; }, '.card-title'],
    ['t-link', (r, h) => { r.link.desc = h; }, '.card-desc'],
    ['t-link', (r, h) => { r.link.site = h; }, '.card-site'],
    ['p-accurate', (r, h) => { r.place.label = h; }, '.card-title'],
    ['p-accurate', (r, h) => { r.place.how = h; }, '.card-desc'],
    ['f-save', (r, h) => { r.files[0].name = h; }, '.file-name'],
    ['f-save', (r, h) => { r.files[0].what = h; }, '.file-what'],
    ['c-contact', (r, h) => { r.text = h; }, '.card-title'],
    ['n-32', (r, h) => { r.text = h; }, '.msg-notice'],
    ['g-call', (r, h) => { r.call_names = [h]; }, '.msg-call-names', group],
  ];
  for (const h of p.hostile) {
    const rows = fields.map(([id, put, , view]) => { const r = pick(id, view); put(r, h); r.id = 'h-' + Math.random(); return r; });
    await drawRows(p, rows, { group: true, runStart: true });
    const shown = await p.page.evaluate(([list, sels]) => list.map((r, i) => {
      const m = document.querySelectorAll('#rows > .msg')[i];
      const part = m.querySelector(sels[i]);
      return { text: part ? part.textContent : null, label: m.getAttribute('aria-label') };
    }), [rows, fields.map((f) => f[2])]);
    for (const [i, s] of shown.entries()) {
      const what = `${fields[i][0]} ${fields[i][2]} with ${h.slice(0, 40)}`;
      assert.ok(s.text !== null && s.text.includes(h), what);
    }
    // A reaction's people as the chip's tooltip.
    const withWho = pick('t-plain');
    withWho.reactions[0].who[0].name = h;
    await drawRows(p, [withWho]);
    assert.equal(await p.page.locator('#rows .chip').getAttribute('title'), h + ', You');
    // Nothing became an element or ran; outside texts sit in dir=auto spans.
    const made = await p.page.evaluate(() => ({
      elements: document.querySelectorAll('#rows b, #rows script, #rows img[src="x"]').length,
      ran: window.__melvokHostile === 1,
    }));
    assert.deepEqual(made, { elements: 0, ran: false }, h.slice(0, 40));
  }
  await drawRows(p, [Object.assign(pick('t-plain'), { text: p.hostile[2] })]);
  assert.equal(await p.page.evaluate(() => {
    const text = document.querySelector('#rows .msg-text');
    const walk = document.createTreeWalker(text, NodeFilter.SHOW_TEXT);
    const node = walk.nextNode();
    return node.parentElement.closest('[dir]').getAttribute('dir');
  }), 'auto');
  await p.close();
});

test('links, the link card and the map button hand their exact address to open_link', async () => {
  const p = await open();
  const place = rowOf(direct, 'p-accurate');
  const link = rowOf(direct, 't-link');
  await drawRows(p, [link, place]);
  const before = p.page.url();
  const cases = [
    // [how, what is clicked, the address]
    ['click', '[data-id="t-link"] .msg-text .link', 'https://example.com/trip'],
    ['Enter', '[data-id="t-link"] .msg-text .link', 'https://example.com/trip'],
    ['click', '[data-id="t-link"] .card-link', link.link.url],
    ['Enter', '[data-id="t-link"] .card-link', link.link.url],
    ['click', '[data-id="p-accurate"] .card-open', place.place.link],
  ];
  for (const [how, sel, url] of cases) {
    const target = p.page.locator('#rows ' + sel);
    if (how === 'click') await target.click();
    else { await target.focus(); await p.page.keyboard.press('Enter'); }
    const call = await p.waitCall('open_link');
    assert.deepEqual(call.args, { url }, `${how} ${sel}`);
  }
  assert.equal(p.calls.filter((c) => c.name === 'open_link').length, cases.length, 'one call each');
  assert.equal(p.page.url(), before, 'nothing navigated');
  assert.equal(await p.page.locator('#rows a').count(), 0, 'no anchors');
  assert.deepEqual(await did(p), []);
  await p.close();
});

test('chips react, the quote jumps and ⋯ opens the menu, by mouse and by keyboard', async () => {
  const p = await open();
  await drawRows(p, [rowOf(direct, 't-plain'), rowOf(direct, 't-quote')]);
  const chip = p.page.locator('[data-id="t-plain"] .chip');
  assert.equal(await chip.getAttribute('title'), 'Ada, You');
  await chip.click();
  await chip.focus();
  await p.page.keyboard.press('Enter');
  await p.page.locator('[data-id="t-quote"] .msg-quote').click();
  await p.page.locator('[data-id="t-quote"] .msg-quote').focus();
  await p.page.keyboard.press('Enter');
  await p.page.locator('[data-id="t-plain"] .msg-more').click();
  assert.deepEqual(await did(p), [
    ['react', 't-plain', '👍'], ['react', 't-plain', '👍'],
    ['jump', 't-plain'], ['jump', 't-plain'],
    ['open', 't-plain', 'msg-more'],
  ]);
  // A quote without the replied-to id is no button.
  await drawRows(p, [Object.assign(copy(rowOf(direct, 't-quote')), { quote_id: null })]);
  assert.equal(await p.page.locator('#rows .msg-quote').getAttribute('role'), null);
  await p.page.locator('#rows .msg-quote').click();
  assert.deepEqual(await did(p), []);
  await p.close();
});

test('a chip click toggles the reaction through message_react', async () => {
  const p = await open({ message_react: null }, {}, { actions: true });
  await drawRows(p, [rowOf(direct, 't-plain'), rowOf(direct, 't-fx')]);
  const cases = [['t-plain', '👍'], ['t-fx', '🎉']];
  for (const [id, emoji] of cases) {
    await msg(p, id).locator(`.chip[data-emoji="${emoji}"]`).click();
    const call = await p.waitCall('message_react');
    assert.deepEqual(call.args, { conversation: CHAT, message: id, emoji }, id);
  }
  assert.equal(p.calls.filter((c) => c.name === 'message_react').length, cases.length);
  await p.close();
});

test('picture boxes take their final size from w/h before any picture arrives', async () => {
  const p = await open();
  const photo = (w, h, view = 'photo') => Object.assign(copy(rowOf(direct, 'f-photo')), {
    files: [Object.assign({}, rowOf(direct, 'f-photo').files[0], { w, h, view, thumb: null })],
  });
  const cases = [
    // [row, width, box]
    [photo(1600, 900), 600, { w: 360, h: 203 }],
    [photo(900, 1600), 600, { w: 203, h: 360 }],
    [photo(1600, 900), 320, { w: 200, h: 113 }],
    [photo(1600, 900), 100, { w: 48, h: 48 }],
    [photo(1600, 900), undefined, { w: 360, h: 203 }],
    [photo(200, 100), 600, { w: 200, h: 100 }],
    [photo(1280, 720, 'video'), 600, { w: 360, h: 203 }],
    [photo(0, 900), 600, null],
    [rowOf(direct, 'f-album'), 600, null],
    [rowOf(direct, 'f-save'), 600, null],
    [rowOf(direct, 'k-sticker'), 600, { w: 160, h: 160 }],
    [rowOf(direct, 'k-sticker'), 220, { w: 100, h: 100 }],
    [rowOf(direct, 't-link'), 600, { w: 320, h: 160 }],
    [rowOf(direct, 't-link'), 320, { w: 200, h: 100 }],
    [Object.assign(copy(rowOf(direct, 't-link')), { link: Object.assign({}, rowOf(direct, 't-link').link, { thumb: null }) }), 600, null],
    [rowOf(direct, 't-plain'), 600, null],
    [rowOf(direct, 'n-31'), 600, null],
  ];
  const got = await p.page.evaluate((list) => list.map(([r, w]) => window.Melvok.message.size(r, w)), cases);
  for (const [i, [row, width, want]] of cases.entries()) assert.deepEqual(got[i], want, `${row.id} ${width}`);

  // The drawn box is the reserved one.
  await p.page.evaluate((r) => {
    document.getElementById('rows').replaceChildren(window.Melvok.message.draw(r, { width: 600 }));
  }, photo(1600, 900));
  const box = await p.page.locator('#rows .file-picture').boundingBox();
  assert.deepEqual([Math.round(box.width), Math.round(box.height)], [360, 203]);
  await p.close();
});

test('pictures become data: addresses only from Base64 JPEG text', async () => {
  const p = await open();
  const cases = [
    ['/9j/4AAQSkZJRgABAQ==', true],
    ['iVBORw0KGgoAAAANSUhEUg==', false],
    ['/9j/4AAQ" onerror="x', false],
    ['/9j/4AAQSkZJRgABAQ=', false],
    ['https://example.com/a.jpg', false],
  ];
  for (const [thumb, shown] of cases) {
    const link = copy(rowOf(direct, 't-link'));
    link.link.thumb = thumb;
    const file = copy(rowOf(direct, 'f-photo'));
    file.files[0].thumb = thumb;
    await drawRows(p, [link, file]);
    const srcs = await p.page.locator('#rows .card-thumb img, #rows .file-picture img').evaluateAll((imgs) => imgs.map((i) => i.getAttribute('src')));
    assert.deepEqual(srcs, shown ? ['data:image/jpeg;base64,' + thumb, 'data:image/jpeg;base64,' + thumb] : [], thumb);
  }
  await p.close();
});

test('stickers: built-in files, a served pack\'s picture, else the emoji or "Sticker"', async () => {
  const webp = 'data:image/webp;base64,UklGRhIAAABXRUJQVlA4TAYAAAAvAAAAAAfQ//73v/+BiOh/AAA=';
  const answers = { 'cats/wave': webp, 'cats/png': 'data:image/png;base64,iVBORw0KGgo=', 'cats/far': 'https://example.com/x.webp' };
  const p = await open({ sticker: (args) => (answers[args.id] !== undefined ? answers[args.id] : { fail: 'not_available' }) });
  await p.page.evaluate(() => {
    window.Melvok.stickers = { builtinFile: (ref) => (ref === 'fox/hi' ? 'assets/stickers/fox/hi.webp' : null) };
  });
  const base = rowOf(direct, 'k-sticker');
  const cases = [
    // [sticker, text, picture or fallback text]
    ['cats/wave', '', { src: webp }],
    ['cats/png', '😺', { text: '😺' }],
    ['cats/far', '', { text: 'Sticker' }],
    ['cats/gone', '🙂', { text: '🙂' }],
    [null, '', { text: 'Sticker' }],
  ];
  const rows = cases.map(([sticker, text], i) => Object.assign(copy(base), { id: 'k-' + i, sticker, text }));
  await drawRows(p, rows);
  for (const [i, [sticker, , want]] of cases.entries()) {
    const card = msg(p, 'k-' + i).locator('.card-sticker');
    if (want.src) {
      await card.locator('img').waitFor();
      assert.equal(await card.locator('img').getAttribute('src'), want.src, String(sticker));
    } else {
      await p.page.waitForTimeout(50);
      assert.equal(await card.locator('img').count(), 0, String(sticker));
      assert.equal(await card.textContent(), want.text, String(sticker));
    }
  }
  const asked = p.calls.filter((c) => c.name === 'sticker').map((c) => c.args.id).sort();
  assert.deepEqual(asked, ['cats/far', 'cats/gone', 'cats/png', 'cats/wave']);

  // A built-in reference is the page's own file and asks nothing.
  // (Read as it is drawn: a picture that fails to load gives way to the fallback.)
  const src = await p.page.evaluate((r) => {
    const m = window.Melvok.message.draw(r, {});
    document.getElementById('rows').replaceChildren(m);
    const img = m.querySelector('.card-sticker img');
    return img && img.getAttribute('src');
  }, Object.assign(copy(base), { id: 'k-fox', sticker: 'fox/hi' }));
  assert.equal(src, 'assets/stickers/fox/hi.webp');
  assert.equal(p.calls.filter((c) => c.name === 'sticker' && c.args.id === 'fox/hi').length, 0);
  await p.close();
});

test('file cards show the kind, name, size and length, and phone-only files say so', async () => {
  const p = await open();
  await drawRows(p, ['f-phone', 'f-voice', 'f-save'].map((id) => rowOf(direct, id)));
  const facts = await p.page.locator('#rows .card-file').evaluateAll((cards) => cards.map((c) => [
    c.querySelector('.file-what').textContent, c.querySelector('.file-name').textContent,
    c.querySelector('.file-size').textContent, c.querySelector('.file-length') ? c.querySelector('.file-length').textContent : '',
    c.querySelector('.file-phone') ? c.querySelector('.file-phone').textContent : '',
  ]));
  assert.deepEqual(facts, [
    ['View-once photo', 'secret.jpg', '900 byte', '', 'Open it on your phone.'],
    ['File', 'voice.m4a', '2 kB', '1:15', ''],
    ['File', 'report.pdf', '12.3 kB', '', ''],
  ]);
  await p.close();
});

test('the spoken label: name, time, text, then edited and the delivery state', async () => {
  const p = await open();
  const time = (ms) => new Intl.DateTimeFormat('en', { hour: 'numeric', minute: '2-digit' }).format(new Date(ms));
  const cases = [
    ['t-edited', 'Ada, {t}: Fixed the typo, edited'],
    ['s-read', 'You, {t}: read one, read'],
    ['s-failed', 'You, {t}: failed one, failed'],
    ['f-photo', 'Ada, {t}: Photo sunset.jpg, Sunset'],
    ['c-contact', 'Ada, {t}: Contact Bo Berg'],
    ['p-accurate', 'Ada, {t}: Location 48.80000° N, 2.35000° W'],
    ['n-31', 'Ada, {t}: Missed voice call'],
    ['d-deleted', 'Ada, {t}: Message deleted'],
  ];
  const rows = cases.map(([id]) => rowOf(direct, id));
  const got = await p.page.evaluate((list) => list.map((r) => window.Melvok.message.label(r)), rows);
  for (const [i, [id, want]] of cases.entries()) assert.equal(got[i], want.replace('{t}', time(rows[i].at)), id);
  // A text holding a slot mark stays as it is.
  assert.equal(await p.page.evaluate((r) => window.Melvok.message.label(r), Object.assign(copy(rows[0]), { text: '{1} {0}' })),
    `Ada, ${time(rows[0].at)}: {1} {0}, edited`);
  await p.close();
});

test('the label and the marks speak the page\'s language', async () => {
  const p = await open({}, { lang: 'de' });
  const row = rowOf(direct, 't-fx'); // own, read, with a reaction
  const edited = Object.assign(copy(row), { edited: true });
  await drawRows(p, [edited]);
  const time = new Intl.DateTimeFormat('de', { hour: 'numeric', minute: '2-digit' }).format(new Date(row.at));
  const m = msg(p, 't-fx');
  assert.equal(await m.getAttribute('aria-label'), `Du, ${time}: Happy birthday!, bearbeitet, gelesen`);
  assert.equal(await m.locator('.msg-edited').textContent(), 'bearbeitet');
  assert.equal(await m.locator('.msg-status').getAttribute('title'), 'Gelesen');
  assert.equal(await m.locator('.msg-time').textContent(), time);
  await p.close();
});

test('a scheduled row says when it is sent: the time today, else the day and the time', async () => {
  const p = await open();
  const time = (ms) => new Intl.DateTimeFormat('en', { hour: 'numeric', minute: '2-digit' }).format(new Date(ms));
  const day = (ms) => new Intl.DateTimeFormat('en', { year: 'numeric', month: 'short', day: 'numeric' }).format(new Date(ms));
  const base = rowOf(direct, 's-scheduled');
  const sameDay = new Date(SERVER_NOW);
  sameDay.setHours(23, 59, 0, 0);
  const cases = [
    [sameDay.getTime(), `Sends ${time(sameDay.getTime())}`],
    [base.scheduled_for, `Sends ${day(base.scheduled_for)} ${time(base.scheduled_for)}`],
  ];
  for (const [at, want] of cases) {
    await drawRows(p, [Object.assign(copy(base), { scheduled_for: at })]);
    assert.equal(await msg(p, 's-scheduled').locator('.msg-time').textContent(), want);
  }
  await p.close();
});

test('the countdown shows the time left on the service clock and moves with tick', async () => {
  const p = await open();
  const row = rowOf(direct, 't-expires'); // an hour after the service's now
  await drawRows(p, [row]);
  const left = () => msg(p, 't-expires').locator('.msg-expires').textContent();
  assert.equal(await left(), '1:00:00');
  const cases = [
    [SERVER_NOW + 1000, '59:59'],
    [row.expires_at - 65000, '1:05'],
    [row.expires_at + 5000, '0:00'],
    [row.expires_at - 2 * 86400000 - 5000, '2d'],
  ];
  for (const [now, want] of cases) {
    await p.page.evaluate(([r, n]) => window.Melvok.message.tick(document.querySelector('#rows .msg'), r, n), [row, now]);
    assert.equal(await left(), want, String(now - SERVER_NOW));
  }
  assert.equal(await msg(p, 't-expires').locator('.msg-expires').getAttribute('title'), 'Disappears in 2d');
  await p.close();
});

test('an effect plays once on a canvas when in view, and never under reduced motion', async () => {
  const p = await open({}, { clock: true });
  const fx = rowOf(direct, 't-fx');
  await drawRows(p, [fx, Object.assign(copy(fx), { id: 't-fx-2' }), rowOf(direct, 't-plain')]);
  const play = (id, row) => p.page.evaluate(([i, r]) => window.Melvok.message.played(document.querySelector(`#rows [data-id="${i}"]`), r), [id, row]);
  assert.equal(await play('t-fx', fx), true);
  assert.equal(await msg(p, 't-fx').locator('canvas.msg-fx').count(), 1);
  assert.equal(await play('t-fx', fx), false, 'once');
  assert.equal(await play('t-plain', rowOf(direct, 't-plain')), false, 'no effect');
  await p.tick(2500);
  assert.equal(await msg(p, 't-fx').locator('canvas').count(), 0, 'gone when done');

  await p.page.emulateMedia({ reducedMotion: 'reduce' });
  assert.equal(await play('t-fx-2', Object.assign(copy(fx), { id: 't-fx-2' })), false);
  assert.equal(await p.page.locator('#rows canvas').count(), 0);
  await p.close();
});
