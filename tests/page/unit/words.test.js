// The back-matcher: which English template the backend filled, and with what.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const words = require('../../../ui/core/words.js');

test('chat summaries the backend writes find their templates', () => {
  const cases = [
    ['Photo: at the lake', 'Photo: {0}', ['at the lake']],
    ['Photo', 'Photo', []],
    ['Voice message: a: b', 'Voice message: {0}', ['a: b']],
    ['View-once photo: x', 'View-once photo: {0}', ['x']],
    ['Missed call', 'Missed call', []],
    ['Location', 'Location', []],
    // Texts no template made: a person's own words.
    ['Location: here', null, null],
    ['Photo: ', null, null],
    ['photo: lower case', null, null],
    ['Missed call!', null, null],
    ['hello', null, null],
    ['', null, null],
  ];
  for (const [text, template, values] of cases) {
    const got = words.match(text);
    if (template === null) assert.equal(got, null, text);
    else assert.deepEqual(got, { template, values }, text);
  }
  assert.equal(words.match(null), null);
});

test('the most specific template wins, and slots keep any characters', () => {
  const list = ['{0} joined {1}', '{0} joined the group', '{0} changed the title to {1}'];
  const cases = [
    ['Ada joined the group', '{0} joined the group', ['Ada']],
    ['Ada joined late', '{0} joined {1}', ['Ada', 'late']],
    ['<img src=x onerror=alert(1)> changed the title to {0}', '{0} changed the title to {1}', ['<img src=x onerror=alert(1)>', '{0}']],
    ['\u202eAda joined the group', '{0} joined the group', ['\u202eAda']],
  ];
  for (const [text, template, values] of cases) assert.deepEqual(words.match(text, list), { template, values }, text);
});

test('a long text is matched without blowing up', () => {
  const long = 'x'.repeat(10000);
  assert.deepEqual(words.match('Photo: ' + long), { template: 'Photo: {0}', values: [long] });
  assert.equal(words.match(long), null);
});

test('call and notice texts find their templates, whatever the names hold', () => {
  const cases = [
    // [backend text, template, values] (null: shown as the outside text it is)
    ['Incoming video call · 3:05', 'Incoming video call · {0}', ['3:05']],
    ['Outgoing video call · 75:00', 'Outgoing video call · {0}', ['75:00']],
    ['Outgoing voice call · no answer', 'Outgoing voice call · no answer', []],
    ['Incoming video call', 'Incoming video call', []],
    ['Group call · 1:05', 'Group call · {0}', ['1:05']],
    ['Group video call', 'Group video call', []],
    ['Missed group call', 'Missed group call', []],
    ['Declined voice call', 'Declined voice call', []],
    // A duration slot holds a duration only: a name holding " · " is still a name.
    ['Incoming voice call · x joined the group', '{0} joined the group', ['Incoming voice call · x']],
    ['Group call · soon', null, null],
    ['Incoming voice call · 3:05 later', null, null],
    ['Ada · Bob took a screenshot', '{0} took a screenshot', ['Ada · Bob']],
    // The names of an add or remove stay one value, however they are joined.
    ['Ada added Bob, Carl and Dan', '{0} added {1}', ['Ada', 'Bob, Carl and Dan']],
    ['Ada and Bob added Carl and Dan', '{0} added {1}', ['Ada and Bob', 'Carl and Dan']],
    ['Ada, Bob removed Carl', '{0} removed {1}', ['Ada, Bob', 'Carl']],
    ['You added Ada and You', 'You added {0}', ['Ada and You']],
    ['Ada added You', '{0} added You', ['Ada']],
    ['Someone added You', 'Someone added You', []],
    ['Someone removed Ada', 'Someone removed {0}', ['Ada']],
    // A name holding the template's own words could be split two ways: not taken apart.
    ['Ada added Bob added Carl', null, null],
    ['Ada made Bob made Carl an admin', null, null],
    // Two templates that fit equally well: not taken apart either.
    ['You made You an admin', null, null],
    // Names that look like slots or markup are values like any other.
    ['{0} made {1} an admin', '{0} made {1} an admin', ['{0}', '{1}']],
    ['Ada made You an admin', '{0} made You an admin', ['Ada']],
    ['You made Ada an admin', 'You made {0} an admin', ['Ada']],
    ['<b>x</b> is no longer an admin', '{0} is no longer an admin', ['<b>x</b>']],
    ['You are no longer an admin', 'You are no longer an admin', []],
    ['Someone changed the group settings', 'Someone changed the group settings', []],
    ['They took a screenshot', 'They took a screenshot', []],
    ['You took a screenshot.', 'You took a screenshot.', []],
    ['They joined the group', 'They joined the group', []],
    ['Ada set messages to disappear after 90 days', '{0} set messages to disappear after 90 days', ['Ada']],
    ['You turned disappearing messages off', 'You turned disappearing messages off', []],
    ['Ada turned "Direct only" on: nothing of this chat goes through the server',
      '{0} turned "Direct only" on: nothing of this chat goes through the server', ['Ada']],
    ['They turned "Direct only" off', 'They turned "Direct only" off', []],
    ['+49 170 1234567 changed their phone number', '{0} changed their phone number', ['+49 170 1234567']],
    ["The group's members changed", "The group's members changed", []],
    ['A change that broke the group\'s rules was refused', 'A change that broke the group\'s rules was refused', []],
    ['Accurate to 13 m', 'Accurate to {0} m', ['13']],
    ['Accurate to a few m', null, null],
    ['Set by hand', 'Set by hand', []],
  ];
  for (const [text, template, values] of cases) {
    const got = words.match(text);
    if (template === null) assert.equal(got, null, text);
    else assert.deepEqual(got, { template, values }, text);
  }
});

test('every call, notice and place sentence the backend writes finds its template and values', () => {
  // The backend's own test checks that it writes exactly these sentences for these records.
  const table = JSON.parse(require('node:fs').readFileSync(require('node:path').join(__dirname, '../../fixtures/page/row_texts.json'), 'utf8'));
  const sentences = [...table.cases, ...table.places.map((p) => ({ shows: p.how, template: p.template, values: p.values }))];
  assert.ok(sentences.length > 100);
  const used = new Set();
  for (const c of sentences) {
    if (c.shows === null) continue;
    assert.deepEqual(words.match(c.shows), { template: c.template, values: c.values }, c.shows);
    used.add(c.template);
  }
  // The table reaches every template of these rows (those after the chat summaries' ones).
  const rowTemplates = words.templates.slice(words.templates.indexOf('Incoming voice call · {0}'));
  assert.deepEqual(rowTemplates.filter((t) => !used.has(t)), []);
});
