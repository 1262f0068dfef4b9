// The back-matcher: the backend writes some texts of the interface in English, filled in
// from templates ("Photo: {0}", "Missed call"). `match` finds the template a text was made
// from and the values in its slots, so the page can show the template in its own language
// with the values kept as they came.
(function (root) {
  'use strict';
  const key = (s) => s;

  // Whole labels of chat summaries, and the kind labels that may begin one.
  const kinds = [key('File'), key('Photo'), key('Video'), key('Contact'), key('Voice message'),
    key('Video message'), key('View-once photo')];
  const templates = [
    key('Message deleted'), key('Sticker'), key('Screen recording'), key('Screenshot'), key('Call'),
    key('Missed call'), key('Location'),
    ...kinds,
    key('File: {0}'), key('Photo: {0}'), key('Video: {0}'), key('Contact: {0}'), key('Voice message: {0}'),
    key('Video message: {0}'), key('View-once photo: {0}'),

    // Call rows.
    key('Incoming voice call · {0}'), key('Incoming video call · {0}'),
    key('Outgoing voice call · {0}'), key('Outgoing video call · {0}'),
    key('Incoming voice call'), key('Incoming video call'), key('Outgoing voice call'), key('Outgoing video call'),
    key('Outgoing voice call · no answer'), key('Outgoing video call · no answer'),
    key('Missed voice call'), key('Missed video call'), key('Declined voice call'), key('Declined video call'),
    key('Group call'), key('Group video call'), key('Group call · {0}'), key('Group video call · {0}'),
    key('Missed group call'),

    // Notice rows. The one who did it is "You" for this account, a name, or "Someone" /
    // "They" when the sender has no name: those words are whole sentences of their own, so a
    // translation never has an English pronoun in a slot.
    key('{0} changed the group settings'), key('You changed the group settings'),
    key('Someone changed the group settings'),
    key('{0} made {1} an admin'), key('You made {0} an admin'), key('{0} made You an admin'),
    key('Someone made {0} an admin'), key('Someone made You an admin'),
    key('You are no longer an admin'), key('{0} is no longer an admin'),
    // The names of those added or removed stay one value as the backend joined them: a name
    // may itself hold ", " or " and ", so the list cannot be taken apart safely.
    key('{0} added {1}'), key('You added {0}'), key('Someone added {0}'),
    key('{0} added You'), key('Someone added You'),
    key('{0} removed {1}'), key('You removed {0}'), key('Someone removed {0}'),
    key('{0} removed You'), key('Someone removed You'),
    key('{0} joined the group'), key('You joined the group'), key('They joined the group'),
    key('{0} left the group'), key('You left the group'), key('They left the group'),
    key('{0} created the group'), key('You created the group'), key('They created the group'),
    key("The group's members changed"),
    key('Your screen is being recorded or shared.'), key('You took a screenshot.'),
    key('{0} is recording or sharing the screen'), key('They is recording or sharing the screen'),
    key('{0} took a screenshot'), key('They took a screenshot'),
    key('{0} turned disappearing messages off'), key('You turned disappearing messages off'),
    key('They turned disappearing messages off'),
    key('{0} set messages to disappear after a day'), key('You set messages to disappear after a day'),
    key('They set messages to disappear after a day'),
    key('{0} set messages to disappear after a week'), key('You set messages to disappear after a week'),
    key('They set messages to disappear after a week'),
    key('{0} set messages to disappear after 90 days'), key('You set messages to disappear after 90 days'),
    key('They set messages to disappear after 90 days'),
    key('{0} turned "Direct only" on: nothing of this chat goes through the server'),
    key('You turned "Direct only" on: nothing of this chat goes through the server'),
    key('They turned "Direct only" on: nothing of this chat goes through the server'),
    key('{0} turned "Direct only" off'), key('You turned "Direct only" off'), key('They turned "Direct only" off'),
    key("The group's rules changed"),
    key('{0} changed their phone number'), key('You changed their phone number'), key('They changed their phone number'),
    key("A change that broke the group's rules was refused"),
    key('The security code with this contact changed'),

    // How exact a shared place is.
    key('Set by hand'), key('Accurate to {0} m'),
  ];

  // Slots that hold a number the backend wrote, not a name: a text whose value there has
  // another form was not made from that template (a name holding " · " stays a name).
  const DURATION = /^\d+:\d\d$/;
  const shapes = new Map([
    ['Incoming voice call · {0}', [DURATION]], ['Incoming video call · {0}', [DURATION]],
    ['Outgoing voice call · {0}', [DURATION]], ['Outgoing video call · {0}', [DURATION]],
    ['Group call · {0}', [DURATION]], ['Group video call · {0}', [DURATION]],
    ['Accurate to {0} m', [/^\d+$/]],
  ]);

  // A template split into its literal pieces and slot numbers.
  function parse(template) {
    const parts = [];
    const re = /\{(\d+)\}/g;
    let at = 0;
    let m;
    while ((m = re.exec(template)) !== null) {
      parts.push({ lit: template.slice(at, m.index) });
      parts.push({ slot: Number(m[1]) });
      at = m.index + m[0].length;
    }
    parts.push({ lit: template.slice(at) });
    return parts.filter((p) => p.slot !== undefined || p.lit !== '');
  }

  // Matches `text` against one template: the values of its slots, null when it does not fit,
  // or AMBIGUOUS when it fits more than one way (a name holding the template's own words).
  // Each slot takes at least one character and fits its shape, when it has one.
  const AMBIGUOUS = 'ambiguous';
  function matchOne(text, parts, shape) {
    let found = null;
    let ways = 0;
    const values = [];
    const fits = (slot, value) => !shape || !shape[slot] || shape[slot].test(value);
    // Walks every way to the end; stops once a second one is found.
    function go(i, at) {
      if (ways > 1) return;
      if (i === parts.length) {
        if (at === text.length) { ways += 1; found = values.slice(); }
        return;
      }
      const p = parts[i];
      if (p.lit !== undefined) {
        if (text.startsWith(p.lit, at)) go(i + 1, at + p.lit.length);
        return;
      }
      const nextPart = parts[i + 1];
      const take = (end) => {
        const v = text.slice(at, end);
        if (!fits(p.slot, v)) return;
        values[p.slot] = v;
        go(i + 1, end);
      };
      if (nextPart === undefined) {
        if (text.length > at) take(text.length);
        return;
      }
      // The slot ends where the next fixed piece starts (or anywhere, before another slot).
      if (nextPart.lit === undefined) {
        for (let end = at + 1; end <= text.length && ways < 2; end += 1) take(end);
        return;
      }
      for (let end = text.indexOf(nextPart.lit, at + 1); end >= 0 && ways < 2; end = text.indexOf(nextPart.lit, end + 1)) take(end);
    }
    go(0, 0);
    if (ways > 1) return AMBIGUOUS;
    return ways === 1 ? found : null;
  }

  const literalLength = (parts) => parts.reduce((n, p) => n + (p.lit ? p.lit.length : 0), 0);

  // The template `text` was filled from: {template, values}, or null when none fits. With
  // several fits, the one with the most fixed text wins (the most specific). When the winner
  // fits more than one way, or two equally specific ones fit, the text is not taken apart at
  // all (null): a wrong split would show a sentence that was never said. Templates are taken
  // apart once (a long chat back-translates many rows).
  const parsed = new Map();
  function match(text, list) {
    if (typeof text !== 'string') return null;
    let best = null;
    let tie = false;
    for (const template of list || templates) {
      let parts = parsed.get(template);
      if (parts === undefined) {
        parts = parse(template);
        parsed.set(template, parts);
      }
      const values = matchOne(text, parts, shapes.get(template));
      if (values === null) continue;
      const score = literalLength(parts);
      if (best === null || score > best.score) {
        best = { template, values, score };
        tie = false;
      } else if (score === best.score) {
        tie = true;
      }
    }
    if (best === null || tie || best.values === AMBIGUOUS) return null;
    return { template: best.template, values: best.values };
  }

  // Templates of later features; each is an English text also in the dictionaries.
  function add(list) {
    for (const t of list || []) if (typeof t === 'string' && t !== '' && !templates.includes(t)) templates.push(t);
  }

  const api = { match, add, templates, kinds, parse };
  (root.Melvok = root.Melvok || {}).words = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window === 'object' ? window : globalThis);
