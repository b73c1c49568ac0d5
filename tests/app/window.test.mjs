// The main window as the window shell builds it: title, size limits, maximized start, the
// dark background before the page paints, fixed zoom, the local origin under POST, and
// website data that survives a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { startEnvironment, testBinary, artifactsDir } from './lib/harness.mjs';

const ENTRY = '/vessik-compressor/index.html';
const BACKGROUND = [0x1c, 0x1c, 0x1e];

let env;
let app;
before(async () => {
  env = await startEnvironment();
});
after(async () => {
  await app?.quit();
  await env?.stop();
});

async function mainApp() {
  if (!app) {
    app = await env.launch();
    await app.waitForPage(ENTRY);
  }
  return app;
}

async function netWmState(id) {
  return env.x11('xprop', ['-id', id, '_NET_WM_STATE']);
}

const close = (a, b, tolerance = 3) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

test('the window opens maximized with the product name as its title', async () => {
  const a = await mainApp();
  const id = await a.windowId('Vessik Compressor');
  const state = await netWmState(id);
  assert.match(state, /_NET_WM_STATE_MAXIMIZED_VERT/);
  assert.match(state, /_NET_WM_STATE_MAXIMIZED_HORZ/);
  const rect = await a.windowRect();
  assert.equal(rect.width, 1920, 'the maximized window spans the screen');
  assert.ok(rect.height > 1000, `maximized height ${rect.height}`);
});

test('restored, the content area is 1440 x 900 and cannot shrink below 960 x 600', async () => {
  const a = await mainApp();
  const id = await a.windowId();
  await env.x11('wmctrl', ['-i', '-r', id, '-b', 'remove,maximized_vert,maximized_horz']);
  const inner = () => a.executeScript('return [innerWidth, innerHeight]');
  await a.waitFor('the restored size', 'return innerWidth === 1440 && innerHeight === 900', 5000)
    .catch(async (e) => assert.fail(`${e.message}; inner size is ${await inner()}`));
  assert.doesNotMatch(await netWmState(id), /MAXIMIZED/);

  for (const [w, h] of [[500, 300], [959, 1000], [1200, 599]]) {
    await a.setWindowRect({ width: w, height: h });
    const [iw, ih] = await inner();
    assert.ok(iw >= 960 && ih >= 600, `asked for ${w}x${h}, got ${iw}x${ih}`);
    assert.equal(iw, Math.max(w, 960));
    assert.equal(ih, Math.max(h, 600));
  }
  // The window manager maximizes after the driver has answered; later tests need the
  // settled window.
  await a.maximize();
  await a.waitFor('the window maximized again', 'return innerWidth === 1920', 5000);
});

test('the page is shown at 100 % whatever keys or the wheel ask for zoom', async () => {
  const a = await mainApp();
  const metrics = () => a.executeScript('return [devicePixelRatio, innerWidth, innerHeight]');
  const before = await metrics();
  for (const keys of ['ctrl+plus', 'ctrl+equal', 'ctrl+KP_Add', 'ctrl+minus', 'ctrl+KP_Subtract',
    'ctrl+shift+plus']) {
    await a.realKeys(keys);
    await new Promise((r) => setTimeout(r, 150));
    assert.deepEqual(await metrics(), before, `after ${keys}`);
  }
  await a.realWheel(3, ['ctrl']);
  await a.realWheel(-3, ['ctrl']);
  assert.deepEqual(await metrics(), before, 'after Ctrl with the wheel');
});

