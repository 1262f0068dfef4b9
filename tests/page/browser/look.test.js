// The page's look: the seven looks in light and dark, the theme as the root's colour scheme,
// the kept look before the first answer, a mirrored layout for Arabic, the list's width.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, startReplies } = require('../harness/page.js');

const looks = ['noir', 'amber', 'melvok', 'graphite', 'sapphire', 'amethyst', 'rhodolite'];
const withLook = (look) => {
  const r = startReplies();
  r.settings_get = Object.assign({}, r.settings_get, look);
  return r;
};
const box = (p, sel) => p.page.evaluate((s) => {
  const r = document.querySelector(s).getBoundingClientRect();
  return { x: Math.round(r.x), width: Math.round(r.width), end: Math.round(r.right) };
}, sel);

const frame = (p) => p.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Contrast of the colour pairs the page draws text with, in the page as it is now.
function contrasts() {
  const rgb = (c) => {
    const probe = document.createElement('span');
    probe.style.color = c;
    document.body.appendChild(probe);
    const v = getComputedStyle(probe).color.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
    probe.remove();
    return v;
  };
  const lum = (c) => {
    const [r, g, b] = rgb(c).map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const css = getComputedStyle(document.documentElement);
  const v = (n) => css.getPropertyValue(n).trim();
  const ratio = (a, b) => { const x = lum(v(a)); const y = lum(v(b)); return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
  return {
    'ink on bg': ratio('--ink', '--bg'), 'ink on surface': ratio('--ink', '--surface'),
    'muted on bg': ratio('--muted', '--bg'), 'muted on surface': ratio('--muted', '--surface'),
    'muted on hover': ratio('--muted', '--hover'), 'on-accent on accent': ratio('--on-accent', '--accent'),
    'accent on bg': ratio('--accent', '--bg'), 'accent on hover': ratio('--accent', '--hover'),
    'danger on raised': ratio('--danger', '--raised'),
  };
}

test('every look in light, dark and the system\'s dark reads at 4.5:1 and sets the colour scheme', async () => {
  const styles = [['light', 'light', 'light'], ['dark', 'dark', 'dark'], ['', 'dark', 'light dark']];
  for (const [style, media, scheme] of styles) {
    for (const look of looks) {
      const p = await openPage({ locked: false, replies: withLook({ style, look }) });
      await p.page.emulateMedia({ colorScheme: media });
      await p.waitCall('news_wait');
      const got = await p.page.evaluate(() => getComputedStyle(document.documentElement).colorScheme);
      assert.equal(got, scheme, `${style || 'system'} ${look}`);
      for (const [pair, ratio] of Object.entries(await p.page.evaluate(contrasts))) {
        assert.ok(ratio >= 4.5, `${style || 'system'} ${look}: ${pair} is ${ratio.toFixed(2)}:1`);
      }
      await p.close();
    }
  }
});

test('the kept look is on the page before the settings answer', async () => {
  let answer;
  const replies = startReplies();
  replies.settings_get = () => new Promise((r) => { answer = r; });
  const p = await openPage({ locked: false, replies, storage: { style: 'dark', look: 'sapphire', text_size: '15' } });
  await p.waitCall('settings_get');
  const early = await p.page.evaluate(() => ({
    scheme: getComputedStyle(document.documentElement).colorScheme,
    size: getComputedStyle(document.documentElement).fontSize,
    bg: getComputedStyle(document.body).backgroundColor,
  }));
  assert.deepEqual(early, { scheme: 'dark', size: '15px', bg: 'rgb(20, 23, 29)' });
  answer(Object.assign({}, startReplies().settings_get, { style: 'light' }));
  await p.waitCall('news_wait');
  assert.equal(await p.page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), 'light');
  assert.equal(await p.page.evaluate(() => localStorage.getItem('style')), 'light');
  await p.close();
});

test('Arabic runs right to left and the frame mirrors', async () => {
  const p = await openPage({ locked: false, lang: 'ar', replies: startReplies({ lang: 'ar' }) });
  await p.waitCall('news_wait');
  assert.equal(await p.page.evaluate(() => document.documentElement.dir), 'rtl');
  const rail = await box(p, '[data-region="rail"]');
  const list = await box(p, '[data-region="list"]');
  const pane = await box(p, '[data-region="pane"]');
  assert.equal(rail.end, 1024, 'the rail at the right edge');
  assert.ok(list.end <= rail.x && pane.end <= list.x, 'the list, then the pane, to its left');
  await p.close();
});

test('the list\'s width stays within 280..480 and leaves the pane 380 px', async () => {
  const cases = [
    // [window width, kept width, list width]
    [720, null, 280], [720, 480, 280], [1024, null, 340], [1024, 200, 280],
    [1024, 470, 470], [1400, 1000, 480], [800, 400, 360], [1024, 'wide', 340],
  ];
  for (const [width, kept, want] of cases) {
    const storage = kept === null ? {} : { list_width: kept };
    const p = await openPage({ locked: false, replies: startReplies(), viewport: { width, height: 700 }, storage });
    await p.waitCall('news_wait');
    const list = await box(p, '[data-region="list"]');
    const pane = await box(p, '[data-region="pane"]');
    assert.equal(list.width, want, `${width} ${kept}`);
    assert.ok(pane.width >= 380, `${width} ${kept}: pane ${pane.width}`);
    await p.close();
  }
});

test('dragging the handle sets the width, clamped, and keeps it; in Arabic the drag mirrors', async () => {
  for (const [lang, to, want] of [['en', 460, 400], ['en', 900, 480], ['en', 100, 280], ['ar', 1024 - 60 - 400, 400]]) {
    const p = await openPage({ locked: false, lang, replies: startReplies({ lang }) });
    await p.waitCall('news_wait');
    const handle = await box(p, '.resize');
    await p.page.mouse.move(handle.x + 3, 300);
    await p.page.mouse.down();
    await p.page.mouse.move(to, 300, { steps: 4 });
    await p.page.mouse.up();
    assert.equal((await box(p, '[data-region="list"]')).width, want, `${lang} ${to}`);
    assert.equal(await p.page.evaluate(() => localStorage.getItem('list_width')), String(want));
    // The window shrinking narrows the list; it comes back as it grows again.
    await p.page.setViewportSize({ width: 720, height: 700 });
    await frame(p);
    assert.equal((await box(p, '[data-region="list"]')).width, 280);
    await p.page.setViewportSize({ width: 1024, height: 700 });
    await frame(p);
    assert.equal((await box(p, '[data-region="list"]')).width, want);
    await p.close();
  }
});

test('right clicks keep the browser menu away except in text fields; chrome text is not selectable', async () => {
  const p = await openPage({ locked: false, replies: startReplies() });
  await p.waitCall('news_wait');
  const got = await p.page.evaluate(() => {
    const menu = (el) => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      el.dispatchEvent(e);
      return e.defaultPrevented;
    };
    const field = document.createElement('input');
    document.querySelector('[data-region="pane"]').appendChild(field);
    return {
      pane: menu(document.querySelector('.pane-empty')),
      rail: menu(document.querySelector('[data-rail="chats"]')),
      field: menu(field),
      select: ['[data-region="rail"]', '[data-region="list"]', '[data-rail="settings"]']
        .map((s) => getComputedStyle(document.querySelector(s)).userSelect),
    };
  });
  assert.deepEqual(got, { pane: true, rail: true, field: false, select: ['none', 'none', 'none'] });
  await p.close();
});

