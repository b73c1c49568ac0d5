// Taking files in: the drop zone, the file chooser, the video filter, the duplicate rule,
// the notice box and the remove button.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './lib/server.mjs';
import { launch, openPage, dropFiles, chooseFiles, readList } from './lib/browser.mjs';

let server, browser;
before(async () => { [server, browser] = await Promise.all([startServer(), launch()]); });
after(async () => { await browser?.close(); await server?.close(); });

const PAGE = 'vessik-compressor/index.html';

async function open(opts) {
  const { context, page } = await openPage(browser, opts);
  const errors = [];
  page.on('pageerror', e => errors.push(e.message));
  await page.goto(server.url(PAGE));
  return { context, page, errors };
}

const names = async page => (await readList(page)).map(l => l.name);
const toastState = page => page.$eval('#toast', t => ({ shown: !t.hidden, text: t.textContent }));

// Each case: what is dropped at once, and the names that join the list.
const DROPS = [
  { name: 'a PDF with a MOV', drop: [{ name: 'brief.pdf', type: 'application/pdf' }, { name: 'urlaub.mov', type: 'video/quicktime' }],
    listed: ['urlaub.mov'] },
  { name: 'upper-case name without a MIME type', drop: [{ name: 'CLIP.MP4' }], listed: ['CLIP.MP4'] },
  { name: 'every listed suffix, any case', drop: ['mov', 'MP4', 'm4v', 'Mkv', 'avi', 'mts', 'm2ts', 'mxf', 'webm', 'wmv', 'flv', '3GP']
    .map((x, i) => ({ name: `v${i}.${x}` })), listed: ['mov', 'MP4', 'm4v', 'Mkv', 'avi', 'mts', 'm2ts', 'mxf', 'webm', 'wmv', 'flv', '3GP'].map((x, i) => `v${i}.${x}`) },
  { name: 'a video MIME type with any name', drop: [{ name: 'aufnahme', type: 'video/x-unknown' }, { name: 'x.mp4.txt', type: 'text/plain' }, { name: 'ts.ts' }],
    listed: ['aufnahme'] },
];

