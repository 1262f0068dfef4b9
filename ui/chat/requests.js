// The harder answers to a message request: Block (after a question: block the person, then
// delete the chat) and Block and report (a reason and a few words for the moderators, then
// the report, the block and the deleted chat, in that order). The chat goes from the pane
// and the list once it is deleted.
(function () {
  'use strict';
  const M = (window.Melvok = window.Melvok || {});

  const DETAILS_MAX = 1000;
  const I = () => M.i18n || window.MelvokI18n;
  const t = (text) => I().t(text);
  const key = (text) => text;
  const el = (tag, props, children) => M.dom.el(tag, props, children);

  const REASONS = [
    ['spam', key('Spam')],
    ['abuse', key('Abuse or harassment')],
    ['impersonation', key('Pretending to be someone else')],
    ['illegal', key('Something illegal')],
    ['other', key('Something else')],
  ];

  function sentenceOf(err) {
    const e = M.errors.from(err);
    if (e.word === 'rate_limited') return t('Too many reports for today.');
    return M.errors.sentence(e);
  }

  // The chat is gone from this computer: the pane closes it and the list is read again.
  function gone(conversation) {
    const c = M.chat && typeof M.chat.current === 'function' ? M.chat.current() : null;
    const pane = document.getElementById('chat');
    if ((c && c.id === conversation) || (pane && pane.dataset.conversation === conversation)) {
      if (M.chat && typeof M.chat.close === 'function') M.chat.close();
    }
    if (M.list && typeof M.list.redraw === 'function') M.list.redraw();
  }

  // Blocks the person, then deletes the chat. A block that holds while the deletion fails is
  // said as the deletion's failure (the person stays blocked).
  function blockThenDelete(a) {
    return M.bridge.call('block_set', { user: a.user, on: true })
      .then(() => M.bridge.call('chat_clear', { conversation: a.conversation, delete: true }))
      .then(() => { gone(a.conversation); });
  }

  function sheet(id, title, body, opener) {
    const old = document.getElementById(id);
    if (old && old.open) old.close();
    const close = el('button', { class: 'icon-button', attrs: { type: 'button', title: t('Close'), 'aria-label': t('Close') } }, [M.icons.icon('close')]);
    const dialog = el('dialog', { class: 'sheet action-sheet', attrs: { id, 'aria-labelledby': id + '-title' } }, [
      el('header', { class: 'sheet-head' }, [el('h2', { attrs: { id: id + '-title' } }, [title]), close]),
      ...body,
    ]);
    close.addEventListener('click', () => dialog.close());
    dialog.addEventListener('close', () => {
      if (opener && opener.isConnected && typeof opener.focus === 'function') opener.focus();
    }, { once: true });
    M.app.sheet(dialog);
    return dialog;
  }

  // a: {conversation, user, title, opener}
  function block(a) {
    const status = el('p', { class: 'status', attrs: { role: 'status' } });
    const yes = el('button', { class: 'button is-danger', text: t('Block'), attrs: { type: 'button', 'data-yes': '' } });
    const no = el('button', { class: 'button is-quiet', text: t('Cancel'), attrs: { type: 'button', 'data-cancel': '' } });
    const dialog = sheet('request-block', I().fill('Block {0}?', [a.title || '']), [
      el('div', { class: 'sheet-body' }, [
        el('p', { text: t('They will not be able to message or call you, and this chat is deleted.') }),
        el('div', { class: 'sheet-actions' }, [no, yes]),
      ]),
      status,
    ], a.opener);
    no.addEventListener('click', () => dialog.close());
    yes.addEventListener('click', () => {
      yes.disabled = true; no.disabled = true;
      status.textContent = '';
      blockThenDelete(a).then(() => { if (dialog.open) dialog.close(); }, (err) => {
        yes.disabled = false; no.disabled = false;
        status.textContent = sentenceOf(err);
      });
    });
    no.focus();
    return dialog;
  }

  function report(a) {
    const status = el('p', { class: 'status', attrs: { role: 'status' } });
    const group = el('div', { class: 'report-reasons', attrs: { role: 'radiogroup', 'aria-label': t('Reason') } });
    REASONS.forEach(([word, label], i) => {
      const radio = el('input', { attrs: { type: 'radio', name: 'request-report-reason', value: word } });
      if (i === 0) radio.checked = true;
      group.appendChild(el('label', { class: 'report-reason' }, [radio, el('span', { text: t(label) })]));
    });
    const details = el('textarea', {
      class: 'report-details',
      attrs: { rows: '3', dir: 'auto', maxlength: String(DETAILS_MAX), 'aria-label': t('Details (optional)'), placeholder: t('Details (optional)') },
    });
    const left = el('p', { class: 'report-count', attrs: { 'aria-live': 'polite' } });
    const drawLeft = () => {
      M.dom.clear(left);
      left.appendChild(I().fill('{0} of {1}', [String(Array.from(details.value).length), String(DETAILS_MAX)]));
    };
    details.addEventListener('input', () => {
      // Characters, not code units: a pasted text longer than that is cut.
      const chars = Array.from(details.value);
      if (chars.length > DETAILS_MAX) details.value = chars.slice(0, DETAILS_MAX).join('');
      drawLeft();
    });
    drawLeft();
    const yes = el('button', { class: 'button is-danger', text: t('Block and report'), attrs: { type: 'button', 'data-yes': '' } });
    const no = el('button', { class: 'button is-quiet', text: t('Cancel'), attrs: { type: 'button', 'data-cancel': '' } });
    const dialog = sheet('request-report', I().fill('Report {0}?', [a.title || '']), [
      el('div', { class: 'sheet-body' }, [
        el('p', { text: t('The moderators get this person’s account and your reason; no message of the chat is sent. Then they are blocked and this chat is deleted.') }),
        group, details, left,
        el('div', { class: 'sheet-actions' }, [no, yes]),
      ]),
      status,
    ], a.opener);
    no.addEventListener('click', () => dialog.close());
    let reported = false;
    yes.addEventListener('click', () => {
      const picked = group.querySelector('input:checked');
      const reason = picked ? picked.value : 'other';
      yes.disabled = true; no.disabled = true;
      status.textContent = '';
      // A report already taken is not sent again when the block after it is tried again.
      const first = reported ? Promise.resolve(null)
        : M.bridge.call('person_report', { user: a.user, reason, details: details.value.trim(), conversation: a.conversation });
      first.then(() => { reported = true; return blockThenDelete(a); })
        .then(() => { if (dialog.open) dialog.close(); }, (err) => {
          yes.disabled = false; no.disabled = false;
          status.textContent = sentenceOf(err);
        });
    });
    group.querySelector('input').focus();
    return dialog;
  }

  M.requests = { block, report };
})();
