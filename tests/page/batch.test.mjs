// The batch in real Chromium: the buttons, the summary line while it runs and at its end,
// removal while waiting, and stopping during an encode, a probe and an engine load.
// Encodes can be held back at the worker boundary so that a test sees each step.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { launch } from './lib/browser.mjs';
import { startServer } from './lib/server.mjs';
import { craftProbe, engineState, feedLog, sent } from './lib/engine-boundary.mjs';
import {
  addFiles, batchEnded, choose, compress, copyAs, fmtB, line, openEngine, probed, status, summary,
} from './lib/engine-page.mjs';
import { TEXT } from '../fixtures/page-model.mjs';
import { makeVideos } from '../fixtures/videos.mjs';

const V = makeVideos();
let browser, server;
before(async () => { [browser, server] = await Promise.all([launch(), startServer()]); });
after(async () => { await browser?.close(); await server?.close(); });

const { failed: FAILED, stopped: STOPPED } = TEXT;
// A text file that the stand-in probe output calls a video: it probes fine and fails to encode.
const BROKEN = { streams: [{ index: 0, codec_type: 'video', codec_name: 'h264', width: 320, height: 240 }], format: { duration: '1' } };

const hold = (page, on) => page.evaluate(v => { window.__engine.holdExec = v; }, on);
const held = (page, n) => page.waitForFunction(k => window.__engine.held.length === k, n);
const release = page => page.evaluate(() => window.__engine.release());
const buttons = page => page.evaluate(() => ({
  go: document.getElementById('go').textContent,
  goDisabled: document.getElementById('go').disabled,
  stop: !document.getElementById('stop').hidden,
  cnt: document.getElementById('cnt').textContent,
}));
const sumHtml = page => page.locator('#sum').innerHTML();

// Records every content of the summary line from now on.
function watchSum(page) {
  return page.evaluate(() => {
    const seen = (window.__sums = []);
    const el = document.getElementById('sum');
    new MutationObserver(() => seen.push(el.textContent)).observe(el, { childList: true, subtree: true, characterData: true });
  });
}

