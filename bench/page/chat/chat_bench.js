// The chat view in Debian's headless Chromium, on the packed page with the harness's fake
// bridge, for a `chat_open` answer of 10,000 messages (the rows of chat_view.json over and
// over, every kind): answer to painted rows over 20 opens, frame times while the mouse wheel
// scrolls the list from the bottom to the top, the list's DOM elements and rows after that
// scroll, the JS heap's growth from before the first open to after the scroll (after a
// garbage collection each time), and the redraw when the open chat is asked again (what a
// news does) with one message more and one reaction changed. The in-page half is
// measure.js. Prints each figure beside its goal. Run by run.sh, which builds the page first.
'use strict';
const fs = require('fs');
const path = require('path');
const { openPage, fixture } = require('../../../tests/page/harness/page.js');

const MESSAGES = 10000;
const OPENS = Number(process.env.MELVOK_BENCH_OPENS || 20);
const REDRAWS = 20;
const WHEEL = 1000; // pixels a wheel step, a fast flick of the wheel
const GOALS = { open: 100, frameP95: 16.7, frameMax: 50, dom: 200, heapMB: 30, redraw: 16 };

const percentile = (xs, q) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1))];
};

async function main() {
  const view = fixture('chat_view.json');
  const home = fixture('home.json').home;
  const chat = home.chats.find((c) => !c.group && c.kind !== 'group') || home.chats[0];
  const p = await openPage({
    replies: {
      test_run: false, ui_lang: null, update_check: { state: 'none', build: 0, version: '', required: false, why: '' }, clock: { tag: 'en', h24: true }, lock_view: JSON.parse(fixture('lock_view.json').open),
      emoji_table: {}, emoji_panel: { sets: [], groups: [] }, settings_get: {}, session_left: '', home, seen: null,
      avatar: null, presence_watch: null, chats_refresh: false, chat_open: view, chat_seen: null, chat_members: { members: [] },
      typing_say: null, signs_wait: () => new Promise(() => {}), sticker: { fail: 'unknown command `sticker`' },
    },
  });
  await p.page.locator('.list-row').first().waitFor();
  await p.page.evaluate(fs.readFileSync(path.join(__dirname, 'measure.js'), 'utf8'));
  const size = await p.page.evaluate(([v, n, id]) => {
    const B = window.melvokChatBench;
    return B.install(id, B.make(v, n));
  }, [view, MESSAGES, chat.id]);

  const cdp = await p.page.context().newCDPSession(p.page);
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize;
  };
  const heapBefore = await heap();

  const opens = await p.page.evaluate((runs) => window.melvokChatBench.opens(runs), OPENS);

  // The wheel over the list, from the bottom to the top, a frame between steps.
  const box = await p.page.evaluate(async () => {
    await window.melvokChatBench.toBottom();
    const r = window.melvokChatBench.scroller().getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await p.page.mouse.move(box.x, box.y);
  await p.page.evaluate(() => window.melvokChatBench.frames.start());
  let steps = 0;
  for (;;) {
    await p.page.mouse.wheel(0, -WHEEL);
    steps += 1;
    const at = await p.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done(window.melvokChatBench.counts()))));
    if ((at.top <= 0 && at.first) || steps > 20000) break;
  }
  const frames = await p.page.evaluate(() => window.melvokChatBench.frames.stop());
  const counts = await p.page.evaluate(() => window.melvokChatBench.counts());
  const heapAfter = await heap();

  const redraws = await p.page.evaluate(async (runs) => {
    const B = window.melvokChatBench;
    await B.toBottom();
    const out = [];
    for (let k = 1; k <= runs; k++) {
      const id = B.grow(k);
      out.push(await B.redraw(id, () => window.Melvok.chat.refresh()));
    }
    return out;
  }, REDRAWS);
  const parses = await p.page.evaluate(() => window.melvokChatBench.parses);
  await p.close();

  const ms = (x) => x.toFixed(1).padStart(6) + ' ms';
  const p95 = (xs) => percentile(xs, 0.95);
  const heapMB = (heapAfter - heapBefore) / 1048576;
  const over50 = frames.filter((f) => f > GOALS.frameMax).length;
  console.log(`chat view, ${MESSAGES} messages (${(size / 1048576).toFixed(1)} MB of JSON), headless Chromium`);
  console.log(`  answer to painted rows      median ${ms(percentile(opens, 0.5))}  p95 ${ms(p95(opens))}  over ${opens.length} opens (goal p95 <= ${GOALS.open} ms)`);
  console.log(`  wheel scroll, frame times   median ${ms(percentile(frames, 0.5))}  p95 ${ms(p95(frames))}  max ${ms(Math.max(...frames))}  ${frames.length} frames, ${steps} wheel steps of ${WHEEL} px, ${over50} over ${GOALS.frameMax} ms (goal p95 <= ${GOALS.frameP95} ms, none over ${GOALS.frameMax} ms)`);
  console.log(`  after the full scroll       ${counts.elements} DOM elements in the list, ${counts.rows} rows (goal <= ${GOALS.dom})`);
  console.log(`  JS heap growth              ${heapMB.toFixed(1)} MB (goal <= ${GOALS.heapMB} MB)`);
  const dom = redraws.map((r) => r.dom);
  const shown = redraws.map((r) => r.frame);
  console.log(`  news redraw, DOM updated    median ${ms(percentile(dom, 0.5))}  p95 ${ms(p95(dom))}  over ${redraws.length} (goal <= ${GOALS.redraw} ms)`);
  console.log(`  news redraw, frame shown    median ${ms(percentile(shown, 0.5))}  p95 ${ms(p95(shown))}`);
  console.log(`  of each: JSON.parse         median ${ms(percentile(parses, 0.5))}  p95 ${ms(p95(parses))}  (the answer's text, as the bridge parses it)`);
  const ok = p95(opens) <= GOALS.open && p95(frames) <= GOALS.frameP95 && over50 === 0 && counts.elements <= GOALS.dom &&
    counts.rows <= GOALS.dom && heapMB <= GOALS.heapMB && p95(dom) <= GOALS.redraw;
  console.log(ok ? '  within the goals' : '  OVER A GOAL');
}

// The harness closes its browser when a test file ends; a plain run ends it here.
main().then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
