// The numbers of groups as the page draws them, and the rules built on them: how many people
// a new group or an add may take, the size past which a group lets only admins write at
// first, the room a group's size limit (`cap`) leaves, the people of a group call at which a
// newcomer joins muted and the cameras shown at once, the window of a long member list, a
// group's name as it is sent, and the sentences of the service's group refusals.
(function (root) {
  'use strict';
  const key = (s) => s;

  const NAMED_MOST = 768; // people picked for a group made with a name (also an empty one)
  const UNNAMED_MOST = 99; // people picked for a group made without a name (a group call)
  const ADD_MOST = 768; // people added in one go
  const BIG_LINE = 256; // a group of more people lets only admins write at first
  const CALL_MUTED_AT = 32; // other people in a group call at which a newcomer joins muted
  const CALL_VIDEOS = 16; // cameras shown at once in a group call
  const NAME_MOST = 64; // characters of a group's name

  // The most people a new group may be made with.
  function pickLimit(named) {
    return named ? NAMED_MOST : UNNAMED_MOST;
  }

  // The group's size limit, when its `cap` carries a usable one; else null.
  function capMax(cap) {
    if (!cap || typeof cap !== 'object') return null;
    const max = cap.max;
    if (typeof max !== 'number' || !Number.isFinite(max) || max < 0) return null;
    return Math.floor(max);
  }

  // More than the line, when the group was not past it already (a group past the line is
  // not told again).
  function crossesLine(before, after) {
    return before <= BIG_LINE && after > BIG_LINE;
  }

  // A new group of `picked` people besides the person: whether it may be made, how many
  // may be picked, whether it lets only admins write at first.
  function newGroup(picked, named) {
    const n = Math.max(0, Math.floor(Number(picked) || 0));
    const most = pickLimit(named);
    return { most, ok: n >= 1 && n <= most, over: n > most, full: n >= most, big: crossesLine(0, n + 1) };
  }

  // Adding `picked` people to a group of `members` whose limit is `cap`: the most that may
  // be picked (the add limit or the room the cap leaves), the room (null without a cap),
  // whether the pick is past the room, and whether the add takes the group past the line.
  function addPick(members, picked, cap) {
    const have = Math.max(0, Math.floor(Number(members) || 0));
    const n = Math.max(0, Math.floor(Number(picked) || 0));
    const max = capMax(cap);
    const room = max === null ? null : Math.max(0, max - have);
    const most = room === null ? ADD_MOST : Math.min(ADD_MOST, room);
    return {
      most, room, max,
      ok: n >= 1 && n <= most,
      over: n > most,
      full: n >= most,
      big: crossesLine(have, have + n),
    };
  }

  // A group call: the person joins muted when `others` people are in it already.
  function joinsMuted(others) {
    return Number(others) >= CALL_MUTED_AT;
  }

  // The cameras of a call drawn at once, of `wanted`.
  function videosShown(wanted) {
    return Math.max(0, Math.min(CALL_VIDEOS, Math.floor(Number(wanted) || 0)));
  }

  // The rows of a list of `count` rows of one height to draw for a scroll position: start
  // (first index), end (one past the last), and the room above and below them.
  function listWindow(count, rowHeight, top, viewport, overscan) {
    const n = Math.max(0, Math.floor(Number(count) || 0));
    const h = Number(rowHeight) > 0 ? Number(rowHeight) : 1;
    const over = Math.max(0, Math.floor(Number(overscan) || 0));
    const at = Math.max(0, Number(top) || 0);
    const seen = Math.max(0, Number(viewport) || 0);
    let start = Math.max(0, Math.floor(at / h) - over);
    let end = Math.min(n, Math.ceil((at + seen) / h) + over);
    if (start > n) start = n;
    if (end < start) end = start;
    return { start, end, before: start * h, after: (n - end) * h };
  }

  // A group's name as it is sent: white space gone at both ends, its first 64 characters
  // (code points, never half a pair). '' when nothing is left.
  function groupName(text) {
    const trimmed = String(text === null || text === undefined ? '' : text).replace(/^[\s\u0085]+|[\s\u0085]+$/g, '');
    const chars = Array.from(trimmed);
    return chars.length > NAME_MOST ? chars.slice(0, NAME_MOST).join('') : trimmed;
  }

  // The group commands' words whose sentence on a group's sheets differs from the page's
  // general one, or that nothing else explains.
  const WORDS = {
    last_admin: key('A group needs an admin.'),
    try_again: key('The group was changing at that moment. Try again.'),
    keys_not_changed: key("They are off the group's list and get nothing new, but the group's keys could not be changed from this computer. Open the group on your phone."),
    left_out: key("Some people could not be added to the group and were left out. Add them again from the group's page."),
    not_a_member: key('You are no longer in this group.'),
    sole_admin: key("You are this group's only admin. Make someone else an admin first, or delete the group."),
    group_full: key('This group is full.'),
    privacy_groups: key('Some of the people you chose do not let others add them to groups.'),
    blocked: key('You cannot add someone you blocked or who blocked you.'),
    group_too_large: key('This group is too large for that.'),
    nobody_reachable: key('None of the people you chose can be reached yet. Try again later.'),
    started_elsewhere: key('The group was started elsewhere. Try again.'),
    group_not_made: key('The group could not be made. Try again.'),
    pick_people: key('Choose at least one person.'),
  };
  const REPORT_LIMITED = key('Too many reports for today.');
  const FULL_AT = key('This group is full. It can have up to {0} people.');
  const PRIVACY_ONE = key('{0} does not let others add them to groups.');
  const PRIVACY_MANY = key('{0} do not let others add them to groups.');

  // The sentence of a group command's refusal: {template, values} (the English template and
  // what fills it; a list of names is an array the page joins), or null for a word the page's
  // general sentences cover. err = {word, values}; nameOf(id) gives a person's name or null;
  // command: the command that was refused.
  function refusal(err, nameOf, command) {
    const word = err && typeof err.word === 'string' ? err.word : '';
    const values = err && Array.isArray(err.values) ? err.values : [];
    if (word === 'rate_limited' && command === 'group_gone_report') return { template: REPORT_LIMITED, values: [] };
    if (word === 'group_full') {
      const max = values.length > 0 && typeof values[0] === 'number' && values[0] > 0 ? values[0] : null;
      return max === null ? { template: WORDS.group_full, values: [] } : { template: FULL_AT, values: [max] };
    }
    if (word === 'privacy_groups') {
      const seen = new Set();
      const names = [];
      for (const v of values) {
        const id = String(v);
        if (seen.has(id)) continue;
        seen.add(id);
        const name = typeof nameOf === 'function' ? nameOf(id) : null;
        if (typeof name === 'string' && name !== '') names.push(name);
      }
      // Only when every one of them is known by name; else the general sentence.
      if (names.length === 0 || names.length !== seen.size) return { template: WORDS.privacy_groups, values: [] };
      return { template: names.length === 1 ? PRIVACY_ONE : PRIVACY_MANY, values: [names.length === 1 ? names[0] : names] };
    }
    if (Object.prototype.hasOwnProperty.call(WORDS, word)) return { template: WORDS[word], values: [] };
    return null;
  }

  const api = {
    NAMED_MOST, UNNAMED_MOST, ADD_MOST, BIG_LINE, CALL_MUTED_AT, CALL_VIDEOS, NAME_MOST,
    pickLimit, capMax, crossesLine, newGroup, addPick, joinsMuted, videosShown, listWindow, groupName,
    refusal, words: WORDS,
  };
  (root.Melvok = root.Melvok || {}).groupCore = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window === 'object' ? window : globalThis);
