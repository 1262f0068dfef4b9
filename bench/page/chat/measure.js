// The in-page half of the chat view's benchmark, the same in Chromium (chat_bench.js) and in
// WebKitGTK (chat_bench.cpp): evaluated once in the running page, it defines
// `window.melvokChatBench`. It makes a long `chat_open` answer out of the rows of
// tests/fixtures/page/chat_view.json, has `Melvok.bridge.call` answer `chat_open` for one
// conversation with that answer's JSON text (parsed at each call, as the real bridge parses
// the backend's text; every other call goes on to the real bridge), and times the page.
(function () {
  'use strict';
  if (window.melvokChatBench) return;
  const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
  const rows = () => document.querySelectorAll('#thread .msg[data-id]');
  const bench = { at: 0, text: '', conversation: '', answers: 0, parses: [] };
  // What scrolls the list: #thread itself or the nearest ancestor of it that scrolls.
  const scroller = () => {
    const thread = document.getElementById('thread');
    for (let n = thread; n && n !== document.body; n = n.parentElement) {
      const o = getComputedStyle(n).overflowY;
      if ((o === 'auto' || o === 'scroll') && n.scrollHeight > n.clientHeight) return n;
    }
    return thread;
  };
  bench.scroller = scroller;

  // A chat_open answer of n messages: the fixture's rows over and over, in their order, with
  // ids of their own (quotes and pins pointing at the copy in the same round), a minute apart
  // and ending a minute before server_now.
  bench.make = (view, n) => {
    const base = view.lines;
    const now = view.server_now;
    const lines = [];
    for (let i = 0; i < n; i++) {
      const round = Math.floor(i / base.length);
      const from = base[i % base.length];
      const row = Object.assign({}, from, { id: from.id + '-' + round, at: now - (n - i) * 60000 });
      if (from.quote_id) row.quote_id = from.quote_id + '-' + round;
      if (from.expires_at) row.expires_at = now + 3600000;
      if (from.scheduled_for) row.scheduled_for = now + 3600000;
      lines.push(row);
    }
    const last = Math.floor((n - 1) / base.length);
    const pinned = (view.pinned || []).map((p) => Object.assign({}, p, { id: p.id + '-' + last }));
    return Object.assign({}, view, { lines, pinned, first_unread: null });
  };

  // From now on `chat_open` for `conversation` answers `answer` (an object, kept as text).
  bench.install = (conversation, answer) => {
    bench.conversation = conversation;
    bench.text = JSON.stringify(answer);
    bench.answer = answer;
    const bridge = window.Melvok.bridge;
    if (!bench.real) bench.real = bridge.call;
    const real = bench.real;
    bridge.call = function (name, args) {
      if (name === 'chat_open' && args && args.conversation === bench.conversation) {
        bench.at = performance.now();
        bench.answers += 1;
        const answer = JSON.parse(bench.text);
        bench.parses.push(performance.now() - bench.at);
        return Promise.resolve(answer);
      }
      return real.apply(this, arguments);
    };
    return bench.text.length;
  };

  // Waits for frames until `test` holds (up to `limit` frames), then one frame more: that
  // frame starts after the one that painted what `test` saw.
  const painted = async (test, limit) => {
    for (let i = 0; i < limit && !test(); i++) await frame();
    if (!test()) throw new Error('the page never came to show what was waited for');
    await frame();
    return performance.now();
  };

  // `runs` opens of the conversation (after two warm-up opens): answer to painted rows, ms.
  bench.opens = async (runs) => {
    const out = [];
    for (let i = 0; i < runs + 2; i++) {
      window.Melvok.chat.close();
      await frame();
      await frame();
      if (rows().length) throw new Error('rows stayed after close()');
      bench.at = 0;
      window.Melvok.chat.open(bench.conversation);
      const end = await painted(() => bench.at > 0 && rows().length > 0, 600);
      if (i >= 2) out.push(end - bench.at);
    }
    return out;
  };

  // The list's figures now: elements under #thread (itself included) and message rows.
  bench.counts = () => {
    const thread = document.getElementById('thread');
    return { elements: thread ? thread.querySelectorAll('*').length + 1 : 0, rows: rows().length,
      top: thread ? scroller().scrollTop : -1, first: !!document.querySelector('#thread .msg[aria-posinset="1"]') };
  };

  // Frame intervals, recorded from start() to stop().
  bench.frames = {
    start() {
      this.times = [];
      this.on = true;
      const tick = (t) => {
        if (!this.on) return;
        this.times.push(t);
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    },
    stop() {
      this.on = false;
      const out = [];
      for (let i = 1; i < this.times.length; i++) out.push(this.times[i] - this.times[i - 1]);
      return out;
    },
  };

  // The list scrolled from the bottom to the top by script, `step` pixels a frame; the frame
  // intervals meanwhile.
  bench.scrollUp = async (step) => {
    const thread = scroller();
    thread.scrollTop = thread.scrollHeight;
    await frame();
    await frame();
    bench.frames.start();
    for (let i = 0; i < 100000; i++) {
      if (thread.scrollTop <= 0 && document.querySelector('#thread .msg[aria-posinset="1"]')) break;
      thread.scrollTop = Math.max(0, thread.scrollTop - step);
      await frame();
    }
    await frame();
    return bench.frames.stop();
  };

  bench.toBottom = async () => {
    const thread = scroller();
    for (let i = 0; i < 20; i++) {
      thread.scrollTop = thread.scrollHeight;
      await frame();
    }
  };

  // The next answer of the open chat as a news brings it: one message more at the end and a
  // reaction more on the one before it. Gives the new message's id.
  bench.grow = (k) => {
    const answer = bench.answer;
    const lines = answer.lines;
    const prev = lines[lines.length - 1];
    const shaped = lines.find((r) => r.reactions && r.reactions.length).reactions[0];
    lines[lines.length - 1] = Object.assign({}, prev, { reactions: [Object.assign({}, shaped, { n: k + 1 })] });
    const row = Object.assign({}, answer.lines.find((r) => r.kind === 'text' && !r.outgoing), {
      id: 'news-' + k, text: 'News number ' + k, at: answer.server_now + k * 1000 });
    lines.push(row);
    answer.server_now += k * 1000;
    bench.text = JSON.stringify(answer);
    return row.id;
  };

  // One redraw after `trigger()` makes the page ask chat_open again: answer to the new row in
  // the DOM (measured right after the answer's own tasks) and to the next frame.
  bench.redraw = async (id, trigger) => {
    const before = bench.answers;
    bench.at = 0;
    const seen = { dom: 0 };
    const observer = new MutationObserver(() => {
      if (!seen.dom && document.querySelector('#thread .msg[data-id="' + id + '"]')) seen.dom = performance.now();
    });
    observer.observe(document.getElementById('chat') || document.body, { childList: true, subtree: true });
    if (trigger) trigger();
    const end = await painted(() => bench.answers > before && !!document.querySelector('#thread .msg[data-id="' + id + '"]'), 600);
    observer.disconnect();
    return { dom: (seen.dom || end) - bench.at, frame: end - bench.at };
  };

  window.melvokChatBench = bench;
})();