test('a drop keeps the videos in their order and drops the rest without a word', async t => {
  const { context, page, errors } = await open();
  for (const c of DROPS) {
    await t.test(c.name, async () => {
      await page.reload();
      await dropFiles(page, c.drop);
      assert.deepEqual(await names(page), c.listed);
      assert.deepEqual(await toastState(page), { shown: false, text: '' });
      const lines = await readList(page);
      assert.ok(lines.every(l => l.status === 'Format wird erkannt …'));
    });
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('a drop without a video shows the notice for 6 s, restarted by a second one', async () => {
  const { context, page } = await open({ clock: true });
  // From here on the page's time moves only when the test says so.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  const pdf = [{ name: 'brief.pdf', type: 'application/pdf' }];
  await dropFiles(page, pdf);
  assert.deepEqual(await toastState(page), { shown: true, text: 'Bitte Videodateien ablegen.' });
  assert.deepEqual(await names(page), []);
  await page.clock.runFor(5000);
  await dropFiles(page, pdf);
  await page.clock.runFor(5000);
  assert.equal((await toastState(page)).shown, true, 'still shown 10 s after the first notice');
  await page.clock.runFor(999);
  assert.equal((await toastState(page)).shown, true);
  await page.clock.runFor(2);
  assert.equal((await toastState(page)).shown, false, 'hidden 6 s after the second notice');
  await context.close();
});

test('the drop zone lights up while something is dragged over the page', async () => {
  const { context, page } = await open();
  const lit = () => page.$eval('#drop', d => d.classList.contains('on'));
  const fire = (type, related) => page.evaluate(([type, related]) => {
    const ev = new DragEvent(type, { bubbles: true, cancelable: true,
      relatedTarget: related ? document.querySelector(related) : null });
    document.querySelector('.hero').dispatchEvent(ev);
    return ev.defaultPrevented;
  }, [type, related]);
  assert.equal(await fire('dragenter'), true);
  assert.equal(await lit(), true);
  assert.equal(await fire('dragover'), true);
  assert.equal(await fire('dragleave', '#list'), true);
  assert.equal(await lit(), true, 'moving between elements of the page keeps it lit');
  await fire('dragleave', null);
  assert.equal(await lit(), false, 'leaving the page switches it off');
  await fire('dragenter');
  await dropFiles(page, [{ name: 'a.mp4' }], '.f');
  assert.equal(await lit(), false);
  assert.deepEqual(await names(page), ['a.mp4'], 'a drop anywhere on the page counts');
  await context.close();
});

test('the file chooser opens by click, Enter and Space, and takes every chosen file', async () => {
  const { context, page } = await open();
  const input = await page.$eval('#file', i => [i.type, i.accept, i.multiple, i.hidden]);
  assert.deepEqual(input, ['file', 'video/*,.mov,.mp4,.m4v,.mkv,.avi,.mts,.m2ts,.mxf,.webm,.wmv,.flv,.3gp', true, true]);
  // A listener kept for the whole test: Playwright intercepts choosers only once one is
  // registered, and a key press is quicker than a listener added just before it.
  const choosers = [];
  page.on('filechooser', c => choosers.push(c));
  await page.evaluate(() => 0);
  for (const key of ['Enter', 'Space']) {
    await page.focus('#drop');
    const n = choosers.length;
    await page.keyboard.press(key);
    for (let t = Date.now(); choosers.length === n && Date.now() - t < 10000;) await page.waitForTimeout(20);
    assert.equal(choosers.length, n + 1, `${key} opens the chooser`);
    assert.equal(choosers[n].isMultiple(), true);
    await choosers[n].setFiles([]);
  }
  page.removeAllListeners('filechooser');
  // A chooser applies no filter of its own: a PDF is taken in like a video.
  await chooseFiles(page, [{ name: 'notiz.pdf', type: 'application/pdf', size: 30 }, { name: 'b.mkv', size: 10 }]);
  assert.deepEqual(await names(page), ['notiz.pdf', 'b.mkv']);
  // The input is cleared, so the same choice again is noticed (and found to be known).
  assert.equal(await page.$eval('#file', i => i.value), '');
  await chooseFiles(page, [{ name: 'notiz.pdf', type: 'application/pdf', size: 30 }, { name: 'c.mp4', size: 1 }]);
  assert.deepEqual(await names(page), ['notiz.pdf', 'b.mkv', 'c.mp4']);
  await context.close();
});

test('a file is known by its name and size; removed and added again it gets a new line', async () => {
  const { context, page } = await open();
  await dropFiles(page, [{ name: 'a.mp4', size: 10 }, { name: 'a.mp4', size: 10 }, { name: 'a.mp4', size: 11 }]);
  await dropFiles(page, [{ name: 'a.mp4', size: 10, type: 'video/quicktime' }, { name: 'b.mp4', size: 10 }]);
  let lines = await readList(page);
  assert.deepEqual(lines.map(l => [l.id, l.name]), [['it1', 'a.mp4'], ['it2', 'a.mp4'], ['it3', 'b.mp4']]);
  assert.equal(await page.textContent('#cnt'), '3 Videos');
  assert.equal(await page.$eval('#drop', d => d.classList.contains('mini')), true);

  await page.click('#it1 .x');
  lines = await readList(page);
  assert.deepEqual(lines.map(l => l.id), ['it2', 'it3']);
  await dropFiles(page, [{ name: 'a.mp4', size: 10 }]);
  lines = await readList(page);
  assert.deepEqual(lines.map(l => [l.id, l.name, l.tags.at(-1)]),
    [['it2', 'a.mp4', '11 B'], ['it3', 'b.mp4', '10 B'], ['it4', 'a.mp4', '10 B']]);

  for (const id of ['it2', 'it3']) await page.click(`#${id} .x`);
  assert.equal(await page.textContent('#cnt'), '1 Video');
  await page.click('#it4 .x');
  assert.deepEqual(await readList(page), []);
  assert.equal(await page.textContent('#cnt'), '');
  assert.equal(await page.$eval('#drop', d => d.classList.contains('mini')), false);
  const go = await page.$eval('#go', b => [b.disabled, b.textContent]);
  assert.deepEqual(go, [true, 'Komprimieren']);
  await context.close();
});

test('a name with markup characters and other scripts shows exactly as typed', async () => {
  const { context, page, errors } = await open();
  const name = `<img src=x onerror="alert(1)"> & 'Tom' "Ünïcødé" 日本語 Ελληνικά </span>.mp4`;
  await dropFiles(page, [{ name, size: 1234 }]);
  const seen = await page.$eval('#it1', el => ({
    text: el.querySelector('.n').textContent,
    title: el.querySelector('.n').title,
    elements: [...el.querySelectorAll('*')].map(e => e.tagName.toLowerCase()),
  }));
  assert.equal(seen.text, name);
  assert.equal(seen.title, name);
  assert.deepEqual(seen.elements, ['div', 'span', 'button', 'div', 'span', 'div', 'i', 'div', 'span', 'div']);
  assert.deepEqual(errors, []);
  await context.close();
});
