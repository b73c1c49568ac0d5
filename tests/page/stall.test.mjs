// An engine that stops answering, in real Chromium: the worker is kept busy at the boundary
// (a command it never answers, with every later command queued behind it) while the page's
// own code notices, discards the engine and carries on. The page's clock is driven ahead, so
// the waits take no real time.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './lib/browser.mjs';
import { startServer } from './lib/server.mjs';
import { block, blockedOn, engineState, sent, unblock } from './lib/engine-boundary.mjs';
import {
  addFiles, batchEnded, choose, compress, copyAs, line, openEngine, probed, status, summary,
} from './lib/engine-page.mjs';
import { TEXT } from '../fixtures/page-model.mjs';
import { makeVideos } from '../fixtures/videos.mjs';

const V = makeVideos();
let browser, server;
before(async () => { [browser, server] = await Promise.all([launch(), startServer()]); });
after(async () => { await browser?.close(); await server?.close(); });

const { failed: FAILED, stopped: STOPPED } = TEXT;
const UNREADABLE = 'Format konnte nicht gelesen werden.';
const clip = name => copyAs(V['tiny.mp4'], name);
const count = async (page, type) => (await sent(page, type)).length;
const countIs = (page, type, n) =>
  page.waitForFunction(([t, k]) => window.__engine.sent.filter(m => m.type === t).length === k, [type, n]);

// Runs the page's clock ahead in steps, letting the real engine answer in between, until
// `done` holds in the page (or, without `done`, for `seconds`). The page runs all the while:
// every timer fires in its turn.
async function ahead(page, done, seconds = 150) {
  for (let t = 0; t < seconds && !(done && (await page.evaluate(done))); t += 5) {
    await page.clock.runFor(5000);
    await page.waitForTimeout(100);
  }
  if (done) assert.ok(await page.evaluate(done), 'the page never got there');
}
const ended = () => document.getElementById('stop').hidden;
const probing = () => [...document.querySelectorAll('#list .it .st')].every(e => e.textContent !== 'Format wird erkannt …');

// Every new content of the summary line from now on, repeats left out.
const watchSum = page => page.evaluate(() => {
  const seen = (window.__sums = []), el = document.getElementById('sum');
  new MutationObserver(() => { if (seen.at(-1) !== el.textContent) seen.push(el.textContent); })
    .observe(el, { childList: true, subtree: true, characterData: true });
});

