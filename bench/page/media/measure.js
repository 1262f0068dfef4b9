// The in-page half of the media benchmark (media_bench.cpp runs it in WebKitGTK through the
// end-to-end host): evaluated once in the running page, it defines `window.melvokMediaBench`.
// It answers a few bridge commands itself with made answers (a chat of photos, a big group,
// a long contact list; every other call goes on to the real bridge) and times the page's own
// code on them. Each timing ends at the frame after the one that painted the result.
(function () {
  'use strict';
  if (window.melvokMediaBench) return;
  const M = window.Melvok;
  const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
  const bench = { answers: {}, asked: {} };

  // From now on `name` is answered by `fn(args)` (an answer, or undefined to let the real
  // bridge answer), its text parsed at each call as the real bridge parses the backend's.
  bench.answer = (name, fn) => {
    bench.answers[name] = fn;
    if (bench.real) return;
    const bridge = M.bridge;
    const real = (bench.real = bridge.call);
    bridge.call = function (command, args) {
      const made = bench.answers[command] ? bench.answers[command](args || {}) : undefined;
      if (made === undefined) return real.apply(this, arguments);
      bench.asked[command] = performance.now();
      return Promise.resolve(JSON.parse(JSON.stringify(made)));
    };
  };

  // Waits for frames until `test` holds (up to `limit` frames), then one frame more.
  const painted = async (test, limit) => {
    for (let i = 0; i < limit && !test(); i++) await frame();
    if (!test()) throw new Error('the page never came to show what was waited for');
    await frame();
    return performance.now();
  };

  // A JPEG of w x h that does not squeeze to nothing: bands of colour and a scatter of
  // squares drawn over them.
  const madeJpeg = (w, h, quality) => {
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const g = canvas.getContext('2d');
    const grad = g.createLinearGradient(0, 0, w, h);
    grad.addColorStop(0, '#1e5a8c');
    grad.addColorStop(0.5, '#e0a040');
    grad.addColorStop(1, '#305020');
    g.fillStyle = grad;
    g.fillRect(0, 0, w, h);
    let seed = 7;
    const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296);
    for (let i = 0; i < 4000; i++) {
      g.fillStyle = 'rgb(' + Math.floor(rand() * 256) + ',' + Math.floor(rand() * 256) + ',' + Math.floor(rand() * 256) + ')';
      const s = 4 + rand() * (w / 40);
      g.fillRect(rand() * w, rand() * h, s, s);
    }
    return new Promise((done) => canvas.toBlob(done, 'image/jpeg', quality));
  };
  bench.madeJpeg = madeJpeg;

  // A 12-megapixel photo (4000 x 3000) made ready to send by the page (`Melvok.picks.photo`:
  // the JPEG of at most 2048 px at 0.85 and its preview), `runs` times after one warm-up.
  bench.photo = async (runs) => {
    const fn = M.picks && (M.picks.photo || M.picks.redraw);
    if (typeof fn !== 'function') return { missing: 'Melvok.picks.photo' };
    const blob = await madeJpeg(4000, 3000, 0.92);
    const out = [];
    let shape = null;
    for (let i = 0; i < runs + 1; i++) {
      const t = performance.now();
      const r = await fn.call(M.picks, blob, { max: 2048, quality: 0.85 });
      const ms = performance.now() - t;
      shape = { w: r.w, h: r.h, jpeg: r.jpeg.length };
      if (i) out.push(ms);
    }
    return { times: out, bytes: blob.size, shape };
  };

  // The grey picture of a camera frame (the mock camera at 1280 x 720) as the scanner makes
  // it: drawn on white at its fitted size (720 px on the long side), read back, and turned
  // into brightness bytes in Base64 by the page's own `Melvok.grey`; `runs` frames.
  bench.luma = async (runs) => {
    const G = M.grey;
    if (!(G && typeof G.frame === 'function' && typeof G.fit === 'function')) return { missing: 'Melvok.grey' };
    const stream = await navigator.mediaDevices.getUserMedia({ video: { width: 1280, height: 720 } });
    const video = document.createElement('video');
    video.muted = true;
    video.srcObject = stream;
    await video.play();
    for (const end = Date.now() + 5000; video.videoWidth === 0 && Date.now() < end;) await frame();
    const canvas = document.createElement('canvas');
    const camera = video.videoWidth + 'x' + video.videoHeight;
    const out = [];
    let shape = null;
    try {
      for (let i = 0; i < runs + 1; i++) {
        await frame();
        const t = performance.now();
        const size = G.fit(video.videoWidth, video.videoHeight, G.CAMERA_SIDE);
        canvas.width = size.width;
        canvas.height = size.height;
        const g = canvas.getContext('2d', { willReadFrequently: true });
        g.fillStyle = '#ffffff';
        g.fillRect(0, 0, size.width, size.height);
        g.drawImage(video, 0, 0, size.width, size.height);
        const r = G.frame(g.getImageData(0, 0, size.width, size.height).data, size.width, size.height);
        const ms = performance.now() - t;
        shape = { width: r.width, height: r.height, luma: r.luma.length };
        if (i) out.push(ms);
      }
    } finally {
      stream.getTracks().forEach((tr) => tr.stop());
    }
    return { times: out, camera, shape };
  };

  // A chat of n photos, from the photo row of the chat_view fixture: each photo answered by
  // `file_photo` with one made JPEG of 1280 x 720 (as a data address, as the backend gives it).
  bench.photos = async (conversation, view, n) => {
    const photo = view.lines.find((r) => r.files && r.files.some((f) => f.view === 'photo'));
    const file = photo.files.find((f) => f.view === 'photo');
    const jpeg = await madeJpeg(1280, 720, 0.8);
    const url = await new Promise((done) => {
      const reader = new FileReader();
      reader.onload = () => done(reader.result);
      reader.readAsDataURL(jpeg);
    });
    const now = view.server_now;
    const lines = [];
    for (let i = 0; i < n; i++) {
      lines.push(Object.assign({}, photo, { id: 'photo-' + i, at: now - (n - i) * 60000, quote: null, quote_id: null,
        reactions: [], files: [Object.assign({}, file, { name: 'photo-' + i + '.jpg', w: 1280, h: 720 })] }));
    }
    const answer = Object.assign({}, view, { lines, pinned: [], first_unread: null });
    bench.answer('chat_open', (args) => (args.conversation === conversation ? answer : undefined));
    bench.answer('file_photo', () => url);
    bench.answer('transfer_state', () => null);
    M.chat.close();
    await frame();
    M.chat.open(conversation);
    await painted(() => document.querySelectorAll('#thread .msg[data-id]').length > 0, 600);
    return { photo: url.length };
  };

  // What scrolls the chat's list: #thread itself or the nearest ancestor of it that scrolls.
  const scroller = () => {
    const thread = document.getElementById('thread');
    for (let n = thread; n && n !== document.body; n = n.parentElement) {
      const o = getComputedStyle(n).overflowY;
      if ((o === 'auto' || o === 'scroll') && n.scrollHeight > n.clientHeight) return n;
    }
    return thread;
  };

  // Frame intervals while the list is scrolled from the bottom to the top, `step` px a frame,
  // and how many photos were shown loaded by then.
  bench.scrollUp = async (step) => {
    const list = scroller();
    list.scrollTop = list.scrollHeight;
    for (let i = 0; i < 10; i++) await frame();
    const times = [];
    let on = true;
    const tick = (t) => {
      if (!on) return;
      times.push(t);
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    for (let i = 0; i < 100000; i++) {
      if (list.scrollTop <= 0 && document.querySelector('#thread .msg[aria-posinset="1"]')) break;
      list.scrollTop = Math.max(0, list.scrollTop - step);
      await frame();
    }
    await frame();
    on = false;
    const out = [];
    for (let i = 1; i < times.length; i++) out.push(times[i] - times[i - 1]);
    return { frames: out, loaded: document.querySelectorAll('#thread img').length };
  };

  // Waits until the DOM has changed since `since` and then stayed still for a frame; the time
  // of the frame after the last change.
  const settled = async (root, limit) => {
    let last = 0;
    const observer = new MutationObserver(() => { last = performance.now(); });
    observer.observe(root, { childList: true, subtree: true, characterData: true, attributes: true });
    try {
      for (let i = 0; i < limit; i++) {
        const before = last;
        await frame();
        if (last && last === before) return performance.now();
      }
      throw new Error('the page never settled');
    } finally {
      observer.disconnect();
    }
  };

  const members = (base, n) => {
    const out = [base[0]];
    for (let i = 1; i < n; i++) {
      const from = base[1 + ((i - 1) % (base.length - 1))];
      out.push(Object.assign({}, from, { id: '00000000-0000-4000-8000-' + String(i).padStart(12, '0'),
        me: false, role: i < 4 ? 'admin' : 'member', name: (from.name || 'Member') + ' ' + i,
        username: i % 3 ? 'user' + i : null }));
    }
    return out;
  };

  // The group page (`Melvok.groups.page`) of a group of n members, `runs` times: answer to the
  // page drawn (the frame after its DOM came to rest).
  bench.group = async (conversation, info, n, runs) => {
    if (!(M.groups && typeof M.groups.page === 'function')) return { missing: 'Melvok.groups.page' };
    const answer = Object.assign({}, info, { id: conversation, members: members(info.members, n) });
    bench.answer('group_info', () => answer);
    const out = [];
    for (let i = 0; i < runs + 1; i++) {
      bench.asked.group_info = 0;
      const open = document.querySelectorAll('dialog[open]').length;
      M.groups.page(conversation);
      const end = await settled(document.body, 600);
      if (!bench.asked.group_info) throw new Error('the group page did not ask group_info');
      if (i) out.push(end - bench.asked.group_info);
      for (const d of Array.from(document.querySelectorAll('dialog[open]')).slice(open)) d.close();
      await frame();
    }
    return { times: out, members: answer.members.length };
  };

  const contactsOf = (base, n) => {
    const out = [];
    const first = ['Ada', 'Ben', 'Chloé', 'Dmitri', 'Émile', 'Farah', 'Gösta', 'Hana', 'Ivan', 'Jun', 'Kofi', 'Łucja',
      'Mei', 'Nuno', 'Olga', 'Priya', 'Quinn', 'Rafael', 'Sven', 'Tomás', 'Ugo', 'Vera', 'Wen', 'Xavi', 'Yara', 'Zoë'];
    for (let i = 0; i < n; i++) {
      const from = base[i % base.length];
      out.push(Object.assign({}, from, { id: '0b8c1d2e-0000-4000-8000-' + String(i).padStart(12, '0'),
        name: first[(i * 7) % first.length] + ' ' + i, username: i % 2 ? 'c' + i : null, chat: null }));
    }
    return out;
  };

  // The contacts tab (`Melvok.contacts.open`) with n contacts, `runs` times: answer to drawn.
  bench.contacts = async (base, n, runs) => {
    if (!(M.contacts && typeof M.contacts.open === 'function')) return { missing: 'Melvok.contacts.open' };
    const list = contactsOf(base, n);
    bench.answer('contacts', () => list);
    bench.answer('contacts_refresh', () => list);
    const out = [];
    for (let i = 0; i < runs + 1; i++) {
      bench.asked.contacts = 0;
      M.contacts.open();
      const end = await settled(document.body, 600);
      if (!bench.asked.contacts) throw new Error('the contacts tab did not ask contacts');
      if (i) out.push(end - bench.asked.contacts);
      await frame();
    }
    return { times: out, contacts: n };
  };

  window.melvokMediaBench = bench;
})();
