// How the file list writes sizes, durations, resolutions, frame and bit rates: every case
// is read from the tags that a person sees in a file's line.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer } from './lib/server.mjs';
import { launch, openPage, readList } from './lib/browser.mjs';
import { craftProbe } from './lib/engine-boundary.mjs';
import { addFiles, copyAs, fmtB, openEngine, probed } from './lib/engine-page.mjs';
import { makeVideos } from '../fixtures/videos.mjs';

let server, browser;
before(async () => { [server, browser] = await Promise.all([startServer(), launch()]); });
after(async () => { await browser?.close(); await server?.close(); });

const PAGE = 'vessik-compressor/index.html';

// File size in bytes, then the size tag.
const SIZES = [
  [0, '0 B'], [1, '1 B'], [999, '999 B'], [1000, '1,00 KB'], [1500, '1,50 KB'], [9994, '9,99 KB'],
  [9999, '10,00 KB'], [99_949, '99,9 KB'], [99_950, '100,0 KB'], [999_999, '1000 KB'],
  [1_000_000, '1,00 MB'], [15_300_000, '15,3 MB'], [123_456_789, '123 MB'],
];

// A file of `size` bytes that takes no room on disk.
function sparse(dir, name, size) {
  const file = path.join(dir, name);
  fs.closeSync(fs.openSync(file, 'w'));
  fs.truncateSync(file, size);
  return file;
}

