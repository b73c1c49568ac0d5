// Closing the window ends the program only once the page's saved choices are on disk: WebKit's
// own processes write localStorage, and a program that ended before them lost a choice clicked
// just before the close. Each round clicks a choice with the real pointer, closes the window
// through the window manager at once, reads the storage file the moment the program has ended,
// and starts again to see the choice in the page; some rounds compress a video first.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { a11yReader, centre } from './lib/a11y.mjs';
import { desktopForFile } from './lib/desktop-bus.mjs';
import { dropUris } from './lib/drag.mjs';
import { makeVideos, waitForVideo } from '../fixtures/videos.mjs';

const V = makeVideos();
const ROUNDS = Number(process.env.ROUNDS || 24);
const BUSY_EVERY = 4;
// The compression levels as the page names its buttons, and the value each saves.
const LEVELS = [['Leicht kaum sichtbar', 'leicht'], ['Mittel empfohlen', 'mittel'],
  ['Stark viel kleiner', 'stark'], ['Maximal winzig', 'maximal']];

let env, bus;
desktopForFile((e, b) => { env = e; bus = b; });

// The saved choices as the storage file holds them (committed data only), or null.
function savedOnDisk() {
  const file = join(env.env.XDG_DATA_HOME, 'example.halvoren.vessikcompressor', 'localstorage',
    'shell_localhost_0.localstorage');
  const out = execFileSync('/usr/bin/python3', ['-c', `
import sqlite3, sys
try:
    db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)
    row = db.execute("SELECT value FROM ItemTable WHERE key = 'vessik-compressor'").fetchone()
    print(row[0].decode('utf-16-le') if row else 'null')
except sqlite3.Error:
    print('null')
`, file]).toString().trim();
  return JSON.parse(out);
}

// For a round that waits in vain: whether the program still runs, what its window's lines
// say, and the end of its error stream.
async function whatTheProgramShows(app, page) {
  const end = await Promise.race([app.exited, new Promise((ok) => setTimeout(ok, 100, null))]);
  const state = end ? `the program ended (code ${end.code}, signal ${end.signal})`
    : `the window shows:\n${(await page.nodes().catch(() => [])).map((n) => [n.name, n.text].filter(Boolean).join(" | ")).filter(Boolean).join('\n')}`;
  return `${state}\nstderr:\n${app.stderr().slice(-3000)}`;
}

const byName = (nodes, name) => nodes.find((n) => n.name === name || n.text === name);

test(`a choice clicked right before the window closes is on disk when the program ends (${ROUNDS} rounds)`, async () => {
  let expected = null;
  let results = 0;
  const lost = [];
  for (let round = 0; round < ROUNDS; round++) {
    const app = env.run({ env: bus.vars });
    const page = a11yReader(env, bus, app.pid);
    try {
      const nodes = await page.until('the level buttons', (ns) => LEVELS.every(([name]) => byName(ns, name)) && ns, 30000);
      const shown = LEVELS.find(([name]) => byName(nodes, name).pressed)?.[1];
      if (expected && shown !== expected) lost.push(`round ${round}: the page shows ${shown} after ${expected}`);

      if (round % BUSY_EVERY === BUSY_EVERY - 1) {
        // A whole compression first: the engine loads, encodes and hands out its results. Two
        // videos, as the button counts only more than one.
        const zone = byName(nodes, 'Videos auswählen');
        assert.equal(await dropUris(env, [V['tiny.mp4'], V['land.mp4']].map((f) => pathToFileURL(f).href), centre(zone)), 'ok');
        const go = await page.until('the videos ready', (ns) => byName(ns, '2 Videos komprimieren'), 30000);
        await env.x11('xdotool', ['mousemove', '--sync', ...Object.values(centre(go)).map(String), 'click', '1']);
        const number = results ? ` (${results})` : '';
        results++;
        for (const name of [`tiny (komprimiert)${number}.mp4`, `land (komprimiert)${number}.mp4`]) {
          await waitForVideo(join(env.downloadsDir, name), { timeoutMs: 120000 }).catch(async (e) => {
            throw new Error(`round ${round}: ${e.message}; the folder holds ${readdirSync(env.downloadsDir)}; ${await whatTheProgramShows(app, page)}`);
          });
        }
      }

      const next = LEVELS[(LEVELS.findIndex(([, v]) => v === shown) + 1 + (round % 3)) % LEVELS.length];
      const button = centre(byName(await page.nodes(), next[0]));
      // The window the window manager manages (after a drag, GTK has further windows of the
      // same name that xdotool finds first).
      const id = (await env.x11('wmctrl', ['-l', '-p'])).split('\n').map((l) => l.split(/\s+/))
        .find((f) => f[2] === String(app.pid))?.[0];
      assert.ok(id, `round ${round}: the window manager knows no window of the program`);
      await env.x11('xdotool', ['mousemove', '--sync', String(button.x), String(button.y), 'click', '1']);
      await env.x11('wmctrl', ['-i', '-c', id]);
      const end = await app.waitExit(15000).catch((e) => { throw new Error(`round ${round}: ${e.message}`); });
      assert.equal(end.code, 0, `round ${round}: exit code; stderr:\n${end.stderr}`);
      const saved = savedOnDisk();
      if (saved?.lvl !== next[1]) lost.push(`round ${round}: clicked ${next[1]}, on disk ${saved?.lvl}`);
      expected = next[1];
    } finally {
      page.stop();
      app.kill();
      await app.exited;
    }
  }
  assert.deepEqual(lost, [], 'choices were not on disk when the program ended');
});
