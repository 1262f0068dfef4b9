// The emoji dock in the packed page: opened by Ctrl+E from the composer and by others through
// Melvok.emoji.dock; the own sets with their pictures and the standard groups from
// emoji_panel (asked once), the search by words, the recent emoji in localStorage, the
// keyboard, an own emoji going into the field as base and tags and leaving it whole on
// Backspace, and the table asked once per window.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, mountComposer, fixture, startReplies } = require('../harness/page.js');

const panel = fixture('emoji_panel.json');
const table = fixture('emoji_table.json');
const CHAT = 'c0000000-0000-4000-8000-000000000001';

// An own emoji as it travels: base, the key in tag characters, the cancel tag.
const own = (key) => table[key] + [...key].map((c) => String.fromCodePoint(0xE0000 + c.codePointAt(0))).join('') + '\u{E007F}';

async function open(more, options = {}) {
  const replies = Object.assign(startReplies(), { emoji_table: table, emoji_panel: panel, typing_say: true, chat_send: null }, more || {});
  const p = await openPage(Object.assign({ locked: false, replies }, options));
  await p.page.waitForFunction(() => window.Melvok && window.Melvok.compose && document.querySelector('#app'));
  await mountComposer(p, CHAT);
  p.field = p.page.locator('#compose-text');
  p.dock = p.page.locator('#emoji-dock');
  return p;
}

const active = (p) => p.page.evaluate(() => {
  const a = document.activeElement;
  return a ? (a.dataset.emoji || a.id || a.tagName) : null;
});
const named = (p, name) => p.calls.filter((c) => c.name === name);

async function openDock(p) {
  await p.field.focus();
  await p.field.press('Control+e');
  await p.dock.locator('.emoji-cell').first().waitFor();
  assert.equal(await active(p), 'emoji-search');
}

test('Ctrl+E opens the dock with the own sets, pictures and standard groups; Escape returns to the field', async () => {
  const p = await open();
  await openDock(p);
  const sections = await p.dock.locator('.emoji-section:not([hidden])').evaluateAll((s) => s.map((x) => x.dataset.section));
  assert.deepEqual(sections, ['set-melvok', 'set-gamer', 'std-smileys', 'std-people', 'std-nature', 'std-symbols']);
  const smile = p.dock.locator('.emoji-cell[data-key="smile"] img');
  assert.equal(await smile.getAttribute('src'), 'assets/emoji/smile.webp');
  assert.equal(await smile.getAttribute('alt'), '🙂');
  assert.equal(await smile.getAttribute('draggable'), 'false');
  // Standard emoji are named by their search words' first entry.
  assert.equal(await p.dock.locator('.emoji-cell[data-emoji="🐵"]').getAttribute('aria-label'), 'monkey face');
  assert.equal(await p.dock.locator('[data-section="std-people"] .emoji-cell').count(), panel.standard[1].items.length);
  await p.page.keyboard.press('Escape');
  assert.equal(await p.dock.count(), 0);
  assert.equal(await active(p), 'compose-text');
  await openDock(p);
  await p.page.keyboard.press('Escape');
  assert.equal(named(p, 'emoji_panel').length, 1, 'the panel is asked once');
  await p.close();
});

