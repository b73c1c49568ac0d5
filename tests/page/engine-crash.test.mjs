// An engine whose WebAssembly traps, in real Chromium: the bundled engine now and then crashes
// on a healthy file after earlier calls, and the worker then reports a RuntimeError. The
// boundary answers chosen commands with that report (the real worker still carries them out),
// and the page's own code must discard the engine and read or compress the file again on a
// fresh one, once.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './lib/browser.mjs';
import { startServer } from './lib/server.mjs';
import { engineState, sent, trap } from './lib/engine-boundary.mjs';
import { addFiles, compress, copyAs, line, openEngine, probed, status, summary } from './lib/engine-page.mjs';
import { TEXT } from '../fixtures/page-model.mjs';
import { makeVideos } from '../fixtures/videos.mjs';

const V = makeVideos();
let browser, server;
before(async () => { [browser, server] = await Promise.all([launch(), startServer()]); });
after(async () => { await browser?.close(); await server?.close(); });

const clip = name => copyAs(V['tiny.mp4'], name);
const done = async (page, name) => line(page, name).locator('.st .ok').textContent();
const execs = async page => (await sent(page, 'EXEC')).length;

async function withPage(run) {
  const s = await openEngine(browser, server);
  try {
    await run(s);
  } finally {
    await s.close();
  }
}

test('an encode under which the engine crashes is compressed on a fresh engine; twice, the file fails and the batch goes on', () => withPage(async s => {
  await addFiles(s.page, ['a.mp4', 'b.mp4'].map(clip));
  await probed(s.page);
  await trap(s.page, 'EXEC');
  await compress(s.page);
  for (const n of ['a.mp4', 'b.mp4']) assert.match(await done(s.page, n), /^Fertig: /, n);
  assert.equal(await execs(s.page), 3);
  assert.deepEqual(await engineState(s.page), { workers: 2, terminated: 1 });
  assert.deepEqual((await s.downloads()).map(d => d.name), ['a (komprimiert).mp4', 'b (komprimiert).mp4']);

  await addFiles(s.page, ['c.mp4', 'd.mp4'].map(clip));
  await probed(s.page);
  await trap(s.page, 'EXEC', 2);
  await compress(s.page);
  assert.equal(await status(s.page, 'c.mp4'), TEXT.failed);
  assert.match(await done(s.page, 'd.mp4'), /^Fertig: /);
  assert.match(await summary(s.page), /^Fertig\. 1 Video: /);
  assert.equal(await execs(s.page), 6);
  assert.deepEqual(await engineState(s.page), { workers: 4, terminated: 3 });
}));

test('a probe under which the engine crashes is read on a fresh engine; an error of the file keeps the engine', () => withPage(async s => {
  await trap(s.page, 'FFPROBE');
  await addFiles(s.page, [clip('once.mp4')]);
  await probed(s.page);
  assert.equal(await status(s.page, 'once.mp4'), TEXT.ready);
  assert.deepEqual(await engineState(s.page), { workers: 2, terminated: 1 });

  await trap(s.page, 'FFPROBE', 2);
  await addFiles(s.page, [clip('twice.mp4')]);
  await probed(s.page);
  assert.equal(await status(s.page, 'twice.mp4'), 'Format konnte nicht gelesen werden.');
  // The next engine loads once a call needs it.
  assert.deepEqual(await engineState(s.page), { workers: 3, terminated: 3 });

  // A file the engine cannot read fails its calls without a trap: the engine stays.
  await addFiles(s.page, [V['notes.pdf'], clip('after.mp4')]);
  await probed(s.page);
  assert.equal(await status(s.page, 'after.mp4'), TEXT.ready);
  assert.deepEqual(await engineState(s.page), { workers: 4, terminated: 3 });
}));
