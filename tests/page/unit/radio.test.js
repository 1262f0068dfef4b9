// The walkie-talkie's rules: the panel's view of a `radio_state` answer for one chat, and the
// tones a change of state plays under the radio settings.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const R = require('../../../ui/core/radio.js');

const shapes = JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'fixtures', 'page', 'radio_state.json'), 'utf8'));
const state = (name, more) => Object.assign(JSON.parse(shapes[name]), more || {});
const CHAT = JSON.parse(shapes.open).conversation;
const OTHER_CHAT = '22222222-2222-4222-8222-222222222222';

test('the view tells this chat\'s channel from another chat\'s and reads its fields', () => {
  const cases = [
    ['no channel', state('none'), { where: 'none', talking: false, others: [], limit: 0, onAirHere: false }],
    ['connecting here', state('connecting'), { where: 'connecting', limit: 30, may_set_limit: true }],
    ['open here, talking', state('talking'), { where: 'open', talking: true, left: 24, present: 2 }],
    ['open here, another on air', state('hearing'), { where: 'open', others: ['aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa'] }],
    ['open in another chat: none of its fields show here', state('talking', { conversation: OTHER_CHAT }),
      { where: 'other', talking: false, left: 0, present: 0, may_set_limit: false }],
    ['somebody on air in this chat while no channel is open here', state('elsewhere', { elsewhere: [CHAT] }), { where: 'none', onAirHere: true }],
    ['a limit that is none of the four reads as none', state('open', { limit: 45 }), { limit: 0 }],
    ['odd values read as nothing', { phase: 'open', conversation: CHAT, on_air: 'x', present: -3, left: 'many' },
      { where: 'open', others: [], present: 0, left: 0 }],
    ['not an object', null, { where: 'none' }],
  ];
  for (const [name, s, want] of cases) {
    const v = R.view(s, CHAT);
    const got = Object.fromEntries(Object.keys(want).map((k) => [k, v[k]]));
    assert.deepEqual(got, want, name);
  }
});

test('tones follow the changes of the state, in order, under the settings', () => {
  const v = (name, more) => R.view(state(name, more), CHAT);
  const on = { tones: true, sound: true };
  const cases = [
    ['this end goes on air', v('open'), v('talking'), on, ['ptt_start']],
    ['this end goes off air', v('talking'), v('open'), on, ['ptt_end']],
    ['another goes on air', v('open'), v('hearing'), on, ['ptt_rx']],
    ['another goes off air', v('hearing'), v('open'), on, ['ptt_end']],
    ['the other\'s turn ends as this end\'s starts', v('hearing'), v('talking'), on, ['ptt_end', 'ptt_start']],
    ['nothing changes', v('talking'), v('talking'), on, []],
    ['tones off: no start or end, the other\'s tone still', v('open'), v('talking'), { tones: false, sound: true }, []],
    ['tones off, another goes on air', v('open'), v('hearing'), { tones: false, sound: true }, ['ptt_rx']],
    ['sound off: no tone for another going on air', v('open'), v('hearing'), { tones: true, sound: false }, []],
    ['sound off: this end still has its tones', v('talking'), v('open'), { tones: true, sound: false }, ['ptt_end']],
    ['leaving while on air ends the turn', v('talking'), v('none'), on, ['ptt_end']],
    ['leaving a quiet channel is silent', v('open'), v('none'), on, []],
    ['the first state seen plays nothing', v('none'), v('hearing'), on, []],
    ['the channel moving to another chat while on air ends the turn', v('talking'), v('talking', { conversation: OTHER_CHAT }), on, ['ptt_end']],
  ];
  for (const [name, was, now, settings, want] of cases) assert.deepEqual(R.tones(was, now, settings), want, name);
});

test('the radio settings come from the settings record, on by default', () => {
  assert.deepEqual(R.settingsOf({}), { tones: true, sound: true, tap: false });
  assert.deepEqual(R.settingsOf({ no_radio_tones: true, no_radio_sound: true, radio_tap: true }), { tones: false, sound: false, tap: true });
  assert.deepEqual(R.settingsOf(null), { tones: true, sound: true, tap: false });
});