test('the dock by keyboard picks an own emoji as base and tags, and Backspace removes it whole', async () => {
  const p = await open();
  await p.field.fill('ab');
  await openDock(p);
  await p.page.keyboard.press('ArrowDown');
  assert.equal(await active(p), own('smile'));
  // [key, where the focus goes]
  const moves = [
    ['ArrowRight', own('grin')], ['ArrowDown', own('gf_ok')], ['ArrowDown', own('gm_grin')], ['ArrowUp', own('gf_ok')],
    ['ArrowUp', own('grin')], ['ArrowLeft', own('smile')], ['ArrowLeft', own('smile')], ['End', '#️⃣'], ['Home', own('smile')],
    ['ArrowUp', 'emoji-search'],
  ];
  for (const [key, want] of moves) {
    await p.page.keyboard.press(key);
    assert.equal(await active(p), want, key);
  }
  await p.page.keyboard.press('ArrowDown');
  await p.page.keyboard.press('ArrowRight');
  await p.page.keyboard.press('Enter');
  assert.equal(await p.dock.count(), 0);
  assert.equal(await active(p), 'compose-text');
  assert.equal(await p.field.inputValue(), 'ab' + own('grin'));
  // Backspace takes the whole sequence, then one character at a time.
  await p.field.press('Backspace');
  assert.equal(await p.field.inputValue(), 'ab');
  await p.field.press('Backspace');
  assert.equal(await p.field.inputValue(), 'a');
  // Sent, the own emoji travels as it was put in.
  await p.field.fill('');
  await p.page.evaluate(() => window.Melvok.compose.insert(window.Melvok.markup.ownEmoji('gm_cool', '😎')));
  await p.field.press('Enter');
  assert.equal((await p.waitCall('chat_send')).args.text, own('gm_cool'));
  await p.close();
});

test('Backspace removes joined and keycap emoji whole, a plain character alone', async () => {
  const p = await open();
  const cases = [
    ['x🧔‍♂️', 'x'],
    ['x#️⃣', 'x'],
    ['x' + own('wink'), 'x'],
    ['xé', 'x'],
    ['x😀', 'x'],
  ];
  for (const [text, left] of cases) {
    await p.field.fill(text);
    await p.field.press('End');
    await p.field.press('Backspace');
    assert.equal(await p.field.inputValue(), left, JSON.stringify(text));
  }
  await p.close();
});

test('search finds by the words, says when nothing matches and clears back to the groups', async () => {
  const p = await open();
  await openDock(p);
  const shown = () => p.dock.locator('[data-section="found"] .emoji-cell').evaluateAll((c) => c.map((x) => x.dataset.emoji));
  const cases = [
    ['monkey', ['🐵', '🐒']],
    ['MONKEY FA', ['🐵']],
    ['high five', ['✋']],
    ['beard wom', ['🧔‍♀️']],
    ['keycap', ['#️⃣']],
  ];
  for (const [query, want] of cases) {
    await p.page.fill('#emoji-search', query);
    assert.deepEqual(await shown(), want, query);
    assert.equal(await p.dock.locator('.emoji-none').isHidden(), true, query);
  }
  await p.page.fill('#emoji-search', 'xyzzy');
  assert.deepEqual(await shown(), []);
  assert.equal(await p.dock.locator('.emoji-none').isVisible(), true);
  await p.page.fill('#emoji-search', '');
  assert.equal(await p.dock.locator('section[data-section="found"]').isHidden(), true);
  assert.equal(await p.dock.locator('section[data-section="set-melvok"]').isVisible(), true);
  // Enter in the search picks the first result.
  await p.page.fill('#emoji-search', 'gorilla');
  await p.page.keyboard.press('Enter');
  assert.equal(await p.field.inputValue(), '🦍');
  await p.close();
});

test('recent emoji come first, newest first, and only emoji texts are kept', async () => {
  const stored = JSON.stringify(['hello', '🙃', '<img src=x>', own('blush'), 42, '🙃']);
  const p = await open({}, { storage: { emoji_recent: stored } });
  assert.deepEqual(await p.page.evaluate(() => window.Melvok.emoji.recent()), ['🙃', own('blush')]);
  await openDock(p);
  const recents = () => p.dock.locator('[data-section="recent"] .emoji-cell').evaluateAll((c) => c.map((x) => x.dataset.emoji));
  assert.deepEqual(await recents(), ['🙃', own('blush')]);
  assert.equal(await p.dock.locator('[data-section="recent"] .emoji-cell img').getAttribute('src'), 'assets/emoji/blush.webp');
  await p.dock.locator('.emoji-cell[data-emoji="🦧"]').click();
  await openDock(p);
  assert.deepEqual(await recents(), ['🦧', '🙃', own('blush')]);
  await p.page.keyboard.press('Escape');
  // Others tell what was used (a reaction); a text that is no emoji is not kept.
  await p.page.evaluate(() => { window.Melvok.emoji.used('🙃'); window.Melvok.emoji.used('a secret'); window.Melvok.emoji.used(''); });
  const kept = JSON.parse(await p.page.evaluate(() => localStorage.getItem('emoji_recent')));
  assert.deepEqual(kept, ['🙃', '🦧', own('blush')]);
  await p.close();
});

