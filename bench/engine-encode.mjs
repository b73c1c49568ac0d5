// Encoding speed and memory of the page's engine, measured side by side in one run (Chromium):
//  (b) the page's encode of a 10 s 1080p clip to 720p against a bare page that calls the same
//      engine with the same argument list (target: ratio at most 1.05);
//  (c) native ffmpeg with the same arguments on one thread and on all threads, as the
//      engine's distance to native;
//  (d) peak memory of the browser while probing and encoding 3 s of a 1.5 GB input, against
//      the idle page with its engine loaded (target: a few hundred MB above idle).
//
//   node bench/engine-encode.mjs [--runs N] [--skip-memory] [--memory-only]
//
// Each side runs N times, alternating; the best time of each counts. The machine should be
// otherwise idle.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch } from '../tests/page/lib/browser.mjs';
import { startServer } from '../tests/page/lib/server.mjs';
import { sent } from '../tests/page/lib/engine-boundary.mjs';
import { addFiles, batchEnded, choose, openEngine, probed, PAGE } from '../tests/page/lib/engine-page.mjs';
import { makeVideos } from '../tests/fixtures/videos.mjs';

const argv = process.argv.slice(2);
const RUNS = Number(argv[argv.indexOf('--runs') + 1]) || 3;
const V = makeVideos({ bench: true });
const clip = V['hd10.mp4'];

// The bare page: the same engine files, one exec with the given arguments, nothing drawn.
const BARE = `<!doctype html><meta charset="utf-8"><input type="file" id="f">
<script src="ffmpeg/ffmpeg.js"></script><script>
window.encode = async args => {
  if (!window.ff) {
    window.ff = new FFmpegWASM.FFmpeg();
    await ff.load({ coreURL: new URL('ffmpeg/ffmpeg-core.js', location.href).href,
      wasmURL: new URL('ffmpeg/ffmpeg-core.wasm', location.href).href });
  }
  const file = document.getElementById('f').files[0], dir = '/b' + Math.random().toString(36).slice(2);
  const t0 = performance.now();
  await ff.createDir(dir);
  await ff.mount('WORKERFS', { files: [file] }, dir);
  const out = args[args.length - 1];
  const code = await ff.exec(args.map(a => a === '@IN' ? dir + '/' + file.name : a));
  const bytes = await ff.readFile(out);
  new Blob([bytes], { type: 'video/mp4' });
  await ff.deleteFile(out); await ff.unmount(dir); await ff.deleteDir(dir);
  return { ms: performance.now() - t0, code, size: bytes.length };
};
</script>`;

// Proportional set size of one process, in MB (0 when it is gone).
function pss(pid) {
  try {
    return Number(/^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]) / 1024;
  } catch { return 0; }
}

