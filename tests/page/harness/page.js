// The page's browser harness: the packed page, served on loopback under the program's policy,
// in Debian's headless Chromium, with a fake bridge that answers from a test's chosen replies.
//
//   const { openPage, fixture, startReplies } = require('../harness/page.js');
//   const p = await openPage({ locked: false, replies: { ...startReplies(), home: myHome } });
//   p.page                      the playwright Page
//   p.calls                     every {name, args} the page sent, in order
//   await p.waitCall(name)      the next call of that name (each handed out once, in order)
//   await p.release(name, v)    answers the oldest held `*_wait` call (v = {fail: raw} rejects)
//   p.held(name)                how many `*_wait` calls of that name are held now
//   await p.tick(ms)            with openPage({clock: true}): runs page timers and beats
//   await p.emit(event, data)   a backend event to the page's bridge listeners
//   p.hostile                   the hostile outside texts every screen must show as given
//   p.violations, p.errors, p.refused   what close() will fail on; a test that provokes a
//                               violation on purpose checks it and empties the list
//   await p.close()             fails on a refused command, a policy violation or a page error
//
//   await mountComposer(p, id)  the composer of conversation `id` in the page's test slot
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { after } = require('node:test');
const { startServer } = require('./server.js');
const { hostile } = require('./hostile.js');
const { startReplies } = require('./replies.js');

const chromiumPath = '/usr/bin/chromium';
const fixtures = path.resolve(__dirname, '..', '..', 'fixtures', 'page');
const waitLimit = 15000;

// A shape file from tests/fixtures/page/ (the files the backend tests compare their answers
// with): .json files parsed, others as text.
function fixture(name) {
  const text = fs.readFileSync(path.join(fixtures, name), 'utf8');
  return name.endsWith('.json') ? JSON.parse(text) : text;
}

// One browser per test file (one per set of extra Chromium arguments), and one server per
// served folder, closed when the file's tests end.
const browsers = new Map();
function sharedBrowser(args) {
  const key = JSON.stringify(args || []);
  if (!browsers.has(key)) {
    const started = (async () => {
      if (!fs.existsSync(chromiumPath)) throw new Error(`${chromiumPath} is missing (run scripts/deps)`);
      const { chromium } = require('playwright-core');
      return chromium.launch({ executablePath: chromiumPath, headless: true, args: args || [] });
    })();
    browsers.set(key, started);
    started.catch(() => browsers.delete(key));
  }
  return browsers.get(key);
}
const servers = new Map();
function sharedServer(dir) {
  const key = dir || '';
  if (!servers.has(key)) {
    const started = startServer(dir ? { dir } : {});
    servers.set(key, started);
    started.catch(() => servers.delete(key));
  }
  return servers.get(key);
}
after(async () => {
  const open = [...browsers.values(), ...servers.values()];
  browsers.clear();
  servers.clear();
  for (const part of open) {
    const thing = part && await part.catch(() => null);
    if (thing) await thing.close();
  }
});

// Runs in the page before any of its scripts, on every load: the fake bridge, the window
// flags, the beat worker on page timers and the watch for policy violations.
function pageSide(config) {
  'use strict';
  for (const [k, v] of Object.entries(config.flags || {})) window[k] = v;

  const report = (what) => { window.__melvokHarnessReport(what); };
  // Each document says it has begun, before any command of its own: waits held for the one
  // before are gone with it (a change of the address's #part is no new document).
  report({ kind: 'document' });
  window.addEventListener('securitypolicyviolation', (e) => {
    report({
      kind: 'violation',
      directive: e.violatedDirective,
      blocked: e.blockedURI,
      sample: e.sample,
      source: e.sourceFile ? e.sourceFile + ':' + e.lineNumber : '',
    });
  }, true);

  // Bytes go over as a plain list of numbers.
  function wire(args) {
    if (args === undefined) return {};
    if (args instanceof ArrayBuffer) return { bytes: Array.from(new Uint8Array(args)) };
    if (ArrayBuffer.isView(args)) return { bytes: Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)) };
    return args;
  }
  let send = null;
  function invoke(name, args) {
    send = send || window.__melvokHarnessInvoke;
    return send(String(name), wire(args)).then((r) => (r.ok ? r.value : Promise.reject(r.value)));
  }
  const listeners = new Map();
  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return Promise.resolve(() => listeners.get(event).delete(handler));
  }
  Object.defineProperty(window, '__melvokEvent', {
    value: function (event, payload) {
      const set = listeners.get(event);
      if (set) for (const h of set) { try { h({ event, payload }); } catch (e) { /* as the real bridge */ } }
    },
    writable: false, configurable: false,
  });
  Object.defineProperty(window, '__MELVOK__', {
    value: Object.freeze({ invoke, listen, os: 'linux' }),
    writable: false, configurable: false,
  });

  // ticker.js beats on the worker's own real timers, which the fake clock cannot reach; the
  // page gets the same beat (a count, once a second) from a stand-in on the page's timers.
  const RealWorker = window.Worker;
  class Ticker extends EventTarget {
    constructor() {
      super();
      this.onmessage = null;
      this.onerror = null;
      let beat = 0;
      this.timer = window.setInterval(() => {
        beat += 1;
        const e = new MessageEvent('message', { data: beat });
        if (typeof this.onmessage === 'function') this.onmessage(e);
        this.dispatchEvent(e);
      }, 1000);
    }
    postMessage() {}
    terminate() { window.clearInterval(this.timer); }
  }
  window.Worker = function Worker(url, options) {
    const where = new URL(String(url), window.location.href);
    if (where.origin === window.location.origin && where.pathname.endsWith('/ticker.js')) return new Ticker();
    return new RealWorker(url, options);
  };
}