test('browser keys: F5 and Ctrl+R reload, Ctrl+F finds in the page, Ctrl+P prints', async () => {
  const a = await mainApp();
  const mark = () => a.executeScript(`window.__shellKeys = [];
    addEventListener('keydown', (e) => __shellKeys.push(e.key));
    return performance.timeOrigin;`);
  for (const keys of ['F5', 'ctrl+r']) {
    const loaded = await mark();
    await a.realKeys(keys);
    await a.waitFor(`a reload by ${keys}`, 'return window.__shellKeys === undefined && document.readyState === "complete"');
    assert.notEqual(await a.executeScript('return performance.timeOrigin'), loaded);
    await a.waitForPage(ENTRY);
  }

  // While the find field has the focus, typed keys search instead of reaching the page.
  await mark();
  await a.realKeys('ctrl+f');
  await new Promise((r) => setTimeout(r, 300));
  await a.realKeys('V', 'i', 'd');
  await new Promise((r) => setTimeout(r, 300));
  await env.grabScreen({ png: join(artifactsDir, 'window-find-bar.png') });
  assert.deepEqual(await a.executeScript('return __shellKeys'), ['Control', 'f']);
  await a.realKeys('Escape', 'x');
  await a.waitFor('keys back at the page', 'return __shellKeys.includes("x")', 3000);

  // No developer tools: the inspector's keys open no window of any kind.
  const windows = () => env.x11('xdotool', ['search', '--onlyvisible', '--pid', String(a.pid), '--name', '.'])
    .then((o) => o.trim().split('\n').length, () => 0);
  const shown = await windows();
  await a.realKeys('F12', 'ctrl+shift+i', 'ctrl+shift+c');
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(await windows(), shown);

  await a.realKeys('ctrl+p');
  let dialog = '';
  for (const end = Date.now() + 10000; !dialog && Date.now() < end;) {
    await new Promise((r) => setTimeout(r, 200));
    const found = await env.x11('xdotool', ['search', '--onlyvisible', '--pid', String(a.pid),
      '--name', '^Print$']).catch(() => '');
    dialog = found.trim().split('\n')[0];
  }
  assert.ok(dialog, 'no print dialog appeared');
  await env.x11('xdotool', ['windowactivate', '--sync', dialog, 'key', 'Escape']);
});

test('browser keys: F3 and Ctrl+G step through the matches, with Shift backwards; Alt+Left and Alt+Right go back and forward', async () => {
  const a = await mainApp();
  const page = (title, body) => `data:text/html,<title>${title}</title>${body}`;
  await a.navigate(page('A', '<p id=p1>apfel eins</p><p id=p2>apfel zwei</p><p id=p3>apfel drei</p>'));
  await a.waitForPage();
  // The match that the find bar stands on is the document's selection.
  const at = () => a.executeScript('return getSelection().anchorNode?.parentElement?.id ?? null');
  await a.realKeys('ctrl+f');
  await new Promise((r) => setTimeout(r, 300));
  await a.realKeys('a', 'p', 'f', 'e', 'l');
  await a.waitFor('the first match', 'return getSelection().anchorNode?.parentElement?.id === "p1"', 3000);
  for (const [keys, expected] of [['F3', 'p2'], ['F3', 'p3'], ['shift+F3', 'p2'], ['ctrl+g', 'p3'],
    ['ctrl+g', 'p1'], ['ctrl+shift+g', 'p3'], ['shift+F3', 'p2']]) {
    await a.realKeys(keys);
    await a.waitFor(`${keys} to reach ${expected}`, `return getSelection().anchorNode?.parentElement?.id === "${expected}"`, 3000)
      .catch(async (e) => assert.fail(`${e.message}; at ${await at()}`));
  }
  await a.realKeys('Escape');

  await a.navigate(page('B', '<p>second page</p>'));
  await a.waitFor('page B', 'return document.title === "B"', 5000);
  for (const [keys, title] of [['alt+Left', 'A'], ['alt+Right', 'B'], ['alt+Left', 'A']]) {
    await a.realKeys(keys);
    await a.waitFor(`${keys} to show ${title}`, `return document.title === "${title}" && document.readyState === "complete"`, 5000);
  }
  await a.navigate(`shell://localhost${ENTRY}`);
  await a.waitForPage(ENTRY);
});

