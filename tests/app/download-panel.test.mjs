// The window's download panel, read through the accessibility tree as assistive tools and
// GTK's own tests read it: it appears with each download, shows progress without taking the
// keyboard from the page, offers open and show in folder for a saved file, shows a failure
// with its reason and leaves no file behind, and closes on Escape, a click elsewhere and by
// itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { appendFileSync, chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, renameSync,
  rmSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

import { artifactsDir, startEnvironment } from './lib/harness.mjs';
import { startDesktopBus } from './lib/desktop-bus.mjs';
import { statusExpression } from '../fixtures/page-model.mjs';
import { makeVideos } from '../fixtures/videos.mjs';

const V = makeVideos();
const ENTRY = '/vessik-compressor/index.html';

let env, bus, app, server;
// Bytes that the slow server holds back until a test lets them go.
const held = new Set();

before(async () => {
  env = await startEnvironment();
  // Fake default applications for videos and for folders record what they are handed.
  const apps = join(env.home, '.local', 'share', 'applications');
  for (const [name, types] of [['player', 'video/mp4;video/quicktime;'], ['folders', 'inode/directory;']]) {
    const log = join(env.root, `${name}.log`);
    writeFileSync(log, '');
    const script = join(env.root, `fake-${name}`);
    writeFileSync(script, `#!/bin/sh\nfor u in "$@"; do printf '%s\\n' "$u" >> '${log}'; done\n`);
    chmodSync(script, 0o755);
    writeFileSync(join(apps, `fake-${name}.desktop`), ['[Desktop Entry]', 'Type=Application',
      `Name=Fake ${name}`, `Exec=${script} %u`, 'NoDisplay=true', `MimeType=${types}`, ''].join('\n'));
    for (const t of types.split(';').filter(Boolean))
      appendFileSync(join(env.home, '.config', 'mimeapps.list'), `${t}=fake-${name}.desktop\n`);
  }
  bus = await startDesktopBus(env);
  app = await env.launch({ env: bus.vars });
  await app.waitForPage(ENTRY);

  // Serves /file?size=N as an attachment; with &hold, only the first quarter comes until
  // the test calls release().
  server = createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const size = Number(url.searchParams.get('size'));
    res.writeHead(200, {
      'Content-Type': 'video/mp4', 'Content-Length': size,
      'Content-Disposition': `attachment; filename="${url.searchParams.get('name')}"`,
    });
    const body = Buffer.alloc(size, 7);
    if (!url.searchParams.has('hold')) return res.end(body);
    res.write(body.subarray(0, size / 4));
    const rest = () => { held.delete(rest); res.end(body.subarray(size / 4)); };
    held.add(rest);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
});

after(async () => {
  for (const release of held) release();
  server?.close();
  await app?.quit();
  bus?.stop();
  await env?.stop();
});

const readLog = (name) => readFileSync(join(env.root, `${name}.log`), 'utf8').split('\n').filter(Boolean);

// The panel as the accessibility tree shows it: whether it is on screen, and its rows from
// top to bottom with name, detail line and buttons.
async function panel() {
  const node = await bus.find(app.pid, 'panel', 'Downloads');
  assert.ok(node, 'the window has no download panel');
  const rows = [];
  const walk = (n, into) => {
    if (n.role === 'list item') {
      into = { name: n.name, detail: n.description, progress: null, buttons: {} };
      rows.push(into);
    }
    if (into && n.role === 'push button' && n.states.includes('showing')) into.buttons[n.name] = n;
    if (into && n.role === 'progress bar' && n.states.includes('showing')) into.progress = n.value;
    n.children.forEach((c) => walk(c, into));
  };
  walk(node, null);
  const focused = JSON.stringify(node).includes('"focused"');
  return { showing: node.states.includes('showing'), rows, focused };
}

async function waitForPanel(what, check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  let p;
  for (;;) {
    p = await panel();
    if (check(p)) return p;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}; panel: ${JSON.stringify(p)}`);
    await sleep(200);
  }
}

const shot = (name) => env.grabScreen({ png: join(artifactsDir, `download-panel-${name}.png`) });

async function clickAt(x, y) {
  await env.x11('xdotool', ['mousemove', String(x), String(y), 'click', '1']);
}
async function clickButton(row, label) {
  const [x, y, w, h] = row.buttons[label].extents;
  await clickAt(x + w / 2, y + h / 2);
}
// Somewhere on the page where a click starts nothing.
const awayFromPanel = () => env.x11('xdotool', ['mousemove', '300', '900']);
// Where the panel's heading will stand once it opens: a pointer resting there keeps the panel
// open after its download has ended, so a slow reading of the tree cannot miss it.
const whereThePanelOpens = () => env.x11('xdotool', ['mousemove', '1800', '60']);

const statusOf = (name) => `return ${statusExpression(name)}`;
const clickHerunterladen = () => app.executeScript(`document.querySelector('#list a.btn.s').click()`);

function startServerDownload(name, size, hold) {
  const url = `http://localhost:${server.address().port}/file?size=${size}&name=${encodeURIComponent(name)}${hold ? '&hold' : ''}`;
  return app.executeScript(`const a = document.createElement('a'); a.href = arguments[0];
    document.body.appendChild(a); a.click(); a.remove();`, url);
}

