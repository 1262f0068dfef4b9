// Groups in the packed page: the New group sheet from the chat list's header (contacts, a
// name, the 768 limit and the 256 line), a group's page drawn by role from group_info, each
// change's command and arguments after its question, the redraw of list, chat and page,
// refusals as sentences (with the size limit and the people's names), the add sheet's cap
// warnings, the deleted group's sheet, a 1,000-member page drawn in a window, and outside
// texts kept as text.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, hostile } = require('../harness/page.js');
const { startReplies } = require('../harness/replies.js');

const info = fixture('group_info.json').group_info;
const contacts = fixture('contacts.json');
const GROUP = info.id;
const ME = info.members[0].id;
const ANN = info.members[1].id;
const BOB = info.members[2].id;

// The fixture's group as each role sees it.
const asMember = info; // closed, not an admin, may add
const asAdmin = Object.assign({}, info, {
  admin: true, may_rename: true, may_add: true, may_remove: true, closed: false,
  members: [Object.assign({}, info.members[0], { role: 'admin' })].concat(info.members.slice(1)),
});
const asPlain = Object.assign({}, info, { admin: false, may_rename: true, may_add: false, may_remove: false, closed: false });

const uuid = (i) => '0b8c1d2e-0000-4000-8000-' + i.toString(16).padStart(12, '0');
const people = (n, name = (i) => 'Person ' + i) =>
  Array.from({ length: n }, (_, i) => ({ id: uuid(i + 1), name: name(i), username: null, tone: 0, chat: null, added: true }));
const members = (n) => [info.members[0]].concat(Array.from({ length: n - 1 }, (_, i) => ({
  id: '00000000-0000-4000-8000-' + (i + 1).toString(16).padStart(12, '0'), me: false, role: i === 0 ? 'admin' : 'member',
  tone: i % 8, name: 'Member ' + (i + 1), username: i % 3 === 0 ? 'm' + (i + 1) : null,
})));

async function open(more) {
  const replies = Object.assign(startReplies(), {
    chat_open: fixture('chat_view_group.json'), contacts, group_info: asAdmin,
    group_make: { id: GROUP, left_out: [] }, group_add: null, group_admin: null, group_remove: null,
    group_rename: null, group_leave: null, group_close: null, group_gone_remove: null, group_gone_report: null,
  }, more || {});
  const p = await openPage({ locked: false, replies });
  await p.page.locator('.list-row').first().waitFor();
  return p;
}

// The group's page, opened as the chat's header would open it.
async function groupPage(p, opts) {
  await p.page.evaluate(([id, o]) => { window.Melvok.groups.page(id, o); }, [GROUP, opts || {}]);
  const sheet = p.page.locator('#group-page');
  await sheet.locator('.group-member').first().waitFor();
  return sheet;
}

async function openChat(p) {
  await p.page.evaluate((id) => window.Melvok.chat.open(id), GROUP);
  await p.page.locator(`#chat[data-conversation="${GROUP}"]`).waitFor();
}

const count = (p, name) => p.calls.filter((c) => c.name === name).length;
// Waits until `name` was called more than `n` times.
async function askedAgain(p, name, n, what) {
  const start = Date.now();
  while (count(p, name) <= n && Date.now() - start < 5000) await new Promise((r) => setTimeout(r, 20));
  assert.ok(count(p, name) > n, `${what}: ${name} asked again`);
}

test('New group in the list header: contacts picked, a trimmed name, group_make, then the new chat opens', async () => {
  const p = await open({ group_make: { id: GROUP, left_out: [contacts[1].id] } });
  try {
    await p.page.click('#list-new-group');
    const sheet = p.page.locator('#group-new');
    await sheet.locator('input[data-user]').first().waitFor();
    assert.deepEqual(await sheet.locator('.group-pick-name').allTextContents(), contacts.map((c) => c.name));
    const make = sheet.locator('[data-make]');
    assert.equal(await make.isDisabled(), true, 'nobody chosen yet');
    await sheet.locator('.group-new-name').fill('  Weekend trip \u00a0');
    await sheet.locator(`input[data-user="${contacts[0].id}"]`).check();
    await sheet.locator('.group-pick-search').fill('ben');
    assert.deepEqual(await sheet.locator('.group-pick-name').allTextContents(), ['Ben <work>']);
    await sheet.locator(`input[data-user="${contacts[1].id}"]`).check();
    assert.match(await sheet.locator('.group-pick-count').textContent(), /^2 selected$/);
    const homes = count(p, 'home');
    await make.click();
    const call = await p.waitCall('group_make');
    assert.deepEqual(call.args, { users: [contacts[0].id, contacts[1].id], name: 'Weekend trip' });
    await p.page.locator(`#chat[data-conversation="${GROUP}"]`).waitFor();
    await sheet.waitFor({ state: 'detached' });
    assert.ok(count(p, 'home') > homes, 'the list is drawn anew');
    assert.equal(await p.page.locator('#notice').textContent(),
      "Some people could not be added to the group and were left out. Add them again from the group's page.");
    await p.page.waitForFunction(() => document.activeElement && document.activeElement.id === 'list-new-group');
  } finally { await p.close(); }
});

