// Away notes: when one shows, how it reads, and what the settings form sends.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const away = require('../../../ui/core/away-core.js');

// Monday 4 January 2027, at hh:mm UTC (+ days).
const mon = (hh, mm, plusDays = 0) => Date.UTC(2027, 0, 4 + plusDays, hh, mm);
const note = (more) => Object.assign({ words: 'Away', until: null, hours: null, days: null, zone: null }, more);

test('hours texts are two different clock times joined by a hyphen', () => {
  const cases = [
    ['18:00-09:00', '18:00-09:00'], ['9:05-17:30', '9:05-17:30'], ['+9:+05-17:30', '+9:+05-17:30'],
    ['09:00-09:00', null], ['24:00-09:00', null], ['18:60-09:00', null], ['1800-0900', null],
    ['18:00', null], ['18:00-', null], ['18:00-09:00-10:00', null], ['123:00-09:00', null], ['', null], [null, null],
  ];
  for (const [text, want] of cases) assert.equal(away.hoursCheck(text), want, String(text));
});

test('a note shows by its end, its days and its hours in its own zone', () => {
  const cases = [
    // [what, note, now, shown]
    ['no schedule, no end', note(), mon(3, 0), true],
    ['one ms before the end', note({ until: mon(12, 0) }), mon(12, 0) - 1, true],
    ['at the end', note({ until: mon(12, 0) }), mon(12, 0), false],
    ['over midnight, at 22:00', note({ hours: '22:00-06:00', zone: 'UTC' }), mon(22, 0), true],
    ['over midnight, at 05:59', note({ hours: '22:00-06:00', zone: 'UTC' }), mon(5, 59), true],
    ['over midnight, at 06:00', note({ hours: '22:00-06:00', zone: 'UTC' }), mon(6, 0), false],
    ['over midnight, at 21:59', note({ hours: '22:00-06:00', zone: 'UTC' }), mon(21, 59), false],
    ['day hours, at the start', note({ hours: '09:00-17:00', zone: 'UTC' }), mon(9, 0), true],
    ['day hours, at the end', note({ hours: '09:00-17:00', zone: 'UTC' }), mon(17, 0), false],
    ['weekdays, Monday', note({ days: 31, zone: 'UTC' }), mon(0, 0), true],
    ['weekdays, Saturday', note({ days: 31, zone: 'UTC' }), mon(12, 0, 5), false],
    ['Sunday and evenings, Sunday noon', note({ days: 64, hours: '18:00-09:00', zone: 'UTC' }), mon(12, 0, 6), true],
    ['Sunday and evenings, Monday 08:59', note({ days: 64, hours: '18:00-09:00', zone: 'UTC' }), mon(8, 59), true],
    ['Sunday and evenings, Monday noon', note({ days: 64, hours: '18:00-09:00', zone: 'UTC' }), mon(12, 0), false],
    // 17:30 UTC is 18:30 in Berlin in winter: the hours read in the note's zone.
    ['the note\'s zone, Berlin', note({ hours: '18:00-09:00', zone: 'Europe/Berlin' }), mon(17, 30), true],
    ['the note\'s zone, UTC', note({ hours: '18:00-09:00', zone: 'UTC' }), mon(17, 30), false],
    // Sunday 23:30 UTC is Monday 00:30 in Berlin.
    ['the weekday in the note\'s zone', note({ days: 1, zone: 'Europe/Berlin' }), mon(23, 30, -1), true],
    ['an unknown zone with a schedule', note({ days: 127, zone: 'Mars/Base' }), mon(12, 0), false],
    ['an empty zone with a schedule', note({ days: 127, zone: '' }), mon(12, 0), false],
    ['an unknown zone without a schedule', note({ zone: 'Mars/Base' }), mon(12, 0), true],
    ['days 128 alone are no days', note({ days: 128, zone: 'Mars/Base' }), mon(12, 0), true],
    ['invalid hours are no hours', note({ hours: '09:00-09:00', zone: 'Mars/Base' }), mon(12, 0), true],
    ['no note', null, mon(12, 0), false],
  ];
  for (const [what, n, now, want] of cases) assert.equal(away.shownNow(n, now), want, what);
});

