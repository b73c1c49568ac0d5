// The engine's worker reads a mounted file through the page's read windows. Whatever it asks
// for, in whatever order, it must get the file's own bytes: the script the page starts the
// engine with is run in a worker of the test's, with a stand-in for the core, and reads a
// file of known bytes as the engine's file system does (a slice, then one synchronous read).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './lib/browser.mjs';
import { startServer } from './lib/server.mjs';
import { addFiles, openEngine, probed } from './lib/engine-page.mjs';
import { makeVideos } from '../fixtures/videos.mjs';

const V = makeVideos();
let browser, server;
before(async () => { [browser, server] = await Promise.all([launch(), startServer()]); });
after(async () => { await browser?.close(); await server?.close(); });

// Runs in the test's worker, after the page's script has wrapped the reads. Each case is a
// list of [start, end] slices (a nested list slices a slice: [outer, [start, end]]).
function readCases(cases, size) {
  const all = Uint8Array.from({ length: size }, (_, i) => (i * 2654435761) >>> 24);
  const file = new File([all], 'clip.mp4');
  const reader = new FileReaderSync();
  const wrong = [];
  for (const [name, reads] of cases) {
    for (const r of reads) {
      // Typed arrays slice as blobs do.
      const [blob, want] = Array.isArray(r[1])
        ? [file.slice(r[0], r[0] + 1e6).slice(...r[1]), all.slice(r[0], r[0] + 1e6).slice(...r[1])]
        : [file.slice(...r), all.slice(...r)];
      const got = new Uint8Array(reader.readAsArrayBuffer(blob));
      if (got.length !== want.length || got.some((v, i) => v !== want[i])) {
        wrong.push(`${name}: [${r}] gave ${got.length === want.length ? 'other bytes than' : `${got.length} bytes, not`} the file's ${want.length}`);
        break;
      }
    }
  }
  return wrong;
}

test('every read of a mounted file gives the file\'s own bytes, in any order and size', async () => {
  const s = await openEngine(browser, server);
  try {
    // A probe loads the engine, and with it the page's core script.
    await addFiles(s.page, [V['tiny.mp4']]);
    await probed(s.page);
    const MiB = 1 << 20, size = 5 * MiB + 12345;
    const seq = (from, step, n) => Array.from({ length: n }, (_, i) => [from + i * step, from + (i + 1) * step]);
    const cases = [
      ['sequential small reads across windows', seq(0, 32768, 200)],
      ['reads that straddle a window edge', [[MiB - 10, MiB + 10], [2 * MiB - 1, 2 * MiB + 1]]],
      ['two places in turn', Array.from({ length: 40 }, (_, i) => (i % 2 ? [4 * MiB + i * 100, 4 * MiB + i * 100 + 4096] : [i * 5000, i * 5000 + 777]))],
      ['five places in turn, more than the windows kept', Array.from({ length: 25 }, (_, i) => [(i % 5) * MiB + i, (i % 5) * MiB + i + 999])],
      ['backwards', seq(0, 65536, 40).reverse()],
      ['larger than a window', [[100, 100 + 2 * MiB + 3], [0, size]]],
      ['at and past the end', [[size - 5, size + 100], [size, size + 10], [size + 50, size + 60]]],
      ['empty', [[777, 777], [0, 0]]],
      ['a slice of a slice', [[3 * MiB + 17, [1000, 9000]], [12345, [MiB, MiB + 64]]]],
    ];
    const wrong = await s.page.evaluate(async ([check, cases, size]) => {
      const core = window.__engine.core;
      const text = await core.text;
      // The page's script loads the real core at its end; the test's worker loads an empty one.
      const stub = URL.createObjectURL(new Blob([''], { type: 'text/javascript' }));
      const script = text.replace(/\(("[^"]*ffmpeg-core\.js")/, (m, url) => m.replace(url, JSON.stringify(stub)));
      const body = `${script}\nonmessage = (e) => postMessage((${check})(e.data.cases, e.data.size));`;
      const w = new Worker(URL.createObjectURL(new Blob([body], { type: 'text/javascript' })));
      return new Promise((ok, fail) => {
        w.onmessage = (e) => ok(e.data);
        w.onerror = (e) => fail(new Error(e.message));
        w.postMessage({ cases, size });
      });
    }, [readCases.toString(), cases, size]);
    assert.deepEqual(wrong, []);
  } finally {
    await s.close();
  }
});