test('Melvok.emoji.dock picks for any opener and gives the focus back to it', async () => {
  const p = await open();
  await p.page.evaluate(() => {
    const b = document.createElement('button');
    b.id = 'react-more';
    b.textContent = '+';
    document.body.appendChild(b);
    b.focus();
    window.__picked = [];
    window.Melvok.emoji.dock({ anchor: b, onPick: (text) => window.__picked.push(text) });
  });
  await p.dock.locator('.emoji-cell').first().waitFor();
  await p.dock.locator('.emoji-cell[data-emoji="🫠"]').click();
  assert.deepEqual(await p.page.evaluate(() => window.__picked), ['🫠']);
  assert.equal(await active(p), 'react-more');
  // A click outside closes it without a pick.
  await p.page.evaluate(() => window.Melvok.emoji.dock({ anchor: document.getElementById('react-more'), onPick: (t) => window.__picked.push(t) }));
  await p.dock.waitFor();
  await p.page.mouse.click(5, 5);
  assert.equal(await p.dock.count(), 0);
  assert.deepEqual(await p.page.evaluate(() => window.__picked), ['🫠']);
  assert.equal(await p.field.inputValue(), '');
  await p.close();
});

test('a failed panel says so and is asked again on the next opening', async () => {
  let answers = 0;
  const p = await open({ emoji_panel: () => (++answers === 1 ? { fail: 'bridge_failed' } : panel) });
  await p.field.focus();
  await p.field.press('Control+e');
  await p.dock.locator('.emoji-none', { hasText: 'Could not reach the backend.' }).waitFor();
  await p.page.keyboard.press('Escape');
  await openDock(p);
  assert.equal(named(p, 'emoji_panel').length, 2);
  await p.close();
});

test('the own emoji table is asked once per window and is empty when it cannot be had', async () => {
  const cases = [
    // [answer, what table() gives, calls table() adds to the start's]
    [table, table, 0],
    [{ fail: 'bridge_failed' }, {}, 1],
  ];
  for (const [answer, want, more] of cases) {
    const name = JSON.stringify(answer).slice(0, 40);
    const p = await open({ emoji_table: answer });
    await p.waitCall('emoji_table');
    if (more === 0) await p.page.waitForFunction(() => window.Melvok.app.emoji !== undefined);
    else await p.page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    const before = named(p, 'emoji_table').length;
    const got = await p.page.evaluate(async () => {
      const a = await window.Melvok.emoji.table();
      const b = await window.Melvok.emoji.table();
      return [a, a === b];
    });
    assert.deepEqual(got, [want, true], name);
    assert.equal(named(p, 'emoji_table').length, before + more, name);
    await p.close();
  }
});

test('in a right-to-left language the arrows follow the reading direction', async () => {
  const p = await open(startReplies({ lang: 'ar' }), { lang: 'ar' });
  assert.equal(await p.page.evaluate(() => document.documentElement.dir), 'rtl');
  await openDock(p);
  await p.page.keyboard.press('ArrowDown');
  assert.equal(await active(p), own('smile'));
  const first = await p.dock.locator('.emoji-cell').nth(0).boundingBox();
  const second = await p.dock.locator('.emoji-cell').nth(1).boundingBox();
  assert.ok(second.x < first.x, 'the second emoji stands to the left of the first');
  await p.page.keyboard.press('ArrowLeft');
  assert.equal(await active(p), own('grin'));
  await p.page.keyboard.press('ArrowRight');
  assert.equal(await active(p), own('smile'));
  await p.close();
});
