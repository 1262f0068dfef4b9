// The settings sheet in Debian's headless Chromium, on the packed page: the sheet opened
// (every section drawn and laid out, the reads it asks for sent), and the same to the end of
// the next painted frame, which adds the wait for the frame itself (up to 16.7 ms at 60 Hz).
// The account has 40 devices and 200 verified people. Prints the median and p95 of each
// beside the goal. Run by run.sh, which builds the page first.
'use strict';
const { openPage, fixture } = require('../../../tests/page/harness/page.js');
const { startReplies } = require('../../../tests/page/harness/replies.js');

const OPENS = Number(process.env.MELVOK_BENCH_OPENS || 40);
const GOAL_MS = 50;

const percentile = (xs, q) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
};

async function main() {
  const account = fixture('account.json');
  account.devices = Array.from({ length: 40 }, (_, i) => ({ id: 'd' + i, name: 'Device ' + i, platform: i % 2 ? 'android' : 'linux',
    current: i === 0, last_seen: '2026-12-31T10:00:00Z' }));
  const verified = fixture('verified.json');
  verified.people = Array.from({ length: 200 }, (_, i) => ({ id: 'p' + i, name: 'Person ' + i, tone: i % 8, at: 1 }));
  const p = await openPage({
    locked: false,
    replies: {
      ...startReplies(), account, verified, away_own: fixture('away_own.json'),
      duress_view: JSON.parse(fixture('duress_view.json').open),
      spelling_can: { can: true, own: [] }, call_devices: JSON.parse(fixture('call_devices.json').in_call),
    },
  });
  await p.waitCall('news_wait');
  const times = await p.page.evaluate(async (runs) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const out = { laid: [], painted: [] };
    for (let i = 0; i < runs + 3; i++) {
      await frame();
      const t0 = performance.now();
      const sheet = window.Melvok.settings.open();
      for (const s of sheet.querySelectorAll('.settings-section')) s.getBoundingClientRect();
      const t1 = performance.now();
      await frame();
      await frame();
      const t2 = performance.now();
      if (sheet.querySelectorAll('.settings-section').length < 10) throw new Error('sections missing');
      sheet.close();
      await new Promise((r) => setTimeout(r, 30));
      if (i >= 3) { out.laid.push(t1 - t0); out.painted.push(t2 - t0); }
    }
    return out;
  }, OPENS);
  await p.close();
  const fmt = (x) => x.toFixed(1).padStart(6);
  const line = (what, xs) => `median ${fmt(percentile(xs, 0.5))} ms  p95 ${fmt(percentile(xs, 0.95))} ms  ${what}`;
  console.log(line('settings sheet opened, laid out (goal <= ' + GOAL_MS + ' ms)', times.laid));
  console.log(line('settings sheet opened, to the painted frame', times.painted));
}

// The harness keeps node's test runner alive: the bench ends itself once it has printed.
main().then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
