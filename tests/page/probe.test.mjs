// Probing in real Chromium: real clips made by native ffmpeg, the engine's own ffprobe, and
// the page's tags and states; probe outputs that no real file gives are stood in for at the
// worker boundary.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { launch } from './lib/browser.mjs';
import { startServer } from './lib/server.mjs';
import { craftProbe, engineState, sent } from './lib/engine-boundary.mjs';
import { addFiles, copyAs, fmtB, openEngine, probed, summary } from './lib/engine-page.mjs';
import { readList } from './lib/browser.mjs';
import { makeVideos } from '../fixtures/videos.mjs';

const V = makeVideos();
let browser, server;
before(async () => { [browser, server] = await Promise.all([launch(), startServer()]); });
after(async () => { await browser?.close(); await server?.close(); });

const PROBE_ARGS = ['-v', 'error', '-show_entries',
  'format=duration,size,bit_rate,format_name:stream=index,codec_type,codec_name,width,height,r_frame_rate,avg_frame_rate,bit_rate,pix_fmt,color_transfer,bits_per_raw_sample:stream_side_data=rotation:stream_tags=rotate',
  '-of', 'json'];
const MBIT = /^\d+,\d Mbit\/s$/;
const READY = 'Bereit';
const NO_VIDEO = 'Keine Videodatei oder Format unbekannt.';
const UNREADABLE = 'Format konnte nicht gelesen werden.';

// Fixture, then the tags before the size tag (a RegExp where the exact value depends on the
// encoder's output), then the status text.
const FIXTURES = [
  ['land.mp4', ['240p', '320×240', 'H.264', '25 fps', 'MP4', '0:02', MBIT], READY],
  ['portrait.mov', ['576p', '576×1024 · hochkant', 'H.264', '10 fps', 'MOV', '0:01', MBIT], READY],
  ['pq.mp4', ['240p', '320×240', 'H.265 · 10-Bit', 'HDR', '25 fps', 'MP4', '0:01', MBIT], READY],
  ['hlg.mkv', ['240p', '320×240', 'H.265 · 10-Bit', 'HDR', '25 fps', 'MKV', '0:01', MBIT], READY],
  ['coverfirst.mkv', ['240p', '320×240', 'H.264', '25 fps', 'MKV', '0:01', MBIT], READY],
  ['attach.mkv', ['240p', '320×240', 'H.264', '25 fps', 'MKV', '0:01', MBIT], READY],
  ['odd.mov', ['241p', '321×241', 'H.264', '25 fps', 'MOV', '0:01', MBIT], READY],
  // No bit rate and no duration in the container.
  ['bare.h264', ['240p', '320×240', 'H.264', '25 fps', 'H264'], READY],
  // 90000 frames per second is no frame rate to show.
  ['r90k.mp4', ['120p', '160×120', 'H.264', 'MP4', '0:00', /^\d+ Mbit\/s$/], READY],
  ['audio.m4a', [], NO_VIDEO],
  ['truncated.mp4', [], NO_VIDEO],
  ['notes.pdf', [], NO_VIDEO],
];

function assertTags(tags, expected, size, name) {
  assert.equal(tags.length, expected.length + 1, `${name}: ${tags.join(' | ')}`);
  expected.forEach((e, k) => (e instanceof RegExp ? assert.match(tags[k], e, name) : assert.equal(tags[k], e, name)));
  assert.equal(tags.at(-1), fmtB(size), name);
}

