// The person view in the packed page: the card's fields from the person fixture, what its
// buttons send (Message then that chat opens, Add, Edit name, Block and Unblock), a person
// who cannot be shown, the report sheet with its five reasons and 1000 characters of
// details, the photo viewer, and hostile outside texts kept as text.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const card = fixture('person.json');
const view = fixture('chat_view.json');
const USER = card.id;
const copy = (v) => JSON.parse(JSON.stringify(v));

async function open(more, lang) {
  const replies = Object.assign(startReplies({ lang: lang || '' }), { chat_open: view, chat_members: 2 }, more || {});
  const p = await openPage({ locked: false, replies, lang });
  await p.page.locator('.list-row').first().waitFor();
  return p;
}

// Waits until `name` has been called n times.
async function callsOf(p, name, n) {
  const until = Date.now() + 10000;
  while (p.calls.filter((c) => c.name === name).length < n) {
    if (Date.now() > until) throw new Error(`${name} was not called ${n} times`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

const person = (p) => p.page.locator('#person');
async function openPerson(p, user = USER) {
  await p.page.evaluate((u) => window.Melvok.people.open(u), user);
  await person(p).locator('.person-body:not([aria-busy])').waitFor();
}

test('the card shows the person\'s names, marks, about, away note, safety state and groups', async () => {
  const p = await open({ person: card });
  await openPerson(p);
  assert.deepEqual((await p.waitCall('person')).args, { user: USER });
  const d = person(p);
  assert.equal(await d.locator('.people-title').textContent(), 'Ada from climbing');
  assert.equal(await d.locator('.person-name').textContent(), 'Ada from climbing🏔');
  assert.equal(await d.locator('.person-own').textContent(), 'Their own name: Ada');
  assert.equal(await d.locator('.person-username').textContent(), '@ada');
  assert.equal(await d.locator('.person-about').textContent(), 'Climbing, mostly.');
  assert.equal(await d.locator('.person-away').textContent(), 'In the mountainsevery day');
  assert.equal(await d.locator('.person-state').textContent(), 'Not verified');
  assert.equal(await d.locator('.person-photos').textContent(), 'Photos (2)');
  assert.deepEqual(await d.locator('.person-group').allTextContents(), ['Crew']);
  // The round photo: the kept one, then the service's.
  const photoAsks = () => p.calls.filter((c) => c.name === 'avatar' && c.args.id === USER).map((c) => c.args.fresh);
  const until = Date.now() + 10000;
  while (photoAsks().length < 2 && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(photoAsks(), [false, true]);
  assert.deepEqual(await d.locator('.person-actions [data-action]').evaluateAll((els) => els.map((e) => e.dataset.action)),
    ['message', 'add', 'name', 'block', 'report']);
  // A contact who is blocked, with no own name, user name, about or note: none of those lines.
  await p.page.evaluate(() => document.getElementById('person').close());
  p.replies.person = Object.assign(copy(card), { contact: true, blocked: true, own: null, username: null, about: null, away: null, photos: 0, groups: [], state: 'verified' });
  await openPerson(p);
  assert.equal(await d.locator('.person-own, .person-username, .person-about, .person-away, .person-photos, .person-group').count(), 0);
  assert.equal(await d.locator('.person-state').textContent(), 'Verified');
  assert.deepEqual(await d.locator('.person-actions [data-action]').evaluateAll((els) => els.map((e) => e.dataset.action)),
    ['message', 'name', 'unblock', 'report']);
  await p.close();
});

test('the card\'s buttons send their commands with the person\'s id', async () => {
  const p = await open({ person: card, chat_with: card.chat, contact_add: null, person_name: null, block_set: null, looks: {} });
  await openPerson(p);
  const d = person(p);

  // Message: the chat of two comes back and opens in the pane.
  await d.locator('[data-action=message]').click();
  assert.deepEqual((await p.waitCall('chat_with')).args, { user: USER });
  await p.page.locator(`#chat[data-conversation="${card.chat}"]`).waitFor();
  assert.equal(await d.count(), 0, 'the sheet closed');
  assert.deepEqual((await p.waitCall('chat_open')).args.conversation, card.chat);

  // Add to contacts, then the card is asked again.
  await openPerson(p);
  const asked = p.calls.filter((c) => c.name === 'person').length;
  await d.locator('[data-action=add]').click();
  assert.deepEqual((await p.waitCall('contact_add')).args, { user: USER });
  await callsOf(p, 'person', asked + 1);
  await person(p).locator('.person-body:not([aria-busy]) [data-action=name]').waitFor();

  // Edit name: the field starts with the given name and keeps to 64.
  await d.locator('[data-action=name]').click();
  const field = d.locator('.person-name-field');
  assert.equal(await field.inputValue(), 'Ada from climbing');
  assert.equal(await field.getAttribute('maxlength'), '64');
  assert.equal(await d.locator('.person-panel .person-hint').textContent(), 'Only you see this name, on all your devices.');
  await field.fill('Ada C.');
  await field.press('Enter');
  assert.deepEqual((await p.waitCall('person_name')).args, { user: USER, name: 'Ada C.' });

  // Block asks first; then block_set on.
  await d.locator('.person-body:not([aria-busy]) [data-action=block]').click();
  assert.equal(await d.locator('.person-panel p').textContent(), 'Block Ada from climbing? They will not be able to message or call you.');
  await d.locator('[data-confirm=block]').click();
  assert.deepEqual((await p.waitCall('block_set')).args, { user: USER, on: true });

  // Unblock of a blocked person goes at once.
  p.replies.person = Object.assign(copy(card), { blocked: true });
  await openPerson(p);
  await d.locator('[data-action=unblock]').click();
  assert.deepEqual((await p.waitCall('block_set')).args, { user: USER, on: false });
  await p.close();
});

test('a failing command says why in the sheet; a person who cannot be shown says so', async () => {
  const p = await open({ person: card, chat_with: { fail: 'rate_limited' } });
  await openPerson(p);
  await person(p).locator('[data-action=message]').click();
  await person(p).locator('.people-status', { hasText: 'Too many tries. Wait a moment and try again.' }).waitFor();
  assert.equal(await person(p).count(), 1, 'the sheet stays');

  p.replies.person = { fail: 'no_such_person' };
  await p.page.evaluate((u) => window.Melvok.people.open(u), USER);
  await person(p).locator('.person-gone').waitFor();
  assert.equal(await person(p).locator('.person-gone').textContent(), 'This person cannot be shown.');
  assert.equal(await person(p).locator('[data-action]').count(), 0);
  await p.close();
});

test('a report takes one of five reasons and at most 1000 characters of details', async () => {
  const p = await open({ person: card, person_report: null });
  await openPerson(p);
  await person(p).locator('[data-action=report]').click();
  const r = p.page.locator('#person-report');
  await r.waitFor();
  assert.equal(await r.locator('.people-title').textContent(), 'Report Ada from climbing');
  assert.deepEqual(await r.locator('.report-reason').allTextContents(),
    ['Spam', 'Abuse or harassment', 'Pretending to be someone else', 'Something illegal', 'Something else']);
  assert.deepEqual(await r.locator('input[type=radio]').evaluateAll((els) => els.map((e) => e.value)),
    ['spam', 'abuse', 'impersonation', 'illegal', 'other']);
  const send = r.locator('[data-confirm=report]');
  assert.ok(await send.isDisabled(), 'no reason, no report');

  // 1200 characters of four bytes each (two UTF-16 units): 1000 characters stay.
  await r.locator('.report-details').fill('𝄞'.repeat(1200));
  assert.equal(await r.locator('.report-details').evaluate((e) => Array.from(e.value).length), 1000);
  assert.equal(await r.locator('.report-count').textContent(), '1,000 of 1,000 characters');
  await r.locator('input[value=impersonation]').check();
  await send.click();
  const sent = (await p.waitCall('person_report')).args;
  assert.deepEqual(sent, { user: USER, reason: 'impersonation', details: '𝄞'.repeat(1000) });
  await r.waitFor({ state: 'detached' });
  await p.page.locator('#notice', { hasText: 'Thank you. The report was sent.' }).waitFor();

  // Too many: the sheet stays and says so. A report from a message request names the chat;
  // hostile details go as they were written.
  p.replies.person_report = { fail: 'rate_limited' };
  await p.page.evaluate(([u, c]) => window.Melvok.people.report(u, { conversation: c }), [USER, card.chat]);
  await r.waitFor();
  assert.equal(await r.locator('.people-title').textContent(), 'Report');
  await r.locator('input[value=spam]').check();
  await r.locator('.report-details').fill(p.hostile[1]);
  await send.click();
  assert.deepEqual((await p.waitCall('person_report')).args, { user: USER, reason: 'spam', details: p.hostile[1], conversation: card.chat });
  await r.locator('.people-status', { hasText: 'Too many reports for today.' }).waitFor();
  assert.equal(await p.page.evaluate(() => window.__melvokHostile), undefined);
  await p.close();
});

test('the photo viewer asks for the list and each photo it shows, and steps by the arrows', async () => {
  const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
  const p = await open({
    person: card, person_photos: ['ph-main', 'ph-two'],
    person_photo: (args) => (args.photo === 'ph-main' ? png : null),
  });
  await openPerson(p);
  await person(p).locator('.person-photos').click();
  const v = p.page.locator('#person-photos');
  await v.locator('.photos-img').waitFor();
  assert.deepEqual((await p.waitCall('person_photos')).args, { user: USER });
  assert.deepEqual((await p.waitCall('person_photo')).args, { user: USER, photo: 'ph-main' });
  assert.equal(await v.locator('.photos-img').getAttribute('src'), png);
  assert.equal(await v.locator('.photos-count').textContent(), '1 of 2');
  await p.page.keyboard.press('ArrowRight');
  assert.deepEqual((await p.waitCall('person_photo')).args, { user: USER, photo: 'ph-two' });
  await v.locator('.photos-picture', { hasText: 'This photo cannot be shown.' }).waitFor();
  assert.equal(await v.locator('.photos-count').textContent(), '2 of 2');
  await p.page.keyboard.press('ArrowRight');
  assert.deepEqual((await p.waitCall('person_photo')).args, { user: USER, photo: 'ph-main' });
  await v.locator('.photos-img').waitFor();
  // Escape closes the viewer, leaving the card.
  await p.page.keyboard.press('Escape');
  await v.waitFor({ state: 'detached' });
  assert.equal(await person(p).count(), 1);
  await p.close();
});

test('hostile names, about texts, away notes and group titles stay text', async () => {
  // In German, so a name that is a text the page translates would show translated.
  const p = await open({ person: card }, 'de');
  for (const h of p.hostile) {
    p.replies.person = Object.assign(copy(card), {
      name: h, own: h + ' own', username: h, about: h, emoji: h,
      away: { words: h, until: null, hours: null, days: null, zone: null }, groups: [{ id: card.groups[0].id, title: h }],
    });
    await openPerson(p);
    const d = person(p);
    assert.equal(await d.locator('.people-title').textContent(), h);
    assert.equal(await d.locator('.person-about').textContent(), h);
    assert.equal(await d.locator('.person-away .away-words').textContent(), h);
    assert.equal(await d.locator('.person-username').textContent(), '@' + h);
    assert.equal(await d.locator('.person-own').textContent(), 'Eigener Name: ' + h + ' own');
    assert.equal(await d.locator('.person-name .said').first().textContent(), h);
    assert.equal(await d.locator('.person-group').textContent(), h);
    // Only the page's own elements: nothing the texts hold became markup.
    assert.equal(await d.locator('script, b, img:not(.person-photo)').count(), 0);
    assert.ok(await d.locator('.person-about .said[dir=auto]').count() === 1);
  }
  assert.equal(await p.page.evaluate(() => window.__melvokHostile), undefined);
  // A sheet no wider than the window, whatever the name's length.
  const width = await person(p).evaluate((e) => e.getBoundingClientRect().width);
  assert.ok(width <= 1024, `the sheet is ${width} px wide`);
  await p.close();
});
