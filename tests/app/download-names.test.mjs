// Results whose names the file system would not take as they are: a name with a line break or
// other control characters, and names longer than a file name may be. Each is saved whole
// under a name that fits, also twice in a row; and a download is under its name only once it
// is complete. The videos come as from a file manager (a real drop), since a name with a line
// break cannot pass WebDriver's file input, and the window is read through the accessibility
// bus.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { copyFileSync, mkdirSync, readdirSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

import { artifactsDir } from './lib/harness.mjs';
import { a11yReader, centre } from './lib/a11y.mjs';
import { desktopForFile } from './lib/desktop-bus.mjs';
import { dropUris } from './lib/drag.mjs';
import { makeVideos, waitForVideo } from '../fixtures/videos.mjs';

const V = makeVideos();
const uri = (path) => pathToFileURL(path).href;
const byText = (nodes, text) => nodes.find((n) => n.text === text || n.name === text);
const bytes = (s) => Buffer.byteLength(s);

let env, bus;
desktopForFile((e, b) => { env = e; bus = b; });

// The download panel's rows as the accessibility tree shows them.
async function panelRows(pid) {
  const node = await bus.find(pid, 'panel', 'Downloads');
  assert.ok(node, 'the window has no download panel');
  const rows = [];
  const walk = (n) => {
    if (n.role === 'list item') rows.push({ name: n.name, detail: n.description });
    n.children.forEach(walk);
  };
  walk(node);
  return rows;
}

test('results with control characters or overlong names are saved under names that fit', async () => {
  const folder = join(env.root, 'Namen');
  mkdirSync(folder, { recursive: true });
  const stem235 = 'k'.repeat(235);  // its result name is 253 bytes long
  const cjk = '漢'.repeat(80);
  const sources = ['Zeile1\nZeile2.mp4', 'Tab\there\x01.mp4', `${cjk}.mp4`, `${stem235}.mp4`,
    `${stem235}.mkv`];
  for (const name of sources) copyFileSync(V['tiny.mp4'], join(folder, name));
  const saved = [
    'Zeile1_Zeile2 (komprimiert).mp4',
    'Tab_here_ (komprimiert).mp4',
    `${'漢'.repeat(79)} (komprimiert).mp4`,
    // Both of the last two give the page the same result name, the second one numbered.
    `${stem235} (komprimiert).mp4`,
    `${'k'.repeat(233)} (komprimiert) (1).mp4`,
  ];
  for (const name of saved) assert.ok(bytes(name) <= 255, name);

  const app = env.run({ env: bus.vars });
  const page = a11yReader(env, bus, app.pid);
  try {
    const zone = await page.until('the drop zone', (ns) => byText(ns, 'Videos auswählen'), 30000);
    assert.equal(await dropUris(env, sources.map((s) => uri(join(folder, s))), centre(zone)), 'ok');
    const go = await page.until('all five ready', (ns) => byText(ns, '5 Videos komprimieren'), 30000);
    await env.x11('xdotool', ['mousemove', '--sync', ...Object.values(centre(go)).map(String), 'click', '1']);
    // The panel stays open while the pointer rests where it opens.
    await env.x11('xdotool', ['mousemove', '1800', '60']);

    const results = await Promise.all(saved.map((name) =>
      waitForVideo(join(env.downloadsDir, name), { timeoutMs: 120000, stepMs: 300 })))
      .catch((e) => assert.fail(`${e.message}; the folder holds ${readdirSync(env.downloadsDir)}; ${app.stderr()}`));
    for (const r of results) assert.equal(r.video.codec, 'h264');
    await page.until('the batch done', (ns) => ns.some((n) => (n.name || n.text).startsWith('Fertig. 5 Videos')), 30000);
    assert.deepEqual(readdirSync(env.downloadsDir).sort(), [...saved].sort(),
      'exactly the results, and no part of a download, are in the folder');

    let rows = [];
    for (const end = Date.now() + 15000; Date.now() < end; await sleep(200)) {
      rows = await panelRows(app.pid);
      if (rows.length === 5 && rows.every((r) => r.detail.startsWith('Done'))) break;
    }
    assert.deepEqual(rows.map((r) => r.name).sort(), [...saved].sort());
    for (const r of rows) assert.match(r.detail, /^Done · .* · ~\/Downloads$/, r.name);
    await env.grabScreen({ png: join(artifactsDir, 'download-names.png') });
  } finally {
    page.stop();
    app.kill();
    await app.exited;
  }
});

test('a download is under its name only once complete, and closing the window mid-write leaves nothing', async () => {
  for (const f of readdirSync(env.downloadsDir)) rmSync(join(env.downloadsDir, f));
  // Serves /file?size=N as an attachment named "clip.mp4", of which only the first quarter
  // comes until the test lets the rest go.
  const held = new Set();
  const server = createServer((req, res) => {
    const size = Number(new URL(req.url, 'http://localhost').searchParams.get('size'));
    res.writeHead(200, { 'Content-Type': 'video/mp4', 'Content-Length': size,
      'Content-Disposition': 'attachment; filename="clip.mp4"' });
    const body = Buffer.alloc(size, 7);
    res.write(body.subarray(0, size / 4));
    const rest = () => { held.delete(rest); res.end(body.subarray(size / 4)); };
    held.add(rest);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const app = await env.launch();
  const files = () => readdirSync(env.downloadsDir).sort();
  const until = async (what, check) => {
    for (const end = Date.now() + 15000; !check(files());) {
      if (Date.now() > end) assert.fail(`timed out waiting for ${what}; the folder holds ${files()}`);
      await sleep(50);
    }
  };
  // The web view writes into an intermediate file of its own beside the destination it is
  // given; both are hidden.
  const part = (fs) => fs.length > 0 && fs.every((f) => f.startsWith('.vessik-'));
  const download = () => app.executeScript(`const a = document.createElement('a');
    a.href = arguments[0]; document.body.appendChild(a); a.click(); a.remove();`,
  `http://localhost:${server.address().port}/file?size=2000000`);
  try {
    await app.waitForPage('/vessik-compressor/index.html');
    await download();
    await until('the part being written', part);
    await sleep(500);
    assert.ok(part(files()), `only the part while the rest is held back: ${files()}`);
    for (const release of held) release();
    await until('the whole file under its name', (fs) => fs.join() === 'clip.mp4');
    assert.equal(statSync(join(env.downloadsDir, 'clip.mp4')).size, 2000000);

    await download();
    await until('the second part', (fs) => fs.length > 1 && part(fs.filter((f) => f !== 'clip.mp4')));
    const r = await app.closeWindow();
    assert.equal(r.code, 0);
    assert.deepEqual(files(), ['clip.mp4'], 'the unfinished second download left nothing');
  } finally {
    for (const release of held) release();
    server.close();
    await app.quit();
  }
});
