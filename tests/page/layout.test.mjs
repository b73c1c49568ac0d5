// The compressor page's layout, its three option groups and the saved choices.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startServer, SOURCE_DIR } from './lib/server.mjs';
import { launch, openPage, openWithStorage } from './lib/browser.mjs';
import { installBoundary, sent } from './lib/engine-boundary.mjs';
import { addFiles, batchEnded, compress, copyAs, openEngine, probed, status } from './lib/engine-page.mjs';
import { makeVideos } from '../fixtures/videos.mjs';
import { catchSparks, sparksCaught, stepSparks } from './lib/sparks.mjs';

const V = makeVideos();

let server, browser;
before(async () => { [server, browser] = await Promise.all([startServer(), launch()]); });
after(async () => { await browser?.close(); await server?.close(); });

const PAGE = 'vessik-compressor/index.html';

async function open({ storage, ...opts } = {}) {
  const { context, page } = await openPage(browser, opts);
  const errors = [];
  page.on('pageerror', e => errors.push(e.message));
  await openWithStorage(page, server, server.url(PAGE), storage);
  return { context, page, errors };
}

const selected = page => page.$$eval('.grid', gs => gs.map(g => {
  const on = [...g.querySelectorAll('.opt')].filter(b => b.classList.contains('on'));
  const pressed = [...g.querySelectorAll('.opt')].filter(b => b.getAttribute('aria-pressed') === 'true');
  const unpressed = [...g.querySelectorAll('.opt')].every(b =>
    b.classList.contains('on') || b.getAttribute('aria-pressed') === 'false');
  return on.length === 1 && pressed.length === 1 && on[0] === pressed[0] && unpressed
    ? on[0].querySelector('b').textContent : `bad marking in #${g.id}`;
}));
const stored = page => page.evaluate(() => localStorage.getItem('vessik-compressor'));
const clickOption = (page, group, label) => page.click(`#${group} .opt:has(b:text-is("${label}"))`);

test('the page starts idle, with an empty list, and defines nothing for other scripts', async () => {
  const { context, page, errors } = await open();
  const state = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    title: document.title,
    go: [document.getElementById('go').disabled, document.getElementById('go').textContent],
    stop: document.getElementById('stop').hidden,
    cnt: document.getElementById('cnt').textContent,
    sum: document.getElementById('sum').innerHTML,
    list: document.getElementById('list').children.length,
    toast: document.getElementById('toast').hidden,
    globals: ['S', 'FILES', 'render', 'add', 'toast', 'esc', 'fmtB', 'magic', 'busy', '$']
      .filter(n => Object.getOwnPropertyDescriptor(window, n)),
    scripts: [...document.scripts].map(s => [s.src.replace(location.origin, ''), s.defer]),
    canvasFirst: document.querySelector('.mg').firstElementChild.tagName,
    storage: localStorage.length,
  }));
  assert.deepEqual(state, {
    lang: 'de', title: 'Vessik Compressor – Halvoren', go: [true, 'Komprimieren'], stop: true,
    cnt: '', sum: '', list: 0, toast: true, globals: [],
    scripts: [['', false], ['/assets/hv-zoomhud.js', true]], canvasFirst: 'CANVAS', storage: 0,
  });
  assert.deepEqual(errors, []);
  await context.close();
});

// Each case: what the storage holds before the page loads, and the groups' selection.
const STORED = [
  { name: 'nothing stored', storage: undefined, shows: ['Full HD', 'Mittel', 'H.264'] },
  { name: 'only res 720', storage: { res: '720' }, shows: ['HD', 'Mittel', 'H.264'] },
  { name: 'unknown level takes the first button', storage: { lvl: 'ultra' }, shows: ['Full HD', 'Leicht', 'H.264'] },
  { name: 'empty text, false and 0 keep defaults', storage: { res: '', lvl: false, codec: 'h265', speed: 0 },
    shows: ['Full HD', 'Mittel', 'H.265'] },
  { name: 'text that is no JSON', storage: '{res:', shows: ['Full HD', 'Mittel', 'H.264'] },
  { name: 'JSON null', storage: 'null', shows: ['Full HD', 'Mittel', 'H.264'] },
  { name: 'all three stored', storage: { res: 'orig', lvl: 'maximal', codec: 'h265' },
    shows: ['Original', 'Maximal', 'H.265'] },
];

test('saved choices select the buttons, and the storage is not written at start', async t => {
  const { context, page, errors } = await open();
  for (const c of STORED) {
    await t.test(c.name, async () => {
      await openWithStorage(page, server, server.url(PAGE), c.storage);
      assert.deepEqual(await selected(page), c.shows);
      const before = c.storage === undefined ? null
        : typeof c.storage === 'string' ? c.storage : JSON.stringify(c.storage);
      assert.equal(await stored(page), before);
      assert.deepEqual(errors, []);
    });
  }
  await context.close();
});