test('a file\'s size tag, while it waits for its probe', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-size-'));
  const { context, page } = await openPage(browser);
  await page.goto(server.url(PAGE));
  await page.setInputFiles('#file', SIZES.map(([size], i) => sparse(dir, `v${i}.mp4`, size)));
  const tags = (await readList(page)).map(l => l.tags);
  assert.deepEqual(tags, SIZES.map(([, shown]) => [shown]));
  await context.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

// Probe outputs stood in for at the engine's worker boundary: the page's own code parses
// them and writes the tags. Name, then the probe's streams and format, then the tags.
const stream = extra => ({ index: 0, codec_type: 'video', codec_name: 'h264', width: 1920, height: 1080, pix_fmt: 'yuv420p', ...extra });
const probe = (s, format = {}) => ({ streams: [stream(s)], format });
const CODECS = [['h264', 'H.264'], ['hevc', 'H.265'], ['prores', 'ProRes'], ['mpeg4', 'MPEG-4'], ['vp9', 'VP9'],
  ['av1', 'AV1'], ['mpeg2video', 'MPEG-2'], ['dnxhd', 'DNxHD'], ['mjpeg', 'MJPEG'], ['vp8', 'VP8'], ['wmv3', 'WMV'],
  ['h263', 'H.263'], ['rawvideo', 'Unkomprimiert'], ['cfhd', 'CineForm'], ['hap', 'HAP'],
  // Names outside the table show in capitals, also those that objects carry anyway.
  ['theora', 'THEORA'], ['constructor', 'CONSTRUCTOR'], ['__proto__', '__PROTO__'], ['<i>x</i>', '<I>X</I>']];
const CRAFTED = [
  // Durations (fmtT).
  ['d65.mp4', probe({}, { duration: '65.4' }), ['Full HD', '1920×1080', 'H.264', 'MP4', '1:05']],
  ['d59.mp4', probe({}, { duration: '59.5' }), ['Full HD', '1920×1080', 'H.264', 'MP4', '1:00']],
  ['d3725.mp4', probe({}, { duration: '3725' }), ['Full HD', '1920×1080', 'H.264', 'MP4', '1:02:05']],
  ['d36000.mp4', probe({}, { duration: '35999.6' }), ['Full HD', '1920×1080', 'H.264', 'MP4', '10:00:00']],
  ['d04.mp4', probe({}, { duration: '0.4' }), ['Full HD', '1920×1080', 'H.264', 'MP4', '0:00']],
  ['d0.mp4', probe({}, { duration: '0' }), ['Full HD', '1920×1080', 'H.264', 'MP4']],
  // Resolution classes by the shorter side (resName).
  ['r2160.mp4', probe({ width: 3840, height: 2160 }), ['4K', '3840×2160', 'H.264', 'MP4']],
  ['r2000.mp4', probe({ width: 2000, height: 2000 }), ['4K', '2000×2000', 'H.264', 'MP4']],
  ['r1999.mp4', probe({ width: 1999, height: 3000 }), ['2K', '1999×3000 · hochkant', 'H.264', 'MP4']],
  ['r1440.mp4', probe({ width: 2560, height: 1440 }), ['2K', '2560×1440', 'H.264', 'MP4']],
  ['r1400.mp4', probe({ width: 1400, height: 1399 }), ['Full HD', '1400×1399', 'H.264', 'MP4']],
  ['r1000.mp4', probe({ width: 1000, height: 1000 }), ['Full HD', '1000×1000', 'H.264', 'MP4']],
  ['r720.mp4', probe({ width: 1280, height: 720 }), ['HD', '1280×720', 'H.264', 'MP4']],
  ['r699.mp4', probe({ width: 699, height: 1000 }), ['699p', '699×1000 · hochkant', 'H.264', 'MP4']],
  ['r480.mp4', probe({ width: 854, height: 480 }), ['480p', '854×480', 'H.264', 'MP4']],
  ['r0.mp4', probe({ width: 0, height: 480 }), ['H.264', 'MP4']],
  // Frame rates to the hundredth without trailing zeros; bit rates whole from 10 Mbit/s.
  ['f23976.mp4', probe({ avg_frame_rate: '24000/1001' }), ['Full HD', '1920×1080', 'H.264', '23,98 fps', 'MP4']],
  ['f25.mp4', probe({ avg_frame_rate: '25/1' }), ['Full HD', '1920×1080', 'H.264', '25 fps', 'MP4']],
  ['f125.mp4', probe({ avg_frame_rate: '25/2' }), ['Full HD', '1920×1080', 'H.264', '12,5 fps', 'MP4']],
  ['b126.mp4', probe({}, { bit_rate: '12600000' }), ['Full HD', '1920×1080', 'H.264', 'MP4', '13 Mbit/s']],
  ['b10.mp4', probe({}, { bit_rate: '10000000' }), ['Full HD', '1920×1080', 'H.264', 'MP4', '10 Mbit/s']],
  ['b996.mp4', probe({}, { bit_rate: '9960000' }), ['Full HD', '1920×1080', 'H.264', 'MP4', '10,0 Mbit/s']],
  ['b094.mp4', probe({}, { bit_rate: '940000' }), ['Full HD', '1920×1080', 'H.264', 'MP4', '0,9 Mbit/s']],
  ['hevc10.mkv', probe({ codec_name: 'hevc', pix_fmt: 'yuv420p10le', color_transfer: 'arib-std-b67' }),
    ['Full HD', '1920×1080', 'H.265 · 10-Bit', 'HDR', 'MKV']],
  ...CODECS.map(([c, shown], k) => [`c${k}.mov`, probe({ codec_name: c }), ['Full HD', '1920×1080', shown, 'MOV']]),
];

test('tags from the probe: duration, resolution class, codec, frame and bit rate', async () => {
  const V = makeVideos();
  const s = await openEngine(browser, server);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-fmt-'));
  const paths = [];
  for (const [name, json] of CRAFTED) {
    await craftProbe(s.page, name, json);
    paths.push(copyAs(V['notes.pdf'], name, dir));
  }
  // The worked example: a portrait clip of 118,600,000 bytes (a sparse file, so nothing is
  // written to disk).
  const example = 'Hochkant Clip.MOV';
  await craftProbe(s.page, example, { streams: [stream({ width: 1080, height: 1920, avg_frame_rate: '2997/100' })],
    format: { duration: '75.3', bit_rate: '12600000' } });
  paths.push(sparse(dir, example, 118_600_000));

  await addFiles(s.page, paths);
  await probed(s.page);
  const list = await readList(s.page);
  const small = fmtB(fs.statSync(V['notes.pdf']).size);
  assert.deepEqual(list.map(l => [l.name, l.tags, l.status]), [
    ...CRAFTED.map(([name, , tags]) => [name, [...tags, small], 'Bereit']),
    [example, ['Full HD', '1080×1920 · hochkant', 'H.264', '29,97 fps', 'MOV', '1:15', '13 Mbit/s', '119 MB'], 'Bereit'],
  ]);
  // A codec name is text, never markup.
  assert.equal(await s.page.$$eval('#list .tag i', els => els.length), 0);
  await s.close();
  fs.rmSync(dir, { recursive: true, force: true });
});