test('a note reads in words in the reader\'s language and zone', () => {
  // Friday 1 January 2027, 10:00 UTC.
  const now = Date.UTC(2027, 0, 1, 10, 0);
  const fill = (parts) => parts.map((p) => p.values.reduce((s, v, i) => s.replace('{' + i + '}', v), p.template));
  const cases = [
    ['ends today', note({ until: Date.UTC(2027, 0, 1, 18, 0) }), { lang: 'en', zone: 'UTC', h24: true }, ['until 18:00']],
    ['ends a week on', note({ until: Date.UTC(2027, 0, 8, 18, 0) }), { lang: 'en', zone: 'UTC', h24: true }, ['until Jan 8, 18:00']],
    ['ends within the week', note({ until: Date.UTC(2027, 0, 7, 18, 0) }), { lang: 'en', zone: 'UTC', h24: true }, ['until Thursday 18:00']],
    ['ends later', note({ until: Date.UTC(2027, 1, 3, 9, 5) }), { lang: 'en', zone: 'UTC', h24: true }, ['until Feb 3, 09:05']],
    // 23:30 UTC on Friday is Saturday in Berlin: the next day, named by its weekday.
    ['the reader\'s zone decides the day', note({ until: Date.UTC(2027, 0, 1, 23, 30) }), { lang: 'en', zone: 'Europe/Berlin', h24: true }, ['until Saturday 00:30']],
    ['the hours in the writer\'s zone', note({ hours: '18:00-09:00', zone: 'Europe/Berlin' }), { lang: 'en', zone: 'UTC', h24: true }, ['from 18:00 to 09:00, time zone Europe/Berlin']],
    ['the hours in the reader\'s own zone, 12-hour', note({ hours: '18:00-09:00', zone: 'UTC' }), { lang: 'en', zone: 'UTC', h24: false }, ['from 6:00 PM to 9:00 AM']],
    ['days alone', note({ days: 96, zone: 'UTC' }), { lang: 'en', zone: 'UTC' }, ['on Sat & Sun']],
    ['days with hours', note({ days: 64, hours: '18:00-09:00', zone: 'UTC' }), { lang: 'en', zone: 'UTC', h24: true }, ['from 18:00 to 09:00', 'all day on Sun']],
    ['every day', note({ days: 127, hours: '18:00-09:00', zone: 'UTC' }), { lang: 'en', zone: 'UTC' }, ['every day']],
    ['nothing more than words', note(), { lang: 'en', zone: 'UTC' }, []],
  ];
  for (const [what, n, opts, want] of cases) assert.deepEqual(fill(away.words(n, now, opts)), want, what);
  // Another language: the names and times come from Intl in that language (the short day
  // names' dots differ between ICU versions).
  const de = fill(away.words(note({ until: Date.UTC(2027, 0, 5, 18, 0), days: 3, zone: 'UTC' }), now, { lang: 'de', zone: 'UTC', h24: true }));
  assert.equal(de[0], 'until Dienstag, 18:00');
  assert.match(de[1], /^on Mo\.? und Di\.?$/);
});

test('the settings form becomes the arguments of away_set', () => {
  const now = Date.UTC(2027, 0, 1, 10, 0);
  const off = { words: null, until: null, hours: null, days: 0 };
  const cases = [
    ['switched off', { on: false, words: 'Away' }, off],
    ['only spaces', { on: true, words: '   \n ' }, off],
    ['words alone, trimmed', { on: true, words: '  Climbing  ' }, { words: 'Climbing', until: null, hours: null, days: 0 }],
    ['140 characters kept of 200', { on: true, words: '🏔'.repeat(200) }, { words: '🏔'.repeat(140), until: null, hours: null, days: 0 }],
    ['for 8 hours', { on: true, words: 'x', end: 'hours', endHours: 8 }, { words: 'x', until: now + 8 * 3600000, hours: null, days: 0 }],
    ['to the end of a day in Berlin', { on: true, words: 'x', end: 'day', endDay: '2027-01-02' }, { words: 'x', until: Date.UTC(2027, 0, 2, 22, 59), hours: null, days: 0 }],
    ['to the end of a day already past', { on: true, words: 'x', end: 'day', endDay: '2026-12-31' }, { words: 'x', until: null, hours: null, days: 0 }],
    ['an impossible day', { on: true, words: 'x', end: 'day', endDay: '2027-02-30' }, { words: 'x', until: null, hours: null, days: 0 }],
    ['hours by default', { on: true, words: 'x', useHours: true }, { words: 'x', until: null, hours: '18:00-09:00', days: 0 }],
    ['hours padded', { on: true, words: 'x', useHours: true, from: '8:05', to: '9:00' }, { words: 'x', until: null, hours: '08:05-09:00', days: 0 }],
    ['hours that begin and end together', { on: true, words: 'x', useHours: true, from: '09:00', to: '09:00' }, { words: 'x', until: null, hours: null, days: 0 }],
    ['hours not asked for', { on: true, words: 'x', useHours: false, from: '08:00' }, { words: 'x', until: null, hours: null, days: 0 }],
    ['day buttons', { on: true, words: 'x', days: [true, false, false, false, true, false, true] }, { words: 'x', until: null, hours: null, days: 81 }],
    ['a mask of 255', { on: true, words: 'x', days: 255 }, { words: 'x', until: null, hours: null, days: 127 }],
  ];
  for (const [what, form, want] of cases) assert.deepEqual(away.toArgs(form, now, { zone: 'Europe/Berlin' }), want, what);
});

test('the end of a day holds across a change of the clocks', () => {
  // Berlin moves to summer time on 28 March 2027: 23:59 that day is 21:59 UTC, the day
  // before 22:59 UTC.
  assert.equal(away.endOfDay('2027-03-28', 'Europe/Berlin'), Date.UTC(2027, 2, 28, 21, 59));
  assert.equal(away.endOfDay('2027-03-27', 'Europe/Berlin'), Date.UTC(2027, 2, 27, 22, 59));
  assert.equal(away.endOfDay('2027-03-27', 'Mars/Base'), null);
});
