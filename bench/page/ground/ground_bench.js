// The chat's ground redrawn on resize, in Debian's headless Chromium on the packed page (with
// the drawn pictures beside it) and the harness's fake bridge: for a pattern, a packed
// picture with blur and dimming, a wide one and a served one, the window is resized step by
// step and each redraw of the ground at the new size is timed. Prints the 95th percentile and
// the longest redraw of each beside the goal (16 ms). Run by run.sh, which builds first.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { openPage, fixture } = require('../../../tests/page/harness/page.js');

const STEPS = Number(process.env.MELVOK_BENCH_STEPS || 40);
const GOAL = 16;
const build = process.env.MELVOK_BUILD || path.resolve(__dirname, '..', '..', '..', 'build');
const CHAT = '11111111-0000-4000-8000-000000000005';

const percentile = (xs, q) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1))];
};

// The served files with the drawn grounds where the packed page has them.
function pageFolder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'melvok-ground-bench-'));
  fs.cpSync(path.join(build, 'src', 'shell', 'page', 'files'), dir, { recursive: true });
  for (const f of ['wallpapers', 'wallpapers-wide']) {
    fs.cpSync(path.join(build, 'tools', 'art', 'assets', f), path.join(dir, 'assets', f), { recursive: true });
  }
  return dir;
}

async function main() {
  const files = pageFolder();
  const home = fixture('home.json').home;
  const served = fs.readFileSync(path.join(files, 'assets', 'wallpapers', 'lake-light.jpg')).toString('base64');
  const p = await openPage({
    files,
    viewport: { width: 1000, height: 800 },
    replies: {
      test_run: false, ui_lang: null, clock: { tag: 'en', h24: true }, lock_view: JSON.parse(fixture('lock_view.json').open),
      emoji_table: {}, emoji_panel: { sets: [], groups: [] }, settings_get: {}, session_left: '', home, seen: null,
      avatar: null, presence_watch: null, chats_refresh: false, chat_open: fixture('chat_view.json'), chat_seen: null,
      chat_members: { members: [] }, typing_say: null, signs_wait: () => new Promise(() => {}), looks: {},
      ground_served: 'data:image/jpeg;base64,' + served, ground_packs: [],
    },
  });
  await p.page.locator('.list-row').first().waitFor();
  await p.page.evaluate((id) => window.Melvok.chat.open(id), CHAT);
  await p.page.waitForSelector('.thread-frame > .ground-canvas');
  const grounds = [['pattern (topo)', 'topo'], ['picture (pines, blur 12, dim 20)', 'pines'], ['picture, one style (night)', 'night'], ['served', 's:bench/lake']];
  const rows = [];
  for (const [what, key] of grounds) {
    await p.page.setViewportSize({ width: 1000, height: 800 });
    await p.page.evaluate((k) => {
      window.Melvok.settings.current.ground = k;
      window.Melvok.ground.redraw(false);
    }, key);
    // The picture loaded and blurred once: what a resize then redraws.
    await p.page.waitForFunction((k) => {
      const c = document.querySelector('.thread-frame > .ground-canvas');
      return c && c.dataset.ground === k && c.dataset.kind !== 'none';
    }, key);
    await p.page.waitForTimeout(300);
    const times = [];
    for (let i = 0; i < STEPS; i++) {
      await p.page.setViewportSize({ width: 700 + ((i * 37) % 700), height: 500 + ((i * 53) % 500) });
      times.push(await p.page.evaluate(() => {
        const t0 = performance.now();
        window.Melvok.ground.paintAll();
        return performance.now() - t0;
      }));
    }
    rows.push([what, percentile(times, 0.95), Math.max(...times)]);
  }
  // Commands of other parts of the page that the bench does not answer are no fault here.
  await p.close().catch(() => {});
  fs.rmSync(files, { recursive: true, force: true });
  console.log(`chat ground redraw on resize, ${STEPS} sizes each (Chromium; goal <= ${GOAL} ms):`);
  for (const [what, p95, max] of rows) {
    console.log(`  ${what.padEnd(34)} p95 ${p95.toFixed(2)} ms, max ${max.toFixed(2)} ms  ${max <= GOAL ? 'ok' : 'OVER'}`);
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
