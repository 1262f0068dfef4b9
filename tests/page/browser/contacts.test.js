// The Contacts tab in the packed page: the list from `contacts` (refreshed on each open),
// collated with its letter index, searched, windowed over thousands of rows, names kept as
// text; the add sheet's one field routed to its command with each answer's sentence; the
// own QR code and its reset after a question; a handed-over contact link opening the add
// sheet; a picture of a code read as a grey picture and decoded by zbarimg in the fake.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const contacts = fixture('contacts.json');
const found = fixture('find_reply.json');
const row = fixture('contact_find.json');
const mine = fixture('contact_mine.json');
const [ada, ben, kim] = contacts;

async function open(more, options = {}) {
  const replies = Object.assign(startReplies(), { contacts, contacts_refresh: false, opened_taken: null, contact_add: null }, more || {});
  const p = await openPage(Object.assign({ locked: false, replies }, options));
  await p.page.locator('[data-rail="contacts"]').waitFor();
  return p;
}

async function openTab(p) {
  await p.page.locator('[data-rail="contacts"]').click();
  await p.page.locator('#contacts').waitFor();
}

const names = (p) => p.page.locator('#contacts .contact-row .contact-name').allTextContents();
const heads = (p) => p.page.locator('#contacts .contact-letter').allTextContents();