test('a new group takes at most 768 people and warns past the 256 line', async () => {
  const p = await open({ contacts: people(770) });
  try {
    await p.page.evaluate(() => window.Melvok.groups.create({}));
    const sheet = p.page.locator('#group-new');
    await sheet.locator('input[data-user]').first().waitFor();
    // Only the rows in view are drawn, even for 770 contacts.
    assert.ok(await sheet.locator('input[data-user]').count() < 60);
    // Ticks every box in view, scrolling on, noting the big-group warning at 255 and 256.
    const seen = await p.page.evaluate(async () => {
      const list = document.querySelector('#group-new .group-pick-list');
      const big = () => document.querySelector('#group-new .group-pick-big').textContent;
      const notes = {};
      for (let round = 0; round < 400; round++) {
        for (const box of list.querySelectorAll('input[data-user]')) {
          if (!box.checked && !box.disabled) {
            box.click();
            const chosen = Number(document.querySelector('#group-new .group-pick-count').textContent.replace(/\D/g, ''));
            if (chosen === 255 || chosen === 256) notes[chosen] = big();
          }
        }
        if (list.scrollTop + list.clientHeight >= list.scrollHeight) break;
        list.scrollTop += list.clientHeight;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      }
      return notes;
    });
    assert.equal(seen[255], '');
    assert.equal(seen[256], 'Groups of more than 256 people let only admins write at first.');
    assert.match(await sheet.locator('.group-pick-count').textContent(), /^768 selected$/);
    assert.equal(await sheet.locator('.group-pick-limit').textContent(), 'You can choose up to 768 people.');
    const unticked = sheet.locator('input[data-user]:not(:checked)');
    assert.ok(await unticked.count() > 0);
    for (const box of await unticked.all()) assert.equal(await box.isDisabled(), true);
    await sheet.locator('[data-make]').click();
    const call = await p.waitCall('group_make');
    assert.equal(call.args.users.length, 768);
    assert.equal(new Set(call.args.users).size, 768);
    assert.equal(call.args.name, '');
  } finally { await p.close(); }
});

test('the group page shows what each role may do', async () => {
  const cases = [
    // reply, pen, add, member menus, Delete group, leave button's text, closed note
    ['member of a closed group', asMember, false, false, 0, false, 'Delete chat', true],
    ['admin of an open group', asAdmin, true, true, 3, true, 'Leave group', false],
    ['member who may rename', asPlain, true, false, 0, false, 'Leave group', false],
  ];
  const p = await open();
  try {
    for (const [what, reply, pen, add, menus, close, leave, closedNote] of cases) {
      p.replies.group_info = reply;
      const sheet = await groupPage(p);
      assert.equal(await sheet.locator('.group-rename').count(), pen ? 1 : 0, what);
      assert.equal(await sheet.locator('.group-add').count(), add ? 1 : 0, what);
      assert.equal(await sheet.locator('.member-more').count(), menus, what);
      assert.equal(await sheet.locator('.group-close').count(), close ? 1 : 0, what);
      assert.equal(await sheet.locator('.group-leave').textContent(), leave, what);
      assert.equal(await sheet.locator('.group-closed').count(), closedNote ? 1 : 0, what);
      assert.equal(await sheet.locator('.group-title').textContent(), 'Book club', what);
      assert.equal(await sheet.locator('.group-count').textContent(), '4 members', what);
      // Rows in the answer's order, the own row as "You", admins marked, no menu on the own row.
      assert.deepEqual(await sheet.locator('.member-name').allTextContents(), ['You', 'Ann', 'Bobby', 'Melvok user'], what);
      const admins = await sheet.locator('.group-member:has(.member-admin)').evaluateAll((rows) => rows.map((r) => r.dataset.id));
      assert.deepEqual(admins, reply.members.filter((m) => m.role === 'admin').map((m) => m.id), what);
      assert.equal(await sheet.locator(`.group-member[data-id="${ME}"] .member-more`).count(), 0, what);
      assert.equal(await sheet.locator(`.group-member[data-id="${ANN}"] .member-user`).textContent(), '@ann', what);
      await p.page.keyboard.press('Escape');
      await sheet.waitFor({ state: 'detached' });
    }
  } finally { await p.close(); }
});