describe('batch', () => {
  test('buttons and the summary line from the start to the end line', async () => {
    const s = await openEngine(browser, server);
    await craftProbe(s.page, 'broken.mp4', BROKEN);
    await craftProbe(s.page, 'c.mp4', { ...BROKEN, streams: [{ ...BROKEN.streams[0], width: 160, height: 120 }], format: { duration: '2' } });
    const files = [copyAs(V['notes.pdf'], 'broken.mp4'), copyAs(V['tiny.mp4'], 'b.mp4'), copyAs(V['tiny.mp4'], 'c.mp4'), V['audio.m4a']];
    await addFiles(s.page, files);
    await probed(s.page);
    assert.deepEqual(await buttons(s.page), { go: '3 Videos komprimieren', goDisabled: false, stop: false, cnt: '4 Videos' });

    await hold(s.page, true);
    await compress(s.page, { wait: false });
    await held(s.page, 1);
    assert.equal(await sumHtml(s.page), '<b>0 %</b> · 0 von 3 fertig');
    assert.deepEqual(await buttons(s.page), { go: 'Komprimiert …', goDisabled: true, stop: true, cnt: '4 Videos' });

    // The first fails; until the next progress line the summary keeps what it showed.
    await release(s.page);
    await held(s.page, 1);
    await s.page.waitForFunction(() => window.__engine.sent.filter(m => m.type === 'EXEC').length === 2);
    assert.equal(await status(s.page, 'broken.mp4'), FAILED);
    assert.equal(await summary(s.page), '0 % · 0 von 3 fertig');
    await feedLog(s.page, ['frame=    0 fps=0.0 q=0.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=N/A']);
    assert.equal(await sumHtml(s.page), '<b>33 %</b> · 0 von 3 fertig · gerade: b.mp4');

    // The second done, the third at 50 %; the running entry cannot be removed.
    await release(s.page);
    await s.page.waitForFunction(() => window.__engine.sent.filter(m => m.type === 'EXEC').length === 3);
    await held(s.page, 1);
    await feedLog(s.page, ['frame=   10 time=00:00:01.00 bitrate=1.0kbits/s']);
    assert.equal(await summary(s.page), '83 % · 1 von 3 fertig · gerade: c.mp4');
    await line(s.page, 'c.mp4').locator('.x').click();
    assert.equal(await line(s.page, 'c.mp4').count(), 1);

    await hold(s.page, false);
    await release(s.page);
    await batchEnded(s.page);
    const dls = await s.downloads();
    assert.deepEqual(dls.map(d => d.name), ['b (komprimiert).mp4', 'c (komprimiert).mp4']);
    const inB = 2 * fs.statSync(V['tiny.mp4']).size, outB = dls.reduce((n, d) => n + fs.statSync(d.file).size, 0);
    const tail = inB > outB ? ` · ${fmtB(inB - outB)} gespart` : '';
    assert.equal(await sumHtml(s.page), `<span class="ok">Fertig.</span> 2 Videos: ${fmtB(inB)} → <b>${fmtB(outB)}</b>${tail}`);
    assert.equal(await status(s.page, 'broken.mp4'), FAILED);
    assert.deepEqual(await buttons(s.page), { go: 'Komprimieren', goDisabled: true, stop: false, cnt: '4 Videos' });
    await s.close();
  });

  test('an entry removed while it waits is skipped; files added meanwhile wait for the next batch', async () => {
    const s = await openEngine(browser, server);
    await addFiles(s.page, ['x.mp4', 'y.mp4', 'z.mp4'].map(n => copyAs(V['tiny.mp4'], n)));
    await probed(s.page);
    await hold(s.page, true);
    await compress(s.page, { wait: false });
    await held(s.page, 1);
    await line(s.page, 'z.mp4').locator('.x').click();
    assert.equal(await line(s.page, 'z.mp4').count(), 0);
    // The next progress line no longer counts it.
    await feedLog(s.page, ['frame=    0 time=00:00:00.00 bitrate=N/A']);
    assert.equal(await summary(s.page), '0 % · 0 von 2 fertig · gerade: x.mp4');
    await addFiles(s.page, [copyAs(V['tiny.mp4'], 'w.mp4')]);
    await s.page.waitForFunction(() => document.querySelector('#list .it:last-child .st').textContent === 'Bereit');
    assert.deepEqual(await buttons(s.page), { go: 'Komprimiert …', goDisabled: true, stop: true, cnt: '3 Videos' });
    await hold(s.page, false);
    await release(s.page);
    await batchEnded(s.page);
    const inputs = (await sent(s.page, 'EXEC')).map(m => m.args[m.args.indexOf('-i') + 1].split('/').pop());
    assert.deepEqual(inputs, ['x.mp4', 'y.mp4']);
    assert.deepEqual((await s.downloads()).map(d => d.name), ['x (komprimiert).mp4', 'y (komprimiert).mp4']);
    assert.match(await summary(s.page), /^Fertig\. 2 Videos: /);
    assert.equal(await status(s.page, 'w.mp4'), 'Bereit');
    assert.deepEqual(await buttons(s.page), { go: 'Komprimieren', goDisabled: false, stop: false, cnt: '3 Videos' });
    await s.close();
  });

  test('stop during an encode and a probe, stop during the engine load, then compress again', async () => {
    const s = await openEngine(browser, server);
    await addFiles(s.page, [V['long.mp4'], V['land.mp4']]);
    await probed(s.page);
    await compress(s.page, { wait: false });
    await s.page.waitForFunction(() => /^\d+ %/.test(document.querySelector('#list .it .st').textContent));
    // A file added now is probed behind the running encode.
    await addFiles(s.page, [copyAs(V['tiny.mp4'], 'late.mp4')]);
    await s.page.waitForFunction(() => window.__engine.sent.filter(m => m.type === 'CREATE_DIR').length === 4);
    assert.equal(await status(s.page, 'late.mp4'), 'Format wird erkannt …');
    await watchSum(s.page);
    await s.page.click('#stop');
    await batchEnded(s.page);
    // The probe that the stop cut short is read again on the next engine, loaded at once.
    await probed(s.page);
    // The new engine's loading note does not cover the stop's notice or its end line.
    assert.deepEqual(await s.page.evaluate(() => window.__sums.filter(t => !/ fertig/.test(t))),
      ['Wird abgebrochen …', 'Abgebrochen.']);
    assert.equal(await status(s.page, 'long.mp4'), STOPPED);
    assert.equal(await status(s.page, 'land.mp4'), 'Bereit');
    assert.equal(await status(s.page, 'late.mp4'), 'Bereit');
    assert.equal(await line(s.page, 'long.mp4').locator('.bar').isHidden(), true);
    assert.deepEqual(await engineState(s.page), { workers: 2, terminated: 1 });
    assert.equal((await s.downloads()).length, 0);

    // A stop during an encode with no probe waiting leaves no engine; a stop while the next one
    // loads finds nothing to terminate yet: it takes effect when the load is over, before
    // anything is encoded.
    await compress(s.page, { wait: false });
    await s.page.waitForFunction(() => /^\d+ %/.test(document.querySelector('#list .it .st').textContent));
    await s.page.click('#stop');
    await batchEnded(s.page);
    await compress(s.page, { wait: false });
    await s.page.click('#stop');
    await batchEnded(s.page);
    assert.equal(await status(s.page, 'long.mp4'), STOPPED);
    assert.equal(await status(s.page, 'land.mp4'), 'Bereit');
    assert.equal(await summary(s.page), 'Abgebrochen.');
    assert.equal((await sent(s.page, 'EXEC')).length, 2);
    assert.deepEqual(await engineState(s.page), { workers: 3, terminated: 2 });
    assert.equal((await s.downloads()).length, 0);

    // The next batch takes every ready entry.
    await compress(s.page);
    assert.match(await summary(s.page), /^Fertig\. 3 Videos: /);
    assert.deepEqual((await s.downloads()).map(d => d.name),
      ['long (komprimiert).mp4', 'land (komprimiert).mp4', 'late (komprimiert).mp4']);
    assert.match(await line(s.page, 'long.mp4').locator('.st .ok').textContent(), /^Fertig: /);
    await s.close();
  });

  test('a result that is not smaller is still handed over; a batch of failures compresses nothing', async () => {
    const s = await openEngine(browser, server);
    await choose(s.page, 'lvl', 'leicht');
    await choose(s.page, 'res', 'orig');
    await addFiles(s.page, [V['squeezed.mp4']]);
    await probed(s.page);
    await compress(s.page);
    const [dl] = await s.downloads();
    const inB = fs.statSync(V['squeezed.mp4']).size, outB = fs.statSync(dl.file).size;
    assert.ok(outB > inB, `${outB} > ${inB}`);
    const ln = line(s.page, 'squeezed.mp4');
    assert.equal(await ln.locator('.st').innerHTML(), `<span class="wa">Fertig, aber nicht kleiner (${fmtB(inB)} → ${fmtB(outB)}). ` +
      'Das Video war schon stark komprimiert, nimm „Stark“ oder eine kleinere Auflösung.</span>');
    assert.equal(await ln.locator('.acts a').getAttribute('download'), 'squeezed (komprimiert).mp4');
    assert.equal(await sumHtml(s.page), `<span class="ok">Fertig.</span> 1 Video: ${fmtB(inB)} → <b>${fmtB(outB)}</b>`);

    await ln.locator('.x').click();
    await craftProbe(s.page, 'broken.mp4', BROKEN);
    await craftProbe(s.page, 'broken2.mp4', BROKEN);
    await addFiles(s.page, [copyAs(V['notes.pdf'], 'broken.mp4'), copyAs(V['notes.pdf'], 'broken2.mp4')]);
    await probed(s.page);
    await compress(s.page);
    assert.equal(await summary(s.page), 'Nichts komprimiert.');
    assert.equal(await status(s.page, 'broken2.mp4'), FAILED);
    // A failed encode keeps its probe info: a settings change makes it ready again.
    await choose(s.page, 'lvl', 'stark');
    assert.equal(await status(s.page, 'broken.mp4'), 'Bereit');
    assert.equal((await s.downloads()).length, 1);
    await s.close();
  });
});
