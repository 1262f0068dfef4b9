// A contact row of the Contacts tab opens the person's view from its own button (by mouse
// and by keyboard), besides the chat the row opens; focus comes back to it when the view closes.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, fixture, startReplies } = require('../harness/page.js');

const contacts = fixture('contacts.json');
const card = fixture('person.json');
const [, ben, kim] = contacts;

async function open() {
  const replies = Object.assign(startReplies(), {
    contacts, contacts_refresh: false, opened_taken: null, contact_add: null,
    person: (args) => Object.assign(JSON.parse(JSON.stringify(card)), { id: args.user }),
  });
  const p = await openPage({ locked: false, replies });
  await p.page.locator('[data-rail="contacts"]').click();
  await p.page.locator('#contacts .contact-row').first().waitFor();
  return p;
}
const rowOf = (p, c) => p.page.locator(`#contacts .contact-row[data-id="${c.id}"]`);

test('a contact\'s profile button opens the person view, not the chat', async () => {
  const p = await open();
  for (const [c, how] of [[ben, 'click'], [kim, 'keys']]) {
    const button = rowOf(p, c).locator('.contact-profile');
    assert.equal(await button.getAttribute('aria-label'), 'View profile');
    if (how === 'click') await button.click();
    else {
      // The row's tab stop, then Tab to its profile button.
      await rowOf(p, c).locator('.contact-open').focus();
      await p.page.keyboard.press('Tab');
      assert.equal(await button.evaluate((b) => b === document.activeElement), true);
      await p.page.keyboard.press('Enter');
    }
    const sheet = p.page.locator('#person');
    await sheet.locator('.person-body:not([aria-busy])').waitFor();
    assert.deepEqual(p.calls.filter((x) => x.name === 'person').at(-1).args, { user: c.id });
    await p.page.keyboard.press('Escape');
    await sheet.waitFor({ state: 'hidden' });
    assert.equal(await button.evaluate((b) => b === document.activeElement), true, 'focus back on the button');
  }
  assert.equal(p.calls.filter((x) => x.name === 'chat_with').length, 0, 'no chat was made');
  assert.equal(await p.page.locator('#contacts').isVisible(), true, 'the tab stays');
  await p.close();
});