// The browser and all its helper processes: every descendant of this process.
function browserMemory() {
  const kids = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const ppid = Number(fs.readFileSync(`/proc/${d}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      kids.set(ppid, [...(kids.get(ppid) || []), Number(d)]);
    } catch { /* gone */ }
  }
  let mb = 0;
  for (const stack = [...(kids.get(process.pid) || [])]; stack.length;) {
    const pid = stack.pop();
    mb += pss(pid);
    stack.push(...(kids.get(pid) || []));
  }
  return mb;
}

// The page's own encode, timed inside the page from the click on "Komprimieren" to the end
// of the batch, so that no polling of the test tool adds work to the page's thread.
async function pageEncode(browser, server, reducedMotion) {
  const s = await openEngine(browser, server, { reducedMotion });
  await choose(s.page, 'res', '720');
  await addFiles(s.page, [clip]);
  await probed(s.page);
  const download = s.page.waitForEvent('download');
  const ms = await s.page.evaluate(() => new Promise(ok => {
    const stop = document.getElementById('stop'), t0 = performance.now();
    new MutationObserver((_, o) => { if (stop.hidden) { o.disconnect(); ok(performance.now() - t0); } })
      .observe(stop, { attributes: true });
    document.getElementById('go').click();
  }));
  const args = (await sent(s.page, 'EXEC'))[0].args;
  await download;
  await s.downloads();
  await s.close();
  return { ms, args };
}

async function bareEncode(browser, server, args) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(server.url('vessik-compressor/bare.html'));
  await page.setInputFiles('#f', clip);
  const input = args[args.indexOf('-i') + 1];
  const r = await page.evaluate(a => window.encode(a), args.map(a => (a === input ? '@IN' : a)));
  await context.close();
  if (r.code !== 0) throw new Error('bare encode failed');
  return r.ms;
}

function nativeEncode(args, threads) {
  const out = path.join(os.tmpdir(), `vk-native-${process.pid}.mp4`);
  const input = args[args.indexOf('-i') + 1];
  const a = args.map(x => (x === input ? clip : x === args.at(-1) ? out : x));
  const t0 = Date.now();
  const r = spawnSync('ffmpeg', [...(threads ? ['-threads', String(threads)] : []), ...a.slice(0, -1),
    ...(threads ? ['-threads', String(threads)] : []), out], { stdio: 'ignore' });
  const ms = Date.now() - t0;
  fs.rmSync(out, { force: true });
  if (r.status !== 0) throw new Error('native ffmpeg failed');
  return ms;
}

async function memory(browser, server) {
  const big = path.join(path.dirname(clip), 'big-raw.avi');
  if (!fs.existsSync(big)) {
    // Raw 1080p frames: 20 s are about 1.5 GB, and the engine decodes them without effort.
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=1920x1080:r=25:d=20',
      '-c:v', 'rawvideo', '-pix_fmt', 'yuv420p', big + '.part.avi']);
    fs.renameSync(big + '.part.avi', big);
  }
  const s = await openEngine(browser, server);
  await addFiles(s.page, [V['land.mp4']]);
  await probed(s.page);
  await s.page.waitForTimeout(1000);
  const idle = browserMemory();
  let peak = idle;
  const timer = setInterval(() => { peak = Math.max(peak, browserMemory()); }, 100);
  await addFiles(s.page, [big]);
  await probed(s.page);
  await s.page.evaluate(() => { for (const b of document.querySelectorAll('#list .it .x')) if (b.closest('.it').querySelector('.n').textContent === 'land.mp4') b.click(); });
  await s.page.click('#go');
  await s.page.waitForFunction(() => /^\d+ %/.test(document.querySelector('#list .it .st').textContent), null, { timeout: 300000 });
  // Encode until the clip's first 3 s are through (0.15 of its 20 s), then stop.
  await s.page.waitForFunction(() => parseInt(document.querySelector('#list .it .st').textContent, 10) >= 15, null, { timeout: 600000, polling: 200 });
  await s.page.click('#stop');
  await batchEnded(s.page);
  clearInterval(timer);
  await s.close();
  return { idle, peak, size: fs.statSync(big).size };
}

const browser = await launch();
const server = await startServer({ extra: { 'vessik-compressor/bare.html': { type: 'text/html; charset=utf-8', body: BARE } } });
try {
  if (!argv.includes('--memory-only')) await speed();
  if (!argv.includes('--skip-memory')) {
    const m = await memory(browser, server);
    console.log(`(d) ${(m.size / 1e9).toFixed(2)} GB input: idle ${Math.round(m.idle)} MB, peak while probing and ` +
      `encoding 3 s ${Math.round(m.peak)} MB, +${Math.round(m.peak - m.idle)} MB (target: a few hundred MB)`);
  }
} finally {
  await browser.close();
  await server.close();
}

async function speed() {
  const pageMs = [], stillMs = [], bareMs = [];
  let args;
  for (let r = 0; r < RUNS; r++) {
    const p = await pageEncode(browser, server);
    args = p.args;
    pageMs.push(p.ms);
    bareMs.push(await bareEncode(browser, server, args));
    stillMs.push((await pageEncode(browser, server, 'reduce')).ms);
  }
  const best = a => Math.round(Math.min(...a));
  console.log(`(b) 1080p 10 s -> 720p: page ${best(pageMs)} ms, bare page ${best(bareMs)} ms, ratio ` +
    `${(best(pageMs) / best(bareMs)).toFixed(3)} (target <= 1.05); page with reduced motion (no particles) ` +
    `${best(stillMs)} ms, ratio ${(best(stillMs) / best(bareMs)).toFixed(3)}`);
  const one = nativeEncode(args, 1), all = nativeEncode(args, 0);
  const engine = Math.min(...bareMs);
  console.log(`(c) native ffmpeg -threads 1: ${one} ms, default threads: ${all} ms; engine is ` +
    `${(engine / one).toFixed(2)}x one thread, ${(engine / all).toFixed(2)}x all threads`);
}
