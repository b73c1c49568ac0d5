// A whole encode in the program against the web engine's own floor, side by side in one run:
// the same 10 s 1080p clip to 720p, "Mittel", H.264, in five places, runs alternating, the
// best of each counting:
//
//   program         the release program, driven as a user drives it and without WebDriver:
//                   the clip dropped from another program (real XDND), "Komprimieren"
//                   clicked with the X pointer; timed from the click to the last write of
//                   the result in the download folder
//   page, Chromium  the same page from a loopback HTTP server in headless Chromium
//   page, WebKit    the same page in MiniBrowser, WebKitGTK's own browser (same library and
//                   JavaScriptCore as the program, the same compositing choice)
//   bare, WebKit    a bare page in MiniBrowser: mount the clip, one exec with the page's own
//                   arguments, read the result
//   bare, Chromium  the same bare page in Chromium
//
// Both pages in the browsers take the clip as a dropped in-memory File, drive themselves
// (a small script appended to the page) and time from the click on "Komprimieren" to the end
// of the batch; the bare page times mount, exec and read. Each posts its time back to the
// server, so no test tool talks to a page while it encodes. Prints every ratio; the last line
// is the goal: program / bare engine in WebKit at most 1.05. For the WebKit sides it also
// prints what the web process's main thread, the engine's worker and the browser's (or the
// program's) main thread ran meanwhile, from /proc: the pages mark their start at the server;
// the program's count runs from the click until the benchmark sees its result settle.
//
//   node bench/program-encode.mjs [--runs N] [--cores 6,7]
//
// --cores pins the program, MiniBrowser and Chromium (with every process each starts) to
// those cores with taskset.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, rmSync, statSync, mkdirSync } from 'node:fs';
import { threadTimes, threadsSince } from './lib/threads.mjs';
import http from 'node:http';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

import { releaseBinary, startEnvironment } from '../tests/app/lib/harness.mjs';
import { pinned, pinnedChromium } from './lib/pinned.mjs';
import { assetFiles, contentType } from '../tests/page/lib/server.mjs';
import { dropUris, elementCentre } from '../tests/app/lib/drag.mjs';
import { makeVideos } from '../tests/fixtures/videos.mjs';

const argv = process.argv.slice(2);
const opt = (name, dflt) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : dflt);
const RUNS = Number(opt('--runs', 3));
const cores = opt('--cores', '');
const clip = makeVideos({ bench: true })['hd10.mp4'];
const pin = pinned(cores);
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const PAGE = 'vessik-compressor/index.html';

// Appended to the page in the browsers: takes the clip as a dropped file, picks the settings,
// waits for the probe, then starts the batch and posts its time once the stop button hides.
// It records the engine's EXEC arguments (a wrapper around postMessage that the page's few
// engine calls pass) for the bare page.
const DRIVER = `(async () => {
  const post = (o) => fetch('/__result', { method: 'POST', body: JSON.stringify(o) });
  try {
    const execs = [], send = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (m, ...rest) {
      if (m && m.type === 'EXEC') execs.push(m.data.args.slice());
      return send.call(this, m, ...rest);
    };
    const file = new File([await (await fetch('/__clip')).blob()], 'hd10.mp4', { type: 'video/mp4' });
    for (const [g, v] of [['res', '720'], ['lvl', 'mittel'], ['codec', 'h264']])
      document.querySelector('#' + g + ' .opt[data-v="' + v + '"]').click();
    const dt = new DataTransfer();
    dt.items.add(file);
    document.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    const status = () => document.querySelector('#list .it .st')?.textContent;
    while (status() !== 'Bereit') await new Promise((ok) => setTimeout(ok, 200));
    await new Promise((ok) => setTimeout(ok, 1000));
    const stop = document.getElementById('stop');
    const ms = await new Promise((ok) => {
      const t0 = performance.now();
      fetch('/__mark');
      new MutationObserver((_, o) => { if (stop.hidden) { o.disconnect(); ok(performance.now() - t0); } })
        .observe(stop, { attributes: true });
      document.getElementById('go').click();
    });
    post({ ms, status: status(), args: execs.at(-1) });
  } catch (e) { post({ error: String(e) }); }
})();`;

