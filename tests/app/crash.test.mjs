// A page whose web process dies (a crash, the out-of-memory killer) comes back in a fresh web
// process, and the window says so in a bar of its own. The web process is killed by its id as
// the kernel would kill it. WebKitWebDriver ends its session when a page crashes, so the
// window is read through the accessibility bus and driven with real input, as the drop
// tests do.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createReadStream, existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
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

const TEXTS = {
  en: {
    reloaded: 'The page stopped unexpectedly and was reloaded. Files that were added must be added again.',
    notReloaded: 'The page stopped unexpectedly several times in a row and was not reloaded.',
    tryAgain: 'Try again',
    close: 'Close',
  },
  de: {
    reloaded: 'Die Seite wurde unerwartet beendet und neu geladen. Bereits hinzugefügte Dateien müssen erneut hinzugefügt werden.',
    notReloaded: 'Die Seite wurde mehrmals kurz hintereinander unerwartet beendet und nicht neu geladen.',
    tryAgain: 'Erneut versuchen',
    close: 'Schließen',
  },
};

let env, bus;
desktopForFile((e, b) => { env = e; bus = b; });

// The program's child processes of one kind (WebKitWebProcess, WebKitNetworkProcess).
function children(pid, kind) {
  const out = [];
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    let list = '';
    try { list = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8'); } catch { continue; }
    for (const child of list.trim().split(/\s+/).filter(Boolean)) {
      try {
        const cmd = readFileSync(`/proc/${child}/cmdline`, 'utf8');
        const rss = Number(readFileSync(`/proc/${child}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)?.[1] || 0);
        if (cmd.split('\0')[0].endsWith(`/${kind}`)) out.push({ pid: Number(child), rss });
      } catch { /* ended meanwhile */ }
    }
  }
  return out;
}

// The web process that renders the window: the largest one, should WebKit keep a spare.
function pageProcess(pid) {
  const [largest] = children(pid, 'WebKitWebProcess').sort((a, b) => b.rss - a.rss);
  assert.ok(largest, 'the program has no web process');
  return largest.pid;
}

const byText = (nodes, text) => nodes.find((n) => n.text === text || n.name === text);
const click = (point) => env.x11('xdotool', ['mousemove', '--sync', String(point.x), String(point.y), 'click', '1']);

// The crash bar as the accessibility tree shows it: its message, whether it is on screen, and
// those of its buttons that are.
async function barState(pid, texts) {
  for (const message of [texts.reloaded, texts.notReloaded]) {
    const bar = await bus.find(pid, 'info bar', message);
    if (!bar) continue;
    const buttons = {};
    const walk = (n) => {
      if (n.role === 'push button' && n.states.includes('showing')) buttons[n.name] = n;
      n.children.forEach(walk);
    };
    walk(bar);
    return { message, showing: bar.states.includes('showing'), buttons };
  }
  return { message: null, showing: false, buttons: {} };
}

async function waitForBar(pid, texts, what, check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const state = await barState(pid, texts);
    if (check(state)) return state;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}; bar: ${JSON.stringify(state)}`);
    await sleep(200);
  }
}

const boxCentre = (node) => {
  const [x, y, w, h] = node.extents;
  return { x: Math.round(x + w / 2), y: Math.round(y + h / 2) };
};

// Kills the page's web process and waits until a new one renders the page again with its
// drop zone; gives the new process id.
async function crashAndWaitForPage(app, page) {
  const old = pageProcess(app.pid);
  process.kill(old, 'SIGKILL');
  await page.until('a new web process', () => {
    const now = children(app.pid, 'WebKitWebProcess').map((p) => p.pid);
    return now.length && !now.includes(old);
  }, 15000);
  await page.until('the page again', (ns) => byText(ns, 'Videos auswählen'), 30000);
  return pageProcess(app.pid);
}

test('a page whose web process dies during a compression comes back and compresses a new drop', async () => {
  const app = env.run({ env: bus.vars });
  const page = a11yReader(env, bus, app.pid);
  const texts = TEXTS.en;
  try {
    const zone = await page.until('the drop zone', (ns) => byText(ns, 'Videos auswählen'), 30000);
    const network = children(app.pid, 'WebKitNetworkProcess').map((p) => p.pid);
    assert.equal((await barState(app.pid, texts)).showing, false, 'no bar before anything happened');

    // Two videos, as the button counts only more than one (WebKit passes on texts that change
    // in place, not the rebuilt status lines).
    assert.equal(await dropUris(env, [uri(V['long.mp4']), uri(V['tiny.mp4'])], centre(zone)), 'ok');
    const go = await page.until('the videos ready', (ns) => byText(ns, '2 Videos komprimieren'), 30000);
    await click(centre(go));
    await page.until('the compression under way', (ns) => byText(ns, 'Komprimiert …'), 60000);
    await sleep(1000);

    const old = pageProcess(app.pid);
    process.kill(old, 'SIGKILL');
    const bar = await waitForBar(app.pid, texts, 'the notice', (s) => s.showing && s.message === texts.reloaded);
    assert.deepEqual(Object.keys(bar.buttons), [texts.close]);
    await page.until('a new web process', () => {
      const now = children(app.pid, 'WebKitWebProcess').map((p) => p.pid);
      return now.length && !now.includes(old);
    }, 15000);
    const back = await page.until('the page again, without the videos', (ns) =>
      byText(ns, 'Videos auswählen') && !byText(ns, 'long.mp4') && ns, 30000);
    assert.ok(byText(back, 'Komprimieren'), 'the compress button is back in its empty state');
    await env.grabScreen({ png: join(artifactsDir, 'crash-reloaded.png') });
    // Nothing else of the program ended.
    assert.equal(await Promise.race([app.exited, sleep(0)]), undefined, 'the program is still running');
    assert.deepEqual(children(app.pid, 'WebKitNetworkProcess').map((p) => p.pid), network);
    assert.match(app.stderr(), /web process of shell:\/\/localhost\/vessik-compressor\/index\.html crashed; loading the page again/);

    // The page in its new web process takes a drop and compresses it, once it has loaded.
    await sleep(1000);
    const zoneAgain = byText(await page.nodes(), 'Videos auswählen');
    assert.equal(await dropUris(env, [uri(V['land.mp4']), uri(V['odd.mov'])], centre(zoneAgain)), 'ok');
    const goAgain = await page.until('the new videos ready', (ns) =>
      byText(ns, 'land.mp4') && byText(ns, '2 Videos komprimieren'), 30000);
    await click(centre(goAgain));
    const results = await Promise.all(['land (komprimiert).mp4', 'odd (komprimiert).mov'].map((name) =>
      waitForVideo(join(env.downloadsDir, name), { timeoutMs: 120000, stepMs: 300 })));
    for (const r of results) assert.equal(r.video.codec, 'h264');
    assert.deepEqual(readdirSync(env.downloadsDir).sort(), ['land (komprimiert).mp4', 'odd (komprimiert).mov'],
      'the interrupted compression left no file');

    // The notice stays until the user closes it.
    await click(boxCentre(bar.buttons[texts.close]));
    await waitForBar(app.pid, texts, 'the notice to close', (s) => !s.showing);
  } finally {
    page.stop();
    app.kill();
    await app.exited;
  }
});

test('a page that keeps dying is not reloaded in a loop; "Erneut versuchen" brings it back', async () => {
  const app = env.run({ env: { ...bus.vars, LANG: 'de_DE.UTF-8', LC_ALL: 'de_DE.UTF-8' } });
  const page = a11yReader(env, bus, app.pid);
  const texts = TEXTS.de;
  try {
    const zoneAtStart = await page.until('the drop zone', (ns) => byText(ns, 'Videos auswählen'), 30000);
    // A line of the screen across the drop zone: the page draws it, the cover of a dead page
    // is the page's background alone.
    const lineAcrossTheZone = async () => {
      const grab = await env.grabScreen();
      const y = zoneAtStart.box[1] + Math.round(zoneAtStart.box[3] / 2);
      const colours = new Set();
      for (let x = zoneAtStart.box[0]; x < zoneAtStart.box[0] + zoneAtStart.box[2]; x++) {
        const at = (y * grab.width + x) * 3;
        colours.add(grab.rgb.subarray(at, at + 3).join(','));
      }
      return [...colours];
    };
    assert.ok((await lineAcrossTheZone()).length > 1, 'the page draws its drop zone');
    // The first two deaths within a minute are reloaded.
    for (let i = 0; i < 2; i++) {
      await crashAndWaitForPage(app, page);
      await waitForBar(app.pid, texts, `the notice after death ${i + 1}`, (s) => s.showing && s.message === texts.reloaded);
    }
    // The third is not: the bar says so and offers to try again, and no web process is started.
    const old = pageProcess(app.pid);
    process.kill(old, 'SIGKILL');
    const bar = await waitForBar(app.pid, texts, 'the message', (s) => s.showing && s.message === texts.notReloaded);
    assert.deepEqual(Object.keys(bar.buttons), [texts.tryAgain]);
    await sleep(3000);
    assert.deepEqual(children(app.pid, 'WebKitWebProcess').filter((p) => p.pid !== old), [],
      'a web process was started anyway');
    await env.grabScreen({ png: join(artifactsDir, 'crash-not-reloaded.png') });
    assert.deepEqual(await lineAcrossTheZone(), ['28,28,30'], 'the dead page is covered');

    await click(boxCentre(bar.buttons[texts.tryAgain]));
    await waitForBar(app.pid, texts, 'the message to go', (s) => !s.showing);
    const zone = await page.until('the page again', (ns) => byText(ns, 'Videos auswählen'), 30000);
    // The new page finishes loading before the drag comes.
    await sleep(1000);
    assert.equal(await dropUris(env, [uri(V['tiny.mp4'])], centre(zone)), 'ok');
    await page.until('the dropped video', (ns) => byText(ns, 'tiny.mp4') && byText(ns, '1 Video'), 30000);
    assert.equal(await Promise.race([app.exited, sleep(0)]), undefined, 'the program is still running');
  } finally {
    page.stop();
    app.kill();
    await app.exited;
  }
});

// The bytes the download below writes: `mib` times the same 1 MiB pattern.
function patternHash(mib) {
  const chunk = Buffer.alloc(1 << 20);
  for (let i = 0; i < chunk.length; i++) chunk[i] = i & 255;
  const h = createHash('sha256');
  for (let i = 0; i < mib; i++) h.update(chunk);
  return h.digest('hex');
}
const fileHash = (path) => new Promise((ok, fail) => {
  const h = createHash('sha256');
  createReadStream(path).on('data', (d) => h.update(d)).on('end', () => ok(h.digest('hex'))).on('error', fail);
});

test('a download being written when the web process dies is written to its end', async () => {
  const MIB = 256;
  const app = await env.launch({ env: bus.vars });
  try {
    await app.waitForPage('/vessik-compressor/index.html');
    // A large blob, handed out as the page hands out its results, so that it is still being
    // written when the web process goes.
    await app.executeScript(`
      const chunk = new Uint8Array(1 << 20);
      for (let i = 0; i < chunk.length; i++) chunk[i] = i & 255;
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob(Array(${MIB}).fill(chunk), { type: 'video/mp4' }));
      a.download = 'gross.mp4';
      document.body.appendChild(a);
      a.click();
      a.remove();`);
    const file = join(env.downloadsDir, 'gross.mp4');
    // A download is written under a hidden temporary name until it is complete.
    const partWritten = () => readdirSync(env.downloadsDir).filter((f) => f.startsWith('.vessik-'))
      .reduce((n, f) => { try { return n + statSync(join(env.downloadsDir, f)).size; } catch { return n; } }, 0);
    let written = 0;
    const end = Date.now() + 60000;
    while (!(written > 0) && !existsSync(file) && Date.now() < end) {
      written = partWritten();
      if (!(written > 0)) await sleep(10);
    }
    process.kill(pageProcess(app.pid), 'SIGKILL');
    assert.ok(written > 0 && written < MIB << 20, `the download was not under way when the web process died (${written} bytes)`);

    for (const stop = Date.now() + 120000; !(existsSync(file) && statSync(file).size === MIB << 20) && Date.now() < stop;) await sleep(100);
    assert.equal(statSync(file).size, MIB << 20, 'the download did not reach its end');
    let row = null;
    for (const stop = Date.now() + 30000; !row?.description.startsWith('Done') && Date.now() < stop; await sleep(200))
      row = await bus.find(app.pid, 'list item', 'gross.mp4');
    assert.match(row?.description ?? '', /^Done · 268 MB · ~\/Downloads$/);
    assert.equal(statSync(file).size, MIB << 20);
    assert.equal(await fileHash(file), patternHash(MIB));
  } finally {
    await app.quit();
  }
});