test('a whole compression shows its file in the panel; a second download adds the numbered name', async () => {
  await app.sendKeys(await app.find('#file'), V['tiny.mp4']);
  await app.waitFor('the probe', statusOf('tiny.mp4') + " === 'Bereit'", 30000);
  await app.click(await app.find('#go'));
  await whereThePanelOpens();
  let p = await waitForPanel('the compressed file done', (q) => q.rows[0]?.detail.startsWith('Done'), 120000);
  assert.equal(p.showing, true);
  assert.equal(p.rows.length, 1);
  assert.equal(p.rows[0].name, 'tiny (komprimiert).mp4');
  assert.match(p.rows[0].detail, /^Done · \d+(\.\d+)? KB · ~\/Downloads$/);
  assert.deepEqual(Object.keys(p.rows[0].buttons).sort(), ['Open', 'Show in folder']);
  assert.ok(existsSync(join(env.downloadsDir, 'tiny (komprimiert).mp4')));
  await shot('done');

  await clickHerunterladen();
  p = await waitForPanel('the second row done', (q) => q.rows.length === 2 && q.rows[0].detail.startsWith('Done'));
  assert.deepEqual(p.rows.map((r) => r.name), ['tiny (komprimiert) (1).mp4', 'tiny (komprimiert).mp4']);
  assert.equal(readFileSync(join(env.downloadsDir, 'tiny (komprimiert) (1).mp4')).length,
    readFileSync(join(env.downloadsDir, 'tiny (komprimiert).mp4')).length);
  await awayFromPanel();
});

test('open hands the file to its default application; show in folder asks the file manager, else opens the folder', async () => {
  const file = join(env.downloadsDir, 'tiny (komprimiert) (1).mp4');
  const uri = pathToFileURL(file).href;
  const fm = await bus.fakeFileManager();
  try {
    for (const [label, check] of [
      ['Open', () => readLog('player').includes(uri) || readLog('player').includes(file)],
      ['Show in folder', () => fm.calls().includes(`ShowItems ${uri}`)],
    ]) {
      await app.realKeys('ctrl+j');
      const p = await waitForPanel('the panel again', (q) => q.showing && q.rows[0].buttons[label]);
      await clickButton(p.rows[0], label);
      for (const end = Date.now() + 10000; !check() && Date.now() < end;) await sleep(100);
      assert.ok(check(), `${label}: player ${readLog('player')}, file manager ${fm.calls()}`);
      await waitForPanel('the panel closed after acting', (q) => !q.showing);
    }
  } finally {
    fm.stop();
  }
  // With no file manager on the bus, the folder itself is opened.
  await app.realKeys('ctrl+j');
  const p = await waitForPanel('the panel again', (q) => q.showing);
  await clickButton(p.rows[0], 'Show in folder');
  for (const end = Date.now() + 10000; !readLog('folders').length && Date.now() < end;) await sleep(100);
  // GIO hands a local folder over as its path.
  assert.deepEqual(readLog('folders').map((u) => u.replace(/\/$/, '')), [env.downloadsDir]);
});

test('a running download shows its progress and leaves the keyboard with the page; the panel closes by itself', async () => {
  await awayFromPanel();
  await app.executeScript(`window.__keys = []; addEventListener('keydown', (e) => __keys.push(e.key));`);
  await startServerDownload('slow clip.mp4', 2_000_000, true);
  let p = await waitForPanel('the running row', (q) => q.rows[0]?.name === 'slow clip.mp4' && q.rows[0].progress > 0);
  assert.equal(p.showing, true);
  assert.match(p.rows[0].detail, /^500 KB of 2\.00 MB$/);
  assert.equal(p.rows[0].progress, 0.25);
  assert.deepEqual(p.rows[0].buttons, {}, 'nothing to open before the file is there');
  await shot('running');
  // The page keeps the keyboard.
  assert.equal(p.focused, false);
  await app.realKeys('a', 'b');
  await app.waitFor('keys at the page', 'return __keys.join() === "a,b"', 3000);

  // The pointer resting on the panel keeps it open past the time it would close.
  const [x, y, w, h] = (await bus.find(app.pid, 'panel', 'Downloads')).extents;
  await env.x11('xdotool', ['mousemove', String(x + w / 2), String(y + 10)]);
  for (const release of held) release();
  await waitForPanel('the row done', (q) => q.rows[0].detail.startsWith('Done · 2.00 MB'));
  await sleep(6000);
  assert.equal((await panel()).showing, true, 'closed under the pointer');
  await awayFromPanel();
  await waitForPanel('the panel closing by itself', (q) => !q.showing, 10000);
  assert.equal(readFileSync(join(env.downloadsDir, 'slow clip.mp4')).length, 2_000_000);
});