describe('real files', () => {
  test('each fixture gets its tags and state, probed in list order with one engine', async () => {
    const s = await openEngine(browser, server);
    await addFiles(s.page, FIXTURES.map(([n]) => V[n]));
    await probed(s.page);
    const list = await readList(s.page);
    assert.deepEqual(list.map(l => l.name), FIXTURES.map(([n]) => n));
    for (const [k, [name, tags, st]] of FIXTURES.entries()) {
      assertTags(list[k].tags, tags, fs.statSync(V[name]).size, name);
      assert.equal(list[k].status, st, name);
    }
    // Failed probes are shown in the error colour.
    const errs = await s.page.$$eval('#list .it .st .er', els => els.length);
    assert.equal(errs, 3);

    const cmds = await sent(s.page);
    const probes = cmds.filter(m => m.type === 'FFPROBE');
    assert.deepEqual(probes.map(m => m.args.at(-3)), FIXTURES.map(([n], k) => `/in${k + 1}/${n}`));
    for (const m of probes) {
      assert.deepEqual(m.args.slice(0, -3), PROBE_ARGS);
      assert.deepEqual(m.args.slice(-2), ['-o', '/probe.json']);
    }
    // Each probe mounts its file in a fresh folder and leaves nothing behind.
    const first = cmds.filter(m => m.type !== 'LOAD').slice(0, 7).map(m => [m.type, m.mount ?? m.path ?? m.files?.[0] ?? '']);
    assert.deepEqual(first, [['CREATE_DIR', '/in1'], ['MOUNT', '/in1'], ['FFPROBE', ''],
      ['READ_FILE', '/probe.json'], ['DELETE_FILE', '/probe.json'], ['UNMOUNT', '/in1'], ['DELETE_DIR', '/in1']]);
    assert.deepEqual(cmds.find(m => m.type === 'MOUNT').files, ['land.mp4']);
    assert.deepEqual(await engineState(s.page), { workers: 1, terminated: 0 });
    assert.equal(await summary(s.page), '');
    await s.close();
  });
});

// Probe outputs no real file of ours gives: name, the output, the tags before the size, status.
const video = extra => ({ streams: [{ index: 0, codec_type: 'video', codec_name: 'h264', width: 1920, height: 1080,
  avg_frame_rate: '25/1', pix_fmt: 'yuv420p', ...extra }], format: { duration: '10', bit_rate: '5000000' } });
const FHD = ['Full HD', '1920×1080'];
const PORTRAIT = ['Full HD', '1080×1920 · hochkant'];
const TAIL = ['25 fps', 'MP4', '0:10', '5,0 Mbit/s'];
const CRAFTED = [
  ['rot-90.mp4', video({ side_data_list: [{ rotation: -90 }] }), [...PORTRAIT, 'H.264', ...TAIL]],
  ['rot270.mp4', video({ side_data_list: [{ rotation: 270 }] }), [...PORTRAIT, 'H.264', ...TAIL]],
  ['rot180.mp4', video({ side_data_list: [{ rotation: 180 }] }), [...FHD, 'H.264', ...TAIL]],
  // The last side-data rotation counts; a non-empty rotate tag overrides side data.
  ['rotlast.mp4', video({ side_data_list: [{ rotation: 90 }, { other: 1 }, { rotation: 0 }] }), [...FHD, 'H.264', ...TAIL]],
  ['tag90.mp4', video({ side_data_list: [{ rotation: 0 }], tags: { rotate: '90' } }), [...PORTRAIT, 'H.264', ...TAIL]],
  ['tag0.mp4', video({ side_data_list: [{ rotation: -90 }], tags: { rotate: '0' } }), [...FHD, 'H.264', ...TAIL]],
  ['tagempty.mp4', video({ side_data_list: [{ rotation: -90 }], tags: { rotate: '' } }), [...PORTRAIT, 'H.264', ...TAIL]],
  ['rates00.mp4', video({ avg_frame_rate: '0/0', r_frame_rate: '25/1' }), [...FHD, 'H.264', ...TAIL]],
  ['ntsc.mp4', video({ avg_frame_rate: '30000/1001' }), [...FHD, 'H.264', '29,97 fps', 'MP4', '0:10', '5,0 Mbit/s']],
  ['norate.mp4', video({ avg_frame_rate: 'x/y', r_frame_rate: '' }), [...FHD, 'H.264', 'MP4', '0:10', '5,0 Mbit/s']],
  ['fast.mp4', video({ avg_frame_rate: '241/1' }), [...FHD, 'H.264', 'MP4', '0:10', '5,0 Mbit/s']],
  ['p10.mp4', video({ pix_fmt: 'yuv420p10le' }), [...FHD, 'H.264 · 10-Bit', ...TAIL]],
  ['p12.mp4', video({ codec_name: 'prores', pix_fmt: 'yuv422p12le' }), [...FHD, 'ProRes · 12-Bit', ...TAIL]],
  ['raw10.mp4', video({ bits_per_raw_sample: '10', pix_fmt: 'yuv420p' }), [...FHD, 'H.264 · 10-Bit', ...TAIL]],
  ['sdr.mp4', video({ color_transfer: 'bt709' }), [...FHD, 'H.264', ...TAIL]],
  ['pq.mp4', video({ color_transfer: 'smpte2084' }), [...FHD, 'H.264', 'HDR', ...TAIL]],
  ['odd.codec.MOV', video({ codec_name: 'weird' }), [...FHD, 'WEIRD', '25 fps', 'MOV', '0:10', '5,0 Mbit/s']],
  ['rate.mp4', { ...video({}), format: { duration: '10', bit_rate: '9960000' } }, [...FHD, 'H.264', '25 fps', 'MP4', '0:10', '10,0 Mbit/s']],
  ['nobr.mp4', { ...video({}), format: { duration: '75.3' } }, [...FHD, 'H.264', '25 fps', 'MP4', '1:15']],
  ['coveronly.mkv', { streams: [{ index: 0, codec_type: 'video', codec_name: 'mjpeg', width: 600, height: 600 }] },
    ['600p', '600×600', 'MJPEG', 'MKV']],
  ['bare', { streams: [{ codec_type: 'video' }] }, ['BARE']],
  ['nostreams.mp4', { format: {} }, NO_VIDEO],
  ['null.mp4', 'null', NO_VIDEO],
  ['garbage.mp4', 'not json {', UNREADABLE],
];