test('a click writes the whole record in its order, also for the selected button', async () => {
  const { context, page } = await open({ storage: { res: '720', speed: 'schnell', extra: 'x' } });
  await clickOption(page, 'lvl', 'Stark');
  assert.equal(await stored(page),
    '{"res":"720","lvl":"stark","codec":"h264","speed":"schnell","dest":"movies"}');
  assert.deepEqual(await selected(page), ['HD', 'Stark', 'H.264']);
  // Clicking the selected button (and its sub-label) writes again: clear, then click.
  await page.evaluate(() => localStorage.clear());
  await page.click('#res .opt.on span');
  assert.equal(await stored(page),
    '{"res":"720","lvl":"stark","codec":"h264","speed":"schnell","dest":"movies"}');
  // A reload shows what was saved.
  await page.reload();
  assert.deepEqual(await selected(page), ['HD', 'Stark', 'H.264']);
  await context.close();
});

test('a storage that refuses access leaves the defaults and still takes clicks', async () => {
  const refuse = () => {
    for (const m of ['getItem', 'setItem'])
      Storage.prototype[m] = () => { throw new DOMException('denied', 'SecurityError'); };
  };
  const { context, page, errors } = await open({ init: [refuse] });
  assert.deepEqual(await selected(page), ['Full HD', 'Mittel', 'H.264']);
  await clickOption(page, 'codec', 'H.265');
  await clickOption(page, 'res', '4K');
  assert.deepEqual(await selected(page), ['4K', 'Mittel', 'H.265']);
  assert.deepEqual(errors, []);
  await context.close();
});

// Each case: viewport width, then what a person sees.
const VIEWPORTS = [
  { width: 1440, columns: 2, chip: true, footerOwnLine: false, res: 3, lvl: 4 },
  { width: 800, columns: 1, chip: true, footerOwnLine: false, res: 3, lvl: 4 },
  { width: 500, columns: 1, chip: false, footerOwnLine: true, res: 3, lvl: 4 },
  { width: 480, columns: 1, chip: false, footerOwnLine: true, res: 2, lvl: 2 },
];

test('the layout follows the viewport width', async t => {
  const { context, page } = await open();
  for (const v of VIEWPORTS) {
    await t.test(`${v.width} px`, async () => {
      await page.setViewportSize({ width: v.width, height: 900 });
      const seen = await page.evaluate(() => {
        const box = s => document.querySelector(s).getBoundingClientRect();
        const cols = id => getComputedStyle(document.getElementById(id)).gridTemplateColumns.split(' ').length;
        const cards = [...document.querySelectorAll('.card')].map(c => c.getBoundingClientRect());
        const legal = box('.f span:last-child'), version = box('#fv'), foot = box('.f');
        return {
          columns: cards[1].top > cards[0].bottom ? 1 : 2,
          chip: box('#ver').width > 0,
          footerOwnLine: legal.top >= version.bottom && Math.round(legal.left - foot.left) === 16,
          res: cols('res'),
          lvl: cols('lvl'),
          overflow: document.documentElement.scrollWidth > innerWidth,
        };
      });
      assert.deepEqual({ ...seen, width: v.width }, { ...v, overflow: false });
    });
  }
  await context.close();
});

// Pixels drawn on the particle canvas, summed over its alpha channel.
const inked = page => page.$eval('.mg canvas', c =>
  c.getContext('2d').getImageData(0, 0, c.width, c.height).data.filter((v, i) => i % 4 === 3 && v).length);

test('particles and the logo turn only without reduced motion', async t => {
  for (const reducedMotion of ['no-preference', 'reduce']) {
    await t.test(reducedMotion, async () => {
      const { context, page } = await open({ reducedMotion });
      // The disabled button spawns a spark on about one frame in twelve: 1.5 s without any
      // would happen by chance less than once in a thousand runs.
      let ink = 0;
      for (let i = 0; i < 10 && !ink; i++) { await page.waitForTimeout(150); ink = await inked(page); }
      await page.hover('#logo');
      await page.waitForTimeout(400);
      const mid = await page.evaluate(() => ({
        spin: document.getElementById('logo').className,
        turn: getComputedStyle(document.querySelector('.flip')).transform,
        word: getComputedStyle(document.querySelector('.word')).opacity,
        mark: getComputedStyle(document.querySelector('.mark')).opacity,
      }));
      await page.mouse.move(5, 880);
      const left = await page.$eval('#logo', a => a.className);
      if (reducedMotion === 'reduce') {
        assert.equal(ink, 0, 'the canvas stays empty');
        assert.equal(mid.turn, 'none');
      } else {
        assert.ok(ink > 0, 'sparks drawn');
        assert.notEqual(mid.turn, 'none');
      }
      // Either way the mark takes the word's place a quarter of the way in.
      assert.deepEqual({ spin: mid.spin, word: mid.word, mark: mid.mark },
        { spin: 'hvl hv-spin', word: '0', mark: '1' });
      assert.equal(left, 'hvl hv-unspin');
      await context.close();
    });
  }
});

