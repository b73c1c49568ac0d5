// The zoom indicator: when it is there at all, how it snaps the zoom to a level, what it
// shows, and for how long.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './lib/server.mjs';
import { launch, openPage } from './lib/browser.mjs';

// A page of its own with a zoomed root, to see the indicator keep its size.
const zoomed = z => ({ type: 'text/html; charset=utf-8',
  body: `<!doctype html><html style="${z ? `zoom:${z}` : ''}"><body><script src="/assets/hv-zoomhud.js"></script></body></html>` });

let server, browser;
before(async () => {
  [server, browser] = await Promise.all([
    startServer({ extra: { 'z125.html': zoomed(1.25), 'z1.html': zoomed(0) } }),
    launch(),
  ]);
});
after(async () => { await browser?.close(); await server?.close(); });

const PAGE = 'vessik-compressor/index.html';

// The browser's zoom is what the indicator reads from outerWidth / innerWidth; the test
// stands in for it by setting the outer width as a ratio of the inner one.
function zoomControl() {
  let ratio = 1;
  Object.defineProperty(window, 'outerWidth', { configurable: true, get: () => innerWidth * ratio });
  window.__zoom = r => { ratio = r / 100; dispatchEvent(new Event('resize')); };
}

async function open(opts = {}, path = PAGE) {
  const { context, page } = await openPage(browser, { init: [zoomControl], ...opts });
  await page.goto(server.url(path));
  await page.waitForFunction(() => document.readyState === 'complete');
  return { context, page };
}

const hud = page => page.evaluate(() => {
  const el = document.querySelector('.hv-zoomhud');
  return el && { on: el.classList.contains('on'), level: el.querySelector('span').textContent,
    word: el.querySelector('small').textContent };
});
const zoom = (page, r) => page.evaluate(r => window.__zoom(r), r);

// r = outerWidth / innerWidth x 100, then the level shown.
const SNAP = [
  [100, 100], [105, 100], [95, 100], [29, 25], [65, 63], [640, 500], [30, 33], [10, 25],
  [87.5, 85], [112.5, 110], [112.6, 115], [110, 110], [137.5, 125], [175, 175], [450, 400],
];

test('the zoom snaps to the nearest level; ties keep 100, else the smaller one', async t => {
  const { context, page } = await open();
  for (const [r, level] of SNAP) {
    await t.test(`r = ${r}`, async () => {
      // Start from a level far away, so the case always shows something.
      await zoom(page, level < 100 ? 500 : 25);
      await zoom(page, r);
      const word = level === 100 ? 'Standard' : level < 100 ? 'kleiner' : 'größer';
      assert.deepEqual(await hud(page), { on: true, level: `${level} %`, word });
    });
  }
  await context.close();
});

test('it shows a change for 1800 ms, restarted by the next change, and nothing otherwise', async () => {
  const { context, page } = await open({ clock: true });
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  const el = await page.evaluate(() => {
    const e = document.querySelector('.hv-zoomhud');
    return { id: e.id, live: e.getAttribute('aria-live'), kids: [...e.children].map(c => c.tagName) };
  });
  assert.deepEqual(el, { id: 'hv-zoomhud', live: 'polite', kids: ['I', 'SPAN', 'SMALL'] });
  await page.evaluate(() => dispatchEvent(new Event('resize')));
  await zoom(page, 104);
  assert.deepEqual(await hud(page), { on: false, level: '', word: '' }, 'an unchanged level shows nothing');
  await zoom(page, 110);
  assert.deepEqual(await hud(page), { on: true, level: '110 %', word: 'größer' });
  await page.clock.runFor(1000);
  await zoom(page, 100);
  assert.deepEqual(await hud(page), { on: true, level: '100 %', word: 'Standard' });
  await page.clock.runFor(1799);
  assert.equal((await hud(page)).on, true);
  await page.clock.runFor(2);
  assert.equal((await hud(page)).on, false);
  await context.close();
});

test('only a fine pointer in a window wider than 900 px gets the indicator', async t => {
  const CASES = [
    { name: 'mouse, 901 px', viewport: { width: 901, height: 700 }, present: true },
    { name: 'mouse, 900 px', viewport: { width: 900, height: 700 }, present: false },
    { name: 'touch only, 1440 px', viewport: { width: 1440, height: 900 }, hasTouch: true, isMobile: true, present: false },
  ];
  for (const { name, present, ...opts } of CASES) {
    await t.test(name, async () => {
      const { context, page } = await open(opts);
      const seen = await page.evaluate(() => ({
        hud: document.querySelectorAll('.hv-zoomhud').length,
        styles: [...document.querySelectorAll('style')].filter(s => s.textContent.includes('.hv-zoomhud')).length,
      }));
      assert.deepEqual(seen, present ? { hud: 1, styles: 1 } : { hud: 0, styles: 0 });
      if (!present) {
        // A window that grows later does not bring it back.
        await page.setViewportSize({ width: 1600, height: 900 });
        await zoom(page, 150);
        assert.equal(await hud(page), null);
      }
      await context.close();
    });
  }
});

test('running the script again adds no second indicator, style or listener', async () => {
  const count = () => {
    window.__resizeListeners = 0;
    const add = EventTarget.prototype.addEventListener;
    EventTarget.prototype.addEventListener = function (type, ...rest) {
      if (this === window && type === 'resize') window.__resizeListeners++;
      return add.call(this, type, ...rest);
    };
  };
  const { context, page } = await open({ init: [zoomControl, count] });
  const before = await page.evaluate(() => window.__resizeListeners);
  await page.evaluate(() => new Promise((resolve, reject) => {
    const s = document.createElement('script');
    s.src = '/assets/hv-zoomhud.js?again';
    s.onload = resolve;
    s.onerror = reject;
    document.body.appendChild(s);
  }));
  const after = await page.evaluate(() => ({
    listeners: window.__resizeListeners,
    hud: document.querySelectorAll('.hv-zoomhud').length,
    styles: [...document.querySelectorAll('style')].filter(s => s.textContent.includes('.hv-zoomhud')).length,
  }));
  assert.deepEqual(after, { listeners: before, hud: 1, styles: 1 });
  await context.close();
});

test('a zoomed root gives the indicator the inverse zoom; printing hides it', async t => {
  for (const [path, zoomText] of [['z125.html', '0.8'], ['z1.html', '']]) {
    await t.test(path, async () => {
      const { context, page } = await open({}, path);
      assert.equal(await page.$eval('.hv-zoomhud', e => e.style.zoom), zoomText);
      await context.close();
    });
  }
  const { context, page } = await open();
  await page.emulateMedia({ media: 'print' });
  assert.equal(await page.$eval('.hv-zoomhud', e => getComputedStyle(e).display), 'none');
  await page.emulateMedia({ media: 'screen' });
  assert.equal(await page.$eval('.hv-zoomhud', e => getComputedStyle(e).display), 'flex');
  await context.close();
});