// The bare page: the same engine files, one exec with the given arguments, nothing drawn.
const BARE = `<!doctype html><meta charset="utf-8"><script src="ffmpeg/ffmpeg.js"></script><script>
(async () => {
  const post = (o) => fetch('/__result', { method: 'POST', body: JSON.stringify(o) });
  try {
    const args = await (await fetch('/__args')).json();
    const ff = new FFmpegWASM.FFmpeg();
    await ff.load({ coreURL: new URL('ffmpeg/ffmpeg-core.js', location.href).href,
      wasmURL: new URL('ffmpeg/ffmpeg-core.wasm', location.href).href });
    const file = new File([await (await fetch('/__clip')).blob()], 'hd10.mp4', { type: 'video/mp4' });
    await new Promise((ok) => setTimeout(ok, 1000));
    const dir = '/in1', out = args[args.length - 1], t0 = performance.now();
    fetch('/__mark');
    await ff.createDir(dir);
    await ff.mount('WORKERFS', { files: [file] }, dir);
    const code = await ff.exec(args.map((a) => (a === '@IN' ? dir + '/' + file.name : a)));
    const bytes = await ff.readFile(out);
    new Blob([bytes], { type: 'video/mp4' });
    await ff.unmount(dir);
    post({ ms: performance.now() - t0, status: code === 0 ? 'Fertig' : 'exit code ' + code });
  } catch (e) { post({ error: String(e) }); }
})();
</script>`;

// The loopback server: the program's own files, the page with the driver appended, the bare
// page, the clip, the page's arguments, and the one result each page posts.
const files = assetFiles();
const pageHtml = readFileSync(files.get(PAGE), 'utf8');
const clipBytes = readFileSync(clip);
let execArgs = null;
let waiting = null;
let mark = null;
const server = http.createServer((req, res) => {
  const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '');
  const reply = (type, body) => {
    res.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' });
    res.end(body);
  };
  if (rel === '__mark') {
    mark = threadTimes();
    return reply('text/plain', 'ok');
  }
  if (rel === '__result') {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => { reply('text/plain', 'ok'); waiting?.({ ...JSON.parse(body), cpu: threadsSince(mark) }); });
    return;
  }
  if (rel === '__clip') return reply('video/mp4', clipBytes);
  if (rel === '__args') return reply('application/json', JSON.stringify(execArgs));
  if (rel === 'vessik-compressor/driven.html')
    return reply('text/html; charset=utf-8', pageHtml.replace('</body>', `<script>${DRIVER}</script>\n</body>`));
  if (rel === 'vessik-compressor/bare.html') return reply('text/html; charset=utf-8', BARE);
  const file = files.get(rel);
  if (!file) {
    res.writeHead(404);
    return res.end();
  }
  reply(contentType(file), readFileSync(file));
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const origin = `http://127.0.0.1:${server.address().port}`;

// The result that the next page posts.
function nextResult(timeoutMs = 600000) {
  return new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error('no result from the page')), timeoutMs);
    waiting = (r) => {
      waiting = null;
      clearTimeout(timer);
      if (r.error || !String(r.status).startsWith('Fertig')) fail(new Error(`encode failed: ${r.error || r.status}`));
      else ok(r);
    };
  });
}

const env = await startEnvironment();
const xdo = (...args) => env.x11('xdotool', args.map(String));

// The program: where its drop zone and start button are, learnt once through WebDriver (the
// window is maximised, so they are the same in every launch), and the start button's colour
// once it can be pressed. Choosing "HD" there is saved in the program's storage for the
// measured launches.
async function learnProgram() {
  const [binary, ...args] = pin([releaseBinary]);
  const app = await env.launch({ binary, args });
  try {
    await app.waitForPage('/vessik-compressor/index.html');
    for (const [g, v] of [['res', '720'], ['lvl', 'mittel'], ['codec', 'h264']])
      await app.executeScript(`document.querySelector('#${g} .opt[data-v="${v}"]').click()`);
    const drop = await elementCentre(env, app, '#drop');
    await app.sendKeys(await app.find('#file'), clip);
    await app.waitFor('the probe', `return document.querySelector('#list .it .st')?.textContent === 'Bereit'`, 60000);
    const go = await elementCentre(env, app, '#go');
    const [w] = await app.executeScript(`const r = document.getElementById('go').getBoundingClientRect(); return [r.width]`);
    // A point of the button's own background, left of its label.
    const probe = { x: go.x - Math.round(w / 2) + 6, y: go.y };
    await sleep(500);
    return { drop, go, probe, ready: await pixel(probe) };
  } finally {
    await app.quit();
  }
}

