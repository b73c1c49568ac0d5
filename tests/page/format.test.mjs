// How the file list writes sizes, durations, resolutions, frame and bit rates: every case
// is read from the tags that a person sees in a file's line.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './lib/server.mjs';
import { launch, openPage, dropFiles, readList } from './lib/browser.mjs';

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

test('a file\'s size tag, while it waits for its probe', async () => {
  const { context, page } = await openPage(browser);
  await page.goto(server.url(PAGE));
  await dropFiles(page, SIZES.map(([size], i) => ({ name: `v${i}.mp4`, size })));
  const tags = (await readList(page)).map(l => l.tags);
  assert.deepEqual(tags, SIZES.map(([, shown]) => [shown]));
  await context.close();
});
