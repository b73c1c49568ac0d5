// The web view's rendering path: accelerated compositing on a hardware GL renderer, drawing
// without it on a software rasteriser. The release program reports its choice through GLib's
// debug log of the "shell" domain (G_MESSAGES_DEBUG), which needs no switch of its own.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { releaseBinary, startEnvironment } from './lib/harness.mjs';
import { catchSparks, sparksCaught, stepSparks } from '../page/lib/sparks.mjs';

let env;
before(async () => { env = await startEnvironment(); });
after(async () => { await env?.stop(); });

const SOFTWARE = /llvmpipe|softpipe|software|swrast|swiftshader|basic render driver/i;
const CHOICE = /GL renderer "([^"]*)": (accelerated compositing|drawing without accelerated compositing)/;

// Without a DRM render node Mesa has nothing but its software rasterisers.
function hasRenderNode() {
  try { return readdirSync('/dev/dri').some((n) => n.startsWith('renderD')); } catch { return false; }
}

test('the release program composites only on a hardware GL renderer', async () => {
  const app = env.run({ binary: releaseBinary, env: { G_MESSAGES_DEBUG: 'shell' } });
  try {
    let m = null;
    for (const end = Date.now() + 20000; !m && Date.now() < end; await sleep(100)) m = CHOICE.exec(app.stdout());
    assert.ok(m, `no rendering choice in the log:\n${app.stdout()}${app.stderr()}`);
    const [, renderer, choice] = m;
    if (!hasRenderNode()) assert.match(renderer, SOFTWARE, 'this machine has only a software renderer');
    const software = renderer === 'none' || SOFTWARE.test(renderer);
    assert.equal(choice, software ? 'drawing without accelerated compositing' : 'accelerated compositing');
  } finally {
    app.kill();
    await app.exited;
  }
});

// A GL driver that never returns from eglInitialize, as a wedged one does: a preloaded library
// whose eglInitialize blocks for good at its first call in the program (WebKit's own later
// calls, and its web processes, go on to the real driver).
const WEDGED_EGL = `
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <string.h>
#include <unistd.h>
typedef unsigned int EGLBoolean;
typedef int EGLint;
static atomic_int calls;
EGLBoolean eglInitialize(void* display, EGLint* major, EGLint* minor) {
  if (strncmp(program_invocation_short_name, "vessik", 6) == 0 && atomic_fetch_add(&calls, 1) == 0)
    for (;;) pause();
  EGLBoolean (*real)(void*, EGLint*, EGLint*) = (EGLBoolean (*)(void*, EGLint*, EGLint*))dlsym(RTLD_NEXT, "eglInitialize");
  return real(display, major, minor);
}
`;

test('a GL driver that never answers keeps neither the window nor the page from appearing', async () => {
  const source = join(env.root, 'wedged-egl.c');
  const library = join(env.root, 'wedged-egl.so');
  writeFileSync(source, WEDGED_EGL);
  execFileSync('cc', ['-shared', '-fPIC', '-O1', '-o', library, source, '-ldl']);
  const app = env.run({ binary: releaseBinary, env: { G_MESSAGES_DEBUG: 'shell', LD_PRELOAD: library } });
  try {
    let window = '';
    for (const end = Date.now() + 20000; !window && Date.now() < end; await sleep(200)) {
      window = (await env.x11('wmctrl', ['-l', '-p'])).split('\n')
        .find((l) => l.split(/\s+/)[2] === String(app.pid) && l.endsWith('Vessik Compressor')) ?? '';
    }
    assert.ok(window, `no window; the log says:\n${app.stdout()}${app.stderr()}`);
    assert.match(app.stdout(), /GL renderer unknown: EGL did not answer within 2000 ms; keeping WebKit's default drawing/);
    assert.doesNotMatch(app.stdout(), CHOICE);
    // The page paints: below the title bar the window shows more than its background.
    let colours = 0;
    for (const end = Date.now() + 20000; colours < 3 && Date.now() < end; await sleep(500)) {
      const grab = await env.grabScreen();
      const seen = new Set();
      for (let i = 100 * grab.width * 3; i < grab.rgb.length; i += 3 * 997) seen.add(grab.rgb.subarray(i, i + 3).join(','));
      colours = seen.size;
    }
    assert.ok(colours >= 3, 'the page never painted');
  } finally {
    app.kill();
    await app.exited;
  }
});

// The particles clear only where their last frame drew; in this web engine's shadows too,
// every frame must show that frame's sparks and nothing older.
test('each frame of the particles shows only that frame\'s sparks in the program', async () => {
  const app = await env.launch();
  try {
    await app.waitForPage('/vessik-compressor/index.html');
    await app.executeScript(`(${catchSparks})()`);
    await app.waitFor('a frame of the particles', `return ${sparksCaught}`, 5000);
    const { quiet, burst } = await app.executeScript(`return (${stepSparks})()`);
    assert.deepEqual({ quiet: quiet.bad, burst: burst.bad }, { quiet: [], burst: [] });
    assert.ok(quiet.dots > 100 && burst.dots > quiet.dots + 40 * 20, JSON.stringify({ quiet: quiet.dots, burst: burst.dots }));
  } finally {
    await app.quit();
  }
});
