// The built-in picture grounds as drawn at build time: every picture the page names exists in
// its styles and shapes, nothing else is there, each is a JPEG of the right shape within the
// byte limit, and all of them are packed with the page.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const G = require('../../../ui/core/ground.js');

const root = path.resolve(__dirname, '..', '..', '..');
const files = process.env.MELVOK_PAGE_FILES || path.join(root, 'build', 'src', 'shell', 'page', 'files');
const build = path.resolve(files, '..', '..', '..', '..');
const drawn = path.join(build, 'tools', 'art', 'assets');
const MAX_BYTES = 400 * 1024;

// Width and height from a JPEG's start-of-frame segment, or null.
function jpegSize(bytes) {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8 || bytes[2] !== 0xff) return null;
  let i = 2;
  while (i + 9 < bytes.length) {
    if (bytes[i] !== 0xff) return null;
    const marker = bytes[i + 1];
    const length = bytes.readUInt16BE(i + 2);
    if (marker >= 0xc0 && marker <= 0xc3) return { height: bytes.readUInt16BE(i + 5), width: bytes.readUInt16BE(i + 7) };
    i += 2 + length;
  }
  return null;
}

function expected(wide) {
  const names = [];
  for (const p of G.PICTURES) {
    if (wide && !p.wide) continue;
    if (p.single) names.push(p.key + '.jpg');
    else names.push(p.key + '-light.jpg', p.key + '-dark.jpg');
  }
  return names.sort();
}

test('every picture ground has its styles upright, and wide when it has a wide form', () => {
  for (const [folder, wide, count] of [['wallpapers', false, 41], ['wallpapers-wide', true, 37]]) {
    const dir = path.join(drawn, folder);
    assert.ok(fs.existsSync(dir), `no drawn grounds in ${dir} (build melvok_ground_pictures)`);
    const names = fs.readdirSync(dir).sort();
    assert.deepEqual(names, expected(wide), folder);
    assert.equal(names.length, count, folder);
    // The page's own paths name these files.
    for (const p of G.PICTURES) {
      for (const dark of [false, true]) {
        const page = G.picturePath(p.key, dark, wide);
        if (wide && !p.wide) assert.ok(page.startsWith('assets/wallpapers/'), page);
        else assert.ok(names.includes(path.basename(page)) && page.startsWith(`assets/${folder}/`), page);
      }
    }
  }
});

test('each ground is a JPEG of its shape, its long side at most 2560, within 400 KB', () => {
  for (const [folder, wide] of [['wallpapers', false], ['wallpapers-wide', true]]) {
    for (const name of expected(wide)) {
      const bytes = fs.readFileSync(path.join(drawn, folder, name));
      assert.ok(bytes.length <= MAX_BYTES, `${folder}/${name}: ${bytes.length} bytes`);
      const size = jpegSize(bytes);
      assert.ok(size, `${folder}/${name} is no JPEG`);
      assert.equal(size.width > size.height, wide, `${folder}/${name}: ${size.width}x${size.height}`);
      assert.ok(Math.max(size.width, size.height) <= 2560, `${folder}/${name}`);
    }
  }
  // A light and a dark picture differ: the dark one is not the light one again.
  const a = fs.readFileSync(path.join(drawn, 'wallpapers', 'pines-light.jpg'));
  const b = fs.readFileSync(path.join(drawn, 'wallpapers', 'pines-dark.jpg'));
  assert.notDeepEqual(a, b);
});

test('the packed page holds every ground picture under its page path', () => {
  const index = fs.readFileSync(path.join(files, '..', 'page_index.cpp'), 'utf8');
  for (const [folder, wide] of [['wallpapers', false], ['wallpapers-wide', true]]) {
    for (const name of expected(wide)) assert.ok(index.includes(`"/assets/${folder}/${name}"`), `${folder}/${name}`);
  }
});