test('reduced motion stops transitions; keyboard focus is drawn', async () => {
  const p = await openPage({ locked: false, replies: startReplies() });
  await p.page.emulateMedia({ reducedMotion: 'reduce' });
  await p.waitCall('news_wait');
  await p.page.focus('[data-rail="chats"]');
  await p.page.keyboard.press('Tab');
  const got = await p.page.evaluate(() => {
    const el = document.activeElement;
    const css = getComputedStyle(el);
    return { rail: el.dataset.rail, outline: css.outlineStyle, wide: parseFloat(css.outlineWidth) >= 2, motion: css.transitionDuration };
  });
  assert.deepEqual(got, { rail: 'contacts', outline: 'solid', wide: true, motion: '1e-05s' });
  await p.close();
});

test('the settings sheet sets the theme, look and size, and a refusal puts the choice back', async () => {
  const sent = [];
  const replies = Object.assign(startReplies(), {
    duress_view: JSON.parse(require('../harness/page.js').fixture('duress_view.json').open),
    look_set: (args) => { sent.push(args); return args.look === 'noir' ? { fail: 'no such look' } : null; },
  });
  const p = await openPage({ locked: false, replies });
  await p.waitCall('news_wait');
  await p.page.click('[data-rail="settings"]');
  await p.page.waitForSelector('dialog.settings[open]');
  await p.page.selectOption('#set-style', 'dark');
  await p.page.selectOption('#set-size', '17');
  await p.page.waitForFunction(() => getComputedStyle(document.documentElement).fontSize === '17px');
  assert.equal(await p.page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), 'dark');
  await p.page.selectOption('#set-look', 'noir');
  await p.page.waitForFunction(() => document.querySelector('dialog.settings .status').textContent !== '');
  const after = await p.page.evaluate(() => ({
    status: document.querySelector('dialog.settings .status').textContent,
    look: document.querySelector('#set-look').value,
    root: document.documentElement.dataset.look,
    kept: [localStorage.getItem('style'), localStorage.getItem('text_size'), localStorage.getItem('look')],
  }));
  assert.deepEqual(after, { status: 'This look is not available.', look: 'melvok', root: 'melvok', kept: ['dark', '17', 'melvok'] });
  assert.deepEqual(sent, [{ style: 'dark' }, { textSize: 17 }, { look: 'noir' }]);
  await p.close();
});
