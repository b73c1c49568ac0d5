// The page as assistive technology sees it: a reader of the program's nodes in document order
// on the accessibility bus of startDesktopBus. Used where the program must run without
// WebDriver, which takes over the web view's file choosers.
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

const readerScript = join(dirname(fileURLToPath(import.meta.url)), 'page-a11y.py');

// A reader of the nodes of the program with process id `pid`; `bus` is a startDesktopBus.
export function a11yReader(environment, bus, pid) {
  const child = spawn('/usr/bin/python3', [readerScript, String(pid)],
    { env: { ...environment.env, ...bus.vars }, stdio: ['pipe', 'pipe', 'pipe'] });
  let buffered = '';
  let err = '';
  const pending = [];
  child.stdout.on('data', (d) => {
    buffered += d;
    let nl;
    while ((nl = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      pending.shift()?.ok(JSON.parse(line));
    }
  });
  child.stderr.on('data', (d) => { err += d; });
  child.on('exit', () => { for (const p of pending.splice(0)) p.fail(new Error(`a11y reader ended: ${err}`)); });

  const reader = {
    // Every node with a name or text: { role, name, text, box: [x, y, w, h] on the screen,
    // pressed } (pressed: a toggle button that is on).
    nodes() {
      return new Promise((ok, fail) => {
        pending.push({ ok, fail });
        child.stdin.write('dump\n');
      });
    },
    // Polls until `test(nodes)` gives something truthy, and returns that.
    async until(what, test, timeoutMs = 15000) {
      const end = Date.now() + timeoutMs;
      let last = [];
      for (;;) {
        last = await reader.nodes();
        const v = test(last);
        if (v) return v;
        if (Date.now() > end) {
          const seen = last.map((n) => `${n.role}: ${n.name || n.text}`).join('\n');
          throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}; the window shows:\n${seen}`);
        }
        await sleep(100);
      }
    },
    stop() { if (child.exitCode === null) child.kill(); },
  };
  return reader;
}

// The centre of a node's box, for the pointer.
export const centre = (node) => ({ x: node.box[0] + Math.round(node.box[2] / 2), y: node.box[1] + Math.round(node.box[3] / 2) });
