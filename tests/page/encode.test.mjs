// Encoding in real Chromium with the real engine: the files that come out (checked with
// native ffprobe), the argument list the page hands to the engine's worker, the progress
// texts, and the stall of the engine's H.265 encoder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch } from './lib/browser.mjs';
import { startServer } from './lib/server.mjs';
import { craftProbe, craftResult, engineState, feedLog, sent } from './lib/engine-boundary.mjs';
import {
  addFiles, batchEnded, choose, compress, copyAs, fmtB, line, openEngine, probed, seenStatus, status, summary, watchStatus,
} from './lib/engine-page.mjs';
import { TEXT, sha } from '../fixtures/page-model.mjs';
import { makeVideos, probeNative } from '../fixtures/videos.mjs';

const V = makeVideos();
let browser, server;
before(async () => { [browser, server] = await Promise.all([launch(), startServer()]); });
after(async () => { await browser?.close(); await server?.close(); });

const FAILED = TEXT.failed;
const blobType = (page, href) => page.evaluate(async u => (await (await fetch(u)).blob()).type, href);

// The saving of a smaller result as the done line writes it, worked out in whole numbers: above
// 99 % cut down to tenths, otherwise the nearest whole percent, halves upward.
function saving(inB, outB) {
  const a = BigInt(inB - outB), b = BigInt(inB);
  if (a * 100n > 99n * b) {
    const t = a * 1000n / b;
    return t % 10n ? `${t / 10n},${t % 10n}` : String(t / 10n);
  }
  return String((a * 200n + b) / (2n * b));
}

async function removeAll(page) {
  while (await page.locator('#list .it .x').count()) await page.locator('#list .it .x').first().click();
}

