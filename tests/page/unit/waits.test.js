// The long-wait loops on a clock the test moves by hand.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { runner, delays } = require('../../../ui/core/waits.js');

// A clock whose timers run only when the test moves it.
function fakeClock() {
  let now = 0;
  let next = 1;
  const timers = new Map();
  return {
    set(fn, ms) { const id = next++; timers.set(id, { at: now + ms, fn }); return id; },
    clear(id) { timers.delete(id); },
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
        await settle();
      }
      now = end;
    },
    get pending() { return timers.size; },
  };
}
const settle = () => new Promise((r) => setImmediate(r));

// A backend that answers each call from a script: a value, or {fail: raw}; once the script
// runs out, calls hang (a wait that has nothing new yet).
function fakeBackend(script) {
  const calls = [];
  return {
    calls,
    call(name, args) {
      calls.push({ name, args });
      const step = script.length ? script.shift() : undefined;
      if (step === undefined) return new Promise(() => {});
      return step && step.fail !== undefined ? Promise.reject(step.fail) : Promise.resolve(step);
    },
  };
}

test('after a failure each wait asks again after its own delay', async () => {
  const want = { opened_wait: 1000, drop_wait: 1000, news_wait: 2000, lock_wait: 2000, signs_wait: 3000 };
  assert.deepEqual({ ...delays }, want);
  for (const [name, delay] of Object.entries(want)) {
    const clock = fakeClock();
    const backend = fakeBackend([{ fail: 'offline' }]);
    runner(backend.call, clock).start(name, () => ({}), () => {});
    await settle();
    assert.equal(backend.calls.length, 1, name);
    await clock.advance(delay - 1);
    assert.equal(backend.calls.length, 1, name + ' waits its delay');
    await clock.advance(1);
    assert.equal(backend.calls.length, 2, name + ' asks again');
  }
});

test('an answer is handed on and the wait asks again at once with fresh arguments', async () => {
  const clock = fakeClock();
  const backend = fakeBackend([{ version: 4 }, { version: 9 }]);
  let seen = 0;
  const answers = [];
  runner(backend.call, clock).start('signs_wait', () => ({ seen }), (a) => { answers.push(a); seen = a.version; });
  await settle();
  assert.deepEqual(answers, [{ version: 4 }, { version: 9 }]);
  assert.deepEqual(backend.calls.map((c) => c.args.seen), [0, 4, 9]);
  assert.equal(clock.pending, 0, 'no timer between answers');
});

test('"locked" keeps the loop going until the lock opens', async () => {
  const clock = fakeClock();
  const backend = fakeBackend([{ fail: 'locked' }, { fail: 'locked' }, { fail: 'locked' }, { arrived: [] }]);
  const answers = [];
  const errorsSeen = [];
  runner(backend.call, clock).start('news_wait', () => ({}), (a) => answers.push(a), { onError: (e) => { errorsSeen.push(e); } });
  await settle();
  await clock.advance(6000);
  assert.equal(backend.calls.length, 5);
  assert.deepEqual(errorsSeen, ['locked', 'locked', 'locked']);
  assert.deepEqual(answers, [{ arrived: [] }]);
});

test('one loop per wait; stop and an error handler saying stop end it', async () => {
  const clock = fakeClock();
  const backend = fakeBackend([]);
  const loops = runner(backend.call, clock);
  const first = loops.start('opened_wait', () => ({ seen: 0 }), () => {});
  const again = loops.start('opened_wait', () => ({ seen: 0 }), () => {});
  assert.equal(first, again);
  assert.equal(backend.calls.length, 1);
  loops.stop('opened_wait');
  assert.equal(loops.running('opened_wait'), false);

  const failing = fakeBackend([{ fail: 'unlinked' }, { fail: 'offline' }]);
  const stopping = runner(failing.call, clock);
  stopping.start('news_wait', () => ({}), () => {}, { onError: (e) => (e === 'unlinked' ? 'stop' : undefined) });
  await settle();
  await clock.advance(10000);
  assert.equal(failing.calls.length, 1);
  assert.equal(stopping.running('news_wait'), false);
  assert.equal(clock.pending, 0);
});

test('a stopped loop hands on no answer that arrives later', async () => {
  const clock = fakeClock();
  let answer;
  const loops = runner(() => new Promise((r) => { answer = r; }), clock);
  const got = [];
  loops.start('lock_wait', () => ({ seen: 0 }), (a) => got.push(a));
  loops.stop('lock_wait');
  answer({ version: 1 });
  await settle();
  assert.deepEqual(got, []);
});

test('a call window runs only the lock wait', async () => {
  const clock = fakeClock();
  const backend = fakeBackend([]);
  const loops = runner(backend.call, clock, { callWindow: true });
  for (const name of ['news_wait', 'signs_wait', 'opened_wait', 'drop_wait']) assert.equal(loops.start(name, null, () => {}), null, name);
  assert.ok(loops.start('lock_wait', () => ({ seen: 0 }), () => {}));
  assert.deepEqual(backend.calls.map((c) => c.name), ['lock_wait']);
});

test('a fault in the answer handler does not end the loop', async () => {
  const clock = fakeClock();
  const backend = fakeBackend([1, 2]);
  const faults = [];
  runner(backend.call, clock).start('drop_wait', () => ({}), () => { throw new Error('draw failed'); },
    { onFault: (e) => faults.push(e.message) });
  await settle();
  assert.equal(backend.calls.length, 3);
  assert.deepEqual(faults, ['draw failed', 'draw failed']);
});
