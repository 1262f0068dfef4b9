// A message request's photos: none loads by itself while the request waits; once Accept
// succeeds, the photos in view load by themselves; a refused Accept leaves them waiting.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const home = fixture('home.json').home;
const direct = fixture('chat_view.json');
const WHO = home.chats.find((c) => c.request === true);
const copy = (v) => JSON.parse(JSON.stringify(v));

// The request's chat: three small photos.
function photos() {
  const base = direct.lines.find((r) => r.id === 'f-photo');
  const lines = [0, 1, 2].map((i) => Object.assign(copy(base), {
    id: 'p-' + i, at: direct.server_now - (3 - i) * 60000, text: '', reactions: [], quote: null, quote_id: null,
    files: [Object.assign({}, base.files[0], { name: 'p' + i + '.jpg', w: 200, h: 100, thumb: null, size: 40000 })],
  }));
  return Object.assign(copy(direct), { peer: WHO.peer, lines, first_unread: null, pinned: [] });
}

const loads = (p) => p.calls.filter((c) => c.name === 'file_photo').map((c) => c.args.message).sort();

for (const [what, accept, loaded] of [
  ['an accepted request', null, ['p-0', 'p-1', 'p-2']],
  ['a refused accept', { fail: 'offline' }, []],
]) {
  test(`${what}: the request's photos in view ${loaded.length ? 'load by themselves' : 'still wait'}`, async () => {
    const replies = Object.assign(startReplies({ home }), { chat_open: photos(), chat_members: 2, request_accept: accept });
    const p = await openPage({ locked: false, replies, viewport: { width: 1100, height: 1200 } });
    await p.page.locator('.list-row', { hasText: 'Message requests' }).first().click();
    await p.page.locator('.list-row', { has: p.page.locator('.row-title', { hasText: WHO.title }) }).first().click();
    await p.page.locator('#thread .card-file').first().waitFor();
    await p.page.waitForTimeout(400);
    assert.deepEqual(loads(p), [], 'nothing loads while the request waits');

    await p.page.locator('#chat-request [data-request=accept]').click();
    assert.deepEqual((await p.waitCall('request_accept')).args, { conversation: WHO.id });
    if (loaded.length) {
      await p.page.waitForFunction(() => document.querySelectorAll('#thread .view-photo img').length >= 3);
    } else {
      await p.page.locator('#chat-request [data-request=accept]:not([disabled])').waitFor();
      await p.page.waitForTimeout(400);
    }
    assert.deepEqual(loads(p), loaded);
    await p.close();
  });
}
