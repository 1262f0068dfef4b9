// A loopback server for the page's browser tests: it serves exactly the files the packer packs
// (the folder named by MELVOK_PAGE_FILES), with the same content types and headers the
// program's page scheme sends, the .html files under the program's own Content-Security-Policy.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..', '..');

// The types the program's page scheme gives by extension.
const types = {
  html: 'text/html; charset=utf-8',
  js: 'text/javascript; charset=utf-8',
  css: 'text/css; charset=utf-8',
  json: 'application/json',
  svg: 'image/svg+xml',
  png: 'image/png',
  webp: 'image/webp',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  wav: 'audio/wav',
  ogg: 'audio/ogg',
  woff2: 'font/woff2',
  ico: 'image/x-icon',
};

function contentType(file) {
  const dot = file.lastIndexOf('.');
  return (dot >= 0 && types[file.slice(dot + 1)]) || 'application/octet-stream';
}

// The policy as the program sends it: the adjacent string literals that make up
// `kPagePolicy` in src/shell/page.hpp, joined.
function readPolicy(headerFile = path.join(root, 'src', 'shell', 'page.hpp')) {
  const text = fs.readFileSync(headerFile, 'utf8');
  const start = text.search(/\bkPagePolicy\s*=/);
  if (start < 0) throw new Error(`no kPagePolicy in ${headerFile}`);
  // The literals hold ';' themselves: the statement ends at the first ';' outside them.
  let i = text.indexOf('=', start) + 1;
  let policy = '';
  let found = false;
  for (;;) {
    while (i < text.length && /\s/.test(text[i])) i += 1;
    if (text[i] === ';') break;
    if (text[i] !== '"') throw new Error(`kPagePolicy in ${headerFile} is not a plain string literal`);
    let j = i + 1;
    while (j < text.length && text[j] !== '"') {
      if (text[j] === '\\') throw new Error('kPagePolicy holds an escape the harness does not read');
      j += 1;
    }
    policy += text.slice(i + 1, j);
    found = true;
    i = j + 1;
  }
  if (!found) throw new Error(`kPagePolicy in ${headerFile} is empty`);
  return policy;
}

function pageFiles() {
  const dir = process.env.MELVOK_PAGE_FILES || path.join(root, 'build', 'src', 'shell', 'page', 'files');
  if (!fs.existsSync(path.join(dir, 'index.html'))) {
    throw new Error(`no packed page files in ${dir} (build the melvok_page target, or set MELVOK_PAGE_FILES)`);
  }
  return fs.realpathSync(dir);
}

// Starts the server; resolves with {url, policy, dir, close()}. `url` ends in '/'.
function startServer(options = {}) {
  const dir = options.dir || pageFiles();
  const policy = options.policy || readPolicy();
  const server = http.createServer((req, res) => {
    const notFound = () => {
      res.writeHead(404, { 'content-type': 'text/plain', 'cache-control': 'no-store' });
      res.end();
    };
    if (req.method !== 'GET' && req.method !== 'HEAD') return notFound();
    let name;
    try {
      name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    } catch (e) {
      return notFound();
    }
    if (name === '/') name = '/index.html';
    const file = path.join(dir, path.normalize(name));
    if (!file.startsWith(dir + path.sep)) return notFound();
    let body;
    try {
      if (!fs.lstatSync(file).isFile()) return notFound();
      body = fs.readFileSync(file);
    } catch (e) {
      return notFound();
    }
    const headers = {
      'content-type': contentType(file),
      'content-length': body.length,
      'cache-control': 'no-store',
      'x-content-type-options': 'nosniff',
    };
    if (file.endsWith('.html')) headers['content-security-policy'] = policy;
    res.writeHead(200, headers);
    res.end(req.method === 'HEAD' ? undefined : body);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}/`,
        policy,
        dir,
        close: () => new Promise((done) => {
          server.closeAllConnections();
          server.close(() => done());
        }),
      });
    });
  });
}

module.exports = { startServer, readPolicy, contentType };
