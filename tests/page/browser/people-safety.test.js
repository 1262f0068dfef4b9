// The safety number sheet in the packed page: the 60 digits in twelve groups ticked off one
// by one, the code drawn from the answer's rows, the buttons of each state and what they
// send, a person without keys yet, and a scan of the other side's code through the scanner.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const base = fixture('identity.json');
const USER = base.id;
const NUMBER = '123450000011111222223333344444555556666677777888889999900042';
// A 21-module code: dark on the main diagonal and the whole first row.
const ROWS = Array.from({ length: 21 }, (_, y) => Array.from({ length: 21 }, (_, x) => (y === 0 || x === y ? '1' : '0')).join(''));
const identity = (more) => Object.assign(JSON.parse(JSON.stringify(base)), { number: NUMBER, rows: ROWS }, more || {});

async function open(replies) {
  const p = await openPage({ locked: false, replies: Object.assign(startReplies(), replies) });
  await p.page.locator('.list-row').first().waitFor();
  return p;
}
const sheet = (p) => p.page.locator('#safety');
async function openSafety(p) {
  await p.page.evaluate((u) => window.Melvok.people.safety(u), USER);
  await sheet(p).locator('.safety-body:not([aria-busy])').waitFor();
}

test('the 60 digits show in twelve groups of five that tick off, beside the code', async () => {
  const p = await open({ identity: identity({ state: 'unverified', verified_at: null }) });
  await openSafety(p);
  assert.deepEqual((await p.waitCall('identity')).args, { user: USER });
  const groups = sheet(p).locator('.safety-group');
  assert.deepEqual(await groups.allTextContents(), NUMBER.match(/.{5}/g));
  assert.equal(await sheet(p).locator('.safety-ticked').textContent(), '0 of 12 checked');
  await groups.nth(0).click();
  await groups.nth(5).click();
  await groups.nth(11).click();
  await groups.nth(5).click(); // ticked again: off
  assert.deepEqual(await groups.evaluateAll((els) => els.map((e) => e.getAttribute('aria-pressed'))),
    ['true', 'false', 'false', 'false', 'false', 'false', 'false', 'false', 'false', 'false', 'false', 'true']);
  assert.equal(await sheet(p).locator('.safety-ticked').textContent(), '2 of 12 checked');

  // The code: the rows' dark modules dark, the rest and a quiet border light.
  const px = await sheet(p).locator('canvas.safety-qr').evaluate((c, n) => {
    const g = c.getContext('2d');
    const scale = c.width / (n + 8);
    const at = (x, y) => g.getImageData(Math.floor((x + 4.5) * scale), Math.floor((y + 4.5) * scale), 1, 1).data[0];
    return { side: c.width, corner: at(-4, -4), first: at(0, 0), row: at(20, 0), diag: at(7, 7), off: at(3, 9), scale };
  }, ROWS.length);
  assert.equal(px.side % (ROWS.length + 8), 0);
  assert.deepEqual([px.corner, px.first, px.row, px.diag, px.off], [255, 0, 0, 0, 255]);
  assert.equal(await sheet(p).locator('.safety-state').textContent(), 'Yann is not verified.');
  assert.deepEqual(await sheet(p).locator('.safety-actions [data-action]:not([data-action=scan])').evaluateAll((els) => els.map((e) => e.dataset.action)), ['verify']);
  await p.close();
});

test('each state offers its buttons, and each sends its command and draws the sheet again', async () => {
  const cases = [
    // [state, strict, buttons, pressed, command]
    ['unverified', false, ['verify'], 'verify', 'identity_verify'],
    ['verified', false, ['unverify'], 'unverify', 'identity_unverify'],
    ['changed', false, ['verify', 'accept'], 'accept', 'identity_accept'],
    ['changed', true, ['verify'], 'verify', 'identity_verify'],
  ];
  const p = await open({ identity_verify: 'ok', identity_unverify: null, identity_accept: null });
  for (const [state, strict, buttons, pressed, command] of cases) {
    p.replies.identity = identity({ state, strict, verified_at: state === 'verified' ? Date.UTC(2026, 11, 24, 12) : null });
    await openSafety(p);
    const what = `${state}${strict ? ' (strict)' : ''}`;
    assert.deepEqual(await sheet(p).locator('.safety-actions [data-action]:not([data-action=scan])').evaluateAll((els) => els.map((e) => e.dataset.action)), buttons, what);
    if (state === 'verified') assert.equal(await sheet(p).locator('.safety-when').textContent(), 'Verified on Dec 24, 2026');
    assert.equal(await sheet(p).locator('.safety-strict').count(), strict ? 1 : 0, what);
    const before = p.calls.filter((c) => c.name === 'identity').length;
    await sheet(p).locator(`[data-action=${pressed}]`).click();
    assert.deepEqual((await p.waitCall(command)).args, { user: USER }, what);
    await p.page.waitForFunction(() => !document.querySelector('#safety [aria-busy]'));
    await waitCalls(p, 'identity', before + 1);
  }
  // A refusal says why and leaves the sheet as it was.
  p.replies.identity = identity({ state: 'changed', strict: false });
  p.replies.identity_accept = { fail: 'strict_on' };
  await openSafety(p);
  await sheet(p).locator('[data-action=accept]').click();
  await sheet(p).locator('.people-status', { hasText: 'Strict checking is on. Verify the safety number first.' }).waitFor();
  await p.close();
});