test('each change sends its command after its question, then list, chat and page are drawn anew', async () => {
  const p = await open();
  try {
    await openChat(p);
    const sheet = await groupPage(p);
    const again = async (command, args, act) => {
      const before = { info: count(p, 'group_info'), home: count(p, 'home'), chat: count(p, 'chat_open') };
      await act();
      const call = await p.waitCall(command);
      assert.deepEqual(call.args, Object.assign({ conversation: GROUP }, args), command);
      for (const [name, n] of [['group_info', before.info], ['home', before.home], ['chat_open', before.chat]]) await askedAgain(p, name, n, command);
      await sheet.locator('.group-member').first().waitFor();
    };
    // Make admin / Remove as admin: from the member's menu, no question.
    await again('group_admin', { user: BOB, admin: true }, async () => {
      await sheet.locator(`.group-member[data-id="${BOB}"] .member-more`).click();
      await p.page.locator('#group-member-menu [data-action=admin]').click();
    });
    await again('group_admin', { user: ANN, admin: false }, async () => {
      await sheet.locator(`.group-member[data-id="${ANN}"] .member-more`).click();
      await p.page.locator('#group-member-menu [data-action=unadmin]').click();
    });
    // Remove from group: Cancel sends nothing; yes sends it.
    await sheet.locator(`.group-member[data-id="${BOB}"] .member-more`).click();
    await p.page.locator('#group-member-menu [data-action=remove]').click();
    const ask = p.page.locator('#group-remove-ask');
    assert.equal(await ask.locator('.group-ask').textContent(), 'Remove Bobby from the group?');
    await ask.locator('[data-cancel]').click();
    await ask.waitFor({ state: 'detached' });
    assert.equal(count(p, 'group_remove'), 0);
    await again('group_remove', { user: BOB }, async () => {
      await sheet.locator(`.group-member[data-id="${BOB}"] .member-more`).click();
      await p.page.locator('#group-member-menu [data-action=remove]').click();
      await p.page.locator('#group-remove-ask [data-yes]').click();
    });
    // Rename: an empty name and the same name send nothing; a new one is sent trimmed.
    await sheet.locator('.group-rename').click();
    await sheet.locator('.group-name-input').fill('   ');
    await sheet.locator('.group-name-input').press('Enter');
    assert.equal(await sheet.locator('.status').textContent(), 'Enter a name.');
    await sheet.locator('.group-name-input').fill(' Book club ');
    await sheet.locator('.group-name-input').press('Enter');
    await sheet.locator('.group-rename').waitFor();
    assert.equal(count(p, 'group_rename'), 0);
    await again('group_rename', { name: 'Reading circle' }, async () => {
      await sheet.locator('.group-rename').click();
      await sheet.locator('.group-name-input').fill('  Reading circle ');
      await sheet.locator('.group-name-save').click();
    });
    // Add people: the contacts who are not members yet.
    await again('group_add', { users: [contacts[2].id] }, async () => {
      await sheet.locator('.group-add').click();
      const add = p.page.locator('#group-add');
      await add.locator('input[data-user]').first().waitFor();
      await add.locator(`input[data-user="${contacts[2].id}"]`).check();
      await add.locator('[data-add]').click();
    });
  } finally { await p.close(); }
});