test('where the page draws nothing the web view shows #1C1C1E, not white', async () => {
  const a = await mainApp();
  await a.navigate('about:blank');
  await a.waitForPage('about:blank');
  const png = await a.screenshotPng();
  const shot = join(artifactsDir, 'window-blank-webview.png');
  writeFileSync(shot, png);
  const grab = await env.grabScreen({ png: join(artifactsDir, 'window-blank-screen.png') });
  const at = (x, y) => [...grab.rgb.subarray((y * grab.width + x) * 3, (y * grab.width + x) * 3 + 3)];
  // Away from the pointer, which rests in the middle of the screen.
  for (const [x, y] of [[200, 300], [700, 800], [1800, 1000]]) {
    assert.ok(close(at(x, y), BACKGROUND), `pixel ${x},${y} is ${at(x, y)}`);
  }
  await a.navigate(`shell://localhost${ENTRY}`);
  await a.waitForPage(ENTRY);
});

test('the first paint is dark: no frame of the start shows a white window', async () => {
  // A fresh program, watched by the X grabber from before it starts until its page shows.
  const frames = [];
  const size = 64;
  const grabber = spawn('ffmpeg', ['-loglevel', 'error', '-f', 'x11grab', '-framerate', '30',
    '-video_size', `${size}x${size}`, '-i', `${env.display}+200,300`, '-f', 'rawvideo',
    '-pix_fmt', 'rgb24', '-'], { env: env.env, stdio: ['ignore', 'pipe', 'ignore'] });
  let pending = Buffer.alloc(0);
  grabber.stdout.on('data', (d) => {
    pending = Buffer.concat([pending, d]);
    while (pending.length >= size * size * 3) {
      frames.push(pending.subarray(0, size * size * 3));
      pending = pending.subarray(size * size * 3);
    }
  });
  await new Promise((r) => setTimeout(r, 400));
  await app?.quit();
  app = null;
  const started = frames.length;
  const run = env.run({ binary: testBinary });
  await new Promise((r) => setTimeout(r, 4000));
  grabber.kill();
  run.kill();

  const mean = (f) => {
    const m = [0, 0, 0];
    for (let i = 0; i < f.length; i += 3) for (let c = 0; c < 3; c++) m[c] += f[i + c];
    return m.map((v) => Math.round(v / (f.length / 3)));
  };
  const seen = frames.slice(started).map(mean);
  assert.ok(seen.length > 30, `only ${seen.length} frames grabbed`);
  const white = seen.filter((m) => m.every((v) => v > 200));
  assert.equal(white.length, 0, `white frames: ${JSON.stringify(white.slice(0, 3))}`);
  assert.ok(seen.some((m) => m.some((v) => v > 0)), 'the window never showed');
});

test('a POST to the local origin is answered and the page stays alive', async () => {
  const a = await mainApp();
  const results = await a.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const bodies = ['x'.repeat(200000), new Blob([new Uint8Array(70000)]),
      new URLSearchParams({ a: '1' }), (() => { const f = new FormData(); f.append('f', new Blob(['y']), 'y.bin'); return f; })()];
    Promise.all(bodies.map((body) => fetch('/index.html', { method: 'POST', body })
        .then(async (r) => [r.status, (await r.text()).trim().slice(0, 9).toLowerCase()])))
      .then(done, (e) => done(String(e)));`);
  assert.deepEqual(results, Array(4).fill([200, '<!doctype']));
  const after = await a.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    fetch('/index.html').then((r) => done(r.status), (e) => done(String(e)));`);
  assert.equal(after, 200);
});

test('localStorage survives a restart of the program', async () => {
  let a = await mainApp();
  await a.executeScript("localStorage.setItem('shell-window-test', 'kept')");
  const r = await a.quit();
  app = null;
  assert.equal(r.code, 0, `exit ${r.code} ${r.signal}\n${r.stderr}`);
  a = await mainApp();
  assert.equal(await a.executeScript("return localStorage.getItem('shell-window-test')"), 'kept');
  // Kept in the data folder named by the application's identifier.
  assert.ok(existsSync(join(env.env.XDG_DATA_HOME, 'example.halvoren.vessikcompressor')));
});
