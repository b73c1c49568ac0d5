// The whole job of a batch of two, run again and again while the machine is busy: four files
// chosen at once (an MKV whose first video track is an MJPEG still, a rotated MOV, a PDF and
// an M4A), "2 Videos komprimieren" pressed as soon as the two videos are ready, and both
// results expected. Other programs load the cores and the disk meanwhile: native ffmpeg
// encodes and dd writing to a temporary file. Each run records what the page sent to the
// engine and heard back, when an engine was ended, every status text, and the longest pause
// of the page's own thread; a run that ends without two results is written out whole.
//
//   node bench/batch-under-load.mjs [--runs N] [--target program|chromium|both]
//        [--click user|eager|both] [--encodes N] [--writers N] [--cores 0-5] [--out DIR]
//
// --click user presses the button through WebDriver (Playwright in Chromium) once the test
// sees its text; eager presses it from inside the page the moment the text appears, while the
// PDF and the M4A are still being probed; both (the default) alternates the two.
// --encodes and --writers set the load (0 and 0: none); --cores pins everything to those
// cores with taskset. Not a test: it counts outcomes and ends every process it starts.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { releaseBinary, startEnvironment } from '../tests/app/lib/harness.mjs';
import { pinned, pinnedChromium } from './lib/pinned.mjs';
import { startServer } from '../tests/page/lib/server.mjs';
import { PAGE } from '../tests/fixtures/page-model.mjs';
import { makeVideos } from '../tests/fixtures/videos.mjs';

const argv = process.argv.slice(2);
const opt = (name, dflt) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : dflt);
const RUNS = Number(opt('--runs', 20));
const TARGET = opt('--target', 'both');
const CLICK = opt('--click', 'both');
const ENCODES = Number(opt('--encodes', 4));
const WRITERS = Number(opt('--writers', 1));
const cores = opt('--cores', '');
const outDir = resolve(opt('--out', 'test-results/batch-under-load'));
const pin = pinned(cores);
const RUN_LIMIT_MS = 240000;

const V = makeVideos();
const FILES = [V['coverfirst.mkv'], V['portrait.mov'], V['notes.pdf'], V['audio.m4a']];
const RESULTS = ['coverfirst (komprimiert).mp4', 'portrait (komprimiert).mov'];

// Runs in the page before any file is added: the engine's worker is made only on first use.
// It records, on window.__trace, each command sent and each answer, every end of a worker,
// the log lines, the status texts as they change, and the page thread's longest pause.
const RECORDER = `(() => {
  if (window.__trace) return;
  const T = window.__trace = { ev: [], logs: [], gap: 0, statuses: {}, sums: [] };
  const t0 = performance.now(), now = () => Math.round(performance.now() - t0);
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (m, ...rest) {
    if (m && m.type) T.ev.push([now(), 'send', m.type, m.id, (m.data && (m.data.path || m.data.mountPoint)) || '']);
    return post.call(this, m, ...rest);
  };
  const desc = Object.getOwnPropertyDescriptor(Worker.prototype, 'onmessage');
  Object.defineProperty(Worker.prototype, 'onmessage', {
    configurable: true,
    get() { return desc.get.call(this); },
    set(fn) {
      desc.set.call(this, ev => {
        const m = ev.data || {};
        if (m.type === 'LOG') T.logs.push([now(), String(m.data && m.data.message).slice(0, 200)]);
        else T.ev.push([now(), 'answer', m.type, m.id, m.type === 'ERROR' ? String(m.data) : '']);
        return fn(ev);
      });
    },
  });
  const term = Worker.prototype.terminate;
  Worker.prototype.terminate = function () {
    T.ev.push([now(), 'terminate', String(new Error().stack).split('\\n').slice(1, 5).join(' | ')]);
    return term.call(this);
  };
  let last = performance.now();
  setInterval(() => { const t = performance.now(); T.gap = Math.max(T.gap, t - last - 100); last = t; }, 100);
  const list = document.getElementById('list'), sum = document.getElementById('sum');
  new MutationObserver(() => {
    for (const it of list.querySelectorAll('.it')) {
      const n = it.querySelector('.n').textContent, s = it.querySelector('.st').textContent;
      const seen = T.statuses[n] || (T.statuses[n] = []);
      if (seen.at(-1)?.[1] !== s) seen.push([now(), s]);
    }
    if (T.sums.at(-1)?.[1] !== sum.textContent) T.sums.push([now(), sum.textContent]);
  }).observe(document.body, { childList: true, subtree: true, characterData: true });
})();`;

