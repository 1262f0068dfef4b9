// The answers a plain start of the main window needs, from the shape files the backend tests
// compare with: an open (not locked) program, linked, with the fixture's home. A test spreads
// its own answers over them: openPage({ locked: false, replies: { ...startReplies(), home: h } }).
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const fixtures = path.resolve(__dirname, '..', '..', 'fixtures', 'page');
const shape = (name) => JSON.parse(fs.readFileSync(path.join(fixtures, name), 'utf8'));

// lang: the stored language settings_get answers ('' for the system's), home: home's answer.
function startReplies({ lang = '', home = shape('home.json').home } = {}) {
  return {
    test_run: false,
    ui_lang: null,
    clock: { tag: 'en', h24: null },
    emoji_table: {},
    settings_get: { lang, style: '', look: '', text_size: null, no_typing: false, no_link_previews: false },
    session_left: null,
    home,
    seen: null,
    presence_watch: null,
    chats_refresh: false,
    avatar: null,
    // People's looks (status emoji, name tone, away note) for what is drawn: none known.
    looks: {},
    // An opened chat: the chat view fixture for any chat (the sticker command is not built yet).
    chat_open: shape('chat_view.json'),
    chat_members: null,
    chat_seen: null,
    // The person's own folders and quick replies: none.
    own_lists: { folders: [], quick: [] },
    // Photos of an opened chat load by themselves once they are in view: a small picture each.
    file_photo: 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
    transfer_state: null,
    sticker: { fail: 'unknown command `sticker`' },
    // The main window asks for the call's state all the time: no call.
    call_state: JSON.parse(shape('call_state.json').none),
    // Voice messages offer Transcribe only with this computer's speech program: none here.
    voice_text_ready: false,
    // The calls tab's rail count: no calls. The walkie-talkie of an opened chat: no channel.
    calls_list: { rows: [], missed: 0 },
    radio_state: JSON.parse(shape('radio_state.json').none),
    // No update at the start.
    update_check: Object.assign(shape('update_check.json'), { state: 'none', build: 0, version: '' }),
    // The settings sheet's reads: the account, nobody verified, no away note, the tray's
    // switches, no spelling dictionaries, no call going on.
    account: shape('account.json'),
    own_key_ask: false,
    verified: Object.assign(shape('verified.json'), { people: [] }),
    away_own: null,
    stay_get: { stay: true, atLogin: false },
    spelling_can: { can: false, own: [] },
    call_devices: JSON.parse(shape('call_devices.json').no_call),
  };
}

module.exports = { startReplies };
