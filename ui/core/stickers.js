// The built-in sticker sets, as the sticker sheet offers them and as the backend sends them:
// a sticker is named "<set>/<key>", and a built-in one is drawn from the page's own picture
// of it. Pure: no DOM. The titles are dictionary keys; the page shows them through the
// dictionary (`Melvok.i18n.t`).
(function (root) {
  'use strict';
  const key = (s) => s;

  const sets = [
    {
      id: 'mascot',
      title: key('Moods'),
      items: [
        ['hello', '\u{1F44B}'], ['happy', '\u{1F60A}'], ['laugh', '\u{1F602}'], ['love', '\u{1F60D}'],
        ['cool', '\u{1F60E}'], ['thinking', '\u{1F914}'], ['sleepy', '\u{1F634}'], ['surprised', '\u{1F62E}'],
        ['sad', '\u{1F614}'], ['cry', '\u{1F622}'], ['angry', '\u{1F620}'], ['shy', '\u263A\uFE0F'],
        ['party', '\u{1F973}'], ['thumbsup', '\u{1F44D}'], ['shh', '\u{1F92B}'], ['onair', '\u{1F399}\uFE0F'],
      ],
    },
    {
      id: 'fox',
      title: key('Phrases'),
      items: [
        ['thanks', '\u{1F64F}'], ['sorry', '\u{1F97A}'], ['ok', '\u{1F44C}'], ['no', '\u{1F645}'],
        ['please', '\u{1F979}'], ['wow', '\u{1F929}'], ['lol', '\u{1F923}'], ['facepalm', '\u{1F926}'],
        ['shrug', '\u{1F937}'], ['goodmorning', '\u{1F305}'], ['goodnight', '\u{1F319}'], ['coffee', '\u2615'],
        ['onmyway', '\u{1F3C3}'], ['busy', '\u{1F4BB}'], ['call', '\u{1F4DE}'], ['birthday', '\u{1F382}'],
        ['gift', '\u{1F381}'], ['hug', '\u{1F917}'], ['heart', '\u2764\uFE0F'], ['kiss', '\u{1F618}'],
        ['bravo', '\u{1F44F}'], ['win', '\u{1F3C6}'], ['hmm', '\u{1F9D0}'], ['bye', '\u{1F44B}'],
      ],
    },
  ];

  const freeze = (o) => Object.freeze(o);
  const builtin = freeze(sets.map((s) => freeze({
    id: s.id,
    title: s.title,
    items: freeze(s.items.map(([k, emoji]) => freeze({ key: k, emoji }))),
  })));

  // set id -> {id, items: Map(key -> item)}, for the lookups below.
  const index = new Map(builtin.map((s) => [s.id, { id: s.id, items: new Map(s.items.map((item) => [item.key, item])) }]));

  // The page's picture of a built-in sticker ("<set>/<key>", split at the first "/"), or
  // null for any other id. The path is made from the table's own set id and key only.
  function builtinFile(ref) {
    if (typeof ref !== 'string') return null;
    const at = ref.indexOf('/');
    if (at < 0) return null;
    const set = index.get(ref.slice(0, at));
    const item = set ? set.items.get(ref.slice(at + 1)) : undefined;
    if (!item) return null;
    return 'assets/stickers/' + set.id + '/' + item.key + '.webp';
  }

  const api = { builtin, builtinFile };
  (root.Melvok = root.Melvok || {}).stickers = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window === 'object' ? window : globalThis);