test('Escape, a click elsewhere and Ctrl+J', async () => {
  for (const [how, close] of [
    ['Escape', () => app.realKeys('Escape')],
    ['a click on the page', () => clickAt(300, 900)],
  ]) {
    await app.realKeys('ctrl+j');
    await waitForPanel(`the panel shown before ${how}`, (q) => q.showing);
    await close();
    await waitForPanel(`the panel closed by ${how}`, (q) => !q.showing, 5000);
  }
});

// Runs `body` with the download folder made unusable in one way, and puts it back after.
const BROKEN_FOLDERS = [
  {
    how: 'the folder path is a file',
    reason: 'the download folder is a file',
    async with(body) {
      const away = `${env.downloadsDir}-away`;
      renameSync(env.downloadsDir, away);
      writeFileSync(env.downloadsDir, 'not a folder');
      try {
        await body();
        assert.equal(readFileSync(env.downloadsDir, 'utf8'), 'not a folder');
      } finally {
        // Left missing: the next download must make the folder again.
        rmSync(env.downloadsDir, { force: true });
        rmSync(away, { recursive: true, force: true });
      }
    },
  },
  {
    how: 'the folder is on a read-only file system',
    reason: 'the download folder cannot be written to',
    mount: ['-o', 'ro,size=1m'],
  },
  {
    how: 'the disk is full',
    reason: 'the disk is full',
    mount: ['-o', 'size=256k'],
    size: 3_000_000,
  },
];

function canMount() {
  const dir = join(env.root, 'mount-probe');
  mkdirSync(dir, { recursive: true });
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=16k', 'vk-probe', dir], { stdio: 'ignore' });
    execFileSync('umount', [dir]);
    return true;
  } catch {
    return false;
  }
}

for (const c of BROKEN_FOLDERS) {
  test(`a download fails visibly and leaves nothing when ${c.how}, and works again after`, async (t) => {
    if (c.mount && !canMount()) return t.skip('needs the right to mount a file system');
    const broken = c.with ?? (async (body) => {
      mkdirSync(env.downloadsDir, { recursive: true });
      execFileSync('mount', ['-t', 'tmpfs', ...c.mount, 'vk-downloads', env.downloadsDir]);
      try {
        await body();
        assert.deepEqual(readdirSync(env.downloadsDir), [], 'something was left in the folder');
      } finally {
        execFileSync('umount', [env.downloadsDir]);
      }
    });
    const before = (await panel()).rows.length;
    await broken(async () => {
      if (c.size) await startServerDownload('big.mp4', c.size, false);
      else await clickHerunterladen();
      const p = await waitForPanel('the failed row', (q) => q.rows.length === before + 1 && q.rows[0].detail.startsWith('Failed'));
      assert.equal(p.showing, true);
      assert.equal(p.rows[0].detail, `Failed: ${c.reason}`);
      assert.deepEqual(p.rows[0].buttons, {}, 'a failed row offers nothing to open');
      assert.equal(p.rows[0].progress, null);
      await shot(`failed-${BROKEN_FOLDERS.indexOf(c)}`);
    });
    // Once the folder is usable again, the page's link saves the file.
    await clickHerunterladen();
    const p = await waitForPanel('the retried row', (q) => q.rows.length === before + 2 && q.rows[0].detail.startsWith('Done'));
    assert.ok(existsSync(join(env.downloadsDir, p.rows[0].name)), `${p.rows[0].name} not saved`);
  });
}

test('the panel speaks German on a German desktop', async () => {
  const de = await env.launch({ env: { ...bus.vars, LANG: 'de_DE.UTF-8', LC_ALL: 'de_DE.UTF-8' } });
  try {
    await de.waitForPage(ENTRY);
    await de.executeScript(`const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob(['x'.repeat(1500)], { type: 'video/mp4' }));
      a.download = 'Urlaub.mp4'; document.body.appendChild(a); a.click(); a.remove();`);
    const end = Date.now() + 15000;
    let row;
    while (!row && Date.now() < end) {
      const node = await bus.find(de.pid, 'list item', 'Urlaub.mp4');
      if (node?.description.startsWith('Fertig')) row = node;
      else await sleep(200);
    }
    assert.ok(row, 'no finished row');
    assert.equal(row.description, 'Fertig · 1,50 KB · ~/Downloads');
    const buttons = JSON.stringify(row).match(/"name":"[^"]*"/g);
    assert.ok(buttons.includes('"name":"Öffnen"') && buttons.includes('"name":"Im Ordner zeigen"'), buttons);
    assert.ok(await bus.find(de.pid, 'panel', 'Downloads'));
  } finally {
    await de.quit();
  }
});