describe('results', () => {
  // fixture, level, resolution, download name, size in the done line, size of the file, type,
  // audio streams, crf
  const ROWS = [
    ['odd.mov', 'leicht', 'orig', 'odd (komprimiert).mov', '321×241', [320, 240], 'video/quicktime', 1, '20'],
    ['land.mp4', 'mittel', '1080', 'land (komprimiert).mp4', '320×240', [320, 240], 'video/mp4', 1, '23'],
    ['wide.mp4', 'stark', '540', 'wide (komprimiert).mp4', '960×540', [960, 540], 'video/mp4', 1, '27'],
    ['portrait.mov', 'maximal', '540', 'portrait (komprimiert).mov', '540×960', [540, 960], 'video/quicktime', 1, '31'],
    ['portrait.mov', 'leicht', '720', 'portrait (komprimiert).mov', '576×1024', [576, 1024], 'video/quicktime', 1, '20'],
    // The real video, not the still picture stored ahead of it.
    ['coverfirst.mkv', 'mittel', '720', 'coverfirst (komprimiert).mp4', '320×240', [320, 240], 'video/mp4', 1, '23'],
    ['bare.h264', 'stark', '2160', 'bare (komprimiert).mp4', '320×240', [320, 240], 'video/mp4', 0, '27'],
  ];

  test('each level at several resolution limits gives the file the done line promises', async () => {
    const s = await openEngine(browser, server);
    const before = Object.fromEntries(ROWS.map(([f]) => [f, sha(V[f])]));
    for (const [k, [fx, lvl, res, name, shown, [w, h], type, audio, crf]] of ROWS.entries()) {
      const label = `${fx} ${lvl} ${res}`;
      await removeAll(s.page);
      await choose(s.page, 'lvl', lvl);
      await choose(s.page, 'res', res);
      await addFiles(s.page, [V[fx]]);
      await probed(s.page);
      await watchStatus(s.page, fx);
      await compress(s.page);
      const ln = line(s.page, fx);
      const ok = await ln.locator('.st .ok').textContent();
      assert.equal(await ln.locator('.st span').nth(1).textContent(), `${shown} · H.264`, label);
      const link = ln.locator('.acts a.btn.s');
      assert.equal(await link.textContent(), 'Herunterladen');
      assert.equal(await link.getAttribute('download'), name, label);
      assert.equal(await blobType(s.page, await link.getAttribute('href')), type, label);

      const dls = await s.downloads();
      assert.equal(dls.length, k + 1, label);
      const dl = dls.at(-1);
      assert.equal(dl.name, name, label);
      const inB = fs.statSync(V[fx]).size, outB = fs.statSync(dl.file).size;
      assert.equal(ok, `Fertig: ${fmtB(inB)} → ${fmtB(outB)} · −${saving(inB, outB)} %`, label);
      const got = probeNative(dl.file);
      assert.deepEqual([got.video.codec, got.video.w, got.video.h, got.video.pix], ['h264', w, h, 'yuv420p'], label);
      assert.equal(got.videos, 1, label);
      assert.equal(got.audio, audio, label);
      assert.match(got.format, /mp4|mov/, label);
      const args = (await sent(s.page, 'EXEC')).at(-1).args;
      assert.equal(args[args.indexOf('-crf') + 1], crf, label);
      assert.equal(args[args.indexOf('-map') + 1], fx === 'coverfirst.mkv' ? '0:1' : '0:0', label);

      // Progress shows after the probe left the engine quiet ("-v error"); a clip without a
      // duration keeps "Startet …" for the whole run.
      const seen = await seenStatus(s.page, fx);
      const progress = seen.filter(t => /^\d+ %/.test(t));
      if (fx === 'bare.h264') assert.deepEqual(progress, [], label);
      else assert.ok(progress.length > 0, `${label}: ${seen.join(' / ')}`);
      for (const t of progress) assert.match(t, /^\d+ %( · noch (\d+ s|\d+:\d\d min))?$/);
    }
    // The sources are read in place, never written.
    for (const [f, h] of Object.entries(before)) assert.equal(sha(V[f]), h, f);
    await s.close();
  });

  test('the saving in the done line: whole percent with halves upward, tenths above 99', async () => {
    const s = await openEngine(browser, server);
    await choose(s.page, 'res', 'orig');
    // file name, bytes in, bytes the result has, the done line's first part
    const SAVINGS = [
      // Exactly 57.5 %: a half, not the binary fraction just below it.
      ['a.mp4', 40, 17, 'Fertig: 40 B → 17 B · −58 %'],
      ['b.mp4', 1000, 425, 'Fertig: 1,00 KB → 425 B · −58 %'],
      ['c.mp4', 10000000, 4250000, 'Fertig: 10,0 MB → 4,25 MB · −58 %'],
      // Above 99 % the tenths are cut, not rounded; below it a half rounds up: 99.56 %, 42.4 % and exactly 0.5 %.
      ['d.mp4', 10000, 44, 'Fertig: 10,0 KB → 44 B · −99,5 %'],
      ['e.mp4', 1000, 576, 'Fertig: 1,00 KB → 576 B · −42 %'],
      ['f.mp4', 1000, 995, 'Fertig: 1,00 KB → 995 B · −1 %'],
    ];
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-sizes-'));
    const files = [];
    for (const [name, inB, outB] of SAVINGS) {
      const file = path.join(dir, name);
      fs.writeFileSync(file, Buffer.alloc(inB));
      files.push(file);
      await craftProbe(s.page, name, info(320, 240, 500000));
      await craftResult(s.page, name, outB);
    }
    await addFiles(s.page, files);
    await probed(s.page);
    await compress(s.page);
    for (const [name, , , want] of SAVINGS) {
      const ln = line(s.page, name);
      assert.equal(await ln.locator('.st .ok').textContent(), want, name);
      assert.equal(await ln.locator('.st span').nth(1).textContent(), '320×240 · H.264', name);
    }
    assert.deepEqual((await s.downloads()).map(d => fs.statSync(d.file).size), SAVINGS.map(r => r[2]));
    fs.rmSync(dir, { recursive: true, force: true });
    await s.close();
  });

  test('download names and types follow the container rule; a new result replaces the old link', async () => {
    const s = await openEngine(browser, server);
    await choose(s.page, 'res', '540');
    const NAMES = [
      ['clip.MOV', 'clip (komprimiert).mov', 'video/quicktime'],
      ['clip.m4v', 'clip (komprimiert).m4v', 'video/mp4'],
      ['clip.mkv', 'clip (komprimiert).mp4', 'video/mp4'],
      ['a.b.mp4', 'a.b (komprimiert).mp4', 'video/mp4'],
      ['clip', 'clip (komprimiert).mp4', 'video/mp4'],
      ['.mp4', ' (komprimiert).mp4', 'video/mp4'],
      ['clip.', 'clip. (komprimiert).mp4', 'video/mp4'],
    ];
    await addFiles(s.page, NAMES.map(([n]) => copyAs(V['tiny.mp4'], n)));
    await probed(s.page);
    await compress(s.page);
    const links = s.page.locator('#list .it .acts a');
    assert.equal(await links.count(), NAMES.length);
    for (const [k, [src, name, type]] of NAMES.entries()) {
      assert.equal(await links.nth(k).getAttribute('download'), name, src);
      assert.equal(await blobType(s.page, await links.nth(k).getAttribute('href')), type, src);
    }
    assert.equal((await s.downloads()).length, NAMES.length);
    const execs = await sent(s.page, 'EXEC');
    assert.deepEqual(execs.map(m => m.args.at(-1)), ['/out1.mov', '/out2.m4v', '/out3.mp4', '/out4.mp4', '/out5.mp4', '/out6.mp4', '/out7.mp4']);

    // A settings change makes the entries ready again; the second run replaces each link.
    const old = await links.first().getAttribute('href');
    await removeAll(s.page);
    await addFiles(s.page, [V['land.mp4']]);
    await probed(s.page);
    await compress(s.page);
    const first = await line(s.page, 'land.mp4').locator('.acts a').getAttribute('href');
    await choose(s.page, 'lvl', 'maximal');
    assert.equal(await status(s.page, 'land.mp4'), 'Bereit');
    await compress(s.page);
    const second = await line(s.page, 'land.mp4').locator('.acts a').getAttribute('href');
    assert.notEqual(second, first);
    assert.equal(await blobType(s.page, second), 'video/mp4');
    await assert.rejects(blobType(s.page, first), /Failed to fetch/);
    // Removing the line revokes its URL.
    await removeAll(s.page);
    await assert.rejects(blobType(s.page, second), /Failed to fetch/);
    await assert.rejects(blobType(s.page, old), /Failed to fetch/);
    // Both runs wrote the same engine path and each started a download.
    assert.deepEqual((await sent(s.page, 'EXEC')).slice(-2).map(m => m.args.at(-1)), ['/out8.mp4', '/out8.mp4']);
    assert.equal((await s.downloads()).length, NAMES.length + 2);
    await s.close();
  });
});

