// The page's sources keep to the safe forms: no markup built from text, no code from text,
// no forms or inline styles, the network only through the bridge, no worker but the beat.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { uiFiles, read, dropComments } = require('../harness/sources.js');

// The one file that talks to the backend.
const bridgeFile = 'app/bridge.js';

// [what, pattern, files it is allowed in]
const scriptRules = [
  ['innerHTML', /\.innerHTML\b/, []],
  ['outerHTML', /\.outerHTML\b/, []],
  ['insertAdjacentHTML', /\binsertAdjacentHTML\b/, []],
  ['createContextualFragment', /\bcreateContextualFragment\b/, []],
  ['DOMParser', /\bDOMParser\b/, []],
  ['srcdoc', /\bsrcdoc\b/, []],
  ['eval', /(?<![\w$.])eval\s*\(|\b(?:window|globalThis|self)\.eval\b/, []],
  ['new Function', /\bnew\s+Function\b|(?<![\w$.])Function\s*\(/, []],
  ['a timer given a string', /\bset(?:Timeout|Interval)\s*\(\s*['"`]/, []],
  ['document.write', /\bdocument\.write(?:ln)?\b/, ['i18n.js']],
  ['a <form>', /<form\b/i, []],
  ['a <style> element', /<style\b/i, []],
  ['createElement of a form or style', /createElement\(\s*['"`](?:form|style)['"`]/i, []],
  ['a style attribute', /\sstyle\s*=\s*["'`]|setAttribute\(\s*['"`]style['"`]|\.style\.cssText\b/, []],
  ['fetch', /(?<![\w$.])fetch\s*\(|\.fetch\s*\(/, [bridgeFile]],
  ['XMLHttpRequest', /\bXMLHttpRequest\b/, [bridgeFile]],
  ['WebSocket, EventSource or a beacon', /\bWebSocket\b|\bEventSource\b|\bsendBeacon\b/, []],
  ['the raw bridge', /__MELVOK__/, [bridgeFile]],
  ['a worker besides ticker.js', /\bnew\s+(?:Shared)?Worker\s*\((?!\s*['"]ticker\.js['"]\s*\))|\bserviceWorker\b|\bWorklet\b|\b(?:audio|paint|animation|layout)Worklet\b/, []],
];
const htmlRules = [
  ['a <form>', /<form\b/i],
  ['a <style> element', /<style\b/i],
  ['a style attribute', /\sstyle\s*=/i],
  ['an inline handler', /<[^>]*\son[a-z]+\s*=/i],
  ['an inline script', /<script\b(?![^>]*\ssrc=)[^>]*>/i],
  ['a javascript: link', /javascript:/i],
];

function findings(text, kind, file, rules) {
  const code = dropComments(text, kind);
  const out = [];
  const lines = code.split('\n');
  for (const [what, pattern, allowed] of rules) {
    if (allowed && allowed.includes(file)) continue;
    lines.forEach((line, i) => { if (pattern.test(line)) out.push(`${file}:${i + 1}: ${what}: ${line.trim().slice(0, 120)}`); });
  }
  return out;
}

test('each rule catches its unsafe form and lets the safe one through', () => {
  const caught = [
    ['js', 'row.innerHTML = name;'],
    ['js', "el.insertAdjacentHTML('beforeend', x)"],
    ['js', "eval('1')"],
    ['js', "window.eval(text)"],
    ['js', "const f = new Function('a', 'return a');"],
    ['js', "setTimeout('tick()', 10)"],
    ['js', "document.write('<p>')"],
    ['js', "const f = '<form action=x>';"],
    ['js', "document.createElement('style')"],
    ['js', "el.setAttribute('style', 'color: red')"],
    ['js', 'const s = `<div style="color: red">`;'],
    ['js', "fetch('https://example.com/')"],
    ['js', 'new XMLHttpRequest()'],
    ['js', "window.__MELVOK__.invoke('home')"],
    ['js', "new Worker('other.js')"],
    ['js', 'new Worker(url)'],
    ['html', '<form method="dialog">'],
    ['html', '<p style="color: red">'],
    ['html', '<button onclick="go()">'],
    ['html', '<script>go()</script>'],
    ['html', '<style>p {}</style>'],
  ];
  for (const [kind, text] of caught) {
    const rules = kind === 'js' ? scriptRules : htmlRules;
    assert.notDeepEqual(findings(text, kind, 'feature/x.js', rules), [], text);
  }
  const fine = [
    ['js', "el.textContent = name; el.style.width = w + 'px'; root.style.setProperty('--list', w);"],
    ['js', "// no innerHTML here, and no fetch( either\nconst a = 1;"],
    ['js', "const w = new Worker('ticker.js');"],
    ['js', "setTimeout(next, 2000); setInterval(() => beat(), 1000);"],
    ['js', 'const evaluate = retrieval(x); const format = 1;'],
    ['html', '<script src="main.js"></script><dialog class="sheet"><p data-t="Close">Close</p></dialog>'],
    ['html', '<!-- <form> was here --><p>'],
  ];
  for (const [kind, text] of fine) {
    const rules = kind === 'js' ? scriptRules : htmlRules;
    assert.deepEqual(findings(text, kind, 'feature/x.js', rules), [], text);
  }
});

test('the page\'s scripts keep to the safe forms', () => {
  const problems = [];
  for (const file of uiFiles('.js')) problems.push(...findings(read(file), 'js', file, scriptRules));
  assert.equal(problems.length, 0, `\n${problems.join('\n')}`);
});

test('the page\'s html keeps to the safe forms', () => {
  const problems = [];
  for (const file of uiFiles('.html')) problems.push(...findings(read(file), 'html', file, htmlRules));
  assert.equal(problems.length, 0, `\n${problems.join('\n')}`);
});

test('the page\'s styles import nothing and load nothing from outside', () => {
  const problems = [];
  for (const file of uiFiles('.css')) {
    dropComments(read(file), 'css').split('\n').forEach((line, i) => {
      if (/@import\b|url\(\s*['"]?(?:https?:|\/\/|javascript:)|expression\(/i.test(line)) problems.push(`${file}:${i + 1}: ${line.trim()}`);
    });
  }
  assert.equal(problems.length, 0, `\n${problems.join('\n')}`);
});
