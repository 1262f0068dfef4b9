// Chat backgrounds ("grounds"): which one stands behind a chat, what is drawn for it, and the
// choices as command arguments. A ground is a built-in key (a pattern drawn on the canvas, a
// packed picture, or `photo`: the person's own), a served reference `s:<pack>/<item>`, or
// empty: none. The settings give the ground of all chats (`ground`, `ground_blur`,
// `ground_dim`) and a chat's own (`ground_chats`: id -> {key, blur, dim}); names are checked
// exactly as the backend checks them, and one that fails counts as not given.
(function (root) {
  'use strict';

  const KEYS = Object.freeze([
    'melvok', 'plain', 'dots', 'grid', 'rhythm', 'mint', 'sand', 'sky', 'dusk', 'signal', 'topo',
    'waves', 'mist', 'doodle', 'garden', 'sketch', 'fog', 'night', 'meadow', 'snow', 'dunes', 'lake',
    'stars', 'canopy', 'palms', 'peaks', 'pines', 'shore', 'fern', 'clouds', 'photo',
  ]);
  // Drawn on the canvas in the page's colours.
  const PATTERNS = Object.freeze(['plain', 'dots', 'grid', 'rhythm', 'signal', 'topo', 'waves', 'doodle', 'sketch']);
  // Packed pictures: `single` has one picture for both styles; `wide` has a wide form too
  // (the soft fields scale to any shape and have none).
  const PICTURES = Object.freeze([
    ['melvok', false, true], ['mint', false, true], ['sand', false, true], ['sky', false, true],
    ['dusk', false, true], ['mist', false, false], ['fog', false, false], ['night', true, true],
    ['stars', false, true], ['meadow', false, true], ['garden', false, true], ['fern', false, true],
    ['canopy', false, true], ['pines', false, true], ['peaks', false, true], ['snow', false, true],
    ['dunes', false, true], ['lake', false, true], ['shore', false, true], ['palms', false, true],
    ['clouds', false, true],
  ].map(([key, single, wide]) => Object.freeze({ key, single, wide })));
  const PICTURE = new Map(PICTURES.map((p) => [p.key, p]));

  const BLUR_DEFAULT = 12;
  const DIM_DEFAULT = 20;
  const BLUR_MAX = 30;
  const DIM_MAX = 70;
  const PHOTO_MAX = 2560;

  const WORD = /^[a-z0-9_]{1,32}$/;
  const UUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

  const own = (o, k) => o !== null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k);

  // A served reference: exactly "s:", a pack id, "/", an item key; anything else is none.
  function parseRef(text) {
    if (typeof text !== 'string' || !text.startsWith('s:')) return null;
    const rest = text.slice(2);
    const slash = rest.indexOf('/');
    if (slash < 0) return null;
    const pack = rest.slice(0, slash);
    const item = rest.slice(slash + 1);
    return WORD.test(pack) && WORD.test(item) ? { pack, item } : null;
  }

  const isKey = (text) => typeof text === 'string' && KEYS.includes(text);
  // A name the backend takes for a ground (not the empty one).
  const isName = (text) => isKey(text) || parseRef(text) !== null;
  const isConversation = (id) => typeof id === 'string' && UUID.test(id);

  function small(v, max) {
    return typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= max ? v : null;
  }

  // The ground behind `conversation` (or behind all chats when it is null):
  // {key, blur, dim, own, conversation}. `key` '' is none; `own` says the chat has its own
  // (and `conversation` is then its id).
  function pick(settings, conversation) {
    const s = settings !== null && typeof settings === 'object' ? settings : {};
    const chats = own(s, 'ground_chats') && s.ground_chats !== null && typeof s.ground_chats === 'object' ? s.ground_chats : {};
    if (isConversation(conversation) && own(chats, conversation)) {
      const entry = chats[conversation];
      if (own(entry, 'key') && isName(entry.key)) {
        return {
          key: entry.key,
          blur: small(entry.blur, BLUR_MAX) ?? BLUR_DEFAULT,
          dim: small(entry.dim, DIM_MAX) ?? DIM_DEFAULT,
          own: true,
          conversation,
        };
      }
    }
    const key = isName(s.ground) ? s.ground : '';
    return {
      key,
      blur: small(s.ground_blur, BLUR_MAX) ?? BLUR_DEFAULT,
      dim: small(s.ground_dim, DIM_MAX) ?? DIM_DEFAULT,
      own: false,
      conversation: null,
    };
  }

  // A pane wider than tall takes the wide pictures.
  const isWide = (width, height) => width > height;

  // The packed file of a picture ground, or null.
  function picturePath(key, dark, wide) {
    const p = PICTURE.get(key);
    if (!p) return null;
    const folder = wide && p.wide ? 'assets/wallpapers-wide/' : 'assets/wallpapers/';
    return folder + key + (p.single ? '' : dark ? '-dark' : '-light') + '.jpg';
  }

  // What to draw for a picked ground: {kind: 'none'}, {kind: 'pattern', name},
  // {kind: 'picture', path}, {kind: 'served', key, light, wide} (the `ground_served` arguments)
  // or {kind: 'photo', conversation} (the `ground_photo` argument); pictures carry blur and dim.
  function source(ground, view) {
    const g = ground || {};
    const v = view || {};
    const dark = v.dark === true;
    const wide = v.wide === true;
    const blur = small(g.blur, BLUR_MAX) ?? BLUR_DEFAULT;
    const dim = small(g.dim, DIM_MAX) ?? DIM_DEFAULT;
    if (PATTERNS.includes(g.key)) return { kind: 'pattern', name: g.key };
    if (PICTURE.has(g.key)) return { kind: 'picture', path: picturePath(g.key, dark, wide), blur, dim };
    if (g.key === 'photo') return { kind: 'photo', conversation: g.own === true && isConversation(g.conversation) ? g.conversation : null, blur, dim };
    if (parseRef(g.key)) return { kind: 'served', key: g.key, light: !dark, wide, blur, dim };
    return { kind: 'none' };
  }

  // The size an own photo is redrawn at: its long side at most PHOTO_MAX, never enlarged.
  function photoSize(width, height, max = PHOTO_MAX) {
    const w = Number.isFinite(width) && width > 0 ? width : 1;
    const h = Number.isFinite(height) && height > 0 ? height : 1;
    const k = Math.min(1, max / Math.max(w, h));
    return { width: Math.max(1, Math.round(w * k)), height: Math.max(1, Math.round(h * k)) };
  }

  // A choice as the command that keeps it: for all chats `look_set`, for one chat
  // `chat_ground_set`. `key` '' takes a chat back to the ground of all chats (or, for all
  // chats, to none); blur and dim go only with a picture.
  function choiceCall(conversation, key, blur, dim) {
    const k = typeof key === 'string' ? key : '';
    const picture = k !== '' && !PATTERNS.includes(k);
    const args = { ground: k };
    if (picture && small(blur, BLUR_MAX) !== null) args.groundBlur = blur;
    if (picture && small(dim, DIM_MAX) !== null) args.groundDim = dim;
    if (conversation === null || conversation === undefined) return { name: 'look_set', args };
    return { name: 'chat_ground_set', args: Object.assign({ conversation }, args) };
  }

  // A served title or name: an object of texts by language, read in `lang`, its base
  // language, then English, then its first text; anything else is ''.
  function textOf(value, lang) {
    if (typeof value === 'string') return value;
    if (value === null || typeof value !== 'object' || Array.isArray(value)) return '';
    const tag = typeof lang === 'string' ? lang : '';
    for (const k of [tag, tag.split('-')[0], 'en']) {
      if (k && own(value, k) && typeof value[k] === 'string') return value[k];
    }
    for (const k of Object.keys(value)) if (typeof value[k] === 'string') return value[k];
    return '';
  }

  // The `ground_packs` answer as the chooser shows it: packs with a valid id and at least one
  // item whose key is a reference into that pack; titles and names as plain texts.
  function packs(reply, lang) {
    if (!Array.isArray(reply)) return [];
    const out = [];
    const seen = new Set();
    for (const p of reply) {
      if (!own(p, 'id') || typeof p.id !== 'string' || !WORD.test(p.id) || seen.has(p.id)) continue;
      const items = [];
      for (const it of Array.isArray(p.items) ? p.items : []) {
        const ref = own(it, 'key') ? parseRef(it.key) : null;
        if (!ref || ref.pack !== p.id) continue;
        items.push({ key: it.key, name: textOf(it.name, lang) || ref.item });
      }
      if (items.length === 0) continue;
      seen.add(p.id);
      out.push({ id: p.id, title: textOf(p.title, lang) || p.id, items, wide: typeof p.wide === 'string' });
    }
    return out;
  }

  const api = Object.freeze({
    KEYS, PATTERNS, PICTURES, BLUR_DEFAULT, DIM_DEFAULT, BLUR_MAX, DIM_MAX, PHOTO_MAX,
    parseRef, isKey, isName, isConversation, pick, isWide, picturePath, source, photoSize, choiceCall, textOf, packs,
  });
  root.MelvokGround = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window === 'object' ? window : globalThis);