test('each frame of the particles shows only that frame\'s sparks', async () => {
  const { context, page, errors } = await open();
  await page.evaluate(catchSparks);
  await page.waitForFunction(sparksCaught);
  const { quiet, burst } = await page.evaluate(stepSparks);
  assert.deepEqual({ quiet: quiet.bad, burst: burst.bad, errors }, { quiet: [], burst: [], errors: [] });
  // Both phases drew: the burst's forty sparks live for a few dozen frames each.
  assert.ok(quiet.dots > 100 && burst.dots > quiet.dots + 40 * 20, JSON.stringify({ quiet: quiet.dots, burst: burst.dots }));
  await context.close();
});

// With the engine: a real clip probed and encoded, the encode held back at the worker
// boundary so that the batch stays running while the test clicks.
const hold = (page, on) => page.evaluate(v => { window.__engine.holdExec = v; }, on);
const held = page => page.waitForFunction(() => window.__engine.held.length === 1);
const release = page => page.evaluate(() => window.__engine.release());

test('options ignore clicks during a batch; after it the selected one makes done files ready', async () => {
  const s = await openEngine(browser, server);
  await addFiles(s.page, [copyAs(V['tiny.mp4'], 'a.mp4')]);
  await probed(s.page);
  await hold(s.page, true);
  await compress(s.page, { wait: false });
  await held(s.page);
  await clickOption(s.page, 'res', 'HD');
  await clickOption(s.page, 'lvl', 'Stark');
  await clickOption(s.page, 'codec', 'H.265');
  assert.deepEqual(await selected(s.page), ['Full HD', 'Mittel', 'H.264']);
  assert.equal(await stored(s.page), null);
  await hold(s.page, false);
  await release(s.page);
  await batchEnded(s.page);
  assert.match(await status(s.page, 'a.mp4'), /^Fertig/);

  await clickOption(s.page, 'res', 'Full HD');
  assert.equal(await status(s.page, 'a.mp4'), 'Bereit');
  assert.equal(await stored(s.page), '{"res":"1080","lvl":"mittel","codec":"h264","speed":"normal","dest":"movies"}');
  // The next encode runs with the settings that were selected all along.
  await compress(s.page);
  const args = (await sent(s.page, 'EXEC')).at(-1).args;
  assert.deepEqual(args.slice(args.indexOf('-c:v'), args.indexOf('-c:v') + 4), ['-c:v', 'libx264', '-crf', '23']);
  assert.match(args[args.indexOf('-vf') + 1], /min\(1080,/);
  await s.close();
});

test('a click on the compress button bursts sparks only without reduced motion', async t => {
  for (const reducedMotion of ['no-preference', 'reduce']) {
    await t.test(reducedMotion, async () => {
      const { context, page } = await openPage(browser, { reducedMotion });
      await installBoundary(context);
      await page.goto(server.url(PAGE));
      await addFiles(page, [copyAs(V['tiny.mp4'], 'b.mp4')]);
      await probed(page);
      await hold(page, true);
      const before = await inked(page);
      await page.click('#go');
      await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
      const after = await inked(page);
      if (reducedMotion === 'reduce') assert.deepEqual([before, after], [0, 0]);
      // Forty sparks at once outshine the few that rise on their own.
      else assert.ok(after > before + 300, `${before} -> ${after}`);
      await context.close();
    });
  }
});

test('in the desktop window the content stays packed at the top of the stretched card', async () => {
  // The desktop add-on makes the window card fill a tall window; the page's own spacing
  // must not spread out with it.
  const addon = fs.readFileSync(path.join(SOURCE_DIR, 'src/app/desktop_addon.js'), 'utf8')
    .replace('"@VESSIK_PORTAL_ORIGIN@"', JSON.stringify('https://portal.test.example'));
  const { context, page } = await open({ viewport: { width: 1920, height: 1060 }, init: [addon] });
  await page.waitForFunction(() => document.querySelector('.win').getBoundingClientRect().height >= innerHeight);
  const gaps = await page.evaluate(() => {
    const box = s => document.querySelector(s).getBoundingClientRect();
    return [box('.hero img').top - box('.body').top, box('.card').top - box('.hero img').bottom, box('.hero').height];
  });
  assert.deepEqual(gaps.map(Math.round), [22, 16, 64]);
  await context.close();
});
