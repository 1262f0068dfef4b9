// Away notes: when a note is shown, how it reads in words, and the settings form as the
// arguments of `away_set`. A note is {words, until, hours, days, zone}: `until` Unix ms or
// null; `hours` "HH:MM-HH:MM" (a second time earlier than the first runs over midnight);
// `days` bits Monday (1) to Sunday (64), a day that is on being on all day; `zone` the IANA
// zone the writer's hours and days are read in. Time zones come from Intl; the clock is
// always passed in.
(function (root) {
  'use strict';

  const key = (s) => s;
  const DAY_MS = 86400000;
  const HOUR_MS = 3600000;
  const WORDS_MAX = 140;
  const ZONE_MAX_BYTES = 64;
  const ALL_DAYS = 127;
  const DEFAULT_FROM = '18:00';
  const DEFAULT_TO = '09:00';
  const WEEKDAYS = { Mon: 0, Tue: 1, Wed: 2, Thu: 3, Fri: 4, Sat: 5, Sun: 6 };
  // 1 January 2024 was a Monday: the weekday names are read from that week.
  const A_MONDAY = Date.UTC(2024, 0, 1, 12, 0);

  const str = (v) => (typeof v === 'string' ? v : '');
  const isInt = (v) => typeof v === 'number' && Number.isInteger(v);

  // Minutes of the day of "H:MM" or "HH:MM" (hour below 24, minute below 60, a "+" before
  // either number tolerated), or null.
  function dayMinutes(text) {
    const m = /^\+?(\d{1,2}):\+?(\d{1,2})$/.exec(str(text));
    if (!m) return null;
    const h = Number(m[1]);
    const min = Number(m[2]);
    if (h >= 24 || min >= 60) return null;
    return h * 60 + min;
  }

  // The hours text when it is two clock times joined by a hyphen that differ, else null.
  function hoursCheck(text) {
    const s = str(text);
    const at = s.indexOf('-');
    if (at < 0) return null;
    const from = dayMinutes(s.slice(0, at));
    const to = dayMinutes(s.slice(at + 1));
    if (from === null || to === null || from === to) return null;
    return s;
  }

  function hoursOf(text) {
    const s = hoursCheck(text);
    if (s === null) return null;
    const at = s.indexOf('-');
    return { from: dayMinutes(s.slice(0, at)), to: dayMinutes(s.slice(at + 1)) };
  }

  const daysOf = (v) => (isInt(v) ? v & ALL_DAYS : 0);

  // One formatter per zone: a list of people asks about the same few zones again and again.
  const placeFormats = new Map();
  function placeFormat(zone) {
    if (!placeFormats.has(zone)) {
      let f = null;
      try {
        f = new Intl.DateTimeFormat('en-US', {
          timeZone: zone, weekday: 'short', year: 'numeric', month: '2-digit', day: '2-digit',
          hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23',
        });
      } catch (e) {
        f = null; // a zone the time zone database does not know
      }
      placeFormats.set(zone, f);
    }
    return placeFormats.get(zone);
  }

  function utf8Length(s) {
    let n = 0;
    for (const c of s) {
      const cp = c.codePointAt(0);
      n += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }
    return n;
  }

  // The wall clock of a moment in a zone: {weekday (0 Monday), minute, year, month, day,
  // hour, second}, or null for an empty, too long or unknown zone or a time that cannot be
  // placed.
  function placed(zone, ms) {
    const z = str(zone);
    if (z === '' || utf8Length(z) > ZONE_MAX_BYTES || typeof ms !== 'number' || !Number.isFinite(ms)) return null;
    const f = placeFormat(z);
    if (!f) return null;
    let parts;
    try { parts = f.formatToParts(new Date(ms)); } catch (e) { return null; }
    const p = {};
    for (const part of parts) p[part.type] = part.value;
    const weekday = WEEKDAYS[p.weekday];
    if (weekday === undefined) return null;
    const hour = Number(p.hour) % 24;
    const minute = Number(p.minute);
    return {
      weekday, minute: hour * 60 + minute,
      year: Number(p.year), month: Number(p.month), day: Number(p.day), hour, min: minute, second: Number(p.second),
    };
  }

  function zonedWeekdayMinute(zone, ms) {
    const at = placed(zone, ms);
    return at ? { weekday: at.weekday, minute: at.minute } : null;
  }

  // Whether others see the note at `now`: not after its end; always without a schedule;
  // with one, on a day that is on, or within the hours, read in the note's zone (an unknown
  // zone shows nothing).
  function shownNow(note, now) {
    if (!note || typeof note !== 'object') return false;
    if (isInt(note.until) && now >= note.until) return false;
    const hours = hoursOf(note.hours);
    const days = daysOf(note.days);
    if (!hours && days === 0) return true;
    const at = zonedWeekdayMinute(note.zone, now);
    if (!at) return false;
    if (days & (1 << at.weekday)) return true;
    if (!hours) return false;
    const m = at.minute;
    if (hours.from < hours.to) return hours.from <= m && m < hours.to;
    return m >= hours.from || m < hours.to;
  }

  // The offset of a zone from UTC at a moment, in ms (wall clock minus UTC).
  function offsetAt(zone, ms) {
    const at = placed(zone, ms);
    if (!at) return null;
    const wall = Date.UTC(at.year, at.month - 1, at.day, at.hour, at.min, at.second);
    return wall - Math.floor(ms / 1000) * 1000;
  }

  // The Unix ms of 23:59 on a day "YYYY-MM-DD" in a zone, or null.
  function endOfDay(day, zone) {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(str(day));
    if (!m) return null;
    const wall = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 23, 59);
    const back = new Date(wall);
    if (back.getUTCMonth() !== Number(m[2]) - 1 || back.getUTCDate() !== Number(m[3])) return null;
    // The offset at the wall time read as UTC, then again at the moment found: across a
    // change of the clocks the second reading is the one in force at 23:59.
    const first = offsetAt(zone, wall);
    if (first === null) return null;
    const second = offsetAt(zone, wall - first);
    return wall - (second === null ? first : second);
  }

  // The zone of this computer as Intl knows it.
  function localZone() {
    try { return str(new Intl.DateTimeFormat().resolvedOptions().timeZone) || 'UTC'; } catch (e) { return 'UTC'; }
  }

  function clockOptions(h24) {
    const o = { hour: 'numeric', minute: '2-digit' };
    if (h24 === true) o.hourCycle = 'h23';
    if (h24 === false) o.hourCycle = 'h12';
    return o;
  }

  // The serial number of a calendar day in a zone, to count days between two moments.
  function dayNumber(zone, ms) {
    const at = placed(zone, ms);
    return at ? Math.floor(Date.UTC(at.year, at.month - 1, at.day) / DAY_MS) : null;
  }

  // A clock time of a minute of the day, in the language's form.
  function clockText(minutes, lang, h24) {
    const o = clockOptions(h24);
    o.timeZone = 'UTC';
    return new Intl.DateTimeFormat(lang, o).format(new Date(Date.UTC(2024, 0, 1, 0, minutes)));
  }

  // The note in words, as parts for the page to translate and fill: [{template, values}].
  // The end reads in the reader's zone: the time alone today, with the weekday within the
  // week ("until Friday 18:00"), else with the date. The hours read as the writer set them,
  // naming the writer's zone when it is not the reader's. opts: {lang, zone (the reader's),
  // h24 (true, false or null for the language's habit)}.
  function words(note, now, opts) {
    const o = opts || {};
    const lang = str(o.lang) || 'en';
    const zone = str(o.zone) || localZone();
    const parts = [];
    if (!note || typeof note !== 'object') return parts;
    if (isInt(note.until) && note.until > 0) {
      const days = (dayNumber(zone, note.until) || 0) - (dayNumber(zone, now) || 0);
      const f = clockOptions(o.h24);
      f.timeZone = placeFormat(zone) ? zone : 'UTC';
      if (days >= 1 && days <= 6) f.weekday = 'long';
      else if (days !== 0) { f.day = 'numeric'; f.month = 'short'; }
      parts.push({ template: key('until {0}'), values: [new Intl.DateTimeFormat(lang, f).format(new Date(note.until))] });
    }
    const hours = hoursOf(note.hours);
    const mask = daysOf(note.days);
    if (mask === ALL_DAYS) {
      parts.push({ template: key('every day'), values: [] });
      return parts;
    }
    if (hours) {
      const values = [clockText(hours.from, lang, o.h24), clockText(hours.to, lang, o.h24)];
      const theirs = str(note.zone);
      if (theirs !== '' && theirs !== zone) parts.push({ template: key('from {0} to {1}, time zone {2}'), values: values.concat([theirs]) });
      else parts.push({ template: key('from {0} to {1}'), values });
    }
    if (mask !== 0) {
      const names = [];
      const f = new Intl.DateTimeFormat(lang, { weekday: 'short', timeZone: 'UTC' });
      for (let i = 0; i < 7; i++) if (mask & (1 << i)) names.push(f.format(new Date(A_MONDAY + i * DAY_MS)));
      let list = names.join(', ');
      try { list = new Intl.ListFormat(lang, { type: 'conjunction', style: 'short' }).format(names); } catch (e) { /* the plain join */ }
      parts.push({ template: hours ? key('all day on {0}') : key('on {0}'), values: [list] });
    }
    return parts;
  }

  function clock(text, fallback) {
    const m = dayMinutes(text);
    const minutes = m === null ? dayMinutes(fallback) : m;
    const h = Math.floor(minutes / 60);
    const min = minutes % 60;
    return (h < 10 ? '0' : '') + h + ':' + (min < 10 ? '0' : '') + min;
  }

  // The first `n` characters (code points) of a text.
  function firstChars(s, n) {
    let out = '';
    let count = 0;
    for (const c of s) {
      if (count === n) break;
      out += c;
      count += 1;
    }
    return out;
  }

  function maskOf(days) {
    if (Array.isArray(days)) {
      let m = 0;
      for (let i = 0; i < 7; i++) if (days[i] === true) m |= 1 << i;
      return m;
    }
    return daysOf(days);
  }

  // The settings form as the arguments of `away_set`. form: {on, words, end: 'none' |
  // 'hours' | 'day', endHours (whole hours), endDay ("YYYY-MM-DD"), useHours, from, to
  // ("HH:MM"; 18:00 to 09:00 when not set), days (7 booleans Monday first, or a mask)}.
  // Off, or no words: the note is removed. An end that is not after now is left out, as
  // are hours that begin and end at the same time. opts: {zone} for a day's end.
  function toArgs(form, now, opts) {
    const f = form || {};
    const off = { words: null, until: null, hours: null, days: 0 };
    if (f.on === false) return off;
    const text = firstChars(str(f.words).trim(), WORDS_MAX).trim();
    if (text === '') return off;
    let until = null;
    if (f.end === 'hours' && isInt(f.endHours) && f.endHours > 0) until = now + f.endHours * HOUR_MS;
    if (f.end === 'day') until = endOfDay(f.endDay, str((opts || {}).zone) || localZone());
    if (until !== null && !(until > now)) until = null;
    const hours = f.useHours === true ? hoursCheck(clock(f.from, DEFAULT_FROM) + '-' + clock(f.to, DEFAULT_TO)) : null;
    return { words: text, until, hours, days: maskOf(f.days) };
  }

  const api = {
    dayMinutes, hoursCheck, zonedWeekdayMinute, shownNow, words, toArgs, endOfDay, localZone,
    DEFAULT_HOURS: DEFAULT_FROM + '-' + DEFAULT_TO, WORDS_MAX,
  };
  (root.Melvok = root.Melvok || {}).away = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window === 'object' ? window : globalThis);
