// The own lists' rules: folders and quick replies kept to the backend's limits (so what the
// page shows after a save is what is stored), new folder ids, a chat put into or out of a
// folder, and what a folder's tab shows.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const R = require('../../../ui/folders/own-rules.js');

const id = (n) => '11111111-0000-4000-8000-' + String(n).padStart(12, '0');

test('folder names become one trimmed line of at most 96 code units, cut between characters', () => {
  const family = '👨‍👩‍👧'; // one character of five code points, eight code units
  const cases = [
    ['Work\nMail', 'Work Mail'],
    ['  Work \r\n\r\n Mail\u2028x\u0085y  ', 'Work   Mail x y'],
    [' \n\t \u2029 ', ''],
    ['x'.repeat(96), 'x'.repeat(96)],
    ['x'.repeat(97), 'x'.repeat(96)],
    // 90 + 8 code units: the whole family does not fit and is left out, not split.
    ['x'.repeat(90) + family, 'x'.repeat(90)],
    ['x'.repeat(88) + family + 'y', 'x'.repeat(88) + family],
    [42, ''],
  ];
  for (const [given, want] of cases) assert.equal(R.folderName(given), want, JSON.stringify(given).slice(0, 40));
});

test('folders are kept to ten, with unused ids of 1 to 40 characters, names, and 500 UUID chats', () => {
  const chats = [id(1), id(1), id(2).toUpperCase(), 'not-a-uuid', 7, id(3).replace(/-/g, '_')];
  for (let i = 10; i < 520; i++) chats.push(id(i));
  const given = [
    { id: 'a', name: 'First', chats },
    { id: 'a', name: 'Same id' },
    { id: 'x'.repeat(41), name: 'Long id' },
    { id: '', name: 'No id' },
    { id: 'b', name: ' \n ' },
    'not a folder',
    { id: 'c', name: 'Two\nlines' },
  ];
  for (let i = 0; i < 12; i++) given.push({ id: 'n' + i, name: 'N' + i, chats: [] });
  const out = R.cleanFolders(given);
  assert.equal(out.length, 10);
  assert.deepEqual(out.slice(0, 3).map((f) => [f.id, f.name]), [['a', 'First'], ['c', 'Two lines'], ['n0', 'N0']]);
  const kept = out[0].chats;
  assert.equal(kept.length, 500);
  // One copy of a repeat, the upper-case id as it is, no malformed ones, the 501st dropped.
  assert.deepEqual(kept.slice(0, 3), [id(1), id(2).toUpperCase(), id(10)]);
  assert.equal(kept[499], id(507));
  assert.deepEqual(out[1].chats, [], 'a folder without a chat list has none');
});

test('a new folder id is "f" and the time in base 36, a later time when that one is taken', () => {
  const now = 1750000000000;
  assert.equal(R.newFolderId(now, []), 'f' + now.toString(36));
  const taken = [{ id: 'f' + now.toString(36) }, { id: 'f' + (now + 1).toString(36) }];
  assert.equal(R.newFolderId(now, taken), 'f' + (now + 2).toString(36));
  assert.ok(R.newFolderId(now, []).length <= 40);
});

test('a folder is refused an eleventh sibling and an empty name; a full folder takes no more chats', () => {
  const ten = Array.from({ length: 10 }, (_, i) => ({ id: 'f' + i, name: 'F' + i, chats: [] }));
  const cases = [
    [ten.slice(0, 9), 'New', '', ''],
    [ten, 'New', '', 'too_many_folders'],
    [ten, 'Renamed', 'f3', ''],
    [ten.slice(0, 2), ' \n ', '', 'no_name'],
  ];
  for (const [list, name, editing, want] of cases) assert.equal(R.folderProblem(list, name, editing), want, name + '/' + list.length);

  const full = [{ id: 'f', name: 'Full', chats: Array.from({ length: 500 }, (_, i) => id(i)) }, { id: 'g', name: 'G', chats: [id(1)] }];
  assert.deepEqual(R.setChat(full, 'f', id(900), true), { folders: full, changed: false, problem: 'folder_full' });
  const out = R.setChat(full, 'f', id(3), false);
  assert.equal(out.changed, true);
  assert.equal(out.folders[0].chats.length, 499);
  assert.equal(out.folders[0].chats.includes(id(3)), false);
  assert.equal(out.folders[1], full[1], 'the other folders stay as they were');
  assert.equal(R.setChat(full, 'g', id(1), true).changed, false, 'a chat already there is not added twice');
  assert.deepEqual(R.setChat(full, 'g', id(2), true).folders[1].chats, [id(1), id(2)]);
});

test('quick replies are trimmed, cut at 4000 code units between characters, unique and at most twenty', () => {
  const long = 'y'.repeat(3999) + '🙂';
  const given = ['  Hi  ', 'Hi', '', '   ', 5, long];
  for (let i = 0; i < 30; i++) given.push('Reply ' + i);
  const out = R.cleanQuick(given);
  assert.equal(out.length, 20);
  assert.deepEqual(out.slice(0, 2), ['Hi', 'y'.repeat(3999)]);
  assert.equal(out[19], 'Reply 17');
  const cases = [
    [[], '  ', 'empty'],
    [['Hi'], ' Hi ', 'repeat'],
    [out, 'Another', 'too_many_quick'],
    [['Hi'], 'Bye', ''],
  ];
  for (const [list, text, want] of cases) assert.equal(R.quickProblem(list, text), want, text);
});

test('what follows the slash narrows the quick replies by every word, in any case', () => {
  const list = ['On my way', 'Running late, sorry', 'See you soon', 'WAY too late'];
  const cases = [
    ['', list],
    ['way', ['On my way', 'WAY too late']],
    ['LATE sor', ['Running late, sorry']],
    ['  ', list],
    ['nothing', []],
  ];
  for (const [q, want] of cases) assert.deepEqual(R.quickMatches(list, q), want, q);
});

test('a folder tab shows the folder\'s chats that live in the list itself, in the list\'s order', () => {
  const chats = [
    { id: id(3) }, { id: id(1), archived: true }, { id: id(2), request: true }, { id: id(4) }, { id: id(5) },
  ];
  const folder = { id: 'f', name: 'F', chats: [id(5), id(1), id(2), id(3), id(9)] };
  assert.deepEqual(R.folderChats(chats, folder).map((c) => c.id), [id(3), id(5)]);
  assert.deepEqual(R.folderChats(chats, null), []);
});