// The argument list for a probe info, as the page must send it.
function expectedArgs({ input, map = '0:0', T, codec = 'h264', crf, ab, cap, out }) {
  const vf = T ? `scale='if(gte(iw,ih),-2,min(${T},trunc(iw/2)*2))':'if(gte(iw,ih),min(${T},trunc(ih/2)*2),-2)':flags=lanczos`
    : 'scale=trunc(iw/2)*2:trunc(ih/2)*2';
  return [
    '-hide_banner', '-nostdin', '-y', '-loglevel', 'info',
    '-i', input,
    '-map', map, '-map', '0:a?',
    '-map_metadata', '0', '-map_chapters', '-1',
    '-vf', vf,
    ...(codec === 'h265'
      ? ['-c:v', 'libx265', '-crf', crf, '-preset', 'ultrafast', '-tag:v', 'hvc1', '-x265-params', 'log-level=error']
      : ['-c:v', 'libx264', '-crf', crf, '-preset', 'veryfast', '-profile:v', 'high']),
    '-pix_fmt', 'yuv420p',
    ...(cap ? ['-maxrate:v', cap, '-bufsize:v', String(2 * Number(cap))] : []),
    '-c:a', 'aac', '-b:a', ab,
    '-movflags', '+faststart', out,
  ];
}

const info = (w, h, br, extra = {}) => ({
  streams: [{ index: 0, codec_type: 'video', codec_name: 'h264', width: w, height: h, avg_frame_rate: '25/1', pix_fmt: 'yuv420p', ...extra }],
  format: { duration: '2', ...(br === undefined ? {} : { bit_rate: String(br) }) },
});

