// The photo editor in the packed page: rotate, crop and undo give pictures of the right size,
// a large picture is flattened to at most 2048 px, the pen and text change the picture and
// undo takes them back, tools go by letter, and Escape drops a half-done step before it
// closes the editor.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, startReplies } = require('../harness/page.js');

async function open() {
  const p = await openPage({ locked: false, replies: startReplies() });
  await p.page.waitForFunction(() => window.Melvok && window.Melvok.editor && document.querySelector('[data-region=pane]'));
  return p;
}

// Opens the editor on a w x h PNG (left half green, right half blue); each onDone lands in
// window.__edited.
async function edit(p, w, h) {
  await p.page.evaluate(([w, h]) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    g.fillStyle = '#00ff00';
    g.fillRect(0, 0, w / 2, h);
    g.fillStyle = '#0000ff';
    g.fillRect(w / 2, 0, w / 2, h);
    window.__edited = [];
    window.Melvok.editor.open(c.toDataURL('image/png'), { onDone: (jpeg, w2, h2) => window.__edited.push({ jpeg, w: w2, h: h2 }) });
  }, [w, h]);
  await p.page.locator('#editor[data-ready="1"]').waitFor();
}

// Done, then the result as reported and as decoded from its JPEG, with a few pixels.
async function done(p) {
  await p.page.click('#editor [data-action="done"]');
  await p.page.waitForFunction(() => window.__edited.length === 1);
  return p.page.evaluate(() => new Promise((resolve) => {
    const r = window.__edited[0];
    const img = new Image();
    img.onload = () => {
      const c = document.createElement('canvas');
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const px = (fx, fy) => Array.from(g.getImageData(Math.floor(c.width * fx), Math.floor(c.height * fy), 1, 1).data).slice(0, 3);
      resolve({ w: r.w, h: r.h, jw: img.naturalWidth, jh: img.naturalHeight, topStart: px(0.05, 0.05), bottomEnd: px(0.95, 0.95), middle: px(0.5, 0.5) });
    };
    img.src = 'data:image/jpeg;base64,' + r.jpeg;
  }));
}

// Drags over the picture from one fraction of its box to another.
async function drag(p, from, to) {
  const box = await p.page.locator('#editor .editor-canvas').boundingBox();
  await p.page.mouse.move(box.x + box.width * from[0], box.y + box.height * from[1]);
  await p.page.mouse.down();
  await p.page.mouse.move(box.x + box.width * ((from[0] + to[0]) / 2), box.y + box.height * ((from[1] + to[1]) / 2), { steps: 4 });
  await p.page.mouse.move(box.x + box.width * to[0], box.y + box.height * to[1], { steps: 4 });
  await p.page.mouse.up();
}

const green = (c) => c[1] > 180 && c[0] < 80 && c[2] < 80;
const blue = (c) => c[2] > 180 && c[0] < 80 && c[1] < 80;

test('rotate, crop and undo give the right sizes, and the result is at most 2048 px', async () => {
  const p = await open();
  const cases = [
    ['nothing done', 300, 200, async () => {}, 300, 200],
    ['a quarter turn by R', 300, 200, async () => { await p.page.keyboard.press('r'); }, 200, 300],
    ['two turns', 300, 200, async () => { await p.page.keyboard.press('r'); await p.page.keyboard.press('r'); }, 300, 200],
    ['a turn taken back by Ctrl+Z', 300, 200, async () => { await p.page.keyboard.press('r'); await p.page.keyboard.press('Control+z'); }, 300, 200],
    ['a crop of the middle half', 400, 200, async () => { await p.page.keyboard.press('c'); await drag(p, [0.25, 0.25], [0.75, 0.75]); }, 200, 100],
    ['a crop, then a turn', 400, 200, async () => { await p.page.keyboard.press('c'); await drag(p, [0, 0], [0.5, 1]); await p.page.keyboard.press('r'); }, 200, 200],
    ['a crop taken back by U', 400, 200, async () => { await p.page.keyboard.press('c'); await drag(p, [0.25, 0.25], [0.75, 0.75]); await p.page.keyboard.press('u'); }, 400, 200],
    ['a large picture', 4000, 1000, async () => {}, 2048, 512],
    ['a large picture turned', 4000, 1000, async () => { await p.page.click('#editor [data-action="rotate"]'); }, 512, 2048],
  ];
  for (const [name, w, h, steps, ww, wh] of cases) {
    await edit(p, w, h);
    await steps();
    const r = await done(p);
    assert.ok(Math.abs(r.w - ww) <= 2 && Math.abs(r.h - wh) <= 2, `${name}: ${r.w}x${r.h}, not ${ww}x${wh}`);
    assert.deepEqual([r.jw, r.jh], [r.w, r.h], `${name}: the JPEG is the size reported`);
    await p.page.locator('#editor').waitFor({ state: 'detached' });
  }
  await p.close();
});

test('the picture itself turns and crops: the colours land where they should', async () => {
  const p = await open();
  await edit(p, 300, 200);
  await p.page.keyboard.press('r');
  let r = await done(p);
  // Turned clockwise: the green left half is now on top.
  assert.ok(green(r.topStart) && blue(r.bottomEnd), `turned: ${r.topStart} / ${r.bottomEnd}`);
  await edit(p, 300, 200);
  await p.page.keyboard.press('c');
  await drag(p, [0.55, 0.1], [0.95, 0.9]);
  r = await done(p);
  assert.ok(blue(r.topStart) && blue(r.bottomEnd), `the blue half alone: ${r.topStart} / ${r.bottomEnd}`);
  await p.close();
});

test('the pen and a text mark the picture and undo takes them back', async () => {
  const p = await open();
  const middleAfter = async (steps) => {
    await edit(p, 300, 200);
    await steps();
    return (await done(p)).middle;
  };
  const plain = await middleAfter(async () => {});
  assert.ok(plain[0] < 80, `no red in the plain middle: ${plain}`);
  const penned = await middleAfter(async () => { await p.page.keyboard.press('p'); await drag(p, [0.3, 0.5], [0.7, 0.5]); });
  assert.ok(penned[0] - plain[0] > 120, `a red stroke through the middle: ${penned} after ${plain}`);
  const undone = await middleAfter(async () => { await drag(p, [0.3, 0.5], [0.7, 0.5]); await p.page.keyboard.press('Control+z'); });
  assert.deepEqual(undone, plain);
  const written = await middleAfter(async () => {
    await p.page.keyboard.press('t');
    await p.page.locator('#editor-text').fill('████');
    await p.page.locator('#editor-text').press('Enter');
  });
  assert.notDeepEqual(written, plain, 'the text is drawn at the middle');
  await p.close();
});

test('Escape drops a half-done text first, then closes the editor without a result', async () => {
  const p = await open();
  await edit(p, 120, 80);
  await p.page.keyboard.press('t');
  await p.page.locator('#editor-text').waitFor();
  await p.page.keyboard.press('Escape');
  await p.page.locator('#editor-text').waitFor({ state: 'hidden' });
  assert.equal(await p.page.locator('#editor').isVisible(), true);
  await p.page.keyboard.press('Escape');
  await p.page.locator('#editor').waitFor({ state: 'detached' });
  assert.equal(await p.page.evaluate(() => window.__edited.length), 0);
  await p.close();
});
