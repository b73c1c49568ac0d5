// Downloads that a page starts land in the user's download folder and never replace a file
// that is already there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { startEnvironment } from './lib/harness.mjs';

let env;
let app;
before(async () => {
  env = await startEnvironment();
  app = await env.launch();
  await app.waitForPage('/vessik-compressor/index.html');
});
after(async () => {
  await app?.quit();
  await env?.stop();
});

// Starts a download of `text` under `name` the way the page hands out its results.
// A typed blob makes the web view add the type's extension to a name that has none.
function download(name, text, type = 'video/mp4') {
  return app.executeScript(`
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([arguments[1]], { type: arguments[2] }));
    a.download = arguments[0];
    document.body.appendChild(a);
    a.click();
    a.remove();`, name, text, type);
}

async function waitForFiles(expected, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const files = readdirSync(env.downloadsDir).sort();
    const done = expected.every((f) => files.includes(f)) &&
      expected.every((f) => readFileSync(join(env.downloadsDir, f)).length > 0);
    if (done || Date.now() > end) return files;
    await sleep(100);
  }
}

const read = (f) => readFileSync(join(env.downloadsDir, f), 'utf8');

test('two downloads of the same name give "x.mp4" and "x (1).mp4"', async () => {
  await download('x.mp4', 'first');
  assert.deepEqual(await waitForFiles(['x.mp4']), ['x.mp4']);
  await download('x.mp4', 'second');
  assert.deepEqual(await waitForFiles(['x (1).mp4', 'x.mp4']), ['x (1).mp4', 'x.mp4']);
  assert.equal(read('x.mp4'), 'first');
  assert.equal(read('x (1).mp4'), 'second');
});

test('a file the user already has is kept, also for names without an extension', async () => {
  writeFileSync(join(env.downloadsDir, 'clip (komprimiert).mov'), 'mine');
  writeFileSync(join(env.downloadsDir, 'notes'), 'mine too');
  await download('clip (komprimiert).mov', 'new clip');
  await download('notes', 'new notes', '');
  const files = await waitForFiles(['clip (komprimiert) (1).mov', 'notes (1)']);
  assert.ok(files.includes('clip (komprimiert) (1).mov'), files.join(', '));
  assert.ok(files.includes('notes (1)'), files.join(', '));
  assert.equal(read('clip (komprimiert).mov'), 'mine');
  assert.equal(read('notes'), 'mine too');
  assert.equal(read('clip (komprimiert) (1).mov'), 'new clip');
  assert.equal(read('notes (1)'), 'new notes');
});

test('a suggested name cannot leave the download folder', async () => {
  await download('../../escape.mp4', 'inside');
  const end = Date.now() + 10000;
  let landed = [];
  while (landed.length === 0 && Date.now() < end) {
    await sleep(100);
    landed = readdirSync(env.downloadsDir).filter((f) => f.includes('escape'));
  }
  assert.equal(landed.length, 1, `files: ${readdirSync(env.downloadsDir).join(', ')}`);
  await waitForFiles(landed);
  assert.equal(read(landed[0]), 'inside');
  assert.deepEqual(readdirSync(env.home).filter((f) => f.includes('escape')), []);
  assert.deepEqual(readdirSync(env.root).filter((f) => f.includes('escape')), []);
});
