// The desktop add-on inside the real program: the compressor page restyled, outside
// addresses handed once to the (fake) default browser, and portal requests relayed to a
// loopback HTTPS portal that records what arrives.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

import { startEnvironment, artifactsDir } from './lib/harness.mjs';
import { addonScript } from '../fixtures/page-model.mjs';

const run = promisify(execFile);
const ENTRY = '/vessik-compressor/index.html';
const FIXTURE = 'shell://localhost/test/addon/index.html';
const SITE = 'https://halvoren.example';

// A portal of our own: a test root, a server certificate for 127.0.0.1 and the relay's
// loopback server, which logs every request before it answers.
async function startPortal() {
  const dir = mkdtempSync(join(tmpdir(), 'vk-addon-portal-'));
  const sh = (cmd) => run('sh', ['-c', cmd], { cwd: dir });
  const ec = '-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes';
  writeFileSync(join(dir, 'server.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n'
    + 'keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n');
  await sh(`openssl req -x509 ${ec} -keyout ca.key -out ca.pem -days 2 -subj '/CN=Add-on test root' `
    + '-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign');
  await sh(`openssl req ${ec} -keyout server.key -out server.csr -subj /CN=127.0.0.1`);
  await sh('openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 '
    + '-extfile server.ext -out server.pem');
  const log = join(dir, 'requests.jsonl');
  writeFileSync(log, '');
  const server = spawn('node', [resolve('tests/fixtures/https/server.mjs'), '--cert', join(dir, 'server.pem'),
    '--key', join(dir, 'server.key'), '--log', log], { stdio: ['pipe', 'pipe', 'inherit'] });
  const [line] = await createInterface({ input: server.stdout })[Symbol.asyncIterator]().next().then((r) => [r.value]);
  const { https } = JSON.parse(line);
  return {
    origin: `https://127.0.0.1:${https}`,
    ca: join(dir, 'ca.pem'),
    requests: () => readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)),
    stop() {
      server.stdin.end();
      server.kill();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

let env, portal, app;
before(async () => {
  [env, portal] = await Promise.all([startEnvironment(), startPortal()]);
  app = await env.launch({ env: { VESSIK_TEST_PORTAL_ORIGIN: portal.origin + '/', VESSIK_TEST_CA_FILE: portal.ca } });
  await app.waitForPage(ENTRY);
});
after(async () => {
  await app?.quit();
  portal?.stop();
  await env?.stop();
});

// Waits until the fake browser has been asked for `count` addresses, then a little longer
// so that a second, unwanted opening would show too.
async function opened(count) {
  const end = Date.now() + 10000;
  while (env.openedUrls().length < count && Date.now() < end) await sleep(100);
  await sleep(700);
  return env.openedUrls();
}

test('the compressor page is restyled for a desktop window', async () => {
  const view = await app.executeScript(`
    const shown = (sel) => { const e = document.querySelector(sel); return getComputedStyle(e).display !== 'none' && e.getBoundingClientRect().width > 0; };
    const win = document.querySelector('.win').getBoundingClientRect();
    return { back: shown('.back'), dots: shown('.tb .l'),
      win: [Math.round(win.left), Math.round(win.top), Math.round(win.width) === innerWidth, win.height >= innerHeight],
      chip: document.getElementById('ver').textContent, footer: document.getElementById('fv').textContent,
      note: document.getElementById('webnote').textContent };`);
  assert.deepEqual(view, {
    back: false, dots: false, win: [0, 0, true, true],
    chip: 'Linux · 1.0.0',
    footer: 'Version 1.0.0 · Linux · Video-Engine: FFmpeg',
    note: 'Linux-Version: rechnet direkt auf deinem Gerät, nichts wird hochgeladen.',
  });
  writeFileSync(join(artifactsDir, 'addon-compressor.png'), await app.screenshotPng());
});

test('a click on the logo opens the maker\'s site once and the window stays', async () => {
  const before = env.openedUrls().length;
  await app.click(await app.find('#logo'));
  assert.deepEqual((await opened(before + 1)).slice(before), [SITE]);
  assert.ok((await app.url()).endsWith(ENTRY));
  assert.ok(await app.windowId());
});

test('an outside link with target _blank opens once in the default browser', async () => {
  await app.navigate(FIXTURE);
  await app.waitForPage('/test/addon/index.html');
  const before = env.openedUrls().length;
  await app.click(await app.find('#out'));
  assert.deepEqual((await opened(before + 1)).slice(before), ['https://example.org/addon-link']);
  assert.equal(await app.url(), FIXTURE);
  // The add-on restyles fixture pages too: the status line lost its Mac sentence.
  assert.equal(await app.executeScript('return document.getElementById("status").textContent'), 'Bereit.');
});

test('window.open sends an outside address to the default browser and returns null', async () => {
  await app.navigate(FIXTURE);
  await app.waitForPage('/test/addon/index.html');
  const before = env.openedUrls().length;
  assert.equal(await app.executeScript('return window.open("https://example.org/from-open?a=1")'), null);
  assert.deepEqual((await opened(before + 1)).slice(before), ['https://example.org/from-open?a=1']);

  // A local address is the web view's own business; the default browser never sees it.
  await app.executeScript('window.open("other.html")');
  assert.deepEqual((await opened(before + 1)).slice(before), ['https://example.org/from-open?a=1']);
  assert.equal(await app.url(), FIXTURE);
});

const fetchIn = (url, init) => app.executeAsyncScript(`
  const [url, init, done] = arguments;
  fetch(url, init).then(async (r) => done({ status: r.status, ok: r.ok, bytes: [...new Uint8Array(await r.arrayBuffer())],
    headers: [...r.headers.entries()] }), (e) => done({ rejected: typeof e === 'string' ? e : String(e) }));`, url, init ?? null);

const reply = (head, bytes = []) =>
  '/api/raw?r=' + Buffer.concat([Buffer.from(head.replace(/\n/g, '\r\n') + '\r\n'), Buffer.from(bytes)]).toString('base64url');

test('portal requests are relayed without the fragment, with lower-case headers and the reply\'s bytes', async () => {
  await app.navigate(FIXTURE);
  await app.waitForPage('/test/addon/index.html');
  const seen = portal.requests().length;
  const got = await fetchIn('/api/x?y=1#f', { method: 'post', body: 'hallo', headers: { 'Content-Type': 'text/plain', 'X-Vessik': 'a' } });
  assert.equal(got.status, 200);
  const [req] = portal.requests().slice(seen);
  assert.equal(req.method, 'POST');
  assert.equal(req.url, '/api/x?y=1');
  assert.equal(Buffer.from(req.body, 'base64').toString(), 'hallo');
  const names = req.rawHeaders.filter((_, i) => i % 2 === 0);
  assert.ok(names.includes('content-type') && names.includes('x-vessik'), names.join(' '));
  assert.equal(req.rawHeaders[req.rawHeaders.indexOf('content-type') + 1], 'text/plain');

  const all = [...Array(256).keys()];
  const notFound = await fetchIn(reply('HTTP/1.1 404 Not Found\nX-Trace: T1\nContent-Length: 256\nConnection: close\n', all));
  assert.equal(notFound.status, 404);
  assert.equal(notFound.ok, false);
  assert.deepEqual(notFound.bytes, all);
  assert.ok(notFound.headers.some(([k, v]) => k === 'x-trace' && v === 'T1'));

  const empty = await fetchIn(reply('HTTP/1.1 200 OK\nContent-Length: 0\nConnection: close\n'));
  assert.deepEqual([empty.status, empty.bytes], [200, []]);

  const broken = await fetchIn(reply('nonsense\n'));
  assert.equal(typeof broken.rejected, 'string');
  assert.ok(broken.rejected.length > 0);
});

test('a request object is relayed with its address and method only; other paths stay local', async () => {
  await app.navigate(FIXTURE);
  await app.waitForPage('/test/addon/index.html');
  const seen = portal.requests().length;
  const got = await app.executeAsyncScript(`
    const done = arguments[0];
    fetch(new Request(location.origin + '/api/req?q=2', { method: 'PUT', body: 'inhalt', headers: { 'X-Req': '1' } }))
      .then((r) => done(r.status), (e) => done(String(e)));`);
  assert.equal(got, 200);
  const [req, ...more] = portal.requests().slice(seen);
  assert.deepEqual(more, []);
  assert.deepEqual([req.method, req.url, req.body], ['PUT', '/api/req?q=2', '']);
  assert.ok(!req.rawHeaders.some((h) => h.toLowerCase() === 'x-req'));

  for (const url of ['/api', '/API/x', '/test/addon/other.html']) await fetchIn(url);
  assert.equal(portal.requests().length, seen + 1);
});

// Added text and what the add-on makes of it: the wording names the platform the program runs
// on, also where it narrows a list of platforms.
const ADDED = [
  ['Version 1.0 · Web · Video-Engine: FFmpeg', 'Version 1.0.0 · Linux · Video-Engine: FFmpeg'],
  ['Für · Windows · macOS', 'Für · Linux'],
  ['Für · macOS · Windows', 'Für · Linux'],
  ['Browser · 1.0.0', 'Linux · 1.0.0'],
  ['Browser-Version: rechnet hier.', 'Linux-Version: rechnet hier.'],
];

test('in the web view: added text is rewritten, text changed in place stays, one video plays, a second run changes nothing', async () => {
  await app.navigate(FIXTURE);
  await app.waitForPage('/test/addon/index.html');
  const source = addonScript();
  const added = await app.executeAsyncScript(`
    const [texts, done] = arguments;
    const box = document.createElement('div');
    for (const t of texts) box.appendChild(document.createElement('p')).textContent = t;
    document.body.appendChild(box);
    setTimeout(() => { done([...box.children].map((p) => p.textContent)); box.remove(); }, 0);`, ADDED.map((c) => c[0]));
  assert.deepEqual(added, ADDED.map((c) => c[1]));
  const got = await app.executeAsyncScript(`
    const [source, done] = arguments;
    const status = document.getElementById('status');
    status.textContent = 'Komprimieren hat nicht geklappt. Für dieses Format bitte die Mac-App nehmen.';
    const node = status.appendChild(document.createTextNode(''));
    setTimeout(() => {
      node.data = ' Die Mac-App bleibt.';
      const [a, b] = [document.getElementById('v1'), document.getElementById('v2')];
      a.play().catch(() => {});
      setTimeout(() => {
        b.play().catch(() => {});
        setTimeout(() => {
          const before = [window.open, window.fetch, document.querySelectorAll('style').length];
          (0, eval)(source);
          const after = [window.open, window.fetch, document.querySelectorAll('style').length];
          done({ status: status.textContent, paused: [a.paused, b.paused], same: before.every((v, i) => v === after[i]) });
        }, 100);
      }, 100);
    }, 50);`, source);
  assert.deepEqual(got, { status: 'Komprimieren hat nicht geklappt. Die Mac-App bleibt.', paused: [true, false], same: true });
});

test('a canvas app keeps its look while its outside links and portal requests are still handled', async () => {
  await app.navigate('shell://localhost/test/addon/canvas.html');
  await app.waitForPage('/test/addon/canvas.html');
  const look = await app.executeScript(`return [getComputedStyle(document.getElementById('back')).display,
    document.getElementById('text').textContent, document.querySelectorAll('style').length]`);
  assert.deepEqual(look, ['block', 'Die Mac-App ist schneller. Web · 1.0.0', 0]);
  const before = env.openedUrls().length;
  await app.click(await app.find('#out'));
  assert.deepEqual((await opened(before + 1)).slice(before), ['https://example.org/canvas-link']);
  const seen = portal.requests().length;
  assert.equal((await fetchIn('/api/canvas')).status, 200);
  assert.deepEqual(portal.requests().slice(seen).map((r) => r.url), ['/api/canvas']);
});
