// The walkie-talkie's rules, without the DOM: what a chat's panel shows from a `radio_state`
// answer, and which tones a change of that state plays under the person's radio settings.
(function (root) {
  'use strict';

  const str = (v) => (typeof v === 'string' ? v : '');
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.max(0, Math.trunc(v)) : 0);
  const list = (v) => (Array.isArray(v) ? v.filter((x) => typeof x === 'string') : []);

  // The talk limits a chat may have, in seconds (0: none).
  const LIMITS = [0, 30, 60, 90];

  // The panel's view of `state` for the chat `conversation`:
  //   where: 'none' (no channel), 'other' (the channel is open in another chat),
  //          'connecting' or 'open' (this chat's channel);
  //   talking, busy, others (user ids on air besides this account), present, limit,
  //   left, may_set_limit (only for this chat's channel), onAirHere (no channel here, but
  //   somebody is on air in this chat), elsewhere (chats on air other than the channel's).
  function view(state, conversation) {
    const s = state && typeof state === 'object' ? state : {};
    const phase = str(s.phase);
    const here = phase !== 'none' && phase !== '' && str(s.conversation) === conversation && conversation !== '';
    const elsewhere = list(s.elsewhere);
    const base = {
      where: 'none', talking: false, busy: false, others: [], present: 0, limit: 0, left: 0,
      may_set_limit: false, onAirHere: !here && elsewhere.includes(conversation), elsewhere,
    };
    if (!here) {
      if (phase === 'connecting' || phase === 'open') base.where = 'other';
      return base;
    }
    const limit = num(s.limit);
    return Object.assign(base, {
      where: phase === 'open' ? 'open' : 'connecting',
      talking: s.talking === true,
      busy: s.busy === true,
      others: list(s.on_air),
      present: num(s.present),
      limit: LIMITS.includes(limit) ? limit : 0,
      left: num(s.left),
      may_set_limit: s.may_set_limit === true,
    });
  }

  // The tones for a change from view `was` to view `now` of the same chat, in the order they
  // play: "ptt_start" when this end goes on air, "ptt_rx" when somebody else does, "ptt_end"
  // when a turn ends (this end's or the others'). settings: {tones, sound} as the person set
  // them (`no_radio_tones` silences the start and end tones, `no_radio_sound` the tone of
  // somebody else going on air). A panel that had no channel of its own plays nothing for
  // what was already going on when it joined.
  function tones(was, now, settings) {
    const o = settings || {};
    const tonesOn = o.tones !== false;
    const soundOn = o.sound !== false;
    const live = (v) => v && (v.where === 'open' || v.where === 'connecting');
    if (!live(now)) {
      // Leaving the channel while on air or hearing somebody ends that turn too.
      if (live(was) && (was.talking || was.others.length > 0) && tonesOn) return ['ptt_end'];
      return [];
    }
    if (!live(was)) return [];
    const out = [];
    const othersWere = was.others.length > 0;
    const othersAre = now.others.length > 0;
    if (was.talking && !now.talking && tonesOn) out.push('ptt_end');
    if (othersWere && !othersAre && tonesOn && !out.includes('ptt_end')) out.push('ptt_end');
    if (!was.talking && now.talking && tonesOn) out.push('ptt_start');
    if (!othersWere && othersAre && soundOn) out.push('ptt_rx');
    return out;
  }

  // The person's radio settings from a `settings_get` answer.
  function settingsOf(record) {
    const r = record && typeof record === 'object' ? record : {};
    return { tones: r.no_radio_tones !== true, sound: r.no_radio_sound !== true, tap: r.radio_tap === true };
  }

  const api = { view, tones, settingsOf, LIMITS };
  (root.Melvok = root.Melvok || {}).radioRules = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window === 'object' ? window : globalThis);