// Presses the button from inside the page as soon as it offers the two videos.
const EAGER = `(() => {
  const go = document.getElementById('go');
  new MutationObserver((_, o) => {
    if (go.textContent === '2 Videos komprimieren' && !go.disabled) { o.disconnect(); go.click(); }
  }).observe(go, { childList: true, characterData: true, subtree: true });
})();`;

// The two videos are ready, or the batch has begun or even ended already.
const READY_OR_LATER = `/^(2 Videos komprimieren|Komprimiert …)$/.test(document.getElementById('go').textContent) ||
  /^(Fertig|Nichts|Abgebrochen)/.test(document.getElementById('sum').textContent)`;

const OUTCOME = `return { sum: document.getElementById('sum').textContent,
  ended: document.getElementById('stop').hidden && !document.getElementById('go').textContent.startsWith('Komprimiert'),
  lines: [...document.querySelectorAll('#list .it')].map(e => [e.querySelector('.n').textContent, e.querySelector('.st').textContent]),
  trace: window.__trace }`;

// The load: programs that compress videos and write to the disk, each started again when it
// ends, all ended by stop().
function startLoad(dir) {
  const procs = new Set();
  let stopping = false;
  const keep = (argv) => {
    if (stopping) return;
    const p = spawn(argv[0], argv.slice(1), { stdio: 'ignore', detached: true });
    procs.add(p);
    p.on('exit', () => { procs.delete(p); setTimeout(() => keep(argv), 200); });
    p.on('error', () => procs.delete(p));
  };
  for (let i = 0; i < ENCODES; i++) {
    keep(pin(['ffmpeg', '-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=1920x1080:r=30',
      '-t', '60', '-c:v', 'libx264', '-preset', 'medium', '-f', 'mp4', join(dir, `load${i}.mp4`)]));
  }
  for (let i = 0; i < WRITERS; i++) {
    keep(pin(['dd', 'if=/dev/zero', `of=${join(dir, `disk${i}.bin`)}`, 'bs=4M', 'count=256', 'conv=fsync']));
  }
  return () => {
    stopping = true;
    for (const p of procs) try { process.kill(-p.pid, 'SIGKILL'); } catch { /* gone */ }
  };
}

// One run in the release program, driven through WebDriver as the whole job is.
async function programRun(env, eager) {
  const [binary, ...args] = pin([releaseBinary]);
  const app = await env.launch({ binary, args });
  try {
    await app.waitForPage('/vessik-compressor/index.html', 60000);
    await app.executeScript(RECORDER);
    if (eager) await app.executeScript(EAGER);
    await app.sendKeys(await app.find('#file'), FILES.join('\n'));
    await app.waitFor('two ready videos', `return ${READY_OR_LATER}`, RUN_LIMIT_MS);
    // A click that WebKit takes after the page moved the button finds no button there; it is
    // given again, and counted.
    let clicks = 0;
    if (!eager) do {
      clicks++;
      await app.click(await app.find('#go'));
      await app.waitFor('the batch', "return !document.getElementById('stop').hidden || document.getElementById('sum').textContent", 5000)
        .catch(() => {});
    } while (clicks < 5 && !(await app.executeScript("return !document.getElementById('go').textContent.endsWith('komprimieren')")));
    const end = Date.now() + RUN_LIMIT_MS;
    for (;;) {
      const o = await app.executeScript(OUTCOME);
      if (o.ended || Date.now() > end) return { ...o, clicks };
      await sleep(250);
    }
  } finally {
    await app.quit();
  }
}