test('leaving and deleting ask first, then close the chat and the page', async () => {
  const cases = [
    ['group_leave', asAdmin, '.group-leave', '#group-leave-ask', 'Leave this group?'],
    ['group_leave', asMember, '.group-leave', '#group-leave-ask', 'Delete this chat?'],
    ['group_close', asAdmin, '.group-close', '#group-close-ask', 'Delete this group?'],
  ];
  for (const [command, reply, button, askId, title] of cases) {
    const p = await open({ group_info: reply });
    try {
      await openChat(p);
      const sheet = await groupPage(p);
      await sheet.locator(button).click();
      const ask = p.page.locator(askId);
      assert.equal(await ask.locator('h2').textContent(), title);
      await ask.locator('[data-cancel]').click();
      assert.equal(count(p, command), 0);
      await sheet.locator(button).click();
      const homes = count(p, 'home');
      await p.page.locator(askId + ' [data-yes]').click();
      assert.deepEqual((await p.waitCall(command)).args, { conversation: GROUP });
      await sheet.waitFor({ state: 'detached' });
      await p.page.locator('#chat').waitFor({ state: 'detached' });
      await askedAgain(p, 'home', homes, command);
    } finally { await p.close(); }
  }
});

test('refusals become sentences, with the size limit and the people by name', async () => {
  const [ada, ben] = contacts;
  const cases = [
    // command, refusal, how to get there, the sentence
    ['group_add', 'group_full 300', 'add', 'This group is full. It can have up to 300 people.'],
    ['group_add', `privacy_groups ${ada.id} ${ben.id}`, 'add', 'Ada and Ben <work> do not let others add them to groups.'],
    ['group_add', `privacy_groups ${ben.id}`, 'add', 'Ben <work> does not let others add them to groups.'],
    ['group_add', 'left_out', 'add', "Some people could not be added to the group and were left out. Add them again from the group's page."],
    ['group_admin', 'last_admin', 'admin', 'A group needs an admin.'],
    ['group_admin', 'try_again', 'admin', 'The group was changing at that moment. Try again.'],
    ['group_remove', 'keys_not_changed', 'remove',
      "They are off the group's list and get nothing new, but the group's keys could not be changed from this computer. Open the group on your phone."],
    ['group_leave', 'sole_admin', 'leave', "You are this group's only admin. Make someone else an admin first, or delete the group."],
    ['group_rename', 'admin_only', 'rename', 'Only admins can do this.'],
  ];
  const p = await open();
  try {
    for (const [command, raw, how, want] of cases) {
      p.replies[command] = { fail: raw };
      const sheet = await groupPage(p);
      let where = sheet.locator('.status');
      if (how === 'add') {
        await sheet.locator('.group-add').click();
        const add = p.page.locator('#group-add');
        await add.locator('input[data-user]').first().waitFor();
        for (const c of contacts) await add.locator(`input[data-user="${c.id}"]`).check();
        await add.locator('[data-add]').click();
        where = add.locator('.status');
      } else if (how === 'admin') {
        await sheet.locator(`.group-member[data-id="${BOB}"] .member-more`).click();
        await p.page.locator('#group-member-menu [data-action=admin]').click();
      } else if (how === 'remove') {
        await sheet.locator(`.group-member[data-id="${BOB}"] .member-more`).click();
        await p.page.locator('#group-member-menu [data-action=remove]').click();
        await p.page.locator('#group-remove-ask [data-yes]').click();
      } else if (how === 'leave') {
        await sheet.locator('.group-leave').click();
        await p.page.locator('#group-leave-ask [data-yes]').click();
      } else if (how === 'rename') {
        await sheet.locator('.group-rename').click();
        await sheet.locator('.group-name-input').fill('Other');
        await sheet.locator('.group-name-save').click();
      }
      await p.waitCall(command);
      await p.page.waitForFunction(([sel, text]) => {
        const nodes = document.querySelectorAll(sel);
        return Array.from(nodes).some((n) => n.textContent === text);
      }, [how === 'add' ? '#group-add .status' : '#group-page .status', want]);
      assert.equal(await where.textContent(), want, raw);
      // Names stay outside texts: no markup made of them.
      assert.equal(await where.locator('b').count(), 0);
      if (how === 'add') { await p.page.keyboard.press('Escape'); await p.page.locator('#group-add').waitFor({ state: 'detached' }); }
      await p.page.keyboard.press('Escape');
      await sheet.waitFor({ state: 'detached' });
      p.replies[command] = null;
    }
  } finally { await p.close(); }
});