async function waitCalls(p, name, n) {
  const until = Date.now() + 10000;
  while (p.calls.filter((c) => c.name === name).length < n) {
    if (Date.now() > until) throw new Error(`${name} was not called ${n} times`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

test('without a number the sheet says it waits for keys and offers nothing to compare', async () => {
  const p = await open({ identity: identity({ state: 'unknown', number: null, rows: null, verified_at: null }) });
  await openSafety(p);
  assert.equal(await sheet(p).locator('.safety-waiting').textContent(), 'Waiting for encryption keys from the other side. Try again in a moment.');
  assert.equal(await sheet(p).locator('.safety-group, canvas, [data-action]').count(), 0);
  await p.close();
});

test('their code is scanned about three times a second until an answer other than nothing', async () => {
  const answers = ['nothing', 'nothing', 'mismatch', 'ok'];
  const p = await open({ identity: identity({ state: 'unverified' }), identity_scan: () => answers.shift() });
  // The scanner of the contacts feature, as a stand-in that hands over frames on demand.
  await p.page.evaluate(() => {
    window.Melvok.scan = { open(o) { window.__scan = o; } };
  });
  await openSafety(p);
  await sheet(p).locator('[data-action=scan]').click();
  const opts = await p.page.evaluate(() => ({ every: window.__scan.every, title: window.__scan.title }));
  assert.deepEqual(opts, { every: 333, title: 'Scan their code' });
  const frame = (n) => p.page.evaluate((luma) => window.__scan.onFrame({ width: 4, height: 1, luma }), n);
  assert.equal(await frame('AAAAAA=='), false, 'nothing: the camera goes on');
  assert.deepEqual((await p.waitCall('identity_scan')).args, { user: USER, width: 4, height: 1, luma: 'AAAAAA==' });
  assert.equal(await frame('AQEBAQ=='), false);
  assert.equal(await frame('AgICAg=='), true, 'mismatch ends the scan');
  await sheet(p).locator('.people-status', { hasText: 'The numbers in this code are different. You may not be talking to the right person.' }).waitFor();
  // A match marks the person verified, and the sheet is asked again.
  p.replies.identity = identity({ state: 'verified', verified_at: Date.UTC(2027, 0, 1) });
  await sheet(p).locator('[data-action=scan]').click();
  assert.equal(await frame('AwMDAw=='), true);
  await sheet(p).locator('.people-status', { hasText: 'The numbers match. They are marked as verified.' }).waitFor();
  await sheet(p).locator('.safety-state', { hasText: 'Yann is verified.' }).waitFor();
  await p.close();
});

test('a hostile name stays text in the sheet', async () => {
  const p = await open({ identity: identity() });
  for (const h of p.hostile) {
    p.replies.identity = identity({ name: h, state: 'changed' });
    await openSafety(p);
    assert.equal(await sheet(p).locator('.safety-state .said').textContent(), h);
    assert.equal(await sheet(p).locator('.safety-how .said').textContent(), h);
    assert.equal(await sheet(p).locator('script, b, img').count(), 0);
  }
  assert.equal(await p.page.evaluate(() => window.__melvokHostile), undefined);
  await p.close();
});

test('the safety sheet opens from the person view, and a verification there draws the card again', async () => {
  const card = Object.assign(fixture('person.json'), { id: USER });
  const p = await open({ person: card, identity: identity({ state: 'unverified' }), identity_verify: 'ok' });
  await p.page.evaluate((u) => window.Melvok.people.open(u), USER);
  await p.page.locator('#person .person-safety button').click();
  await sheet(p).locator('[data-action=verify]').click();
  await p.waitCall('identity_verify');
  await waitCalls(p, 'person', 2);
  await p.close();
});
