// Files dragged from another program onto the window, as from a file manager: a real drag
// source and xdotool's pointer, so the drop passes through X (XDND), GTK and the shell as a
// user's does. WebDriver takes over every file chooser of the web view it drives, and the
// shell hands dropped files over through a chooser of its own, so these drops go to the
// program without WebDriver and are read back through the accessibility bus. Drags that must
// not become files are watched with WebDriver.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { hostname } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

import { artifactsDir } from './lib/harness.mjs';
import { a11yReader, centre } from './lib/a11y.mjs';
import { desktopForFile } from './lib/desktop-bus.mjs';
import { dropUris, elementCentre, pointerDrag } from './lib/drag.mjs';
import { makeVideos, waitForVideo } from '../fixtures/videos.mjs';

const V = makeVideos();
const uri = (path) => pathToFileURL(path).href;

let env, bus;
desktopForFile((e, b) => { env = e; bus = b; });


const byText = (nodes, text) => nodes.find((n) => n.text === text || n.name === text);

// The colour on the screen just inside the left edge of a node's box, half way down.
async function colourInside(node) {
  const grab = await env.grabScreen();
  const at = ((node.box[1] + Math.round(node.box[3] / 2)) * grab.width + node.box[0] + 10) * 3;
  return [...grab.rgb.subarray(at, at + 3)];
}

// Puts the pointer on the bare page background, away from the drop zone and the drag source,
// and lets the page's hover transitions end.
async function parkPointer() {
  await env.x11('xdotool', ['mousemove', '--sync', '1200', '900']);
  await sleep(500);
}

test('videos dropped from a file manager are listed, probed and compressed', async () => {
  const app = env.run({ env: bus.vars });
  const page = a11yReader(env, bus, app.pid);
  try {
    const zone = await page.until('the drop zone', (ns) => byText(ns, 'Videos auswählen'), 30000);
    await parkPointer();
    const unlit = await colourInside(zone);
    const folder = join(env.root, 'Eigene Dateien');
    mkdirSync(folder, { recursive: true });
    const umlauts = join(folder, 'Grüße vom Strand.mp4');
    copyFileSync(V['tiny.mp4'], umlauts);

    // Two at once onto the drop zone; the name with blanks and umlauts arrives as it is.
    assert.equal(await dropUris(env, [uri(V['land.mp4']), uri(umlauts)], centre(zone)), 'ok');
    await page.until('both videos ready', (ns) =>
      byText(ns, 'land.mp4') && byText(ns, 'Grüße vom Strand.mp4') && byText(ns, '2 Videos komprimieren'), 30000);
    // Once the drop is over, the drop zone is drawn as before it. The pointer moves first: the
    // list pushed the zone away from under the resting pointer, and WebKit, which works out
    // what is under the pointer only when it moves, would go on drawing the zone as hovered.
    await parkPointer();
    const listedZone = byText(await page.nodes(), 'Videos auswählen');
    const drawn = await colourInside(listedZone);
    assert.ok(drawn.every((c, i) => Math.abs(c - unlit[i]) <= 3),
      `the drop zone is drawn ${drawn}, unlit it is ${unlit}`);
    await env.grabScreen({ png: join(artifactsDir, 'drops-listed.png') });

    // Outside the drop zone (on the settings card) the page takes the drop as well.
    const hint = (await page.nodes()).find((n) => n.text.startsWith('Container bleibt'));
    assert.equal(await dropUris(env, [uri(V['odd.mov'])], centre(hint)), 'ok');
    await page.until('the third video ready', (ns) => byText(ns, 'odd.mov') && byText(ns, '3 Videos komprimieren'), 30000);

    // A drop with no video in it adds nothing and says so.
    assert.equal(await dropUris(env, [uri(V['notes.pdf'])], centre(zone)), 'ok');
    await page.until('the notice', (ns) => byText(ns, 'Bitte Videodateien ablegen.'));
    const nodes = await page.nodes();
    assert.ok(byText(nodes, '3 Videos'), 'the count stays at three');
    assert.ok(!byText(nodes, 'notes.pdf'), 'the PDF is not listed');

    // The dropped files are compressed as chosen ones are, read in place from the disk.
    const button = centre(byText(nodes, '3 Videos komprimieren'));
    await env.x11('xdotool', ['mousemove', '--sync', String(button.x), String(button.y), 'click', '1']);
    const results = await Promise.all(['land (komprimiert).mp4', 'Grüße vom Strand (komprimiert).mp4',
      'odd (komprimiert).mov'].map((name) =>
      waitForVideo(join(env.downloadsDir, name), { timeoutMs: 120000, stepMs: 300 })));
    for (const r of results) assert.equal(r.video.codec, 'h264');
    await env.grabScreen({ png: join(artifactsDir, 'drops-compressed.png') });
  } finally {
    page.stop();
    app.kill();
    await app.exited;
  }
});

