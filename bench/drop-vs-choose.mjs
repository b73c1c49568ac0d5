// A large video dropped from another program against the same video chosen through the
// page's file chooser, side by side in one run of the program: the time from letting go of
// the drag (or confirming the chooser) until the entry is ready ("Bereit"). The shell hands
// dropped files to the page as disk-backed files, so the target is a ratio of at most 1.1.
//
//   node bench/drop-vs-choose.mjs [--runs N]
//
// Needs the built program (VK_BUILD_DIR, default build/). The 1.1 GB clip is made once from
// the benchmark clip and kept in the build folder; each run uses a new hard link of it, so
// that the page takes it as a new file without another gigabyte on the disk.
import { execFileSync } from 'node:child_process';
import { existsSync, linkSync, renameSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

import { startEnvironment, releaseBinary, buildDir } from '../tests/app/lib/harness.mjs';
import { startDesktopBus } from '../tests/app/lib/desktop-bus.mjs';
import { a11yReader, centre } from '../tests/app/lib/a11y.mjs';
import { dropUris } from '../tests/app/lib/drag.mjs';
import { makeVideos } from '../tests/fixtures/videos.mjs';

const argv = process.argv.slice(2);
const RUNS = Number(argv[argv.indexOf('--runs') + 1]) || 3;
const SIZE = 1.1e9;

function largeClip() {
  const out = join(buildDir, 'fixtures', 'large.mp4');
  if (existsSync(out) && statSync(out).size >= SIZE) return out;
  const { 'hd10.mp4': clip } = makeVideos({ bench: true });
  const loops = Math.ceil(SIZE / statSync(clip).size);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-stream_loop', String(loops), '-i', clip, '-c', 'copy',
    '-f', 'mp4', out + '.part'], { stdio: ['ignore', 'ignore', 'inherit'] });
  renameSync(out + '.part', out);
  return out;
}

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const label = (n) => (n > 1 ? `${n} Videos komprimieren` : 'Komprimieren');

const clip = largeClip();
const env = await startEnvironment();
const bus = await startDesktopBus(env);
const app = env.run({ binary: releaseBinary, env: bus.vars });
const page = a11yReader(env, bus, app.pid);
const xdo = (...args) => env.x11('xdotool', args.map(String));
let ready = 0;
let copies = 0;
const copy = () => {
  const path = join(env.root, `large-${++copies}.mp4`);
  linkSync(clip, path);
  return path;
};
// Waits until one more entry than before is ready and gives the time since `t0`.
async function untilReady(t0) {
  ready += 1;
  await page.until(`entry ${ready} ready`, (ns) => ns.some((n) => n.name === label(ready) && n.role === 'push button'), 60000);
  return performance.now() - t0;
}

// The drop zone shrinks once the list has entries.
const dropZone = async () => centre(await page.until('the drop zone', (ns) => ns.find((n) => n.name === 'Videos auswählen'), 30000));

async function dropped() {
  const path = copy();
  const zone = await dropZone();
  let t0 = 0;
  const done = dropUris(env, [pathToFileURL(path).href], zone, { onRelease: () => { t0 = performance.now(); } });
  if (await done !== 'ok') throw new Error('the drop failed');
  return untilReady(t0);
}

async function chosen() {
  const path = copy();
  const zone = await dropZone();
  await xdo('mousemove', '--sync', zone.x, zone.y, 'click', 1);
  await page.until('the file chooser', (ns) => ns.some((n) => n.role === 'dialog' || n.role === 'file chooser'), 10000);
  await sleep(300);
  await xdo('key', '--clearmodifiers', 'ctrl+l');
  await xdo('type', '--delay', 5, path);
  await sleep(200);
  await xdo('key', 'Return');
  return untilReady(performance.now());
}

try {
  // The first of each loads the engine and reads the clip into the page cache.
  await dropped();
  await chosen();
  const drop = [], choose = [];
  for (let r = 0; r < RUNS; r++) {
    drop.push(await dropped());
    choose.push(await chosen());
  }
  const a = median(drop), b = median(choose);
  const gb = (statSync(clip).size / 1e9).toFixed(2);
  console.log(`time until "Bereit" for a ${gb} GB clip, median of ${RUNS}: dropped ${Math.round(a)} ms, ` +
    `chosen ${Math.round(b)} ms, ratio ${(a / b).toFixed(3)} (target <= 1.1)`);
  console.log(`  dropped: ${drop.map(Math.round).join(' ')} ms; chosen: ${choose.map(Math.round).join(' ')} ms`);
} finally {
  page.stop();
  app.kill();
  await app.exited;
  bus.stop();
  await env.stop();
}