test('the add sheet warns from the cap and the 256 line, and holds the pick to the room left', async () => {
  const four = asAdmin.members;
  const cases = [
    // members, cap, picked, limit sentence, big warning, Add enabled
    [four, { max: 6 }, 2, 'This group can take 2 more people.', '', true],
    [four, { max: 4 }, 0, 'This group is full. It can have up to 4 people.', '', false],
    [four, null, 3, '', '', true],
    [members(256), null, 1, '', 'Groups of more than 256 people let only admins write at first.', true],
    [members(300), null, 1, '', '', true],
  ];
  const p = await open({ contacts: people(3) });
  try {
    for (const [list, cap, picked, limit, big, enabled] of cases) {
      p.replies.group_info = Object.assign({}, asAdmin, { members: list, cap });
      const sheet = await groupPage(p);
      await sheet.locator('.group-add').click();
      const add = p.page.locator('#group-add');
      await add.locator('input[data-user]').first().waitFor();
      for (let i = 0; i < picked; i++) await add.locator('input[data-user]:not(:checked)').first().check();
      const what = `${list.length} ${JSON.stringify(cap)}`;
      assert.equal(await add.locator('.group-pick-limit').textContent(), limit, what);
      assert.equal(await add.locator('.group-pick-big').textContent(), big, what);
      assert.equal(await add.locator('[data-add]').isEnabled(), enabled, what);
      if (limit !== '') {
        for (const box of await add.locator('input[data-user]:not(:checked)').all()) assert.equal(await box.isDisabled(), true, what);
      }
      await p.page.keyboard.press('Escape');
      await add.waitFor({ state: 'detached' });
      await p.page.keyboard.press('Escape');
      await sheet.waitFor({ state: 'detached' });
    }
  } finally { await p.close(); }
});

test('a page that cannot be had says why; a chat the list marks deleted opens the deleted group\'s sheet', async () => {
  const p = await open({ group_info: { fail: 'not_a_member' } });
  try {
    await p.page.evaluate((id) => window.Melvok.groups.page(id), GROUP);
    await p.page.waitForFunction(() => document.querySelector('#group-page .status').textContent !== '');
    assert.equal(await p.page.locator('#group-page .status').textContent(), 'You are no longer in this group.');
    assert.equal(await p.page.locator('#group-page .group-leave').count(), 0);
    await p.page.keyboard.press('Escape');
    const chat = fixture('home.json').home.chats.find((c) => c.gone === true);
    await p.page.evaluate((c) => window.Melvok.groups.page(c), chat);
    assert.equal(await p.page.locator('#group-gone h2').textContent(), chat.title);
    assert.equal(count(p, 'group_info'), 1);
  } finally { await p.close(); }
});

test('the group page speaks the page\'s language and mirrors for Arabic', async () => {
  for (const [lang, leave, dir] of [['de', 'Gruppe verlassen', 'ltr'], ['ar', 'مغادرة المجموعة', 'rtl']]) {
    const replies = Object.assign(startReplies({ lang }), { chat_open: fixture('chat_view_group.json'), group_info: asAdmin });
    const p = await openPage({ locked: false, lang, replies });
    try {
      await p.page.locator('.list-row').first().waitFor();
      const sheet = await groupPage(p);
      assert.equal(await sheet.locator('.group-leave').textContent(), leave);
      assert.equal(await p.page.evaluate(() => document.documentElement.dir), dir);
    } finally { await p.close(); }
  }
});

test('a deleted group: remove the line after its question, or report it with a reason', async () => {
  const p = await open({ group_gone_report: { fail: 'rate_limited' } });
  try {
    await openChat(p);
    const open_ = () => p.page.evaluate((id) => window.Melvok.groups.page(id, { gone: true, title: 'Old club' }), GROUP);
    await open_();
    const sheet = p.page.locator('#group-gone');
    assert.equal(await sheet.locator('h2').textContent(), 'Old club');
    await sheet.locator('.group-gone-report').click();
    const report = p.page.locator('#group-report');
    assert.equal(await report.locator('[data-send]').isDisabled(), true, 'no reason chosen');
    assert.deepEqual(await report.locator('.report-reason').allTextContents(),
      ['Spam', 'Abuse or harassment', 'Pretending to be someone else', 'Something illegal', 'Something else']);
    await report.locator('input[value=abuse]').check();
    assert.equal(await report.locator('.report-details').getAttribute('maxlength'), '1000');
    await report.locator('.report-details').fill('They spammed us');
    await report.locator('[data-send]').click();
    assert.deepEqual((await p.waitCall('group_gone_report')).args, { conversation: GROUP, reason: 'abuse', details: 'They spammed us' });
    await p.page.waitForFunction(() => document.querySelector('#group-report .status').textContent !== '');
    assert.equal(await report.locator('.status').textContent(), 'Too many reports for today.');
    p.replies.group_gone_report = null;
    await report.locator('[data-send]').click();
    await report.waitFor({ state: 'detached' });
    await sheet.waitFor({ state: 'detached' });
    assert.equal(await p.page.locator('#notice').textContent(), 'The report was sent.');

    await open_();
    await sheet.locator('.group-gone-remove').click();
    const ask = p.page.locator('#group-gone-ask');
    await ask.locator('[data-cancel]').click();
    assert.equal(count(p, 'group_gone_remove'), 0);
    await sheet.locator('.group-gone-remove').click();
    await ask.locator('[data-yes]').click();
    assert.deepEqual((await p.waitCall('group_gone_remove')).args, { conversation: GROUP });
    await sheet.waitFor({ state: 'detached' });
    await p.page.locator('#chat').waitFor({ state: 'detached' });
  } finally { await p.close(); }
});