async function pixel({ x, y }) {
  const { rgb } = await new Promise((ok, fail) => {
    const p = spawn('ffmpeg', ['-loglevel', 'error', '-f', 'x11grab', '-video_size', '1x1', '-i',
      `${env.display}+${x},${y}`, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { env: env.env });
    const out = [];
    p.stdout.on('data', (d) => out.push(d));
    p.on('exit', (code) => (code === 0 ? ok({ rgb: Buffer.concat(out) }) : fail(new Error('x11grab failed'))));
  });
  return [...rgb];
}
const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 12);

let spot = null;
async function programEncode() {
  const [binary, ...args] = pin([releaseBinary]);
  const app = env.run({ binary, args });
  try {
    // A drop before the page listens is lost, and the start button stays disabled: the drop
    // is made again.
    const end = Date.now() + 60000;
    for (let dropped = 0; !near(await pixel(spot.probe), spot.ready); await sleep(250)) {
      if (Date.now() > end) throw new Error(`the program's clip did not become ready; stderr:\n${app.stderr()}`);
      if (Date.now() - dropped > 15000) {
        if (!dropped) await sleep(2000);
        dropped = Date.now();
        await dropUris(env, [pathToFileURL(clip).href], spot.drop);
      }
    }
    await sleep(1000);
    for (const f of readdirSync(env.downloadsDir)) rmSync(join(env.downloadsDir, f));
    await xdo('mousemove', '--sync', spot.go.x, spot.go.y, 'click', 1);
    const t0 = Date.now(), start = threadTimes();
    // The pointer leaves the button, as a hand does; the folder is looked at twice a second.
    await xdo('mousemove', 5, 1075);
    for (let last = 0; Date.now() - t0 < 600000; await sleep(500)) {
      const names = readdirSync(env.downloadsDir);
      const done = names.length === 1 && names[0].includes('(komprimiert)') ? join(env.downloadsDir, names[0]) : null;
      const st = done && statSync(done);
      if (st && st.size > 0) {
        // Finished once the size holds still between two looks.
        if (st.size === last) {
          cpu.program.push(threadsSince(start));
          return st.mtimeMs - t0;
        }
        last = st.size;
      }
    }
    throw new Error('the program did not save a result');
  } finally {
    app.kill();
    await app.exited;
  }
}

// MiniBrowser draws as the program does on this machine: without accelerated compositing
// when the only GL renderer is a software one (the program's render path says which).
async function compositingOff() {
  const app = env.run({ binary: releaseBinary, env: { G_MESSAGES_DEBUG: 'shell' } });
  const end = Date.now() + 20000;
  // GLib writes debug messages to the standard output.
  while (!/GL renderer/.test(app.stdout()) && Date.now() < end) await sleep(100);
  app.kill();
  await app.exited;
  if (!/GL renderer/.test(app.stdout())) throw new Error(`the program did not say how it draws: ${app.stderr()}`);
  return /drawing without accelerated compositing/.test(app.stdout());
}

const miniHome = join(env.root, 'minibrowser');
mkdirSync(miniHome, { recursive: true });
let miniEnv;
async function miniEncode(path, side) {
  const result = nextResult();
  const [binary, ...args] = pin([MINIBROWSER, `${origin}/${path}`]);
  const child = spawn(binary, args, { env: miniEnv, stdio: 'ignore', detached: true });
  try {
    // Maximised like the program's window.
    for (const end = Date.now() + 10000; Date.now() < end; await sleep(200)) {
      const id = (await xdo('search', '--onlyvisible', '--pid', child.pid, '--class', 'MiniBrowser').catch(() => '')).trim().split('\n')[0];
      if (id) {
        await env.x11('wmctrl', ['-i', '-r', `0x${Number(id).toString(16)}`, '-b', 'add,maximized_vert,maximized_horz']);
        break;
      }
    }
    const r = await result;
    cpu[side].push(r.cpu);
    return r.ms;
  } finally {
    // Its web and network processes are in its process group.
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
  }
}

