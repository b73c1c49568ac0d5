// The main window's navigation policy in the real program: outside web addresses go to the
// default browser while the window keeps its page; the program's own pages, localhost and
// names under .localhost, and addresses without a web host stay with the web view.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { setTimeout as sleep } from 'node:timers/promises';

import { startEnvironment, freePort } from './lib/harness.mjs';

const ENTRY = '/vessik-compressor/index.html';
const HOME = `shell://localhost${ENTRY}`;

let env;
let app;
let port;
const servers = [];
const served = [];  // paths the loopback server was asked for

before(async () => {
  env = await startEnvironment();
  port = await freePort();
  for (const host of ['127.0.0.1', '::1']) {
    const server = createServer((req, res) => {
      served.push(req.url);
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end('<!doctype html><title>loopback</title><p id="local">loopback page</p>');
    });
    await new Promise((ok, fail) => server.once('error', fail).listen(port, host, ok));
    servers.push(server);
  }
  app = await env.launch();
  await app.waitForPage(ENTRY);
});
after(async () => {
  await app?.quit();
  for (const s of servers) s.close();
  await env?.stop();
});

// Back on the compressor page with a mark that only this document carries.
async function freshPage() {
  const href = await app.executeScript('return location.href');
  if (href !== HOME) {
    await app.navigate(HOME);
    await app.waitForPage(ENTRY);
  }
  const mark = `m${Math.random().toString(36).slice(2)}`;
  await app.executeScript('window.__navMark = arguments[0]', mark);
  return mark;
}

// Leaves the page the way a script does, outside the WebDriver call that asks for it.
function setLocation(url) {
  return app.executeScript('setTimeout(() => { location.href = arguments[0]; }, 0)', url);
}

async function until(what, fn, timeoutMs = 8000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn().catch(() => null);
    if (v) return v;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

test('the entry page forwards to the compressor page without a history entry', async () => {
  assert.equal(await app.executeScript('return location.href'), HOME);
  assert.equal(await app.executeScript('return history.length'), 1);
});

test('outside web addresses open in the default browser and the window keeps its page', async () => {
  const cases = [
    ['https outside', 'https://example.com/outside?q=1', 'https://example.com/outside?q=1'],
    ['upper-case scheme and host', 'HTTPS://EXAMPLE.COM/Upper', 'https://example.com/Upper'],
    ['looks like localhost', 'https://localhost.evil.example/', 'https://localhost.evil.example/'],
    ['localhost with a final point', `http://localhost.:${port}/dot`, `http://localhost.:${port}/dot`],
    ['loopback v4', `http://127.0.0.1:${port}/v4`, `http://127.0.0.1:${port}/v4`],
    ['loopback v6', `http://[::1]:${port}/v6`, `http://[::1]:${port}/v6`],
  ];
  for (const [what, url, opened] of cases) {
    const mark = await freshPage();
    await setLocation(url);
    await until(`${what} in the default browser`, async () => env.openedUrls().includes(opened));
    await sleep(200);
    assert.equal(await app.executeScript('return window.__navMark'), mark, `${what}: same document`);
    assert.equal(await app.executeScript('return location.href'), HOME, what);
  }
  assert.deepEqual(served, [], 'the window loaded none of them');
  assert.deepEqual(env.openedUrls(), cases.map(([, , opened]) => opened));
});

test('local and hostless addresses are left to the web view', async () => {
  const before = env.openedUrls().length;
  const blob = 'URL.createObjectURL(new Blob(["<p>blob page</p>"], { type: "text/html" }))';
  // [what, address (or a script giving it), how the window shows that it went ahead]
  const cases = [
    ['localhost with port', `http://localhost:${port}/local`,
      () => app.executeScript('return document.getElementById("local")?.textContent')],
    ['name under .localhost', `http://vessik.localhost:${port}/sub`, null],
    ['about:blank', 'about:blank', async () => (await app.executeScript('return location.href')) === 'about:blank'],
    ['blob', { script: blob },
      async () => (await app.executeScript('return location.protocol')) === 'blob:'],
    ['data', 'data:text/html,<p>data page</p>', null],
    ['mailto', 'mailto:someone@example.com', null],
    ['ftp', 'ftp://example.com/file.txt', null],
    ['file without host', 'file:///etc/hostname', null],
    ['file with host', 'file://server/share/x.txt', null],
  ];
  for (const [what, target, wentAhead] of cases) {
    await freshPage();
    if (typeof target === 'string') await setLocation(target);
    else await app.executeScript(`const u = ${target.script}; setTimeout(() => { location.href = u; }, 0)`);
    if (wentAhead) await until(`${what} shown in the window`, wentAhead);
    else await sleep(400);
  }
  assert.ok(served.includes('/local'), 'localhost was loaded in the window');
  assert.deepEqual(env.openedUrls().slice(before), [], 'none went to the default browser');
});

test('frames are asked about too: an outside address in a frame opens in the default browser', async () => {
  // WebKitGTK asks about sub-frame navigations as about the main frame's.
  const before = env.openedUrls().length;
  const mark = await freshPage();
  await app.executeScript(`
    const src = document.createElement('iframe');
    src.src = 'https://frame.example/src';
    const scripted = document.createElement('iframe');
    document.body.append(src, scripted);
    setTimeout(() => { scripted.contentWindow.location.href = 'https://frame.example/scripted'; }, 0);`);
  await until('both frame addresses in the default browser', async () =>
    env.openedUrls().length - before === 2);
  assert.deepEqual(env.openedUrls().slice(before).sort(),
    ['https://frame.example/scripted', 'https://frame.example/src']);
  assert.equal(await app.executeScript('return window.__navMark'), mark);
  assert.deepEqual(await app.executeScript(
    'return [...document.querySelectorAll("iframe")].map((f) => f.contentWindow.location.href)'),
  ['about:blank', 'about:blank']);
});
