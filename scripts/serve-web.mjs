// A small static file server for the browser edition, on 127.0.0.1 only
// (a secure context for WebUSB without certificates). Serves each folder
// given under its prefix: node scripts/serve-web.mjs PORT /=DIR [/x/=DIR...].
// PORT 0 takes a free port; the address is printed on the first line.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.wasm': 'application/wasm', '.png': 'image/png', '.json': 'application/json',
  '.hex': 'text/plain', '.zip': 'application/zip', '.webmanifest': 'application/manifest+json',
};

// What a host of the site should send with every file (the README's
// hosting section names them): the page's scripts only from the site
// itself, WebAssembly compiled, nothing framed, and the page isolated from
// other sites' pages and windows, without which the browser lets the
// program's worker share no memory with it.
export const HEADERS = {
  'Cross-Origin-Opener-Policy': 'same-origin',
  'Cross-Origin-Embedder-Policy': 'require-corp',
  'Content-Security-Policy': "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; " +
    "img-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'",
  'X-Content-Type-Options': 'nosniff',
};

// mounts: [[prefix, dir]...]; headers: what goes with every file. Resolves
// to the server once it listens.
export function serve(port, mounts, headers = HEADERS) {
  // Each root as given and as the file system resolves it.
  const roots = mounts.map(([prefix, dir]) => [prefix, path.resolve(dir), fs.realpathSync(path.resolve(dir))])
    .sort((a, b) => b[0].length - a[0].length);
  const server = http.createServer((req, res) => {
    let url;
    try {
      url = new URL(req.url, 'http://127.0.0.1');
    } catch (e) {
      res.writeHead(400).end();
      return;
    }
    let pathname;
    try {
      pathname = decodeURIComponent(url.pathname);
    } catch (e) {
      res.writeHead(400).end();
      return;
    }
    const mount = roots.find(([prefix]) => pathname.startsWith(prefix));
    if (!mount || pathname.includes('\0')) {
      res.writeHead(404).end();
      return;
    }
    const rest = path.posix.normalize('/' + pathname.slice(mount[0].length));
    // No dot-files or dot-folders (.git, .env, .htpasswd...): nothing the
    // site means to publish is named that way.
    if (rest.split('/').some((part) => part.startsWith('.'))) {
      res.writeHead(404).end();
      return;
    }
    let file = path.resolve(mount[1], '.' + rest);
    // Nothing outside the folder, whatever the address says, nor through a
    // symbolic link that points out of it.
    if (file !== mount[1] && !file.startsWith(mount[1] + path.sep)) {
      res.writeHead(404).end();
      return;
    }
    fs.realpath(file, (err0, real) => {
      if (err0 || (real !== mount[2] && !real.startsWith(mount[2] + path.sep))) {
        res.writeHead(404).end();
        return;
      }
      fs.stat(real, (err, st) => {
        if (err) {
          res.writeHead(404).end();
          return;
        }
        if (st.isDirectory()) {
          file = path.join(file, 'index.html');
          // index.html itself may be a link out.
          fs.realpath(file, (err1, realIndex) => {
            if (err1 || !realIndex.startsWith(mount[2] + path.sep)) res.writeHead(404).end();
            else send(realIndex, path.extname(file));
          });
        } else {
          send(real, path.extname(file));
        }
      });
    });
    function send(real, ext) {
      fs.readFile(real, (err2, data) => {
        if (err2) {
          res.writeHead(404).end();
          return;
        }
        res.writeHead(200, {
          'Content-Type': TYPES[ext] || 'application/octet-stream',
          'Content-Length': data.length,
          'Cache-Control': 'no-cache',
          ...headers,
        });
        res.end(req.method === 'HEAD' ? undefined : data);
      });
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const port = Number(process.argv[2] || 0);
  const mounts = process.argv.slice(3).map((m) => m.split('='));
  if (!mounts.length || mounts.some((m) => m.length !== 2)) {
    console.error('usage: serve-web.mjs PORT /=DIR [/prefix/=DIR...]');
    process.exit(2);
  }
  const server = await serve(port, mounts);
  console.log(`http://127.0.0.1:${server.address().port}/`);
}
