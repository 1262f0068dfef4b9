// The packed sounds.js, which hands the page its tones without a fetch: run as the page runs
// it, it gives exactly the tones the build synthesised, each a data: address whose bytes are
// that WAV file's, and index.html loads it.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const root = path.resolve(__dirname, '..', '..', '..');
const files = process.env.MELVOK_PAGE_FILES || path.join(root, 'build', 'src', 'shell', 'page', 'files');
const build = path.resolve(files, '..', '..', '..', '..');
const made = path.join(build, 'tools', 'sound', 'sounds');
const PREFIX = 'data:audio/wav;base64,';

// Runs the packed script in a window of its own; the window's `Melvok`.
function run(existing) {
  const window = { Melvok: existing };
  vm.runInNewContext(fs.readFileSync(path.join(files, 'sounds.js'), 'utf8'), { window });
  return window.Melvok;
}

test('every synthesised tone, and nothing else, as a data: address holding its bytes', () => {
  const wavs = fs.readdirSync(made).filter((f) => f.endsWith('.wav')).sort();
  assert.deepEqual(wavs, ['ptt_end.wav', 'ptt_rx.wav', 'ptt_start.wav']);
  const sounds = run(undefined).sounds;
  assert.deepEqual(Object.keys(sounds).sort(), wavs.map((f) => f.slice(0, -4)));
  for (const f of wavs) {
    const address = sounds[f.slice(0, -4)];
    assert.ok(address.startsWith(PREFIX), f);
    const body = address.slice(PREFIX.length);
    assert.match(body, /^[A-Za-z0-9+/]+={0,2}$/, f);
    assert.ok(Buffer.from(body, 'base64').equals(fs.readFileSync(path.join(made, f))), `${f}: other bytes`);
  }
});

test('it adds to the page object the scripts before it made, and index.html loads it once', () => {
  const M = { groundRules: 1 };
  assert.equal(run(M), M);
  assert.equal(M.groundRules, 1);
  const html = fs.readFileSync(path.join(files, 'index.html'), 'utf8');
  const scripts = [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
  assert.deepEqual(scripts.filter((s) => s === 'sounds.js'), ['sounds.js']);
});
