// Chromium for the page tests: the machine's own browser, driven by playwright-core.
// Playwright gives every launch a fresh user-data folder of its own (made with mkdtemp), and
// every context of one browser has its own storage, so tests never see each other's choices.
import { chromium } from 'playwright-core';
import { BLANK } from './server.mjs';

export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

export function launch() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}

// A new context and page. `storage` (an object or a raw text) is written to the saved
// choices once, before the first page script of the context runs; `init` are further init
// scripts.
export async function openPage(browser, { viewport = { width: 1440, height: 900 }, reducedMotion,
  storage, init = [], clock = false, ...options } = {}) {
  const context = await browser.newContext({ viewport, reducedMotion, acceptDownloads: true, ...options });
  if (storage !== undefined) {
    const text = typeof storage === 'string' ? storage : JSON.stringify(storage);
    await context.addInitScript(t => {
      // Only on the first load: a reload must see what the page itself saved.
      if (!sessionStorage.getItem('__seeded')) {
        localStorage.setItem('vessik-compressor', t);
        sessionStorage.setItem('__seeded', '1');
      }
    }, text);
  }
  for (const script of init) await context.addInitScript(script);
  const page = await context.newPage();
  if (clock) await page.clock.install();
  return { context, page };
}

// Loads `url` with the saved choices set to `storage` (an object, a raw text, or undefined
// for nothing stored). The storage is written from an empty page of the same origin first.
export async function openWithStorage(page, server, url, storage) {
  await page.goto(server.url(BLANK));
  await page.evaluate(t => {
    localStorage.clear();
    if (t !== null) localStorage.setItem('vessik-compressor', t);
  }, storage === undefined ? null : typeof storage === 'string' ? storage : JSON.stringify(storage));
  await page.goto(url);
}

// Drops files onto the drop zone as a drag from the desktop would. `specs` are
// [{name, type, size}]; each becomes a File of `size` zero bytes made in the page.
export function dropFiles(page, specs, target = '#drop') {
  return page.evaluate(([specs, target]) => {
    const dt = new DataTransfer();
    for (const s of specs) dt.items.add(new File([new Uint8Array(s.size || 0)], s.name, { type: s.type || '' }));
    const el = document.querySelector(target);
    for (const type of ['dragenter', 'dragover', 'drop'])
      el.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, [specs, target]);
}

// Chooses files in the page's file chooser: [{name, type, size}] or [{name, type, buffer}].
export async function chooseFiles(page, specs) {
  const chooser = page.waitForEvent('filechooser');
  await page.click('#drop');
  await (await chooser).setFiles(specs.map(s => ({
    name: s.name, mimeType: s.type || '', buffer: s.buffer || Buffer.alloc(s.size || 0),
  })));
}

// The file list as a person reads it: each line's name, tags and status text.
export function readList(page) {
  return page.$$eval('#list .it', els => els.map(el => ({
    id: el.id,
    name: el.querySelector('.n').textContent,
    tags: [...el.querySelectorAll('.tag')].map(t => t.textContent),
    status: el.querySelector('.st').textContent,
  })));
}