describe('argument list', () => {
  test('rows, bit-rate cap, scale filter and result sizes for stated sources', async () => {
    const s = await openEngine(browser, server);
    // [settings, [name, probe output, expected arguments (beyond input and output), done size]]
    const BATCHES = [
      [{ res: '1080', lvl: 'mittel' }, [
        ['uhd.mp4', info(3840, 2160, 20000000), { T: 1080, crf: '23', ab: '192k', cap: '9430000' }, '1920×1080'],
        ['hd8.mp4', info(1280, 720, 8000000), { T: 1080, crf: '23', ab: '192k', cap: '7360000' }, '1280×720'],
        ['nobr.mp4', info(1920, 1080), { T: 1080, crf: '23', ab: '192k' }, '1920×1080'],
        ['huge.mp4', info(1920, 1080, 1e12), { T: 1080, crf: '23', ab: '192k', cap: '400000000' }, '1920×1080'],
        // A stream index that is no index cannot choose the stream.
        ['noidx.mp4', info(640, 480, 1000000, { index: 'x' }), { T: 1080, map: '0:v:0', crf: '23', ab: '192k', cap: '920000' }, '640×480'],
      ]],
      [{ res: '720', lvl: 'leicht' }, [
        ['tall.mov', info(1080, 1920, 10000000), { T: 720, crf: '20', ab: '256k', cap: '5877778' }, '720×1280'],
      ]],
      [{ res: '540', lvl: 'maximal' }, [
        ['four3.mp4', info(1440, 1080, 4000000), { T: 540, crf: '31', ab: '128k', cap: '1886000' }, '720×540'],
      ]],
      [{ res: 'orig', lvl: 'stark' }, [
        ['orig.m4v', info(1920, 1080, 6000000), { T: 0, crf: '27', ab: '160k', cap: '5520000' }, '1920×1080'],
      ]],
    ];
    let id = 0;
    for (const [settings, rows] of BATCHES) {
      await removeAll(s.page);
      await choose(s.page, 'res', settings.res);
      await choose(s.page, 'lvl', settings.lvl);
      for (const [name, json] of rows) await craftProbe(s.page, name, json);
      const from = (await sent(s.page, 'EXEC')).length;
      await addFiles(s.page, rows.map(([name]) => copyAs(V['tiny.mp4'], name)));
      await probed(s.page);
      await compress(s.page);
      const execs = (await sent(s.page, 'EXEC')).slice(from);
      assert.equal(execs.length, rows.length);
      for (const [k, [name, , want, size]] of rows.entries()) {
        id++;
        const input = execs[k].args[execs[k].args.indexOf('-i') + 1];
        assert.match(input, new RegExp(`^/in\\d+/${name.replace('.', '\\.')}$`));
        const ext = name.split('.').pop();
        assert.deepEqual(execs[k].args, expectedArgs({ ...want, input, out: `/out${id}.${ext}` }), name);
        assert.equal(await line(s.page, name).locator('.st span').nth(1).textContent(), `${size} · H.264`, name);
      }
    }
    await s.close();
  });
});

describe('progress', () => {
  const STATS = t => `frame=   12 fps=4.1 q=28.0 size=     256kB time=${t} bitrate= 412.3kbits/s speed=0.41x`;
  const RUNNING = (pct, name) => `${pct} % · 0 von 1 fertig · gerade: ${name}`;
  // clip, its duration as the probe states it, and its rows: elapsed seconds, log line, status
  // text afterwards (null: unchanged), bar width, summary line afterwards (null: not read)
  const CLIPS = [
    ['hundred.mp4', '100', [
      [1, 'Stream mapping:', 'Startet …', null, null],
      [2, STATS('00:00:00.50'), '1 %', '0.5%', null],
      [3, STATS('00:00:01.00'), '1 %', '1%', null],
      // Exactly 14.5 %, a half that rounds upward in the line and in the batch's line.
      [29, STATS('00:00:14.50'), '15 % · noch 2:51 min', '14.5%', RUNNING(15, 'hundred.mp4')],
      [45.4, STATS('00:00:50.00'), '50 % · noch 45 s', '50%', null],
      [59.7, STATS('00:00:50.00'), '50 % · noch 60 s', '50%', null],
      [61, STATS('00:00:50.00'), '50 % · noch 1:01 min', '50%', null],
      [119.6, STATS('00:00:50.00'), '50 % · noch 2:00 min', '50%', null],
      [754.2, STATS('00:00:50.00'), '50 % · noch 12:34 min', '50%', null],
      [760, 'size=N/A time=N/A bitrate=N/A speed=N/A', null, '50%', null],
      [760, 'Aborted()', null, '50%', null],
      [170, 'time=00:00:42.50 and later time=00:00:90.00', '43 % · noch 3:50 min', '42.5%', null],
      [200, 'frame=  250 time=  00:01:40.00 bitrate=1.0kbits/s', '100 %', '100%', null],
      [200, STATS('00:02:30.00'), '100 %', '100%', RUNNING(100, 'hundred.mp4')],
    ]],
    ['two.mp4', '2', [
      // 0.29 s of 2 s is exactly 14.5 %.
      [2.9, STATS('00:00:00.29'), '15 % · noch 17 s', '14.5%', RUNNING(15, 'two.mp4')],
    ]],
  ];

  test('log lines give the percentage and the remaining time', async () => {
    for (const [name, duration, rows] of CLIPS) {
      const s = await openEngine(browser, server, { clock: true });
      await craftProbe(s.page, name, { ...info(320, 240, 500000), format: { duration, bit_rate: '500000' } });
      await addFiles(s.page, [copyAs(V['land.mp4'], name)]);
      await probed(s.page);
      // The encode is held back at the worker, so only the lines below reach the page, and the
      // page's clock stands still, so the elapsed time is what each row says.
      await s.page.evaluate(() => { window.__engine.holdExec = true; });
      const t0 = await s.page.evaluate(() => Date.now()) + 1000;
      await s.page.clock.pauseAt(t0);
      await compress(s.page, { wait: false });
      await s.page.waitForFunction(() => window.__engine.held.length === 1);
      assert.equal(await status(s.page, name), 'Startet …');
      assert.equal(await summary(s.page), '0 % · 0 von 1 fertig');
      assert.equal(await s.page.locator('.it .bar.ind').count(), 1);
      let last = 'Startet …';
      for (const [elapsed, logLine, want, width, sum] of rows) {
        await s.page.clock.setSystemTime(t0 + elapsed * 1000);
        await feedLog(s.page, [logLine]);
        if (want !== null) last = want;
        assert.equal(await status(s.page, name), last, `${name}: ${logLine}`);
        if (width) assert.equal(await s.page.$eval('.it .bar i', e => e.style.width), width, `${name}: ${logLine}`);
        if (sum) assert.equal(await summary(s.page), sum, `${name}: ${logLine}`);
      }
      // Stopping the held encode returns the entry to ready.
      await s.page.click('#stop');
      await batchEnded(s.page);
      assert.equal(await status(s.page, name), 'Abgebrochen. Bereit für einen neuen Versuch.');
      assert.equal(await summary(s.page), 'Abgebrochen.');
      await s.close();
    }
  });
});

