// The compressor page with its engine, as the engine suites use it: a page whose worker
// traffic is recorded, real fixture files chosen through the file input, and every download
// caught and saved.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openPage } from './browser.mjs';
import { installBoundary } from './engine-boundary.mjs';
import { PAGE, SEL, TEXT } from '../../fixtures/page-model.mjs';

export { PAGE };

export async function openEngine(browser, server, { storage, clock = false, reducedMotion } = {}) {
  const { context, page } = await openPage(browser, { storage, clock, reducedMotion });
  await installBoundary(context);
  const saveDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-dl-'));
  const downloads = [];
  page.on('download', d => {
    const saved = (async () => {
      const file = path.join(saveDir, `${downloads.length}-${d.suggestedFilename()}`);
      await d.saveAs(file);
      return { name: d.suggestedFilename(), file, url: d.url() };
    })();
    // A test that never asks for its downloads may close the page while one is being saved;
    // a test that asks still sees the failure.
    saved.catch(() => {});
    downloads.push(saved);
  });
  await page.goto(server.url(PAGE));
  // The download of a result that ends a batch can reach the test just after the batch's end
  // line: the list counts once half a second has passed without a new one.
  const settled = async () => {
    for (let n = -1; n !== downloads.length;) {
      n = downloads.length;
      await new Promise((ok) => setTimeout(ok, 500));
    }
    return Promise.all(downloads);
  };
  return { context, page, downloads: settled, close: () => context.close() };
}

// Chooses real files in the file input, as a person does with the system's chooser.
export async function addFiles(page, paths) {
  await page.setInputFiles(SEL.file, paths);
}

// Waits until no entry is being probed any more.
export async function probed(page) {
  await page.waitForFunction(([sel, probing]) => document.querySelectorAll(sel.line).length > 0 &&
    [...document.querySelectorAll(`${sel.line} ${sel.status}`)].every(s => s.textContent !== probing),
  [SEL, TEXT.probing]);
}

// Starts a batch and waits for its end.
export async function compress(page, { wait = true } = {}) {
  await page.click(SEL.go);
  if (wait) await batchEnded(page);
}

export async function batchEnded(page, timeout = 60000) {
  await page.waitForFunction(stop => document.querySelector(stop).hidden, SEL.stop, { timeout });
}

// Clicks an option button, e.g. choose(page, 'res', '720').
export function choose(page, group, value) {
  return page.click(`#${group} .opt[data-v="${value}"]`);
}

export function line(page, name) {
  return page.locator(SEL.line, { has: page.locator(SEL.name, { hasText: name }) });
}

export function status(page, name) {
  return line(page, name).locator(SEL.status).textContent();
}

export function summary(page) {
  return page.locator(SEL.summary).textContent();
}

// Every text that the status element of the named line shows, from now on.
export function watchStatus(page, name) {
  return page.evaluate(n => {
    const el = [...document.querySelectorAll('#list .it')].find(e => e.querySelector('.n').textContent === n);
    const seen = (window.__seen = window.__seen || {})[n] = [];
    new MutationObserver(() => {
      const t = el.querySelector('.st').textContent;
      if (seen[seen.length - 1] !== t) seen.push(t);
    }).observe(el.querySelector('.st'), { childList: true, subtree: true, characterData: true });
  }, name);
}

export function seenStatus(page, name) {
  return page.evaluate(n => window.__seen[n], name);
}

// The page's size format (fmtB), used to read the sizes a summary must show.
export function fmtB(n) {
  const U = ['B', 'KB', 'MB', 'GB', 'TB'];
  let u = 0;
  while (n >= 1000 && u < U.length - 1) { n /= 1000; u++; }
  return (u ? n.toFixed(n < 10 ? 2 : n < 100 ? 1 : 0) : String(n)).replace('.', ',') + ' ' + U[u];
}

// A copy of a fixture under another name (the probe reply is told apart by file name).
export function copyAs(src, name, dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-fx-'))) {
  const dst = path.join(dir, name);
  fs.copyFileSync(src, dst);
  return dst;
}
