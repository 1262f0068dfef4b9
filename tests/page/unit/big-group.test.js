// The numbers of groups: how many people a new group and an add take, the line past which a
// group lets only admins write, the room a size limit leaves, the call numbers, the member
// list's window, a group's name as sent, and the sentences of the service's refusals.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const G = require('../../../ui/core/big-group-core.js');

test('a new group takes 768 people with a name and 99 without; the line is past 256 with the person', () => {
  const cases = [
    // picked, named -> ok, over, full (no more may be picked), big
    [0, true, false, false, false, false],
    [1, true, true, false, false, false],
    [255, true, true, false, false, false], // 256 people with the person: on the line
    [256, true, true, false, false, true], // 257 people
    [767, true, true, false, false, true],
    [768, true, true, false, true, true],
    [769, true, false, true, true, true],
    [98, false, true, false, false, false],
    [99, false, true, false, true, false],
    [100, false, false, true, true, false],
    [-3, true, false, false, false, false],
  ];
  for (const [picked, named, ok, over, full, big] of cases) {
    const r = G.newGroup(picked, named);
    assert.deepEqual([r.most, r.ok, r.over, r.full, r.big], [named ? 768 : 99, ok, over, full, big], `${picked} ${named}`);
  }
  assert.equal(G.pickLimit(true), 768);
  assert.equal(G.pickLimit(false), 99);
});

test('an add is bounded by 768 and by the room the cap leaves; only crossing the line warns', () => {
  const cases = [
    // members, picked, cap -> most, room, ok, over, big
    [4, 1, null, 768, null, true, false, false],
    [4, 769, null, 768, null, false, true, true],
    [4, 0, { max: 1000 }, 768, 996, false, false, false],
    [990, 10, { max: 1000 }, 10, 10, true, false, false],
    [990, 11, { max: 1000 }, 10, 10, false, true, false],
    [1000, 1, { max: 1000 }, 0, 0, false, true, false],
    [1200, 1, { max: 1000 }, 0, 0, false, true, false], // over the cap already: no room, not below zero
    [256, 1, null, 768, null, true, false, true], // 256 -> 257 crosses
    [255, 1, null, 768, null, true, false, false], // 255 -> 256 stays on the line
    [257, 5, null, 768, null, true, false, false], // past the line already: not told again
    [10, 5, { max: '300' }, 768, null, true, false, false], // a max that is no number is no cap
    [10, 5, { max: -1 }, 768, null, true, false, false],
    [10, 5, { over: false }, 768, null, true, false, false],
    [10, 5, { max: 12.9 }, 2, 2, false, true, false],
  ];
  for (const [members, picked, cap, most, room, ok, over, big] of cases) {
    const r = G.addPick(members, picked, cap);
    assert.deepEqual([r.most, r.room, r.ok, r.over, r.big], [most, room, ok, over, big], `${members} + ${picked} ${JSON.stringify(cap)}`);
  }
});

test('a group call joins muted from 32 others and shows 16 cameras', () => {
  const muted = [[0, false], [31, false], [32, true], [200, true]];
  for (const [others, want] of muted) assert.equal(G.joinsMuted(others), want, String(others));
  const shown = [[0, 0], [3, 3], [16, 16], [17, 16], [-1, 0]];
  for (const [wanted, want] of shown) assert.equal(G.videosShown(wanted), want, String(wanted));
});

test('the member list draws only the rows in view and a few around them', () => {
  const cases = [
    // count, rowH, top, viewport, overscan -> start, end, before, after
    [1000, 48, 0, 480, 5, 0, 15, 0, 985 * 48],
    [1000, 48, 4800, 480, 5, 95, 115, 95 * 48, 885 * 48],
    [1000, 48, 48 * 995, 480, 5, 990, 1000, 990 * 48, 0],
    [1000, 48, 99999, 480, 5, 1000, 1000, 48000, 0], // scrolled past the end (the list shrank)
    [3, 48, 0, 480, 5, 0, 3, 0, 0],
    [0, 48, 0, 480, 5, 0, 0, 0, 0],
    [10, 0, 0, 5, 0, 0, 5, 0, 5], // no height measured yet: one pixel a row
  ];
  for (const [count, h, top, vp, over, start, end, before, after] of cases) {
    assert.deepEqual(G.listWindow(count, h, top, vp, over), { start, end, before, after }, `${count} ${top}`);
  }
});

test('a group name is trimmed and cut to 64 characters, never half a pair', () => {
  const face = '\u{1F600}';
  const cases = [
    ['  Book club \n', 'Book club'],
    ['\u3000\u00a0', ''],
    ['x'.repeat(70), 'x'.repeat(64)],
    [face.repeat(70), face.repeat(64)],
    ['a'.repeat(63) + face + 'b', 'a'.repeat(63) + face],
    [null, ''],
  ];
  for (const [given, want] of cases) assert.equal(G.groupName(given), want, JSON.stringify(given));
});

test('refusals with values become sentences: the size limit, and the people by name', () => {
  const names = { a: 'Ann', b: 'Ben <b>' };
  const nameOf = (id) => names[id] || null;
  const cases = [
    [{ word: 'group_full', values: [300] }, 'group_add', 'This group is full. It can have up to {0} people.', [300]],
    [{ word: 'group_full', values: [0] }, 'group_add', 'This group is full.', []],
    [{ word: 'group_full', values: [] }, 'group_make', 'This group is full.', []],
    [{ word: 'privacy_groups', values: ['a'] }, 'group_add', '{0} does not let others add them to groups.', ['Ann']],
    [{ word: 'privacy_groups', values: ['a', 'b', 'a'] }, 'group_make', '{0} do not let others add them to groups.', [['Ann', 'Ben <b>']]],
    [{ word: 'privacy_groups', values: ['a', 'z'] }, 'group_add', 'Some of the people you chose do not let others add them to groups.', []],
    [{ word: 'privacy_groups', values: [] }, 'group_add', 'Some of the people you chose do not let others add them to groups.', []],
    [{ word: 'rate_limited', values: [] }, 'group_gone_report', 'Too many reports for today.', []],
    [{ word: 'last_admin', values: [] }, 'group_admin', 'A group needs an admin.', []],
    [{ word: 'sole_admin', values: [] }, 'group_leave', "You are this group's only admin. Make someone else an admin first, or delete the group.", []],
  ];
  for (const [err, command, template, values] of cases) {
    assert.deepEqual(G.refusal(err, nameOf, command), { template, values }, JSON.stringify(err));
  }
  // Words the page's general sentences cover.
  assert.equal(G.refusal({ word: 'rate_limited', values: [] }, nameOf, 'group_add'), null);
  assert.equal(G.refusal({ word: 'offline', values: [] }, nameOf, 'group_add'), null);
  assert.equal(G.refusal(null, nameOf, 'group_add'), null);
});
