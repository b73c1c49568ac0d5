// A whole encode in the program against the same page in headless Chromium, side by side in
// one run: the same 10 s 1080p clip to 720p, "Mittel", H.264, each side timed inside the page
// from the click on "Komprimieren" to the end of the batch, runs alternating, the best of
// each counting. Prints the ratio (goal: at most 1.15).
//
//   node bench/program-encode.mjs [--runs N] [--cores 0,1]
//
// --cores pins the program and Chromium to those cores with taskset.
import { setTimeout as sleep } from 'node:timers/promises';

import { releaseBinary, startEnvironment } from '../tests/app/lib/harness.mjs';
import { pinned, pinnedChromium } from './lib/pinned.mjs';
import { startServer } from '../tests/page/lib/server.mjs';
import { addFiles, choose, openEngine, probed } from '../tests/page/lib/engine-page.mjs';
import { makeVideos } from '../tests/fixtures/videos.mjs';

const argv = process.argv.slice(2);
const opt = (name, dflt) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : dflt);
const RUNS = Number(opt('--runs', 2));
const cores = opt('--cores', '');
const clip = makeVideos({ bench: true })['hd10.mp4'];
const pin = pinned(cores);

// Starts the batch and resolves with the page's own time once the stop button hides again.
const TIMED_BATCH = `window.__encodeMs = null;
  const stop = document.getElementById('stop'), t0 = performance.now();
  new MutationObserver((_, o) => { if (stop.hidden) { o.disconnect(); window.__encodeMs = performance.now() - t0; } })
    .observe(stop, { attributes: true });
  document.getElementById('go').click();`;

const env = await startEnvironment();

async function programEncode() {
  const [binary, ...args] = pin([releaseBinary]);
  const app = await env.launch({ binary, args });
  try {
    await app.waitForPage('/vessik-compressor/index.html');
    await app.executeScript(`document.querySelector('#res .opt[data-v="720"]').click()`);
    await app.sendKeys(await app.find('#file'), clip);
    await app.waitFor('the probe', `return [...document.querySelectorAll('#list .it .st')]
      .some(s => s.textContent === 'Bereit')`, 60000);
    await app.executeScript(TIMED_BATCH);
    // Asked once a second, so that the driver adds next to nothing to the page's thread.
    for (const end = Date.now() + 600000; Date.now() < end; await sleep(1000)) {
      const ms = await app.executeScript('return window.__encodeMs');
      if (ms !== null) {
        const ok = await app.executeScript(`return document.querySelector('#list .it .st').textContent`);
        if (!ok.startsWith('Fertig: ')) throw new Error(`the program's encode failed: ${ok}`);
        return ms;
      }
    }
    throw new Error('the program did not finish the encode');
  } finally {
    await app.quit();
  }
}

const launchChromium = pinnedChromium(env.root, cores);
const server = await startServer();

async function chromiumEncode() {
  const browser = await launchChromium();
  try {
    const s = await openEngine(browser, server);
    await choose(s.page, 'res', '720');
    await addFiles(s.page, [clip]);
    await probed(s.page);
    const download = s.page.waitForEvent('download', { timeout: 600000 });
    await s.page.evaluate(TIMED_BATCH);
    await s.page.waitForFunction(() => window.__encodeMs !== null, null, { timeout: 600000, polling: 1000 });
    const ms = await s.page.evaluate(() => window.__encodeMs);
    await download;
    await s.downloads();
    return ms;
  } finally {
    await browser.close();
  }
}

const ours = [], theirs = [];
try {
  for (let r = 0; r < RUNS; r++) {
    ours.push(await programEncode());
    theirs.push(await chromiumEncode());
  }
} finally {
  await server.close();
  await env.stop();
}
const fmt = (v) => v.map((x) => (x / 1000).toFixed(1)).join(' ');
const best = (v) => Math.min(...v);
console.log(`1080p 10 s -> 720p, Mittel, H.264, ${cores ? `pinned to cores ${cores}` : 'all cores'}`);
console.log(`program  s: ${fmt(ours)}  best ${(best(ours) / 1000).toFixed(1)}`);
console.log(`chromium s: ${fmt(theirs)}  best ${(best(theirs) / 1000).toFixed(1)}`);
console.log(`ratio program/chromium: ${(best(ours) / best(theirs)).toFixed(2)} (goal <= 1.15)`);