async function chromiumRun(launchChromium, server, eager) {
  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, acceptDownloads: true });
    const page = await context.newPage();
    await page.goto(server.url(PAGE));
    await page.evaluate(RECORDER);
    if (eager) await page.evaluate(EAGER);
    await page.setInputFiles('#file', FILES);
    await page.waitForFunction(READY_OR_LATER, null, { timeout: RUN_LIMIT_MS, polling: 100 });
    if (!eager) await page.click('#go');
    await page.waitForFunction(() => document.getElementById('stop').hidden, null, { timeout: RUN_LIMIT_MS, polling: 250 })
      .catch(() => {});
    return await page.evaluate(new Function(OUTCOME));
  } finally {
    await browser.close();
  }
}

mkdirSync(outDir, { recursive: true });
const loadDir = mkdtempSync(join(tmpdir(), 'vk-load-'));
const stopLoad = startLoad(loadDir);
const env = await startEnvironment();
const server = await startServer();
const launchChromium = pinnedChromium(env.root, cores);
const tally = {};
// Playwright ends the process itself on Ctrl+C; the load and the display must end with it.
process.on('exit', () => { stopLoad(); env.stop(); });
let interrupted = false;
process.on('SIGTERM', () => { interrupted = true; });
try {
  const targets = TARGET === 'both' ? ['program', 'chromium'] : [TARGET];
  for (let r = 0; r < RUNS && !interrupted; r++) {
    for (const target of targets) {
      const t0 = Date.now();
      const eager = CLICK === 'eager' || (CLICK === 'both' && r % 2 === 1);
      let o;
      try {
        o = target === 'program' ? await programRun(env, eager) : await chromiumRun(launchChromium, server, eager);
      } catch (e) {
        o = { error: String(e && e.stack || e) };
      }
      const good = !o.error && o.ended && o.sum.startsWith('Fertig. 2 Videos');
      const t = (tally[target] ||= { runs: 0, lost: 0 });
      t.runs++;
      if (!good) {
        t.lost++;
        writeFileSync(join(outDir, `${target}-${r + 1}.json`), JSON.stringify({ files: FILES, expected: RESULTS, ...o }, null, 1));
      }
      const ev = o.trace ? o.trace.ev : [];
      const terminated = o.trace ? ev.filter(e => e[1] === 'terminate').length : '?';
      // How far the probes of the PDF and the M4A reached into the batch.
      const firstExec = ev.findIndex(e => e[1] === 'send' && e[2] === 'EXEC');
      const late = firstExec < 0 ? '?' : ev.slice(firstExec).filter(e => e[1] === 'send' && e[2] === 'FFPROBE').length;
      console.log(`${target} run ${r + 1} (${eager ? 'eager' : 'user'}): ${good ? 'ok  ' : 'LOST'} ${((Date.now() - t0) / 1000).toFixed(1)} s` +
        ` · ${o.error ? o.error.split('\n')[0] : o.sum} · engines ended ${terminated} · probes sent during it ${late}` +
        ` · longest page pause ${o.trace ? Math.round(o.trace.gap) : '?'} ms` +
        (o.clicks > 1 ? ` · clicks ${o.clicks}` : ''));
    }
  }
} finally {
  stopLoad();
  await server.close();
  await env.stop();
  rmSync(loadDir, { recursive: true, force: true });
}
for (const [target, t] of Object.entries(tally)) {
  console.log(`${target}: ${t.lost} of ${t.runs} runs without both results` +
    ` (load: ${ENCODES} encodes, ${WRITERS} writers${cores ? `, cores ${cores}` : ''}; details in ${outDir})`);
}