describe('crafted probe outputs', () => {
  test('rotation, frame rates, bit depth, HDR, suffix and missing fields', async () => {
    const s = await openEngine(browser, server);
    const paths = [];
    for (const [name, json] of CRAFTED) {
      await craftProbe(s.page, name, json);
      paths.push(copyAs(V['notes.pdf'], name));
    }
    await addFiles(s.page, paths);
    await probed(s.page);
    const list = await readList(s.page);
    for (const [k, [name, , want]] of CRAFTED.entries()) {
      if (typeof want === 'string') {
        assert.equal(list[k].status, want, name);
        assert.deepEqual(list[k].tags, [fmtB(fs.statSync(V['notes.pdf']).size)], name);
      } else {
        assertTags(list[k].tags, want, fs.statSync(V['notes.pdf']).size, name);
        assert.equal(list[k].status, READY, name);
      }
    }
    await s.close();
  });
});

describe('engine files missing', () => {
  const ERR = 'rgb(255, 138, 138)'; // --err
  test('without the wrapper every probing entry fails after its own load attempt', async () => {
    const s = await openEngine(browser, server);
    let loads = 0;
    await s.page.route('**/ffmpeg/ffmpeg.js', r => { loads++; return r.fulfill({ status: 404, body: 'gone' }); });
    await addFiles(s.page, [V['land.mp4'], V['odd.mov'], V['hlg.mkv']]);
    await probed(s.page);
    assert.deepEqual((await readList(s.page)).map(l => l.status), [UNREADABLE, UNREADABLE, UNREADABLE]);
    assert.equal(loads, 3);
    assert.equal(await summary(s.page), 'Video-Engine konnte nicht geladen werden. Bitte Seite neu laden.');
    assert.equal(await s.page.$eval('#sum span', e => getComputedStyle(e).color), ERR);
    // Once the files are back, the next entry loads the engine and is probed.
    await s.page.unroute('**/ffmpeg/ffmpeg.js');
    await addFiles(s.page, [V['pq.mp4']]);
    await probed(s.page);
    assert.equal((await readList(s.page))[3].status, READY);
    assert.equal(await summary(s.page), '');
    await s.close();
  });

  test('a core that cannot start shows the engine\'s own error text', async () => {
    const s = await openEngine(browser, server);
    await s.page.route('**/ffmpeg/ffmpeg-core.js', r => r.fulfill({ status: 404, body: 'gone' }));
    await addFiles(s.page, [V['land.mp4']]);
    await probed(s.page);
    assert.equal((await readList(s.page))[0].status, UNREADABLE);
    const sum = await summary(s.page);
    assert.match(sum, / Bitte Seite neu laden\.$/);
    assert.notEqual(sum, 'Video-Engine konnte nicht geladen werden. Bitte Seite neu laden.');
    await s.close();
  });
});