// The program's web processes: WebKitWebProcess children (at any depth) of `pid`.
function webProcesses(pid) {
  const parent = new Map();
  const web = [];
  for (const p of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      parent.set(Number(p), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      if (readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('WebKitWebProcess')) web.push(Number(p));
    } catch { /* gone meanwhile */ }
  }
  const under = (p) => { for (let q = parent.get(p); q; q = parent.get(q)) if (q === pid) return true; return false; };
  return web.filter(under);
}

// Holds the program's web processes back (SIGSTOP) as a busy machine would; `release()` lets
// them go on. Released at the latest when the test ends.
function holdWebProcesses(pid) {
  const held = webProcesses(pid);
  assert.ok(held.length > 0, 'the program has no web process');
  for (const p of held) process.kill(p, 'SIGSTOP');
  let released = false;
  return () => {
    if (released) return;
    released = true;
    for (const p of held) try { process.kill(p, 'SIGCONT'); } catch { /* ended */ }
  };
}

// Starts the program without WebDriver and gives its page reader and drop zone; `body` runs
// with them, and the program ends however `body` ends.
async function withProgram(body) {
  const app = env.run({ env: bus.vars });
  const page = a11yReader(env, bus, app.pid);
  let release = () => {};
  try {
    const zone = centre(await page.until('the drop zone', (ns) => byText(ns, 'Videos auswählen'), 30000));
    await parkPointer();
    await body({ app, page, zone, hold: () => (release = holdWebProcesses(app.pid)) });
  } finally {
    release();
    page.stop();
    app.kill();
    await app.exited;
  }
}

const listed = (page, names, what) => page.until(what, (ns) =>
  names.every((n) => byText(ns, n)) && byText(ns, `${names.length} Video${names.length > 1 ? 's' : ''}`), 30000);

test('a drop arrives when the web process has not answered the drag by the time the user lets go', async () => {
  await withProgram(async ({ page, zone, hold }) => {
    const names = ['land.mp4', 'odd.mov', 'portrait.mov'];
    for (const [i, name] of names.entries()) {
      // Held from before the pointer comes in until a moment after it lets go.
      const release = hold();
      assert.equal(await dropUris(env, [uri(V[name])], zone,
        { onRelease: () => setTimeout(release, 300) }), 'ok', name);
      await listed(page, names.slice(0, i + 1), `${name} listed`);
    }
  });
});

test('a second drop before the first one reached the page: both arrive, in their order', async () => {
  await withProgram(async ({ page, zone, hold }) => {
    const release = hold();
    assert.equal(await dropUris(env, [uri(V['land.mp4'])], zone), 'ok');
    assert.equal(await dropUris(env, [uri(V['odd.mov']), uri(V['tiny.mp4'])], zone), 'ok');
    release();
    await listed(page, ['land.mp4', 'odd.mov', 'tiny.mp4'], 'the files of both drops');
    const order = (await page.nodes()).map((n) => n.name || n.text)
      .filter((t) => /^(land\.mp4|odd\.mov|tiny\.mp4)$/.test(t));
    assert.deepEqual(order, ['land.mp4', 'odd.mov', 'tiny.mp4']);
  });
});

