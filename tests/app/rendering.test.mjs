// The web view's rendering path: accelerated compositing on a hardware GL renderer, drawing
// without it on a software rasteriser. The release program reports its choice through GLib's
// debug log of the "shell" domain (G_MESSAGES_DEBUG), which needs no switch of its own.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

import { releaseBinary, startEnvironment } from './lib/harness.mjs';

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
