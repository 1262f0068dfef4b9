// The message list's rules, without the DOM: which items the list shows for a chat's lines
// (day separators, the unread line, the rows with where their sender's runs begin and end),
// a row's fingerprint for redrawing only what changed, and the windowing arithmetic: heights
// measured per row and drawing context, estimates for the rest, and which items a scrolled
// viewport needs. Also the calls tab's folding of its rows into groups.
(function (root) {
  'use strict';

  const RUN_GAP_MS = 5 * 60 * 1000;
  const PERSON = { text: true, file: true, contact: true, place: true, sticker: true };
  const isPerson = (kind) => typeof kind === 'string' && PERSON[kind] === true;

  const str = (v) => (typeof v === 'string' ? v : '');
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

  // Whether row b carries on the run of row a (both person rows of the same sender and
  // direction, at most five minutes apart; the day break is checked by the caller).
  function sameRun(a, b, group) {
    if (!isPerson(a.kind) || !isPerson(b.kind)) return false;
    if ((a.outgoing === true) !== (b.outgoing === true)) return false;
    if (group && b.outgoing !== true && str(a.sender) !== str(b.sender)) return false;
    return Math.abs(num(b.at) - num(a.at)) <= RUN_GAP_MS;
  }

  // The list's items for `lines` (oldest first): {type:'day', at} before the first row of
  // each calendar day (dayKey(ms) gives the day's key, in local time), {type:'unread'} before
  // the row whose id is firstUnread, {type:'row', row, runStart, runEnd}.
  function layout(lines, opts) {
    const o = opts || {};
    const dayKey = typeof o.dayKey === 'function' ? o.dayKey : (ms) => new Date(ms).toDateString();
    const firstUnread = typeof o.firstUnread === 'string' && o.firstUnread !== '' ? o.firstUnread : null;
    const group = o.group === true;
    const rows = Array.isArray(lines) ? lines.filter((r) => r && typeof r === 'object') : [];
    const items = [];
    let lastDay;
    let prev = null;
    let prevItem = null;
    for (const row of rows) {
      const day = dayKey(num(row.at));
      const newDay = prev === null || day !== lastDay;
      if (newDay) items.push({ type: 'day', at: num(row.at) });
      lastDay = day;
      if (firstUnread !== null && str(row.id) === firstUnread) items.push({ type: 'unread' });
      const carries = prev !== null && !newDay && sameRun(prev, row, group);
      const item = { type: 'row', row, runStart: !carries, runEnd: true };
      if (prevItem !== null && carries) prevItem.runEnd = false;
      items.push(item);
      prev = row;
      prevItem = item;
    }
    return items;
  }

  // A key of an item that stays the same across redraws: a row by its id, a day by its key.
  function key(item, dayKey) {
    if (!item) return '';
    if (item.type === 'row') return 'r:' + str(item.row && item.row.id);
    if (item.type === 'day') return 'd:' + (typeof dayKey === 'function' ? dayKey(item.at) : num(item.at));
    return 'u:';
  }

  // Every value of a row in a fixed order of keys: the row is drawn from these alone, so the
  // text changes exactly when its drawing would.
  function stable(v) {
    if (Array.isArray(v)) return '[' + v.map(stable).join(',') + ']';
    if (v !== null && typeof v === 'object') {
      return '{' + Object.keys(v).sort().map((k) => JSON.stringify(k) + ':' + stable(v[k])).join(',') + '}';
    }
    return v === undefined ? 'null' : JSON.stringify(v);
  }
  function fingerprint(row) { return stable(row === undefined ? null : row); }

  // Heights of the list's items: measured ones kept by item key and drawing context (width,
  // text size, language: a change of any of them draws rows anew), an estimate for the rest,
  // and the prefix sums of the current items for finding what a viewport shows.
  function Heights(opts) {
    if (!(this instanceof Heights)) return new Heights(opts);
    const o = opts || {};
    this.estimate = typeof o.estimate === 'function' ? o.estimate : () => 48;
    // Drawing context -> (item key -> measured height); the current context's own map is
    // kept at hand, so a layout of many items looks each up once without building strings.
    this.measured = new Map();
    this.ctx = '';
    this.here = this.mapFor('');
    this.keys = [];
    this.sums = [0];
  }
  Heights.prototype.mapFor = function (ctx) {
    let m = this.measured.get(ctx);
    if (m === undefined) { m = new Map(); this.measured.set(ctx, m); }
    return m;
  };
  // The drawing context the measures taken now belong to.
  Heights.prototype.context = function (width, size, lang) {
    this.ctx = num(width) + '|' + (size === undefined || size === null ? '' : String(size)) + '|' + str(lang) + '|';
    this.here = this.mapFor(this.ctx);
  };
  Heights.prototype.measure = function (itemKey, px) {
    if (typeof px === 'number' && Number.isFinite(px) && px >= 0) this.here.set(itemKey, px);
  };
  Heights.prototype.known = function (itemKey) { return this.here.has(itemKey); };
  Heights.prototype.height = function (itemKey, item) {
    const m = this.here.get(itemKey);
    if (m !== undefined) return m;
    const e = this.estimate(item);
    return typeof e === 'number' && Number.isFinite(e) && e >= 0 ? e : 0;
  };
  // Takes the list's items (and their keys) and sums their heights; returns the total.
  Heights.prototype.layout = function (items, keys) {
    this.items = items || [];
    this.keys = keys || this.items.map((it) => key(it));
    const n = this.items.length;
    const sums = new Array(n + 1);
    const hs = new Array(n);
    sums[0] = 0;
    const here = this.here;
    for (let i = 0; i < n; i += 1) {
      const m = here.get(this.keys[i]);
      hs[i] = m !== undefined ? m : this.height(this.keys[i], this.items[i]);
      sums[i + 1] = sums[i] + hs[i];
    }
    this.sums = sums;
    this.hs = hs;
    this.dirty = n;
    return sums[n];
  };
  // A measure of the laid-out item at index i; true when it changes that item's height (the
  // sums are brought up to date by resum()).
  Heights.prototype.measureAt = function (i, px) {
    if (!(typeof px === 'number' && Number.isFinite(px) && px >= 0) || !(i >= 0 && i < this.keys.length)) return false;
    this.here.set(this.keys[i], px);
    if (this.hs[i] === px) return false;
    this.hs[i] = px;
    if (i < this.dirty) this.dirty = i;
    return true;
  };
  // The prefix sums again from the first item measured anew (the array is updated in place);
  // returns the total.
  Heights.prototype.resum = function () {
    const sums = this.sums;
    const hs = this.hs || [];
    for (let i = this.dirty || 0; i < hs.length; i += 1) sums[i + 1] = sums[i] + hs[i];
    this.dirty = hs.length;
    return sums[sums.length - 1];
  };
  Heights.prototype.total = function () { return this.sums[this.sums.length - 1]; };
  Heights.prototype.top = function (i) { return this.sums[Math.max(0, Math.min(i, this.sums.length - 1))]; };
  Heights.prototype.heightAt = function (i) { return this.top(i + 1) - this.top(i); };
  // The index of the item at offset y (the last one for y past the end; -1 with no items).
  Heights.prototype.indexAt = function (y) {
    const n = this.sums.length - 1;
    if (n === 0) return -1;
    let lo = 0;
    let hi = n - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.sums[mid] <= y) lo = mid; else hi = mid - 1;
    }
    return lo;
  };
  Heights.prototype.range = function (top, viewport, overscan) {
    return range({ count: this.sums.length - 1, sums: this.sums, top, viewport, overscan });
  };

  // The items a viewport needs: start (first drawn) to end (one past the last drawn), and the
  // space before and after them. `top` is the scroll offset, `viewport` its height, `overscan`
  // extra pixels drawn above and below. Heights come from heightOf(i), or from prefix sums.
  function range(opts) {
    const o = opts || {};
    const count = Number.isInteger(o.count) && o.count > 0 ? o.count : 0;
    if (count === 0) return { start: 0, end: 0, before: 0, after: 0 };
    let sums = Array.isArray(o.sums) && o.sums.length === count + 1 ? o.sums : null;
    if (sums === null) {
      const heightOf = typeof o.heightOf === 'function' ? o.heightOf : () => 0;
      sums = new Array(count + 1);
      sums[0] = 0;
      for (let i = 0; i < count; i += 1) {
        const h = heightOf(i);
        sums[i + 1] = sums[i] + (typeof h === 'number' && Number.isFinite(h) && h > 0 ? h : 0);
      }
    }
    const total = sums[count];
    const view = Math.max(0, num(o.viewport));
    const over = Math.max(0, num(o.overscan));
    // A scroll offset past the end (the list got shorter) shows the end.
    const top = Math.min(Math.max(0, num(o.top)), Math.max(0, total - view));
    const from = top - over;
    const to = top + view + over;
    // First item whose bottom is below `from`; first item whose top is at or past `to`.
    let lo = 0;
    let hi = count - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (sums[mid + 1] > from) hi = mid; else lo = mid + 1;
    }
    // From the very top, items of no height there are drawn too.
    const start = from <= 0 ? 0 : lo;
    lo = start;
    hi = count;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (sums[mid] >= to) hi = mid; else lo = mid + 1;
    }
    const end = Math.max(lo, start + 1);
    return { start, end, before: sums[start], after: total - sums[end] };
  }

  // The calls tab's rows folded into groups: a call joins the group of the call listed just
  // before it (rows come newest first) when both are of the same chat, both video or both
  // voice, both missed or both answered, and it is at most six hours older than the group's
  // newest call. Each group: {id (its newest row's), rows, ids, count, missed, video}.
  const FOLD_MS = 6 * 60 * 60 * 1000;
  const isMissed = (row) => str(row.status) === 'call_missed';
  function foldCalls(rows) {
    const list = Array.isArray(rows) ? rows.filter((r) => r && typeof r === 'object' && str(r.id) !== '') : [];
    const groups = [];
    let open = null;
    for (const row of list) {
      const joins = open !== null &&
        str(open.rows[0].conversation) === str(row.conversation) &&
        (open.rows[0].video === true) === (row.video === true) &&
        isMissed(open.rows[0]) === isMissed(row) &&
        Math.abs(num(open.rows[0].at) - num(row.at)) <= FOLD_MS;
      if (joins) {
        open.rows.push(row);
        open.ids.push(str(row.id));
        open.count += 1;
        continue;
      }
      open = { id: str(row.id), rows: [row], ids: [str(row.id)], count: 1, missed: isMissed(row), video: row.video === true };
      groups.push(open);
    }
    return groups;
  }

  const api = { layout, key, fingerprint, Heights, range, foldCalls, RUN_GAP_MS, FOLD_MS };
  (root.Melvok = root.Melvok || {}).thread = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window === 'object' ? window : globalThis);