test("a drop while the page's own file dialog is open arrives once the dialog closes", async () => {
  await withProgram(async ({ page, zone }) => {
    const xdo = (...args) => env.x11('xdotool', args.map(String));
    await xdo('mousemove', '--sync', zone.x, zone.y, 'click', 1);
    const chooser = await page.until('the file chooser', (ns) => ns.find((n) => n.role === 'file chooser'), 10000);
    // Onto the page, beside the dialog.
    const beside = { x: Math.max(40, Math.round(chooser.box[0] / 2)), y: 700 };
    assert.equal(await dropUris(env, [uri(V['land.mp4'])], beside), 'ok');
    await sleep(500);
    assert.ok(!byText(await page.nodes(), 'land.mp4'), 'nothing arrives while the dialog is open');
    await xdo('key', 'Escape');
    await listed(page, ['land.mp4'], 'the dropped file after the dialog closed');
  });
});

test("file URIs that name this machine, as localhost or by its host name, are local files", async () => {
  await withProgram(async ({ page, zone }) => {
    const uris = [`file://localhost${V['land.mp4']}`, `file://${hostname()}${V['odd.mov']}`];
    assert.equal(await dropUris(env, uris, zone), 'ok');
    await listed(page, ['land.mp4', 'odd.mov'], 'both files');
  });
});

test("the page's own file chooser stays the user's", async () => {
  const app = env.run({ env: bus.vars });
  const page = a11yReader(env, bus, app.pid);
  const xdo = (...args) => env.x11('xdotool', args.map(String));
  try {
    const zone = centre(await page.until('the drop zone', (ns) => byText(ns, 'Videos auswählen'), 30000));
    await xdo('mousemove', '--sync', zone.x, zone.y, 'click', 1);
    await page.until('the file chooser', (ns) => ns.some((n) => n.role === 'file chooser'), 10000);
    await xdo('key', '--clearmodifiers', 'ctrl+l');
    await xdo('type', '--delay', 5, V['portrait.mov']);
    await sleep(200);
    await xdo('key', 'Return');
    await page.until('the chosen video', (ns) => byText(ns, 'portrait.mov') && byText(ns, '1 Video'));
  } finally {
    page.stop();
    app.kill();
    await app.exited;
  }
});

test('drags that are not files from another program give the page no file', async () => {
  const secret = join(env.root, 'secret.mp4');
  copyFileSync(V['tiny.mp4'], secret);
  const app = await env.launch();
  try {
    await app.waitForPage('/vessik-compressor/index.html');
    // A page that could read a file it names in a drag of its own could read any file.
    await app.executeScript(`
      const d = document.createElement('div');
      d.id = 'own-drag'; d.draggable = true; d.textContent = 'Ziehen';
      d.style.cssText = 'position:fixed;left:1300px;top:700px;width:200px;height:80px;background:#444;z-index:1000';
      d.addEventListener('dragstart', e => {
        e.dataTransfer.setData('text/uri-list', arguments[0]);
        e.dataTransfer.setData('text/plain', arguments[0]);
      });
      document.body.append(d);
      window.seenDrops = [];
      document.addEventListener('drop', e => seenDrops.push({ trusted: e.isTrusted,
        files: e.dataTransfer.files.length, uris: e.dataTransfer.getData('text/uri-list') }), true);`,
    uri(secret));
    const zone = await elementCentre(env, app, '#drop');
    const cases = [
      ['a drag started in the page naming a local file',
        async () => pointerDrag(env, await elementCentre(env, app, '#own-drag'), zone)],
      ['a link from another program', () => dropUris(env, ['https://example.org/clip.mp4'], zone),
        'https://example.org/clip.mp4'],
    ];
    for (const [what, drag, uris] of cases) {
      await app.executeScript('seenDrops.length = 0');
      await drag();
      // WebKit itself delivers the drop: the shell leaves such drags alone.
      const [seen] = await app.waitFor(`the drop of ${what}`, 'return seenDrops.length && seenDrops', 10000);
      assert.deepEqual([seen.trusted, seen.files], [true, 0], what);
      // A link reaches the page as it always has.
      if (uris) assert.equal(seen.uris.trim(), uris, what);
      assert.equal(await app.executeScript("return document.querySelectorAll('#list .it').length"), 0, what);
      assert.equal(await app.executeScript("return document.getElementById('toast').textContent"),
        'Bitte Videodateien ablegen.', what);
    }
  } finally {
    await app.quit();
  }
});
