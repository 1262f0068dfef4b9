// Texts from outside (names, messages, titles) that a screen must show as they are: never as
// markup, never translated, never as a template, never breaking the layout or its direction.
'use strict';

const hostile = Object.freeze([
  '<b>bold</b><script>window.__melvokHostile = 1</script>',
  '<img src=x onerror="window.__melvokHostile = 1">',
  '\u202Eexe.tset\u202C and after',
  '{0}',
  'Settings',
  'W'.repeat(10000),
]);

module.exports = { hostile };