const launchChromium = pinnedChromium(env.root, cores);
async function chromiumEncode(path) {
  const result = nextResult();
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 1920, height: 1000 } });
    await page.goto(`${origin}/${path}`);
    return await result;
  } finally {
    await browser.close();
  }
}

const SIDES = {
  'page, Chromium': async () => {
    const r = await chromiumEncode('vessik-compressor/driven.html');
    if (!execArgs) {
      const input = r.args[r.args.indexOf('-i') + 1];
      execArgs = r.args.map((a) => (a === input ? '@IN' : a));
    }
    return r.ms;
  },
  'page, WebKit': () => miniEncode('vessik-compressor/driven.html', 'page, WebKit'),
  program: () => programEncode(),
  'bare, WebKit': () => miniEncode('vessik-compressor/bare.html', 'bare, WebKit'),
  'bare, Chromium': async () => (await chromiumEncode('vessik-compressor/bare.html')).ms,
};
const times = Object.fromEntries(Object.keys(SIDES).map((k) => [k, []]));
const cpu = { 'page, WebKit': [], program: [], 'bare, WebKit': [] };
let compositing;
try {
  compositing = !(await compositingOff());
  miniEnv = { ...env.env, HOME: miniHome, XDG_CONFIG_HOME: join(miniHome, 'c'), XDG_DATA_HOME: join(miniHome, 'd'),
    XDG_CACHE_HOME: join(miniHome, 'k'), ...(compositing ? {} : { WEBKIT_DISABLE_COMPOSITING_MODE: '1' }) };
  spot = await learnProgram();
  for (let r = 0; r < RUNS; r++) {
    for (const [name, run] of Object.entries(SIDES)) {
      times[name].push(await run());
      console.error(`  run ${r + 1}: ${name} ${(times[name].at(-1) / 1000).toFixed(2)} s`);
    }
  }
} finally {
  await new Promise((ok) => { server.closeAllConnections(); server.close(ok); });
  await env.stop();
}

const best = Object.fromEntries(Object.entries(times).map(([k, v]) => [k, Math.min(...v)]));
const ratio = (a, b) => (best[a] / best[b]).toFixed(3);
console.log(`1080p 10 s -> 720p, Mittel, H.264, best of ${RUNS}, ${cores ? `pinned to cores ${cores}` : 'all cores'}, ` +
  `WebKit ${compositing ? 'with' : 'without'} accelerated compositing`);
for (const [k, v] of Object.entries(times))
  console.log(`  ${k.padEnd(15)} ${(best[k] / 1000).toFixed(2)} s   (${v.map((x) => (x / 1000).toFixed(2)).join(' ')})`);
console.log('CPU seconds per encode (mean), and what share of the time each thread ran:');
for (const [k, runs] of Object.entries(cpu)) {
  const mean = (f) => runs.reduce((a, r) => a + f(r), 0) / runs.length;
  const wall = times[k].reduce((a, b) => a + b, 0) / times[k].length / 1000;
  console.log(`  ${k.padEnd(15)} ` + ['web main', 'worker', 'UI main', 'other'].map((t) =>
    `${t} ${mean((r) => r[t]).toFixed(2)} s (${(mean((r) => r[t]) / wall * 100).toFixed(0)} %)`).join('  '));
}
console.log(`program / page in Chromium:        ${ratio('program', 'page, Chromium')}`);
console.log(`page / bare engine in Chromium:    ${ratio('page, Chromium', 'bare, Chromium')}`);
console.log(`page / bare engine in MiniBrowser: ${ratio('page, WebKit', 'bare, WebKit')}`);
console.log(`bare engine, MiniBrowser / Chromium: ${ratio('bare, WebKit', 'bare, Chromium')}`);
console.log(`program / page in MiniBrowser:     ${ratio('program', 'page, WebKit')}`);
console.log(`program / bare engine in MiniBrowser: ${ratio('program', 'bare, WebKit')} (goal <= 1.05)`);
