// Idle cost: CPU time that the program (its UI process and every web process it starts)
// spends over 10 s on the compressor page with nothing added, against headless Chromium
// showing the same page from the same asset set at the same size, measured side by side in
// one run, alternating. Prints the medians and their ratio (goal: at most 1.2). The X server's
// own time for the program's drawing is printed apart (Chromium headless has none).
//
//   node bench/idle.mjs [--rounds N] [--cores 0,1] [--seconds S]
//
// --cores pins the program and Chromium (not the X server) to those cores with taskset;
// VK_IDLE_BINARY names another build of the program to measure instead.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

import { startEnvironment, releaseBinary } from '../tests/app/lib/harness.mjs';
import { pinned, pinnedChromium } from './lib/pinned.mjs';
import { startServer } from '../tests/page/lib/server.mjs';
import { PAGE } from '../tests/page/lib/engine-page.mjs';

const argv = process.argv.slice(2);
const opt = (name, dflt) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : dflt);
const rounds = Number(opt('--rounds', 3));
const seconds = Number(opt('--seconds', 10));
const cores = opt('--cores', '');
const binary = process.env.VK_IDLE_BINARY || releaseBinary;  // another build to compare with
const TICK = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
const SETTLE_MS = 4000;  // page loaded and painted, fonts and caches warm

function processTable() {
  const table = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      table.set(Number(d), { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) });
    } catch { /* gone */ }
  }
  return table;
}

// CPU ticks of `root` and all its descendants, by pid.
function treeTicks(root) {
  const table = processTable();
  const kids = new Map();
  for (const [pid, p] of table) kids.set(p.ppid, [...(kids.get(p.ppid) || []), pid]);
  const out = new Map();
  for (const stack = [root]; stack.length;) {
    const pid = stack.pop();
    if (table.has(pid)) out.set(pid, table.get(pid).ticks);
    stack.push(...(kids.get(pid) || []));
  }
  return out;
}

// Cores' worth of CPU that the tree spends over the window (processes that live through it).
async function sampleTree(root, ms) {
  const a = treeTicks(root);
  await sleep(ms);
  const b = treeTicks(root);
  let ticks = 0;
  for (const [pid, t] of b) ticks += t - (a.get(pid) ?? t);
  return ticks / TICK / (ms / 1000);
}

const env = await startEnvironment();
const pin = pinned(cores);
const comm = (pid) => { try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return ''; } };
const childNamed = (re) => [...processTable()].find(([pid, p]) => p.ppid === process.pid && re.test(comm(pid)))?.[0];
const xvfbPid = childNamed(/^Xvfb/);

let viewport = { width: 1920, height: 1050 };
async function programRound() {
  const [cmd, ...args] = pin([binary]);
  const child = spawn(cmd, args, { env: env.env, stdio: 'ignore', detached: true });
  try {
    await sleep(SETTLE_MS);
    // The page's size in the maximized window is the size Chromium gets.
    try {
      const id = (await env.x11('xdotool', ['search', '--onlyvisible', '--pid', String(child.pid),
        '--name', '^Vessik Compressor$'])).trim().split('\n')[0];
      const geo = await env.x11('xdotool', ['getwindowgeometry', '--shell', id]);
      const w = Number(/WIDTH=(\d+)/.exec(geo)[1]), h = Number(/HEIGHT=(\d+)/.exec(geo)[1]);
      if (w > 100 && h > 100) viewport = { width: w, height: h };
    } catch { /* keep the last size */ }
    const x0 = xvfbPid ? treeTicks(xvfbPid).get(xvfbPid) : 0;
    const cpu = await sampleTree(child.pid, seconds * 1000);
    const x1 = xvfbPid ? treeTicks(xvfbPid).get(xvfbPid) : 0;
    if (child.exitCode !== null || child.signalCode !== null) throw new Error('the program ended while idle');
    return { cpu, x: (x1 - x0) / TICK / seconds };
  } finally {
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
    await sleep(500);
  }
}

const launchChromium = pinnedChromium(env.root, cores);
const server = await startServer();

async function chromiumRound() {
  const browser = await launchChromium();
  try {
    const page = await (await browser.newContext({ viewport })).newPage();
    await page.goto(server.url(PAGE));
    await sleep(SETTLE_MS);
    // Playwright's pipe to the browser is its own child; the browser is the wrapper's pid.
    const root = childNamed(/chrom|taskset/);
    return { cpu: await sampleTree(root, seconds * 1000) };
  } finally {
    await browser.close();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ours = [], xs = [], theirs = [];
try {
  for (let i = 0; i < rounds; i++) {
    const p = await programRound();
    ours.push(p.cpu);
    xs.push(p.x);
    theirs.push((await chromiumRound()).cpu);
  }
} finally {
  await server.close();
  await env.stop();
}
const fmt = (v) => v.map((x) => x.toFixed(3)).join(' ');
const where = cores ? `pinned to cores ${cores}` : 'all cores';
console.log(`idle ${seconds} s, ${where}, page ${viewport.width}x${viewport.height}`);
console.log(`program  cores busy: ${fmt(ours)}  median ${median(ours).toFixed(3)} (X server for it: ${median(xs).toFixed(3)})`);
console.log(`chromium cores busy: ${fmt(theirs)}  median ${median(theirs).toFixed(3)}`);
console.log(`ratio program/chromium: ${(median(ours) / median(theirs)).toFixed(2)} (goal <= 1.2)`);
