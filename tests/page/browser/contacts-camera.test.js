// Scanning a contact code with the camera: Chromium's fake camera plays a video of a QR
// code (a Y4M made here from qrencode's PNG); the page sends grey frames of at most 720 px,
// one at a time, and the fake answers contact_code by running zbarimg on the grey bytes
// it got.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFileSync } = require('node:child_process');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const found = fixture('find_reply.json');
const link = fixture('contact_mine.json').link;

// The pixels of a PNG as brightness bytes: enough of PNG for qrencode's pictures (palette,
// grey, RGB and RGBA, 1 to 8 bits, not interlaced).
function pngGrey(file) {
  const data = fs.readFileSync(file);
  let at = 8;
  let w = 0; let h = 0; let depth = 0; let type = 0;
  let palette = null;
  const idat = [];
  while (at < data.length) {
    const len = data.readUInt32BE(at);
    const kind = data.toString('latin1', at + 4, at + 8);
    const body = data.subarray(at + 8, at + 8 + len);
    if (kind === 'IHDR') {
      w = body.readUInt32BE(0); h = body.readUInt32BE(4); depth = body[8]; type = body[9];
      assert.equal(body[12], 0, 'not interlaced');
    } else if (kind === 'PLTE') palette = body;
    else if (kind === 'IDAT') idat.push(body);
    at += 12 + len;
  }
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[type];
  const bpp = Math.max(1, (channels * depth) >> 3);
  const stride = Math.ceil((w * channels * depth) / 8);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const rows = [];
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < h; y++) {
    const f = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? line[i - bpp] : 0;
      const b = prev[i];
      const c = i >= bpp ? prev[i - bpp] : 0;
      let add = 0;
      if (f === 1) add = a;
      else if (f === 2) add = b;
      else if (f === 3) add = (a + b) >> 1;
      else if (f === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a); const pb = Math.abs(p - b); const pc = Math.abs(p - c);
        add = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
      }
      line[i] = (line[i] + add) & 255;
    }
    rows.push(line);
    prev = line;
  }
  const out = new Uint8Array(w * h);
  const sample = (line, n) => {
    const bit = n * depth;
    return (line[bit >> 3] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
  };
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      let r; let g; let b;
      if (type === 3) {
        const i = depth === 8 ? rows[y][x] : sample(rows[y], x);
        [r, g, b] = [palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]];
      } else if (type === 0 || type === 4) {
        const v = depth === 8 ? rows[y][x * channels] : Math.round((sample(rows[y], x) * 255) / ((1 << depth) - 1));
        r = g = b = v;
      } else {
        [r, g, b] = [rows[y][x * channels], rows[y][x * channels + 1], rows[y][x * channels + 2]];
      }
      out[y * w + x] = (77 * r + 150 * g + 29 * b) >> 8;
    }
  }
  return { w, h, grey: out };
}

// A Y4M video (4:2:0) of `frames` white frames of w x h with the picture in the middle.
function y4m(file, picture, w, h, frames) {
  const Y = Buffer.alloc(w * h, 255);
  const x0 = (w - picture.w) >> 1;
  const y0 = (h - picture.h) >> 1;
  for (let y = 0; y < picture.h; y++) {
    for (let x = 0; x < picture.w; x++) Y[(y0 + y) * w + x0 + x] = picture.grey[y * picture.w + x];
  }
  const chroma = Buffer.alloc((w >> 1) * (h >> 1) * 2, 128);
  const parts = [Buffer.from(`YUV4MPEG2 W${w} H${h} F10:1 Ip A1:1 C420jpeg\n`)];
  for (let i = 0; i < frames; i++) parts.push(Buffer.from('FRAME\n'), Y, chroma);
  fs.writeFileSync(file, Buffer.concat(parts));
}

function zbar(args) {
  const bytes = Buffer.from(args.luma, 'base64');
  assert.equal(bytes.length, args.width * args.height, 'one byte a pixel');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'melvok-frame-'));
  const file = path.join(dir, 'frame.pgm');
  fs.writeFileSync(file, Buffer.concat([Buffer.from(`P5\n${args.width} ${args.height}\n255\n`), bytes]));
  try {
    return execFileSync('zbarimg', ['--raw', '-q', file], { encoding: 'utf8' }).trim();
  } catch (e) {
    return null;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'melvok-camera-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

test('the fake camera\'s QR video is scanned frame by frame, one call at a time, at 720 px', async () => {
  const png = path.join(dir, 'code.png');
  execFileSync('qrencode', ['-o', png, '-s', '10', '-m', '4', link]);
  const video = path.join(dir, 'code.y4m');
  y4m(video, pngGrey(png), 1280, 720, 2);

  let open = 0;
  let most = 0;
  const frames = [];
  const p = await openPage({
    locked: false,
    chromiumArgs: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', `--use-file-for-fake-video-capture=${video}`],
    replies: Object.assign(startReplies(), {
      contacts: [], contacts_refresh: false,
      contact_code: async (args) => {
        open += 1;
        most = Math.max(most, open);
        frames.push([args.width, args.height]);
        // The first answers come slowly and find nothing, as frames without a code do.
        if (frames.length <= 3) await new Promise((r) => setTimeout(r, 400));
        const text = zbar(args);
        open -= 1;
        if (frames.length <= 3) return { found: 'nothing' };
        return text === link ? found : { found: 'nothing' };
      },
    }),
  });
  await p.page.locator('[data-rail="contacts"]').click();
  await p.page.locator('[data-contacts-add]').click();
  await p.page.locator('[data-contact-scan]').click();
  await p.page.locator('#scan[open] video').waitFor();
  await p.page.locator('#contact-add .contact-card .contact-name', { hasText: 'Ben <work>' }).waitFor({ timeout: 30000 });
  assert.equal(await p.page.locator('#scan').count(), 0, 'the scanner closed once a person was found');
  assert.ok(frames.length >= 4, `frames until a person (${frames.length})`);
  assert.equal(most, 1, 'never two contact_code calls open at once');
  for (const f of frames) assert.deepEqual(f, [720, 405], 'a 1280 x 720 frame goes at 720 px');
  // The camera is let go: no further frames come.
  const sent = frames.length;
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(frames.length, sent);
  await p.close();
});