// Lets the page's clock run ahead in steps until `done` holds in the page: the engine may
// still print its first lines, or still be loading, when the test starts waiting.
async function silence(page, done) {
  for (let k = 0; k < 40 && !(await page.evaluate(done)); k++) {
    await page.clock.runFor(2000);
    await page.waitForTimeout(250);
  }
  assert.ok(await page.evaluate(done), 'the stall was not noticed');
}

describe('H.265', () => {
  test('the stalled encoder is discarded after 30 s of silence, once per page; files added meanwhile and earlier results stay', async () => {
    const s = await openEngine(browser, server, { clock: true });
    await addFiles(s.page, [V['land.mp4'], V['odd.mov']]);
    await probed(s.page);
    await compress(s.page);
    const link = await line(s.page, 'land.mp4').locator('.acts a').getAttribute('href');
    assert.equal((await s.downloads()).length, 2);

    await choose(s.page, 'codec', 'h265');
    // The page's clock stands still from here on: only the test's own steps count as silence,
    // however slowly the machine gets through the rest.
    await s.page.clock.pauseAt(await s.page.evaluate(() => Date.now() + 200));
    await compress(s.page, { wait: false });
    await s.page.waitForFunction(() => window.__engine.sent.filter(m => m.type === 'EXEC').length === 3);
    const args = (await sent(s.page, 'EXEC'))[2].args;
    const input = args[args.indexOf('-i') + 1];
    assert.deepEqual(args, expectedArgs({ input, T: 1080, codec: 'h265', crf: '26', ab: '192k', cap: '716382', out: '/out1.mp4' }));
    // A file added now is probed behind the stalled encode.
    await addFiles(s.page, [copyAs(V['tiny.mp4'], 'late.mp4')]);
    await s.page.waitForFunction(() => window.__engine.sent.filter(m => m.type === 'CREATE_DIR').length === 6);
    // 29 s of silence are still an encode under way.
    await s.page.waitForTimeout(500);
    await s.page.clock.runFor(29000);
    assert.equal(await status(s.page, 'land.mp4'), 'Startet …');
    await silence(s.page, () => document.getElementById('stop').hidden);
    assert.equal(await status(s.page, 'land.mp4'), FAILED);
    assert.equal(await line(s.page, 'land.mp4').locator('.st .er').count(), 1);
    // The second entry fails without an encode of its own: one stall for the whole batch.
    assert.equal(await status(s.page, 'odd.mov'), FAILED);
    assert.equal((await sent(s.page, 'EXEC')).length, 3);
    assert.equal(await summary(s.page), 'Nichts komprimiert.');
    // The late file's probe went down with the engine and was tried again on a fresh one.
    await probed(s.page);
    assert.equal(await status(s.page, 'late.mp4'), 'Bereit');
    assert.deepEqual(await engineState(s.page), { workers: 2, terminated: 1 });
    // Nothing of the earlier results is lost: the object URL still holds the first result,
    // and no further download came.
    assert.equal(await blobType(s.page, link), 'video/mp4');
    assert.equal((await s.downloads()).length, 2);
    // Back to H.264, the entries are compressed again.
    await choose(s.page, 'codec', 'h264');
    await compress(s.page);
    assert.match(await line(s.page, 'land.mp4').locator('.st .ok').textContent(), /^Fertig: /);
    assert.match(await summary(s.page), /^Fertig\. 3 Videos: /);
    assert.equal((await s.downloads()).length, 5);
    await s.close();
  });
});
