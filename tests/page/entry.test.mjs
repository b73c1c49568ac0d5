// The entry page, the web manifest, and the images that the pages and the program name.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startServer, SOURCE_DIR, BLANK } from './lib/server.mjs';
import { launch, openPage } from './lib/browser.mjs';

let server, browser;
before(async () => { [server, browser] = await Promise.all([startServer(), launch()]); });
after(async () => { await browser?.close(); await server?.close(); });

// Width and height from a PNG's header.
function pngSize(buf) {
  assert.equal(buf.subarray(1, 4).toString(), 'PNG');
  return [buf.readUInt32BE(16), buf.readUInt32BE(20)];
}

test('the entry page forwards to the compressor page and leaves no history entry', async () => {
  const { context, page } = await openPage(browser);
  await page.goto(server.url(BLANK));
  const length = await page.evaluate(() => history.length);
  await page.goto(server.url('index.html'));
  await page.waitForURL('**/vessik-compressor/index.html');
  assert.equal(new URL(page.url()).pathname, '/vessik-compressor/index.html');
  assert.equal(await page.evaluate(() => history.length), length + 1);
  await page.goBack();
  assert.equal(new URL(page.url()).pathname, '/' + BLANK, 'going back skips the entry page');

  // The entry page itself, read without running its script.
  const html = await (await fetch(server.url('index.html'))).text();
  const off = await browser.newContext({ javaScriptEnabled: false });
  const p = await off.newPage();
  await p.goto(server.url('index.html'));
  const seen = await p.evaluate(() => ({
    title: document.title,
    charset: document.characterSet,
    doctype: document.doctype?.name,
    bg: [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor],
    margin: [getComputedStyle(document.documentElement).margin, getComputedStyle(document.body).margin],
    text: document.body.textContent.trim(),
    scripts: document.scripts.length,
  }));
  assert.deepEqual(seen, { title: 'Vessik Compressor', charset: 'UTF-8', doctype: 'html',
    bg: ['rgb(24, 24, 24)', 'rgb(24, 24, 24)'], margin: ['0px', '0px'], text: '', scripts: 1 });
  assert.match(html, /location\.replace\("vessik-compressor\/index\.html"\)/);
  await off.close();
  await context.close();
});

test('the manifest names the app and its icons, member by member in order', async () => {
  const res = await fetch(server.url('vessik-compressor/manifest.webmanifest'));
  assert.equal(res.headers.get('content-type'), 'application/manifest+json');
  const text = await res.text();
  const m = JSON.parse(text);
  assert.deepEqual(Object.entries(m), [
    ['name', 'Vessik Compressor'],
    ['short_name', 'Compressor'],
    ['id', '/vessik-compressor/'],
    ['start_url', './'],
    ['scope', './'],
    ['display', 'standalone'],
    ['background_color', '#1C1C1E'],
    ['theme_color', '#1C1C1E'],
    ['lang', 'de'],
    ['description', 'Vessik Compressor \u2013 Videos komprimieren \u00b7 Halvoren'],
    ['icons', [
      { src: '../assets/appicons/vessik-compressor-512.png', sizes: '512x512', type: 'image/png', purpose: 'any' },
      { src: '../assets/appicons/vessik-compressor-180.png', sizes: '180x180', type: 'image/png' },
    ]],
  ]);
  assert.deepEqual(Object.keys(m.icons[1]), ['src', 'sizes', 'type']);
  // Each icon resolves against the manifest's address to a served PNG of the named size.
  for (const icon of m.icons) {
    const url = new URL(icon.src, res.url);
    assert.equal(url.pathname, `/assets/appicons/${path.basename(icon.src)}`);
    const r = await fetch(url);
    assert.equal(r.headers.get('content-type'), icon.type);
    assert.equal(pngSize(Buffer.from(await r.arrayBuffer())).join('x'), icon.sizes);
  }
});

test('every image the compressor page names is served and drawn', async () => {
  const { context, page } = await openPage(browser);
  await page.goto(server.url('vessik-compressor/index.html'));
  await page.waitForFunction(() => document.readyState === 'complete');
  const images = await page.$$eval('img', imgs => imgs.map(i => [i.getAttribute('src'), i.naturalWidth > 0]));
  assert.deepEqual(images, [
    ['../assets/logo-word-white.png', true], ['../assets/logo-mark-white.png', true],
    ['app-icon.png', true], ['../assets/logo-word-white.png', true],
  ]);
  const links = await page.$$eval('link[rel~="icon"],link[rel="apple-touch-icon"]', ls => ls.map(l => l.href));
  for (const href of links) {
    const r = await fetch(href);
    assert.deepEqual([r.status, pngSize(Buffer.from(await r.arrayBuffer()))], [200, [180, 180]]);
  }
  await context.close();
  // The dark variants of the logos, for light backgrounds, match their white twins in size.
  for (const part of ['word', 'mark']) {
    const size = v => pngSize(fs.readFileSync(path.join(SOURCE_DIR, `dist/assets/logo-${part}-${v}.png`)));
    assert.deepEqual(size('dark'), size('white'));
  }
});

test('the program icon holds six 32-bit BMP images with their masks', () => {
  const ico = fs.readFileSync(path.join(SOURCE_DIR, 'icons/icon.ico'));
  assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2)], [0, 1]);
  const entries = [];
  for (let i = 0; i < ico.readUInt16LE(4); i++) {
    const d = 6 + 16 * i;
    const size = ico[d] || 256, bytes = ico.readUInt32LE(d + 8), at = ico.readUInt32LE(d + 12);
    // A BITMAPINFOHEADER: twice the height (colour rows and mask rows), 32 bits per pixel.
    const header = [ico.readUInt32LE(at), ico.readInt32LE(at + 4), ico.readInt32LE(at + 8), ico.readUInt16LE(at + 14)];
    assert.deepEqual(header, [40, size, 2 * size, 32], `entry ${size}`);
    const maskRow = Math.ceil(size / 32) * 4;
    assert.equal(bytes, 40 + size * size * 4 + maskRow * size, `entry ${size} holds pixels and mask`);
    entries.push(size);
  }
  assert.deepEqual(entries, [16, 24, 32, 48, 64, 256]);
  assert.deepEqual(pngSize(fs.readFileSync(path.join(SOURCE_DIR, 'icons/icon.png'))), [256, 256]);
});
