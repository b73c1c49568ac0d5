// Start-up and the end of the process: closing the main window ends the program with exit
// code 0, a start-up that cannot build the application ends at once with the German
// message, and the window carries the application icon from the executable's resources.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { startEnvironment, releaseBinary } from './lib/harness.mjs';

let env;
before(async () => {
  env = await startEnvironment();
});
after(() => env?.stop());

// The 32-pixel image of icons/icon.ico as ARGB numbers, rows top-down, the form in which the
// window manager is handed a window's icon.
function icoImageArgb(side) {
  const ico = readFileSync(new URL('../../icons/icon.ico', import.meta.url));
  for (let i = 0; i < ico.readUInt16LE(4); i++) {
    const entry = 6 + i * 16;
    if ((ico[entry] || 256) !== side) continue;
    const at = ico.readUInt32LE(entry + 12);
    assert.equal(ico.readUInt16LE(at + 14), 32, 'a 32-bit image');
    const pixels = at + ico.readUInt32LE(at);
    const out = [];
    for (let y = 0; y < side; y++) {
      for (let x = 0; x < side; x++) {
        const p = pixels + ((side - 1 - y) * side + x) * 4;
        out.push(((ico[p + 3] << 24) | (ico[p + 2] << 16) | (ico[p + 1] << 8) | ico[p]) >>> 0);
      }
    }
    return out;
  }
  throw new Error(`icon.ico has no ${side}-pixel image`);
}

test('the window shows the application icon and closing it ends the program with 0', async () => {
  // Arguments change nothing: the program reads none.
  const args = ['--version', 'https://example.com/', 'clip.mp4'];
  const app = await env.launch({ binary: releaseBinary, args });
  await app.waitForPage('/vessik-compressor/index.html');
  assert.deepEqual(env.openedUrls(), []);
  const id = await app.windowId();
  // As plain numbers: width, height, then the ARGB pixels (xprop would draw it otherwise).
  const prop = await env.x11('xprop', ['-id', id, '-notype', '-f', '_NET_WM_ICON', '32c', ' $0+',
    '_NET_WM_ICON']);
  const numbers = prop.replace('_NET_WM_ICON', '').split(',').map(Number);
  assert.deepEqual(numbers.slice(0, 2), [32, 32], `window icon: ${prop.slice(0, 200)}`);
  const want = icoImageArgb(32);
  const got = numbers.slice(2, 2 + 32 * 32);
  const differing = got.filter((v, i) => v !== want[i]).length;
  assert.equal(differing, 0, 'the window icon is the 32-pixel image of icons/icon.ico');

  const r = await app.closeWindow();
  assert.deepEqual([r.code, r.signal], [0, null], `stderr:\n${r.stderr}`);
});

test('without a display the program reports why it cannot start and ends at once', async (t) => {
  const started = Date.now();
  const run = env.run({ binary: releaseBinary, env: { DISPLAY: '', WAYLAND_DISPLAY: '' } });
  // A start-up that cannot build the application never waits for anything: a generous bound
  // tells an immediate end from a hang.
  const r = await run.waitExit(5000);
  const took = Date.now() - started;
  assert.notEqual(r.code, 0, 'a failure status');
  assert.equal(r.signal, null, 'ended by the program itself, not by a signal');
  assert.match(r.stderr, /Vessik App konnte nicht gestartet werden: \S/);
  assert.equal(r.stdout, '');
  t.diagnostic(`ended after ${took} ms`);
});
