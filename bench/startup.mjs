// Start-up benchmark: time from starting the program to the first moment the screen shows
// something the entry page painted, against a bare GTK + WebKitGTK window that loads the same page
// from a file, measured side by side in one run on one X display. Prints the ratio of the
// medians (goal: at most 1.25).
//
//   node bench/startup.mjs [rounds]        (VK_BUILD_DIR names the build folder)
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { startEnvironment, releaseBinary } from '../tests/app/lib/harness.mjs';

const run = promisify(execFile);
const rounds = Number(process.argv[2] ?? 5);
const root = resolve(new URL('..', import.meta.url).pathname);
const page = `file://${join(root, 'dist', 'index.html')}`;

if (!existsSync(releaseBinary)) {
  console.error(`missing ${releaseBinary}: build the program first`);
  process.exit(1);
}

const env = await startEnvironment();
const bare = join(env.root, 'bare-window');
const watch = join(env.root, 'paint-watch');
const cc = (out, src, pkgs) => execFileSync('sh', ['-c',
  `cc -O2 -o '${out}' '${join(root, 'bench', src)}' $(pkg-config --cflags --libs ${pkgs}) -lm`]);
cc(bare, 'startup-bare-window.c', 'gtk+-3.0 webkit2gtk-4.1');
cc(watch, 'startup-paint-watch.c', 'gdk-3.0');

// Runs the watcher, which starts `argv` and reports when the page has painted in a patch of
// the maximized window that holds the compressor card's header and drop zone.
async function firstPaint(argv) {
  const { stdout } = await run(watch, ['500', '150', '500', '250', ...argv], { env: env.env, timeout: 90000 });
  await sleep(500);  // the web processes end with their parent
  return Number(stdout.trim());
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ours = [];
const theirs = [];
try {
  // One start of each first, uncounted: the first start of all fills the font and shader
  // caches of the fresh home.
  await firstPaint([releaseBinary]);
  await firstPaint([bare, page]);
  for (let i = 0; i < rounds; i++) {
    ours.push(await firstPaint([releaseBinary]));
    theirs.push(await firstPaint([bare, page]));
  }
} finally {
  await env.stop();
}
const fmt = (xs) => xs.map((x) => x.toFixed(0)).join(' ');
console.log(`program     first paint ms: ${fmt(ours)}  median ${median(ours).toFixed(0)}`);
console.log(`bare window first paint ms: ${fmt(theirs)}  median ${median(theirs).toFixed(0)}`);
console.log(`ratio program/bare: ${(median(ours) / median(theirs)).toFixed(2)} (goal <= 1.25)`);
