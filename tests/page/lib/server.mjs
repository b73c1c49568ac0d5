// A loopback HTTP server for the page set that the program embeds.
//
// It serves the staged release set that the asset generator writes to
// ${VK_BUILD_DIR:-build}/asset-root/release/, so the tests see exactly the files the program
// carries. Without a build it falls back to dist/ plus the engine files from node_modules,
// mapped to the folder where the page expects them.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { BUILD_DIR, SOURCE_DIR } from '../../fixtures/page-model.mjs';

export { SOURCE_DIR };

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.txt': 'text/plain; charset=utf-8',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.otf': 'font/otf',
  '.ttf': 'font/ttf',
};

export function contentType(file) {
  return TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
}

const ENGINE_FILES = {
  'vessik-compressor/ffmpeg/ffmpeg.js': 'node_modules/@ffmpeg/ffmpeg/dist/umd/ffmpeg.js',
  'vessik-compressor/ffmpeg/814.ffmpeg.js': 'node_modules/@ffmpeg/ffmpeg/dist/umd/814.ffmpeg.js',
  'vessik-compressor/ffmpeg/ffmpeg-core.js': 'node_modules/@ffmpeg/core/dist/umd/ffmpeg-core.js',
  'vessik-compressor/ffmpeg/ffmpeg-core.wasm': 'node_modules/@ffmpeg/core/dist/umd/ffmpeg-core.wasm',
};

function walk(dir, prefix, out) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const rel = prefix ? `${prefix}/${e.name}` : e.name;
    if (e.isDirectory()) walk(path.join(dir, e.name), rel, out);
    else out.set(rel, path.join(dir, e.name));
  }
  return out;
}

// Request path (without the leading "/") -> file on disk.
export function assetFiles() {
  const staged = path.join(BUILD_DIR, 'asset-root', 'release');
  if (fs.existsSync(staged)) return walk(staged, '', new Map());
  const files = walk(path.join(SOURCE_DIR, 'dist'), '', new Map());
  for (const [rel, src] of Object.entries(ENGINE_FILES)) files.set(rel, path.join(SOURCE_DIR, src));
  return files;
}

// An empty page at the same origin, for tests that prepare the storage before the real page
// loads. It is not part of the program's file set.
export const BLANK = '__blank.html';
const BLANK_PAGE = { body: '<!doctype html><title>blank</title>' };

// Starts the server on a free loopback port. `extra` maps further request paths to
// {type, body} for fixture pages of a test; it is read on every request, so pages may be
// added after the start. Resolves with {url, origin, close}.
export async function startServer({ extra = {} } = {}) {
  const files = assetFiles();

  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '');
    const page = Object.hasOwn(extra, rel) ? extra[rel] : rel === BLANK ? BLANK_PAGE : null;
    if (page) {
      res.writeHead(200, { 'content-type': page.type || contentType(rel), 'cache-control': 'no-store' });
      res.end(page.body);
      return;
    }
    const file = files.get(rel === '' ? 'index.html' : rel);
    if (!file) {
      res.writeHead(404, { 'content-type': 'text/plain; charset=utf-8' });
      res.end('not found');
      return;
    }
    res.writeHead(200, { 'content-type': contentType(file), 'cache-control': 'no-store' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    url: p => origin + '/' + p.replace(/^\/+/, ''),
    close: () => new Promise(resolve => { server.closeAllConnections(); server.close(resolve); }),
  };
}
