// A whole compression in the real program: a clip chosen through the file input is probed,
// compressed by the engine served from the program's own asset table, and saved in the
// download folder under its download name; a second result of that name keeps the first.
// A stop while the engine loads anew ends the batch before anything is compressed, and a
// stop leaves a file added during the batch ready. An engine that crashes under an encode is
// replaced, and the file compressed on the new one.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { artifactsDir, startEnvironment } from './lib/harness.mjs';
import { TEXT, sha, statusExpression } from '../fixtures/page-model.mjs';
import { BOUNDARY_SCRIPT } from '../page/lib/engine-boundary.mjs';
import { makeVideos, waitForVideo } from '../fixtures/videos.mjs';

const V = makeVideos();
let env, app;
before(async () => {
  env = await startEnvironment();
  app = await env.launch();
  await app.waitForPage('/vessik-compressor/index.html');
});
after(async () => {
  await app?.quit();
  await env?.stop();
});

// An expression, and a script, that give the status text of the named line ('' while there is
// none).
const statusText = statusExpression;
const statusOf = name => `return ${statusText(name)}`;


test('a chosen clip is probed, compressed and saved; a second result keeps the first', async () => {
  await app.sendKeys(await app.find('#file'), V['portrait.mov']);
  await app.waitFor('the probe', statusOf('portrait.mov') + " === 'Bereit'", 30000);
  const tags = await app.executeScript(`return [...document.querySelectorAll('#list .it .tag')].map(t => t.textContent)`);
  assert.deepEqual(tags.slice(0, 5), ['576p', '576×1024 · hochkant', 'H.264', '10 fps', 'MOV']);

  await app.executeScript(`document.querySelector('#res .opt[data-v="540"]').click()`);
  await app.click(await app.find('#go'));
  await app.waitFor('the result', statusOf('portrait.mov') + ".startsWith('Fertig: ')", 120000);
  assert.match(await app.executeScript(statusOf('portrait.mov')), /^Fertig: .+ → .+ · −\d+ %540×960 · H\.264$/);
  writeFileSync(join(artifactsDir, 'compress-done.png'), await app.screenshotPng());

  const first = join(env.downloadsDir, 'portrait (komprimiert).mov');
  const got = await waitForVideo(first);
  assert.deepEqual([got.video.codec, got.video.w, got.video.h, got.audio], ['h264', 540, 960, 1]);
  assert.match(got.format, /mov|mp4/);

  // A settings change makes the entry ready again; the new result must not replace the first.
  await sleep(500);
  const firstHash = sha(first);
  await app.executeScript(`document.querySelector('#lvl .opt[data-v="maximal"]').click()`);
  await app.waitFor('ready again', statusOf('portrait.mov') + " === 'Bereit'", 5000);
  await app.click(await app.find('#go'));
  await app.waitFor('the second result', statusOf('portrait.mov') + ".startsWith('Fertig: ')", 120000);
  const second = join(env.downloadsDir, 'portrait (komprimiert) (1).mov');
  const got2 = await waitForVideo(second);
  assert.deepEqual([got2.video.w, got2.video.h], [540, 960]);
  assert.equal(sha(first), firstHash);
  assert.notEqual(sha(second), firstHash);
});

test('"Abbrechen" while the engine loads anew stops before anything is compressed', async () => {
  await app.sendKeys(await app.find('#file'), V['long.mp4']);
  await app.waitFor('the probe', statusOf('long.mp4') + " === 'Bereit'", 30000);
  // A stop during the encode discards the engine, so the next start loads a new one.
  await app.click(await app.find('#go'));
  await app.waitFor('progress', `return /^\\d+ %/.test(${statusText('long.mp4')})`, 60000);
  await app.click(await app.find('#stop'));
  await app.waitFor('the stop', "return document.getElementById('sum').textContent === 'Abgebrochen.'", 30000);

  await app.executeScript(`const seen = window.__sums = [], el = document.getElementById('sum');
    new MutationObserver(() => { if (seen.at(-1) !== el.textContent) seen.push(el.textContent); })
      .observe(el, { childList: true, subtree: true, characterData: true });`);
  await app.click(await app.find('#go'));
  await app.click(await app.find('#stop'));
  await app.waitFor('the end', "return document.getElementById('stop').hidden", 30000);
  assert.deepEqual(await app.executeScript('return window.__sums'),
    ['Video-Engine wird geladen (ca. 32 MB, nur beim ersten Mal) …', 'Wird abgebrochen …', 'Abgebrochen.']);
  assert.equal(await app.executeScript(statusOf('long.mp4')), TEXT.stopped);
  writeFileSync(join(artifactsDir, 'compress-stopped.png'), await app.screenshotPng());
  await sleep(1000);
  assert.equal(existsSync(join(env.downloadsDir, 'long (komprimiert).mp4')), false);
});

test('"Abbrechen" leaves a file added during the batch ready', async () => {
  await app.executeScript('location.reload()');
  await app.waitFor('a fresh page', "return document.readyState === 'complete' && !document.querySelector('#list .it')", 15000);
  const added = join(env.root, 'dazu.mp4');
  copyFileSync(V['tiny.mp4'], added);
  await app.sendKeys(await app.find('#file'), V['long.mp4']);
  await app.waitFor('the probe', statusOf('long.mp4') + " === 'Bereit'", 30000);
  await app.click(await app.find('#go'));
  await app.waitFor('progress', `return /^\\d+ %/.test(${statusText('long.mp4')})`, 60000);
  // Its probe waits behind the running encode, and the stop ends the engine under it.
  await app.sendKeys(await app.find('#file'), added);
  await app.waitFor('the added file', statusOf('dazu.mp4') + ` === ${JSON.stringify(TEXT.probing)}`, 5000);
  await app.click(await app.find('#stop'));
  await app.waitFor('the end', "return document.getElementById('stop').hidden", 30000);
  assert.equal(await app.executeScript(statusOf('long.mp4')), TEXT.stopped);
  await app.waitFor('the added file read', statusOf('dazu.mp4') + " !== " + JSON.stringify(TEXT.probing), 30000);
  assert.equal(await app.executeScript(statusOf('dazu.mp4')), TEXT.ready);
  assert.equal(await app.executeScript("return document.getElementById('sum').textContent"), 'Abgebrochen.');
  assert.equal(await app.executeScript("return document.getElementById('go').textContent"), '2 Videos komprimieren');
  writeFileSync(join(artifactsDir, 'compress-stop-added.png'), await app.screenshotPng());
});

test('an encode under which the engine crashes is compressed on a fresh engine', async () => {
  await app.executeScript('location.reload()');
  await app.waitFor('a fresh page', "return document.readyState === 'complete' && !document.querySelector('#list .it')", 15000);
  // The worker's report of a trap stands in for the engine's, on the page's first engine.
  await app.executeScript(`${BOUNDARY_SCRIPT}; window.__engine.trap.EXEC = 1;`);
  const clip = join(env.root, 'absturz.mp4');
  copyFileSync(V['tiny.mp4'], clip);
  await app.sendKeys(await app.find('#file'), clip);
  await app.waitFor('the probe', statusOf('absturz.mp4') + " === 'Bereit'", 30000);
  await app.click(await app.find('#go'));
  await app.waitFor('the end', "return document.getElementById('stop').hidden", 120000);
  assert.match(await app.executeScript(statusOf('absturz.mp4')), /^Fertig: /);
  assert.deepEqual(await app.executeScript('return [window.__engine.workers, window.__engine.terminated]'), [2, 1]);
  await waitForVideo(join(env.downloadsDir, 'absturz (komprimiert).mp4'));
});