// Each case starts from a fresh page whose clock the test drives, with `files` chosen and probed.
const CASES = [
  ['a file added while an H.265 encode stalls is probed again on a fresh engine', ['a.mp4'], async s => {
    await choose(s.page, 'codec', 'h265');
    await block(s.page, 'EXEC');
    await compress(s.page, { wait: false });
    await blockedOn(s.page, 'EXEC');
    // Its probe waits behind the encode and dies with it.
    await addFiles(s.page, [clip('late.mp4')]);
    await countIs(s.page, 'CREATE_DIR', 3);
    await ahead(s.page, ended);
    await probed(s.page);
    assert.equal(await status(s.page, 'a.mp4'), FAILED);
    assert.equal(await status(s.page, 'late.mp4'), 'Bereit');
    assert.equal(await summary(s.page), 'Nichts komprimiert.');
    assert.deepEqual(await engineState(s.page), { workers: 2, terminated: 1 });
  }],

  ['a probe that a stop cut short is probed again on the next engine', ['a.mp4'], async s => {
    await block(s.page, 'EXEC');
    await compress(s.page, { wait: false });
    await blockedOn(s.page, 'EXEC');
    // Its probe waits behind the encode, and the stop ends the engine under it.
    await addFiles(s.page, [clip('late.mp4')]);
    await countIs(s.page, 'CREATE_DIR', 3);
    await watchSum(s.page);
    await s.page.click('#stop');
    await batchEnded(s.page);
    await probed(s.page);
    assert.equal(await status(s.page, 'late.mp4'), 'Bereit');
    assert.equal(await status(s.page, 'a.mp4'), STOPPED);
    assert.equal((await s.page.evaluate(() => window.__sums)).at(-1), 'Abgebrochen.');
    assert.deepEqual(await engineState(s.page), { workers: 2, terminated: 1 });
    // Both are ready for the next batch.
    await compress(s.page);
    assert.match(await summary(s.page), /^Fertig\. 2 Videos: /);
  }],

  ['a probe that never answers does not fail the batch file queued behind it', ['a.mp4', 'b.mp4'], async s => {
    // The batch starts while a file added just before it is probed; the first encode's
    // folder and mount wait behind that probe, which the engine never answers.
    await block(s.page, 'FFPROBE');
    await addFiles(s.page, [clip('late.mp4')]);
    await blockedOn(s.page, 'FFPROBE');
    await compress(s.page, { wait: false });
    await countIs(s.page, 'CREATE_DIR', 4);
    await ahead(s.page, ended);
    await probed(s.page);
    for (const n of ['a.mp4', 'b.mp4']) assert.match(await line(s.page, n).locator('.st .ok').textContent(), /^Fertig: /, n);
    assert.match(await summary(s.page), /^Fertig\. 2 Videos: /);
    assert.equal(await status(s.page, 'late.mp4'), 'Bereit');
    assert.deepEqual(await engineState(s.page), { workers: 2, terminated: 1 });
    assert.equal((await s.downloads()).length, 2);
  }],

  ['an answer read late because the page was not scheduled is no stall: a batch of two keeps both', [], async s => {
    await addFiles(s.page, ['coverfirst.mkv', 'portrait.mov', 'notes.pdf', 'audio.m4a'].map(n => V[n]));
    await probed(s.page);
    assert.equal(await s.page.locator('#go').textContent(), '2 Videos komprimieren');
    await compress(s.page, { wait: false });
    // The MOV's mount keeps the worker busy while the page does not run for 20 s (a machine
    // starved by other programs): when it runs again, every timer due meanwhile fires at once.
    await countIs(s.page, 'MOUNT', 5);
    await block(s.page, 'MOUNT');
    await blockedOn(s.page, 'MOUNT');
    await s.page.clock.fastForward(20000);
    await unblock(s.page);
    await batchEnded(s.page);
    assert.match(await summary(s.page), /^Fertig\. 2 Videos: /);
    assert.deepEqual(await engineState(s.page), { workers: 1, terminated: 0 });
    assert.deepEqual((await s.downloads()).map(d => d.name), ['coverfirst (komprimiert).mp4', 'portrait (komprimiert).mov']);
  }],

  ['a load, folder, mount, probe or read that never answers gets one more try', [], async s => {
    for (const type of ['LOAD', 'CREATE_DIR', 'MOUNT', 'FFPROBE', 'READ_FILE']) {
      const base = await engineState(s.page);
      // Twice in a row: the entry is given up, and the next one is still probed.
      await block(s.page, type, 2);
      await addFiles(s.page, [clip(`twice-${type}.mp4`)]);
      await ahead(s.page, probing, 300);
      assert.equal(await status(s.page, `twice-${type}.mp4`), UNREADABLE, type);
      if (type === 'LOAD') assert.equal(await summary(s.page), 'Video-Engine antwortet nicht. Bitte Seite neu laden.');
      await block(s.page, type, 1);
      await addFiles(s.page, [clip(`once-${type}.mp4`)]);
      await ahead(s.page, probing);
      assert.equal(await status(s.page, `once-${type}.mp4`), 'Bereit', type);
      assert.equal(await summary(s.page), '', type);
      // Three engines discarded and a fourth that answers; an engine already loaded is the first.
      const now = await engineState(s.page);
      assert.deepEqual({ workers: now.workers - base.workers, terminated: now.terminated - base.terminated },
        { workers: base.workers ? 3 : 4, terminated: 3 }, type);
    }
  }],

  ['an encode queued behind a slow probe has all its time once the engine begins it', ['a.mp4'], async s => {
    // The order in the worker becomes: b's folder, a's folder, b's mount, a's mount, b's probe,
    // a's encode.
    await block(s.page, 'CREATE_DIR');
    await addFiles(s.page, [clip('b.mp4')]);
    await blockedOn(s.page, 'CREATE_DIR');
    await compress(s.page, { wait: false });
    await countIs(s.page, 'CREATE_DIR', 3);
    await block(s.page, 'FFPROBE');
    await unblock(s.page);
    await blockedOn(s.page, 'FFPROBE');
    await countIs(s.page, 'EXEC', 1);
    // Longer than an encode may stay silent, shorter than a probe may take.
    await ahead(s.page, null, 35);
    assert.equal(await status(s.page, 'a.mp4'), 'Startet …');
    await unblock(s.page);
    await batchEnded(s.page);
    assert.match(await line(s.page, 'a.mp4').locator('.st .ok').textContent(), /^Fertig: /);
    assert.equal(await status(s.page, 'b.mp4'), 'Bereit');
    assert.deepEqual(await engineState(s.page), { workers: 1, terminated: 0 });
    assert.deepEqual((await s.downloads()).map(d => d.name), ['a (komprimiert).mp4']);
  }],

  ['H.265 entries after the first stall fail at once; H.264 is not affected', ['x.mp4', 'y.mp4', 'z.mp4'], async s => {
    await choose(s.page, 'codec', 'h265');
    await block(s.page, 'EXEC');
    await compress(s.page, { wait: false });
    await blockedOn(s.page, 'EXEC');
    await ahead(s.page, ended);
    for (const n of ['x.mp4', 'y.mp4', 'z.mp4']) assert.equal(await status(s.page, n), FAILED, n);
    assert.equal(await summary(s.page), 'Nichts komprimiert.');
    assert.equal(await count(s.page, 'EXEC'), 1);
    assert.deepEqual(await engineState(s.page), { workers: 1, terminated: 1 });

    await choose(s.page, 'codec', 'h264');
    await compress(s.page);
    assert.match(await summary(s.page), /^Fertig\. 3 Videos: /);
    assert.equal(await count(s.page, 'EXEC'), 4);
    // A later H.265 batch, too, fails without a try.
    await choose(s.page, 'codec', 'h265');
    await compress(s.page);
    assert.equal(await summary(s.page), 'Nichts komprimiert.');
    assert.equal(await count(s.page, 'EXEC'), 4);
    assert.equal((await s.downloads()).length, 3);
  }],

  ['a stop while the engine loads takes effect when the load is over', ['a.mp4', 'b.mp4'], async s => {
    await block(s.page, 'EXEC');
    await compress(s.page, { wait: false });
    await blockedOn(s.page, 'EXEC');
    await s.page.click('#stop');
    await batchEnded(s.page);
    await block(s.page, 'LOAD');
    await compress(s.page, { wait: false });
    await blockedOn(s.page, 'LOAD');
    await watchSum(s.page);
    await s.page.click('#stop');
    assert.equal(await summary(s.page), 'Wird abgebrochen …');
    await unblock(s.page);
    await batchEnded(s.page);
    assert.deepEqual(await s.page.evaluate(() => window.__sums), ['Wird abgebrochen …', 'Abgebrochen.']);
    assert.equal(await status(s.page, 'a.mp4'), STOPPED);
    assert.equal(await status(s.page, 'b.mp4'), 'Bereit');
    assert.equal(await count(s.page, 'EXEC'), 1);
    assert.equal((await s.downloads()).length, 0);
    // The engine that finished loading serves the next batch.
    await compress(s.page);
    assert.match(await summary(s.page), /^Fertig\. 2 Videos: /);
    assert.deepEqual(await engineState(s.page), { workers: 2, terminated: 1 });
  }],

  ['after an engine load inside a batch the summary line shows the batch at once', ['a.mp4', 'b.mp4'], async s => {
    await block(s.page, 'EXEC', 2);
    await compress(s.page, { wait: false });
    await blockedOn(s.page, 'EXEC');
    await ahead(s.page, () => window.__engine.workers === 2 && window.__engine.blocking.includes('EXEC'));
    assert.equal(await status(s.page, 'a.mp4'), FAILED);
    assert.equal(await s.page.locator('#sum').innerHTML(), '<b>50 %</b> · 0 von 2 fertig · gerade: b.mp4');
    await unblock(s.page);
    await batchEnded(s.page);
    assert.match(await summary(s.page), /^Fertig\. 1 Video: /);
  }],

  ['a load whose core fails ends the worker it started', [], async s => {
    await s.page.route('**/ffmpeg/ffmpeg-core.js', r => r.fulfill({ status: 404, body: 'gone' }));
    await addFiles(s.page, ['a.mp4', 'b.mp4', 'c.mp4'].map(clip));
    await probed(s.page);
    for (const n of ['a.mp4', 'b.mp4', 'c.mp4']) assert.equal(await status(s.page, n), UNREADABLE, n);
    assert.deepEqual(await engineState(s.page), { workers: 3, terminated: 3 });
  }],
];

describe('an engine that stops answering', () => {
  for (const [title, files, run] of CASES) {
    test(title, async () => {
      const s = await openEngine(browser, server, { clock: true });
      try {
        if (files.length) {
          await addFiles(s.page, files.map(clip));
          await probed(s.page);
        }
        await run(s);
      } finally {
        await s.close();
      }
    });
  }
});
