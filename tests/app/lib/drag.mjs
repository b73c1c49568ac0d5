// Real drag and drop under the test display: xdotool's pointer presses, moves and releases as
// a user's hand does, so the drags pass through X (XDND between programs) and GTK as a user's
// drags do. The source can be another program (drag-source.py, offering text/uri-list as a
// file manager does) or the program's own page.
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

const sourceScript = join(dirname(fileURLToPath(import.meta.url)), 'drag-source.py');

// The root-window position of an X window's content.
async function origin(env, id) {
  const out = await env.x11('xdotool', ['getwindowgeometry', '--shell', id]);
  const v = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')));
  return { x: Number(v.X), y: Number(v.Y) };
}

// A point in the page of `app` (CSS pixels in its viewport) in root-window coordinates.
export async function pagePoint(env, app, x, y) {
  const o = await origin(env, await app.windowId());
  return { x: o.x + Math.round(x), y: o.y + Math.round(y) };
}

// The centre of the first element matching `css` in the page, in root-window coordinates.
export async function elementCentre(env, app, css) {
  const r = await app.executeScript(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2]`, css);
  return pagePoint(env, app, r[0], r[1]);
}

// Presses the first button at `from`, moves in steps to `to` and releases it there;
// `onRelease` runs as soon as the button is up.
export async function pointerDrag(env, from, to, { onRelease } = {}) {
  const xdo = (...args) => env.x11('xdotool', args.map(String));
  await xdo('mousemove', '--sync', from.x, from.y);
  await sleep(100);
  await xdo('mousedown', 1);
  try {
    const steps = 12;
    for (let i = 1; i <= steps; i++) {
      const x = Math.round(from.x + ((to.x - from.x) * i) / steps);
      const y = Math.round(from.y + ((to.y - from.y) * i) / steps);
      await xdo('mousemove', x, y);
      await sleep(40);
    }
    // The target asks for the drag's data when the pointer comes in; let it arrive before the
    // drop, as it has when a person lets go.
    await sleep(300);
    await xdo('mousemove', to.x + 1, to.y + 1);
    await sleep(300);
  } finally {
    await xdo('mouseup', 1);
    onRelease?.();
  }
}

// Starts drag-source.py with `uris` at the bottom right of the screen. Returns the point to
// grab it at, a wait for the end of its next drag ('ok' or 'failed'), and stop().
export async function startDragSource(env, uris, { x = 1700, y = 900 } = {}) {
  const child = spawn('/usr/bin/python3', [sourceScript, String(x), String(y), ...uris],
    { env: env.env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  const waiters = [];
  child.stdout.on('data', (d) => {
    out += d;
    for (const w of waiters.splice(0)) w();
  });
  child.stderr.on('data', (d) => { err += d; });
  const exited = new Promise((ok) => child.on('exit', ok));
  const lines = () => out.split('\n');
  const waitFor = async (find, what, timeoutMs = 10000) => {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const m = find();
      if (m) return m;
      if (Date.now() > end || child.exitCode !== null)
        throw new Error(`drag source: no ${what}; stderr:\n${err}`);
      await Promise.race([new Promise((ok) => waiters.push(ok)), sleep(100), exited]);
    }
  };
  const stop = () => { if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL'); };
  try {
    await waitFor(() => lines().includes('ready'), 'window');
  } catch (e) {
    stop();
    throw e;
  }
  let ends = 0;
  return {
    grab: { x: x + 80, y: y + 60 },
    async ended() {
      const n = ++ends;
      return waitFor(() => lines().filter((l) => l.startsWith('end '))[n - 1]?.slice(4), 'end of the drag');
    },
    stop,
  };
}

// Drags `uris` from a new drag source onto the root-window point `to` and drops them there.
// Returns how the source saw the drag end.
export async function dropUris(env, uris, to, options) {
  const source = await startDragSource(env, uris);
  try {
    await pointerDrag(env, source.grab, to, options);
    return await source.ended();
  } finally {
    source.stop();
  }
}
