// The backend's failures as the page shows them. A failed call answers a word ("locked"),
// a word with a number ("wait 30"), a word with a detail ("no connection to the server:
// timeout"), or a whole sentence; `from` turns each into {word, values, text} and `sentence`
// gives what the person reads, in the page's language.
(function (root) {
  'use strict';
  const key = (s) => s;

  // Word -> the English sentence shown for it. A sentence may hold {0}: the value the
  // failure carried. A feature adds its own words with add() when it starts.
  const words = {
    locked: key('Melvok is locked.'),
    not_available: key('Not available on this computer yet.'),
    bridge_failed: key('Could not reach the backend.'),
    busy: key('Already on its way.'),
    button_up: key('Hold the mouse button down to drag the file out.'),
    no_answer: key('The window did not answer. Try again.'),
    no_temp_folder: key('No folder for the file could be made on this computer.'),
    not_a_recording: key('This recording could not be sent.'),
    storage_quota: key('Your storage for files is full.'),
    upload_quota: key('You have sent too many files today. Try again later.'),
    cancelled: key('The transfer was stopped.'),
    no_bridge: key('Could not reach the backend.'),
    wait: key('Too many tries. Try again in {0} s.'),
    admin_only: key('Only admins can do this.'),
    bad_request: key('The server did not accept this request.'),
    chat_closed: key('This chat is closed.'),
    chat_not_opened: key('This chat could not be opened.'),
    contact_not_added: key('This person is not in your contacts yet.'),
    could_not_copy: key('The words could not be copied.'),
    could_not_save: key('The file could not be saved.'),
    could_not_read_file: key('The file could not be read.'),
    'could not keep the photo': key('The photo could not be saved.'),
    'could not seal': key('The message could not be encrypted.'),
    damaged: key('This file did not pass its check and was not opened.'),
    download_quota: key('The downloads for today are used up. Try again later.'),
    direct_only: key('This works only in a chat with one person.'),
    empty_file: key('This file is empty.'),
    gone: key('This chat no longer exists.'),
    group_closed: key('This group is closed.'),
    group_full: key('This group is full.'),
    identity_held: key('The safety number changed. Check it before sending.'),
    key_version_mismatch: key('The keys changed. Try again.'),
    last_admin: key('Make someone else an admin before you leave.'),
    leave_instead: key('Leave the group instead.'),
    left_out: key('Some people could not be added.'),
    member_not_found: key('This member is not in the group.'),
    'no connection to the server': key('No connection to the server.'),
    'no connection to the file store': key('No connection to the server.'),
    no_downloads_folder: key('No Downloads folder was found.'),
    no_such_file: key('The file is no longer there.'),
    no_chat: key('This chat no longer exists.'),
    no_key_yet: key('The keys for this chat have not arrived yet. Try again in a moment.'),
    no_name: key('Enter a name.'),
    no_profile_key: key('This profile is not available yet.'),
    no_such_person: key('This person could not be found.'),
    no_time_zone: key('This time zone is not known.'),
    'not a list': key('This list could not be read.'),
    'not here': key('No code was found here.'),
    'no such language': key('This language is not available.'),
    'no such look': key('This look is not available.'),
    'not linked': key('This computer is not linked.'),
    not_a_picture: key('This is not a picture the window can show.'),
    not_a_chat_of_two: key('This works only in a chat with one person.'),
    not_a_file: key('This is not a file.'),
    not_a_group: key('This chat is not a group.'),
    not_a_member: key('You are not a member of this group.'),
    not_done: key('That did not work. Try again.'),
    not_found: key('Not found.'),
    not_held: key('This message is no longer scheduled.'),
    not_in_chat_yet: key('This person has not joined the chat yet.'),
    not_on_server: key('No longer on the server. It is on your phone.'),
    not_playable: key('This cannot be played here.'),
    'nothing to send': key('There is nothing to send.'),
    off_line: key('You are offline.'),
    offline: key('You are offline.'),
    phone_only: key('Open it on your phone.'),
    pick_people: key('Choose at least one person.'),
    rate_limited: key('Too many tries. Wait a moment and try again.'),
    relink: key('This computer needs to be linked again.'),
    schedule_time: key('Choose a later time.'),
    strict_on: key('Strict checking is on. Verify the safety number first.'),
    'the command did not come from a window of its own': key('This works only in a window of its own.'),
    'the answer is': key('The server’s answer could not be read.'),
    'the download stopped': key('The download stopped. Try again.'),
    'the sealed data is damaged': key('The data stored on this computer is damaged.'),
    'the server did not answer': key('The server did not answer ({0}).'),
    'the server did not give the photo': key('The server did not send the photo.'),
    'the server did not give the file': key('The server did not answer ({0}).'),
    'the server did not keep the note': key('The server did not save the note.'),
    'the server did not take it': key('The server did not accept it.'),
    'the server did not take it back': key('The server did not take it back.'),
    'the server did not take the change': key('The server did not accept the change.'),
    'the server did not take the message': key('The server did not accept the message.'),
    'the server did not take the file': key('The server did not accept the file.'),
    'the server\'s answer has no link': key('The server did not send a link.'),
    'the server\'s answer has no address': key('The server’s answer could not be read.'),
    'the server\'s answer names nobody': key('The server did not name anyone.'),
    'the stored history is damaged': key('The chat history on this computer is damaged.'),
    too_large: key('Too large to show here.'),
    too_long: key('This text is too long to copy.'),
    try_again: key('Try again in a moment.'),
    unchanged: key('Nothing changed.'),
    unknown: key('Something went wrong.'),
    unlinked: key('This computer was unlinked.'),
    update_required: key('Update Melvok to keep using it.'),
    username_required: key('Enter a username.'),
    username_reserved: key('This username is reserved.'),
    username_taken: key('This username is taken.'),
    username_too_short: key('This username is too short.'),
  };
  // Old spellings the backend still answers.
  const aliases = { lock: 'locked' };
  const fallback = key('Something went wrong ({0}).');

  const isWord = (s) => /^[a-z][a-z0-9_]*$/.test(s);
  const numberOr = (s) => (/^-?\d+$/.test(s) ? Number(s) : s);

  // The table's words that carry a detail after them, longest first, so "the server did not
  // take it back" is not read as "the server did not take it" with a detail.
  function phraseWords() {
    return Object.keys(words).filter((w) => w.includes(' ')).sort((a, b) => b.length - a.length);
  }

  function made(word, values, text) {
    return { word, values, text };
  }

  // raw: what the bridge rejected with (a text, an error object, or anything else).
  function from(raw) {
    if (raw && typeof raw === 'object' && typeof raw.word === 'string' && Array.isArray(raw.values)) return raw;
    let s;
    if (typeof raw === 'string') s = raw;
    else if (raw && typeof raw === 'object' && typeof raw.message === 'string') s = 'bridge_failed';
    else if (raw === undefined || raw === null) s = 'unknown';
    else s = String(raw);
    s = s.trim();
    if (s === '') s = 'unknown';
    if (aliases[s]) s = aliases[s];
    if (Object.prototype.hasOwnProperty.call(words, s)) return made(s, [], s);
    // A word with its values after it ("wait 3", "download_quota 1000 1767225600",
    // "storage_quota member 10 20"), or with a detail after a colon ("no_temp_folder: …").
    // Several values only after a word of the table, so a sentence is not read as a word.
    const split = /^([a-z][a-z0-9_]*)((?: \S+)+)$/.exec(s);
    if (split) {
      const word = aliases[split[1]] || split[1];
      const values = split[2].trim().split(' ').map(numberOr);
      if (values.length === 1 || Object.prototype.hasOwnProperty.call(words, word)) return made(word, values, s);
    }
    const detail = /^([a-z][a-z0-9_]*): (.+)$/.exec(s);
    if (detail && Object.prototype.hasOwnProperty.call(words, detail[1])) return made(detail[1], [detail[2]], s);
    for (const w of phraseWords()) {
      if (s.length > w.length && s.startsWith(w)) {
        const rest = s.slice(w.length);
        let m;
        if ((m = /^ \((.*)\)$/.exec(rest))) return made(w, [numberOr(m[1])], s);
        if ((m = /^: (.*)$/.exec(rest))) return made(w, [m[1]], s);
        if ((m = /^ (.+)$/.exec(rest))) return made(w, [m[1]], s);
      }
    }
    if (isWord(s)) return made(s, [], s);
    // A whole sentence: shown as the backend wrote it.
    return made('', [], s);
  }

  // Fills {n} in one pass, so a value holding "{0}" stays as it is.
  function fillText(template, values) {
    return template.replace(/\{(\d+)\}/g, (all, n) => (values[n] === undefined ? all : String(values[n])));
  }

  function translator(t) {
    if (typeof t === 'function') return t;
    const i18n = root.MelvokI18n;
    return i18n && typeof i18n.t === 'function' ? (s) => i18n.t(s) : (s) => s;
  }

  // The sentence for an error object (or a raw failure), translated by t (the page's
  // dictionary by default). A sentence the backend wrote goes through the back-matcher.
  function sentence(err, t) {
    const e = from(err);
    const tr = translator(t);
    if (e.word === '') {
      const i18n = root.MelvokI18n;
      return i18n && typeof i18n.backText === 'function' && typeof t !== 'function' ? i18n.backText(e.text) : e.text;
    }
    const english = Object.prototype.hasOwnProperty.call(words, e.word) ? words[e.word] : null;
    if (english === null) return fillText(tr(fallback), [e.word]);
    return fillText(tr(english), e.values);
  }

  // Adds words of a feature: {word: 'English sentence'}. A word already mapped keeps its
  // sentence unless the same one is given.
  function add(table) {
    for (const [w, s] of Object.entries(table || {})) {
      if (typeof s !== 'string' || s === '') continue;
      if (!Object.prototype.hasOwnProperty.call(words, w)) words[w] = s;
    }
  }

  const known = (word) => Object.prototype.hasOwnProperty.call(words, aliases[word] || word);

  const api = { from, sentence, add, words, known, fallback };
  (root.Melvok = root.Melvok || {}).errors = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window === 'object' ? window : globalThis);