test('a group of 1,000 draws only the members in view and reaches the last by scrolling', async () => {
  const p = await open({ group_info: Object.assign({}, asAdmin, { members: members(1000) }) });
  try {
    const sheet = await groupPage(p);
    assert.equal(await sheet.locator('.group-count').textContent(), '1,000 members');
    const drawn = await sheet.locator('.group-member').count();
    assert.ok(drawn > 5 && drawn < 60, `${drawn} rows drawn`);
    const list = sheet.locator('.group-members');
    await list.evaluate((n) => { n.scrollTop = n.scrollHeight; });
    const last = sheet.locator('.group-member[aria-posinset="1000"]');
    await last.waitFor();
    assert.equal(await last.locator('.member-name').textContent(), 'Member 999');
    assert.equal(await last.getAttribute('aria-setsize'), '1000');
    assert.ok(await sheet.locator('.group-member').count() < 60);
    assert.equal(await sheet.locator('.group-member[aria-posinset="1"]').count(), 0, 'the top rows are gone');
  } finally { await p.close(); }
});

test('hostile group titles, member names and contact names stay text', async () => {
  const list = hostile.map((name, i) => ({ id: uuid(100 + i), me: false, role: 'member', tone: 0, name, username: null }));
  const p = await open({
    group_info: Object.assign({}, asAdmin, { title: hostile[0], members: [asAdmin.members[0]].concat(list) }),
    contacts: hostile.map((name, i) => ({ id: uuid(200 + i), name, username: name, tone: 0, chat: null, added: true })),
    group_add: { fail: 'privacy_groups ' + uuid(200) + ' ' + uuid(203) },
  });
  try {
    for (const title of hostile) {
      p.replies.group_info = Object.assign({}, p.replies.group_info, { title });
      const sheet = await groupPage(p);
      assert.equal(await sheet.locator('.group-title').textContent(), title);
      await p.page.keyboard.press('Escape');
      await sheet.waitFor({ state: 'detached' });
    }
    const sheet = await groupPage(p);
    const names = await sheet.locator('.member-name').allTextContents();
    assert.deepEqual(names.slice(1), hostile);
    await sheet.locator('.group-add').click();
    const add = p.page.locator('#group-add');
    await add.locator('input[data-user]').first().waitFor();
    assert.deepEqual(await add.locator('.group-pick-name').allTextContents(), hostile);
    await add.locator(`input[data-user="${uuid(200)}"]`).check();
    await add.locator(`input[data-user="${uuid(203)}"]`).check();
    await add.locator('[data-add]').click();
    await p.waitCall('group_add');
    await p.page.waitForFunction(() => document.querySelector('#group-add .status').textContent !== '');
    assert.equal(await add.locator('.status').textContent(), `${hostile[0]} and ${hostile[3]} do not let others add them to groups.`);
    // A remove question names the member as text.
    await p.page.keyboard.press('Escape');
    await sheet.locator(`.group-member[data-id="${uuid(101)}"] .member-more`).click();
    await p.page.locator('#group-member-menu [data-action=remove]').click();
    assert.equal(await p.page.locator('#group-remove-ask .group-ask').textContent(), `Remove ${hostile[1]} from the group?`);
    const made = await p.page.evaluate(() => ({
      flag: window.__melvokHostile,
      markup: document.querySelectorAll('.group-sheet b, .group-sheet script, .group-sheet img').length,
    }));
    assert.deepEqual(made, { flag: undefined, markup: 0 });
  } finally { await p.close(); }
});
