// The chat list in Debian's headless Chromium, on the packed page: a `home` answer of 5,000
// chats (its JSON text parsed, the list drawn and laid out), and the search keystroke (the
// query changed, the rows drawn again and laid out). Each is also timed to the end of the
// next painted frame, which adds the wait for the frame itself (up to one frame, 16.7 ms at
// 60 Hz). Prints the median and p95 of each beside its goal. Run by run.sh, which builds the
// page first.
'use strict';
const { openPage, fixture } = require('../../../tests/page/harness/page.js');
const { startReplies } = require('../../../tests/page/harness/replies.js');

const CHATS = 5000;
const LOADS = Number(process.env.MELVOK_BENCH_LOADS || 30);
const GOAL_LOAD_MS = 50;
const GOAL_KEY_MS = 16;

// Names with accents, other scripts and groups, so that folding has work to do.
function homeOf(n) {
  const first = ['Zoë', 'André', 'Łukasz', 'Ann', 'Søren', 'Ayşe', 'Nguyễn', 'José', 'Émilie', 'Björn', 'Иван', '李', 'Ömer', 'Chloé'];
  const last = ['Martin', 'Ōtani', 'Kowalski', 'Lee', 'Dvořák', 'Müller', 'García', 'Petrović', 'Ng', 'Silva'];
  const base = fixture('home.json').home.chats;
  const chats = [];
  for (let i = 0; i < n; i++) {
    const hex = i.toString(16).padStart(12, '0');
    const group = i % 6 === 0;
    chats.push(Object.assign({}, base[group ? 3 : 2], {
      id: '22222222-0000-4000-8000-' + hex,
      title: group ? 'Team ' + last[i % last.length] + ' ' + i : first[i % first.length] + ' ' + last[(i * 7) % last.length] + ' ' + i,
      peer: group ? null : '33333333-0000-4000-8000-' + hex,
      at: 1700000000000 - i * 60000,
      unread: i % 9 === 0 ? i % 40 : 0,
      tone: (i % 7) + 1,
      pinned: i < 3 ? 10 - i : 0,
      request: i % 500 === 7,
      archived: i % 97 === 5,
    }));
  }
  return { linked: true, chats, messages: n * 20 };
}

const percentile = (xs, q) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
};
const median = (xs) => percentile(xs, 0.5);

async function main() {
  const home = homeOf(CHATS);
  const text = JSON.stringify(home);
  const p = await openPage({
    // The main screen's start as the page tests answer it (the rail's counts, the call bar's
    // polls, the own lists), with this bench's own list.
    replies: {
      ...startReplies(),
      test_run: false, ui_lang: null, clock: { tag: 'en', h24: true }, lock_view: JSON.parse(fixture('lock_view.json').open),
      emoji_table: [], settings_get: {}, session_left: '', home: fixture('home.json').home, seen: null,
      avatar: null, presence_watch: null, chats_refresh: false,
    },
  });
  await p.page.locator('.list-row').first().waitFor();

  // Answer to painted rows: parse, mount, then two frames (the second starts once the first,
  // holding the new rows, has been painted).
  const loads = await p.page.evaluate(async ([answerText, runs]) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const region = document.querySelector('[data-region="list"]');
    const out = { laid: [], painted: [] };
    for (let i = 0; i < runs + 3; i++) {
      window.Melvok.list.unmount();
      await frame();
      await frame();
      const t0 = performance.now();
      const answer = JSON.parse(answerText);
      window.Melvok.list.mount(region, answer);
      document.querySelector('.list-row:last-child').getBoundingClientRect();
      const t1 = performance.now();
      await frame();
      await frame();
      const t2 = performance.now();
      if (document.querySelectorAll('.list-row').length === 0) throw new Error('no rows drawn');
      if (i >= 3) { out.laid.push(t1 - t0); out.painted.push(t2 - t0); }
    }
    return out;
  }, [text, LOADS]);

  // Keystrokes: a query typed letter by letter and taken back, over and over.
  const keys = await p.page.evaluate(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const search = document.querySelector('.list-search');
    const words = ['zoe martin', 'lukasz', 'team dvorak', 'emilie 12', 'иван', 'nguyen', 'soren mul'];
    const out = { laid: [], painted: [] };
    const type = async (value) => {
      await frame();
      const t0 = performance.now();
      search.value = value;
      search.dispatchEvent(new Event('input', { bubbles: true }));
      document.querySelector('.list').getBoundingClientRect();
      for (const r of document.querySelectorAll('.list-row')) r.getBoundingClientRect();
      const t1 = performance.now();
      await frame();
      out.laid.push(t1 - t0);
      out.painted.push(performance.now() - t0);
    };
    for (let round = 0; round < 3; round++) {
      for (const w of words) {
        for (let i = 1; i <= w.length; i++) await type(w.slice(0, i));
        for (let i = w.length - 1; i >= 0; i--) await type(w.slice(0, i));
      }
    }
    return out;
  });
  await p.close();

  const fmt = (x) => x.toFixed(1).padStart(6);
  const line = (what, xs) => `median ${fmt(median(xs))} ms  p95 ${fmt(percentile(xs, 0.95))} ms  ${what}`;
  console.log(`chat list, ${CHATS} chats, headless Chromium (${loads.laid.length} loads, ${keys.laid.length} keystrokes)`);
  console.log(`  home answer, rows laid out     ${line(`goal <= ${GOAL_LOAD_MS} ms`, loads.laid)}`);
  console.log(`  home answer, next frame shown  ${line('', loads.painted)}`);
  console.log(`  search keystroke, laid out     ${line(`goal p95 <= ${GOAL_KEY_MS} ms`, keys.laid)}`);
  console.log(`  search keystroke, frame shown  ${line('', keys.painted)}`);
  const ok = percentile(loads.laid, 0.5) <= GOAL_LOAD_MS && percentile(keys.laid, 0.95) <= GOAL_KEY_MS;
  console.log(ok ? '  within the goals' : '  OVER A GOAL');
}

// The harness closes its browser when a test file ends; a plain run ends it here.
main().then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