// The grey bytes of a contact_code call as a PGM file, decoded by zbarimg: the text, or null.
function zbar(args) {
  const bytes = Buffer.from(args.luma, 'base64');
  assert.equal(bytes.length, args.width * args.height, 'one byte a pixel');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'melvok-scan-'));
  const file = path.join(dir, 'frame.pgm');
  fs.writeFileSync(file, Buffer.concat([Buffer.from(`P5\n${args.width} ${args.height}\n255\n`), bytes]));
  try {
    return execFileSync('zbarimg', ['--raw', '-q', file], { encoding: 'utf8' }).trim();
  } catch (e) {
    return null;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// A white picture without any code: a 24-bit BMP, which needs no compression.
function whiteBmp(file, w, h) {
  const stride = Math.ceil((w * 3) / 4) * 4;
  const head = Buffer.alloc(54);
  head.write('BM', 0);
  head.writeUInt32LE(54 + stride * h, 2);
  head.writeUInt32LE(54, 10);
  head.writeUInt32LE(40, 14);
  head.writeInt32LE(w, 18);
  head.writeInt32LE(h, 22);
  head.writeUInt16LE(1, 26);
  head.writeUInt16LE(24, 28);
  head.writeUInt32LE(stride * h, 34);
  fs.writeFileSync(file, Buffer.concat([head, Buffer.alloc(stride * h, 255)]));
  return file;
}

function qrPng(text, dir, scale = 6) {
  const file = path.join(dir, 'code.png');
  execFileSync('qrencode', ['-o', file, '-s', String(scale), '-m', '4', text]);
  return file;
}

test('the tab lists the contacts collated with letters, refreshed on each open, and goes back to the chats', async () => {
  const more = { id: '0b8c1d2e-0000-4000-8000-00000000d0d0', name: 'émile', username: null, tone: 0, chat: null, added: true };
  let refreshed = false;
  const p = await open({
    contacts: () => (refreshed ? contacts.concat([more]) : contacts),
    contacts_refresh: () => { refreshed = true; return true; },
  });
  await openTab(p);
  await p.page.locator('#contacts .contact-row[data-id="' + more.id + '"]').waitFor();
  assert.deepEqual(await names(p), ['Ada', 'Ben <work>', 'émile', 'kim']);
  assert.deepEqual(await heads(p), ['A', 'B', 'E', 'K']);
  assert.equal(p.calls.filter((c) => c.name === 'contacts').length, 2, 'again after a refresh that changed the list');
  assert.equal(await p.page.locator('[data-rail="contacts"]').getAttribute('aria-current'), 'page');
  // The one not in the contacts can be added from the row.
  const kimRow = p.page.locator(`.contact-row[data-id="${kim.id}"]`);
  assert.equal(await p.page.locator('.contact-row .contact-add').count(), 1);
  await kimRow.locator('.contact-add').click();
  assert.deepEqual((await p.waitCall('contact_add')).args, { user: kim.id });
  // Search over names and user names, folded.
  await p.page.locator('.contacts-search').fill('ADA_L');
  assert.deepEqual(await names(p), ['Ada']);
  assert.equal(await heads(p).then((h) => h.length), 0);
  await p.page.locator('.contacts-search').fill('nobody here');
  assert.equal(await p.page.locator('.contacts-state').textContent(), 'No contacts match “nobody here”.');
  // Back to the chats; opening again refreshes again.
  await p.page.locator('[data-rail="chats"]').click();
  assert.equal(await p.page.locator('#contacts').count(), 0);
  assert.ok(await p.page.locator('.list-row').first().isVisible());
  await openTab(p);
  await p.waitCall('contacts_refresh');
  await p.waitCall('contacts_refresh');
  await p.close();
});

test('a contact row opens its chat, or makes one with chat_with', async () => {
  const made = '11111111-0000-4000-8000-0000000000ff';
  const p = await open({ chat_with: made });
  await openTab(p);
  await p.page.locator(`.contact-row[data-id="${ada.id}"] .contact-open`).click();
  assert.equal((await p.waitCall('chat_open')).args.conversation, ada.chat);
  assert.equal(await p.page.locator('#contacts').count(), 0, 'the chat list is back');
  await openTab(p);
  await p.page.locator(`.contact-row[data-id="${ben.id}"] .contact-open`).click();
  assert.deepEqual((await p.waitCall('chat_with')).args, { user: ben.id });
  assert.equal((await p.waitCall('chat_open')).args.conversation, made);
  await p.close();
});

test('no contacts: the empty state says what to do, and a failure offers Try again', async () => {
  let fail = true;
  const p = await open({ contacts: () => (fail ? { fail: 'the sealed data is damaged' } : []) });
  await openTab(p);
  const state = p.page.locator('.contacts-state');
  await state.locator('button', { hasText: 'Try again' }).waitFor();
  assert.match(await state.textContent(), /The data stored on this computer is damaged\./);
  fail = false;
  await state.locator('button', { hasText: 'Try again' }).click();
  await p.page.locator('.contacts-state p', { hasText: 'No contacts yet.' }).waitFor();
  assert.equal(await state.locator('p').textContent(), 'No contacts yet. Add someone by user name, phone number or code.');
  await state.locator('button', { hasText: 'Add contact' }).click();
  await p.page.locator('#contact-add[open]').waitFor();
  await p.close();
});

test('hostile names stay text in the list and in a found person', async () => {
  const list = p0 => p0.hostile.map((name, i) => ({ id: `0b8c1d2e-0000-4000-8000-${String(i).padStart(12, '0')}`, name, username: i === 0 ? name : null, tone: i, chat: null, added: true }));
  const p = await open();
  p.replies.contacts = list(p);
  p.replies.contact_link = { found: 'person', person: Object.assign({}, found.person, { name: p.hostile[1], username: p.hostile[0] }) };
  await openTab(p);
  await p.page.locator('.contact-row').nth(p.hostile.length - 1).waitFor();
  const shown = await p.page.locator('.contact-row .contact-name').allTextContents();
  assert.deepEqual([...shown].sort(), [...p.hostile].sort());
  assert.equal(await p.page.locator('.contact-row img, .contact-row script, .contact-row b').count(), 0);
  await p.page.locator('[data-contacts-add]').click();
  await p.page.locator('[data-contact-field]').fill('https://melvok.app/c#q9Xz-3Lm_Pw7RtYb2Nc8Vg');
  await p.page.keyboard.press('Enter');
  const card = p.page.locator('.contact-card');
  await card.waitFor();
  assert.equal(await card.locator('.contact-name').textContent(), p.hostile[1]);
  assert.equal(await card.locator('.contact-user').textContent(), '@' + p.hostile[0]);
  assert.equal(await p.page.evaluate(() => window.__melvokHostile), undefined);
  await p.close();
});

test('5,000 contacts draw as a window; the letter index and the keys move through them', async () => {
  const many = [];
  for (let i = 0; i < 5000; i++) {
    const name = String.fromCharCode(65 + (i % 26)) + ' person ' + String(i).padStart(4, '0');
    many.push({ id: `0b8c1d2e-0000-4000-8000-${String(i).padStart(12, '0')}`, name, username: null, tone: 0, chat: null, added: true });
  }
  const p = await open({ contacts: many });
  await openTab(p);
  await p.page.locator('.contact-row').first().waitFor();
  const drawn = await p.page.locator('.contact-row, .contact-letter').count();
  assert.ok(drawn > 5 && drawn < 60, `only the rows in view are in the page (${drawn})`);
  assert.equal((await p.page.locator('.contacts-letter').allTextContents()).join(''), 'ABCDEFGHIJKLMNOPQRSTUVWXYZ');
  await p.page.locator('.contacts-letter[data-letter="Q"]').click();
  const focused = p.page.locator('.contact-open:focus .contact-name');
  assert.equal(await focused.textContent(), 'Q person 0016');
  await p.page.keyboard.press('ArrowDown');
  assert.equal(await focused.textContent(), 'Q person 0042');
  await p.page.keyboard.press('End');
  assert.equal(await focused.textContent(), 'Z person 4991');
  assert.ok(await p.page.locator('.contact-row, .contact-letter').count() < 60);
  await p.page.keyboard.press('Home');
  assert.equal(await focused.textContent(), 'A person 0000');
  await p.close();
});

test('the add field sends each kind of text to its command and says what each answer means', async () => {
  const link = mine.link;
  const cases = [
    // text, command, args, reply, what shows
    [link, 'contact_link', { text: link }, found, { card: 'Ben <work>', added: true }],
    ['melvok://contact?t=abcdefghijklmnopq', 'contact_link', { text: 'melvok://contact?t=abcdefghijklmnopq' }, { found: 'dead' }, 'This contact link no longer works. Ask for a new one.'],
    ['see #that', 'contact_link', { text: 'see #that' }, { found: 'other' }, 'This is not a Melvok contact link.'],
    ['@@Ben_B', 'contact_find', { name: '@@Ben_B' }, row, { card: 'Ben <work>', added: true }],
    ['nosuch', 'contact_find', { name: 'nosuch' }, null, 'No one has the user name nosuch.'],
    ['+49 170 1234567', 'contact_phone', { number: '+49 170 1234567' }, { found: 'nobody' }, 'No one with this phone number uses Melvok.'],
    ['0170 123456', 'contact_phone', { number: '0170 123456' }, { found: 'no_country' }, 'Add the country code, starting with + or 00.'],
    ['12', 'contact_phone', { number: '12' }, { found: 'invalid' }, 'This is not a phone number.'],
    ['+44 20 7946 0000', 'contact_phone', { number: '+44 20 7946 0000' }, { fail: 'rate_limited' }, 'Too many tries. Wait a moment and try again.'],
  ];
  const p = await open({ contact_link: null, contact_find: null, contact_phone: null });
  await openTab(p);
  await p.page.locator('[data-contacts-add]').click();
  const field = p.page.locator('[data-contact-field]');
  for (const [text, command, args, reply, shows] of cases) {
    p.replies[command] = reply;
    await field.fill(text);
    await p.page.locator('[data-contact-find]').click();
    assert.deepEqual((await p.waitCall(command)).args, args, text);
    if (typeof shows === 'string') {
      await p.page.locator('#contact-add', { hasText: shows }).waitFor();
      assert.equal(await p.page.locator('.contact-card').count(), 0, text);
    } else {
      await p.page.locator('.contact-card .contact-name', { hasText: shows.card }).waitFor();
      // contact_find's row says nothing of added: the contact list does (Ben is one).
      assert.equal(await p.page.locator('.contact-card [data-contact-add]').count(), shows.added ? 0 : 1, text);
    }
  }
  // An empty field asks nothing.
  // The main window's polls (the call bar's state) may come meanwhile; they are not the field's.
  const polls = new Set(['call_state', 'call_look', 'update_check', 'calls_list', 'radio_state']);
  const asked = () => p.calls.filter((c) => !polls.has(c.name)).length;
  const before = asked();
  await field.fill('   ');
  await field.press('Enter');
  await p.page.locator('#contact-add .status', { hasText: 'Enter a user name, a phone number or a link.' }).waitFor();
  assert.equal(asked(), before);
  await p.close();
});

test('a found stranger is added with contact_add, and Message opens the chat', async () => {
  const stranger = { found: 'person', person: { id: '0b8c1d2e-0000-4000-8000-00000000e0e0', name: 'Eve', username: 'eve', tone: 3, chat: null, added: false } };
  const made = '11111111-0000-4000-8000-0000000000ee';
  let addFails = true;
  const p = await open({
    contact_link: stranger,
    contact_add: () => (addFails ? { fail: 'contact_not_added' } : null),
    chat_with: made,
  });
  await openTab(p);
  await p.page.locator('[data-contacts-add]').click();
  await p.page.locator('[data-contact-field]').fill('https://melvok.app/c#abcdefghijklmnopqr');
  await p.page.keyboard.press('Enter');
  const add = p.page.locator('.contact-card [data-contact-add]');
  await add.click();
  assert.deepEqual((await p.waitCall('contact_add')).args, { user: stranger.person.id });
  await p.page.locator('#contact-add .status', { hasText: 'This person is not in your contacts yet.' }).waitFor();
  addFails = false;
  await add.click();
  await p.page.locator('.contact-added', { hasText: 'Eve is now in your contacts.' }).waitFor();
  assert.equal(await add.count(), 0);
  await p.page.locator('[data-contact-message]').click();
  assert.deepEqual((await p.waitCall('chat_with')).args, { user: stranger.person.id });
  assert.equal((await p.waitCall('chat_open')).args.conversation, made);
  assert.equal(await p.page.locator('#contact-add').count(), 0, 'the sheet closed');
  await p.close();
});

test('My QR code draws the link\'s code and resets it only after the question', async () => {
  const fresh = { rows: mine.rows.map((r) => r.replace(/./g, (c, i) => (i === 10 ? (c === '1' ? '0' : '1') : c))), link: 'https://melvok.app/c#NEWtoken-NEWtoken_12' };
  const p = await open({ contact_mine: (args) => (args.reset ? fresh : mine) });
  await openTab(p);
  await p.page.locator('[data-contacts-mine]').click();
  assert.deepEqual((await p.waitCall('contact_mine')).args, { reset: false });
  const svg = p.page.locator('#contact-mine .contact-qr svg');
  await svg.waitFor();
  assert.equal(await svg.getAttribute('viewBox'), `0 0 ${mine.rows.length + 8} ${mine.rows.length + 8}`);
  assert.equal(await p.page.locator('#contact-mine .contact-link').textContent(), mine.link);
  const d = await svg.locator('path').getAttribute('d');
  await p.page.locator('[data-mine-reset]').click();
  await p.page.locator('.contact-ask', { hasText: 'Reset your code?' }).waitFor();
  await p.page.locator('[data-mine-no]').click();
  assert.equal(await p.page.locator('.contact-ask').isVisible(), false);
  assert.equal(p.calls.filter((c) => c.name === 'contact_mine').length, 1, 'no reset without yes');
  await p.page.locator('[data-mine-reset]').click();
  await p.page.locator('[data-mine-yes]').click();
  assert.deepEqual((await p.waitCall('contact_mine')).args, { reset: true });
  await p.page.locator('#contact-mine .contact-link', { hasText: fresh.link }).waitFor();
  assert.notEqual(await svg.locator('path').getAttribute('d'), d);
  await p.page.locator('#notice', { hasText: 'Your code is new. The old one no longer works.' }).waitFor();
  await p.close();
});

test('My QR code: a failure says so with Try again; rows that are no code are not drawn', async () => {
  let reply = { fail: 'rate_limited' };
  const p = await open({ contact_mine: () => reply });
  await openTab(p);
  await p.page.locator('[data-contacts-mine]').click();
  const status = p.page.locator('#contact-mine .status');
  await status.locator('button', { hasText: 'Try again' }).waitFor();
  assert.match(await status.textContent(), /^Too many tries\. Wait a moment and try again\./);
  reply = { rows: ['0101'], link: mine.link };
  await status.locator('button', { hasText: 'Try again' }).click();
  await status.filter({ hasText: 'The server did not send a link.' }).waitFor();
  assert.equal(await p.page.locator('#contact-mine .contact-qr svg').count(), 0);
  assert.equal(await p.page.locator('[data-mine-reset]').isDisabled(), true);
  await p.close();
});

test('a contact link handed over by the system opens the add sheet with it and takes it', async () => {
  const p = await open({ contact_link: found });
  const link = 'https://melvok.app/c#q9Xz-3Lm_Pw7RtYb2Nc8Vg';
  await p.release('opened_wait', { id: 7, kind: 'contact', link });
  assert.deepEqual((await p.waitCall('opened_taken')).args, { id: 7 });
  assert.deepEqual((await p.waitCall('contact_link')).args, { text: link });
  assert.equal(await p.page.locator('[data-contact-field]').inputValue(), link);
  await p.page.locator('#contact-add .contact-card .contact-name', { hasText: 'Ben <work>' }).waitFor();
  assert.deepEqual((await p.waitCall('opened_wait')).args, { seen: 0 });
  assert.deepEqual((await p.waitCall('opened_wait')).args, { seen: 7 });
  await p.close();
});

test('a picture of a code is read on white at most 1600 px and decoded in the fake; no code says so', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'melvok-code-'));
  // 41 modules x 45 px = 1845 px: the page must scale it down.
  const png = qrPng(mine.link, dir, 45);
  const blank = whiteBmp(path.join(dir, 'blank.bmp'), 120, 90);
  const sizes = [];
  const p = await open({
    contact_code: (args) => {
      sizes.push([args.width, args.height]);
      const text = zbar(args);
      return text === mine.link ? found : { found: 'nothing' };
    },
  });
  await openTab(p);
  await p.page.locator('[data-contacts-add]').click();
  await p.page.locator('[data-contact-scan]').click();
  await p.page.locator('#scan[open]').waitFor();
  // No camera in this browser: the picture is the way.
  await p.page.locator('#scan.no-camera').waitFor();
  await p.page.locator('#scan .scan-file').setInputFiles(blank);
  await p.page.locator('#scan .scan-status', { hasText: 'No code was found in this picture.' }).waitFor();
  await p.page.locator('#scan .scan-file').setInputFiles(png);
  await p.page.locator('#contact-add .contact-card .contact-name', { hasText: 'Ben <work>' }).waitFor();
  assert.equal(await p.page.locator('#scan').count(), 0, 'the scanner closed');
  assert.equal(sizes.length, 2);
  const side = fs.readFileSync(png).readUInt32BE(16);
  assert.ok(side > 1600);
  assert.deepEqual(sizes[1], [1600, 1600]);
  fs.rmSync(dir, { recursive: true, force: true });
  await p.close();
});