const isFailure = (r) => r !== null && typeof r === 'object' && !Array.isArray(r) &&
  Object.keys(r).length === 1 && Object.prototype.hasOwnProperty.call(r, 'fail');

// Opens the page. Options:
//   replies   command name -> value | (args, p) => value or Promise | { fail: raw };
//             a command not in it is refused (rejects as the backend does for an unknown
//             command) and fails the test at close(); a `*_wait` command not given as a
//             function is held until p.release(name, value).
//   lang      a stored language (localStorage `lang`) before the first load.
//   locked    when given and replies has no `lock_view`, `lock_view` answers the lock fixture's
//             open view with `locked` set to it.
//   viewport  {width, height}, 1024 x 768 unless given.
//   clock     true or page.clock.install's options: fake timers, moved by p.tick(ms).
//   flags     window properties set before the page's scripts (e.g. MELVOK_CALL_WINDOW).
//   storage   more localStorage entries {name: value} before the first load.
//   files     a folder to serve instead of the packed page (the harness's own tests).
//   chromiumArgs  more command-line arguments for Chromium (such as a fake camera's), in a
//             browser of their own.
async function openPage(options = {}) {
  const server = await sharedServer(options.files);
  const chromium = await sharedBrowser(options.chromiumArgs);
  const replies = Object.assign({}, options.replies || {});
  if (options.locked !== undefined && !Object.prototype.hasOwnProperty.call(replies, 'lock_view')) {
    replies.lock_view = Object.assign(JSON.parse(fixture('lock_view.json').open), { locked: !!options.locked });
  }
  const storage = Object.assign({}, options.storage || {});
  if (options.lang !== undefined) storage.lang = options.lang;
  const origin = server.url.replace(/\/$/, '');
  const context = await chromium.newContext({
    viewport: options.viewport || { width: 1024, height: 768 },
    storageState: {
      cookies: [],
      origins: [{ origin, localStorage: Object.entries(storage).map(([name, value]) => ({ name, value: String(value) })) }],
    },
  });

  const calls = [];
  const refused = [];
  const violations = [];
  const errors = [];
  const held = new Map(); // name -> [deliver] waiting for a release
  const releases = new Map(); // name -> [{value, done}] released before their call came
  const cursors = new Map(); // name -> how many calls waitCall has handed out
  const watchers = new Set();
  const queue = (map, name) => { if (!map.has(name)) map.set(name, []); return map.get(name); };

  const p = {
    page: null,
    context,
    url: server.url,
    policy: server.policy,
    calls,
    refused,
    violations,
    errors,
    hostile,
    replies,
  };

  const answer = (value) => (isFailure(value) ? { ok: false, value: value.fail } : { ok: true, value });

  async function onInvoke(source, name, args) {
    const call = { name, args };
    calls.push(call);
    for (const w of [...watchers]) w();
    const reply = replies[name];
    const own = Object.prototype.hasOwnProperty.call(replies, name);
    if (name.endsWith('_wait') && !(own && typeof reply === 'function')) {
      const early = queue(releases, name).shift();
      if (early) {
        early.done();
        return answer(early.value);
      }
      return new Promise((resolve) => { queue(held, name).push((value) => resolve(answer(value))); });
    }
    if (!own) {
      refused.push(call);
      return { ok: false, value: `unknown command \`${name}\`` };
    }
    if (typeof reply !== 'function') return answer(reply);
    try {
      return answer(await reply(args, p));
    } catch (e) {
      errors.push(`the reply to ${name} threw: ${e && e.stack ? e.stack : e}`);
      return { ok: false, value: 'harness_reply_failed' };
    }
  }

  try {
    const page = await context.newPage();
    p.page = page;
    page.on('pageerror', (e) => errors.push(e && e.stack ? e.stack : String(e)));
    page.on('crash', () => errors.push('the page crashed'));
    await page.exposeBinding('__melvokHarnessInvoke', onInvoke);
    await page.exposeBinding('__melvokHarnessReport', (source, what) => {
      if (what && what.kind === 'violation') violations.push(what);
      if (what && what.kind === 'document' && source.frame === source.page.mainFrame()) held.clear();
    });
    if (options.clock) await page.clock.install(options.clock === true ? {} : options.clock);
    await page.addInitScript(pageSide, { flags: options.flags || {} });
    await page.goto(server.url + 'index.html');
  } catch (e) {
    await context.close().catch(() => {});
    throw e;
  }

  // The next `name` call not handed out yet (calls already made count), in order.
  p.waitCall = (name, { timeout = waitLimit } = {}) => new Promise((resolve, reject) => {
    const look = () => {
      const mine = calls.filter((c) => c.name === name);
      const at = cursors.get(name) || 0;
      if (at < mine.length) {
        cursors.set(name, at + 1);
        return mine[at];
      }
      return null;
    };
    const now = look();
    if (now) return resolve(now);
    let timer = null;
    const w = () => {
      const c = look();
      if (!c) return;
      watchers.delete(w);
      clearTimeout(timer);
      resolve(c);
    };
    watchers.add(w);
    timer = setTimeout(() => {
      watchers.delete(w);
      reject(new Error(`no ${name} call came; calls so far: ${calls.map((c) => c.name).join(', ') || 'none'}`));
    }, timeout);
  });

  // Answers the oldest held `name` call with value ({fail: raw} rejects); when none is held
  // yet, the next one gets it. Resolves once the answer is handed over.
  p.release = (name, value) => new Promise((resolve) => {
    const waiting = queue(held, name).shift();
    if (waiting) {
      waiting(value);
      resolve();
    } else {
      queue(releases, name).push({ value, done: resolve });
    }
  });

  // How many `name` calls are held, unanswered.
  p.held = (name) => (held.get(name) || []).length;

  // Moves the fake clock on by ms, running its timers and the beats they drive.
  p.tick = async (ms) => {
    if (!options.clock) throw new Error('p.tick needs openPage({clock: true})');
    await p.page.clock.runFor(ms);
  };

  // An event from the backend, as the real bridge delivers it to `listen` handlers.
  p.emit = (event, payload) => p.page.evaluate(([e, v]) => window.__melvokEvent(e, v), [event, payload]);

  // Closes the page; throws when a command was refused, the policy was violated or the page
  // had an error.
  p.close = async () => {
    await context.close();
    const problems = [];
    for (const c of refused) problems.push(`refused command ${c.name} ${JSON.stringify(c.args)}`);
    for (const v of violations) problems.push(`policy violation: ${v.directive} blocked ${v.blocked} ${v.source} ${v.sample || ''}`.trim());
    for (const e of errors) problems.push(`page error: ${e}`);
    if (problems.length) throw new Error(problems.join('\n'));
  };

  return p;
}

// Mounts the composer of `conversation` in the page's test slot (a div with id "test-slot" at
// the end of the body, made on first use), as a chat pane would; mounting again replaces it.
function mountComposer(p, conversation) {
  return p.page.evaluate((c) => {
    let slot = document.getElementById('test-slot');
    if (!slot) {
      slot = document.createElement('div');
      slot.id = 'test-slot';
      document.body.appendChild(slot);
    }
    window.Melvok.compose.mount(slot, { conversation: c });
  }, conversation);
}

module.exports = { openPage, mountComposer, fixture, hostile, startReplies, chromiumPath };