test('a pasted picture is read too; a refused call shows its sentence and Try again goes on', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'melvok-code-'));
  const png = qrPng(mine.link, dir, 4);
  let reply = { fail: 'rate_limited' };
  const p = await open({ contact_code: (args) => (zbar(args) === mine.link ? reply : { found: 'nothing' }) });
  await openTab(p);
  await p.page.locator('[data-contacts-add]').click();
  await p.page.locator('[data-contact-scan]').click();
  await p.page.locator('#scan.no-camera').waitFor();
  const paste = () => p.page.evaluate((b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const data = new DataTransfer();
    data.items.add(new File([bytes], 'code.png', { type: 'image/png' }));
    document.getElementById('scan').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, fs.readFileSync(png).toString('base64'));
  await paste();
  const again = p.page.locator('#scan [data-scan-again]');
  await again.waitFor();
  assert.equal(await p.page.locator('#scan .scan-status').textContent(), 'Too many tries. Wait a moment and try again.');
  assert.equal(await p.page.locator('#contact-add .contact-card').count(), 0);
  await again.click();
  reply = { found: 'other' };
  await paste();
  await p.page.locator('#contact-add .contact-none', { hasText: 'This code is not a Melvok contact code.' }).waitFor();
  // The scanner closes as the answer is drawn (in the same turn or the next frame).
  await p.page.locator('#scan').waitFor({ state: 'detached', timeout: 2000 });
  const call = p.calls.filter((c) => c.name === 'contact_code').pop();
  const side = fs.readFileSync(png).readUInt32BE(16);
  assert.ok(side < 1600);
  assert.deepEqual([call.args.width, call.args.height], [side, side], 'a small picture keeps its size');
  fs.rmSync(dir, { recursive: true, force: true });
  await p.close();
});
