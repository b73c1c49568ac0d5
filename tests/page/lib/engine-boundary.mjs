// What the page says to the engine's worker and what it hears back, observed in the page
// itself: an init script wraps Worker.prototype.postMessage and the worker's message handler
// before any page script runs. The page's own code still does all the work; a test can only
// record the commands, replace the probe's JSON output for a named file, replace the outcome
// of a named file's encode (its exit code and the size of the result the page reads back),
// feed log lines to the page as if the engine had printed them, keep a worker from ever
// answering, or answer a command as the worker does when the engine's WebAssembly traps.

// Runs in the page (serialised by Playwright's addInitScript). Everything it keeps lives on
// `window.__engine`, which the page under test never reads.
function boundary() {
  const E = (window.__engine = {
    sent: [],        // {type, args|path|mount, worker}
    workers: 0,      // workers started, i.e. engines loaded
    terminated: 0,   // workers terminated
    probeJson: {},   // file name -> text that stands in for the probe's "/probe.json"
    results: {},     // file name -> size in bytes of the result that stands in for its encode
    handlers: [],    // the wrapper's message handler of each worker, latest last
    logs: [],        // every log line the engine (or a test) delivered
    holdExec: false, // when set, EXEC is not sent to the worker until release() is called
    held: [],
    block: {},       // command type -> how many of its next commands are never answered
    trap: {},        // command type -> how many of its next commands are answered with a trap
  });
  const trapped = new Set(); // message ids whose answer is the trap
  // Worker -> the command it never answers and those waiting behind it, in the order sent.
  const queues = new Map();
  // The types of the commands that keep a live worker busy now.
  Object.defineProperty(E, 'blocking', { get: () => [...queues.values()].map(b => b.type) });
  const pending = new Map(); // message id -> READ_FILE of "/probe.json" for this file name
  const execs = new Map();   // message id -> EXEC of a file whose result stands in
  const outs = new Map();    // output path of such an EXEC -> the file name
  const reads = new Map();   // message id -> READ_FILE of such an output -> the file name
  let lastProbed = null;
  const desc = Object.getOwnPropertyDescriptor(Worker.prototype, 'onmessage');
  Object.defineProperty(Worker.prototype, 'onmessage', {
    configurable: true,
    get() { return desc.get.call(this); },
    set(fn) {
      E.handlers.push(fn);
      desc.set.call(this, ev => {
        const m = ev.data || {};
        if (m.type === 'LOG') E.logs.push(m.data && m.data.message);
        if (trapped.delete(m.id)) {
          // The worker's report of an exception is its text, as JavaScriptCore words a trap.
          return fn({ data: { id: m.id, type: 'ERROR',
            data: "RuntimeError: Out of bounds memory access (evaluating 'Module[\"_ffmpeg\"](args.length,stringsToPtr(args))')" } });
        }
        if (pending.has(m.id)) {
          // Whatever the engine answered (also an error): the test's text stands in for it.
          const name = pending.get(m.id);
          pending.delete(m.id);
          return fn({ data: { id: m.id, type: 'READ_FILE', data: E.probeJson[name] } });
        }
        // Whatever the engine made of the file: the encode worked, and its result has the
        // test's size.
        if (execs.delete(m.id)) return fn({ data: { id: m.id, type: 'EXEC', data: 0 } });
        if (reads.has(m.id)) {
          const name = reads.get(m.id);
          reads.delete(m.id);
          return fn({ data: { id: m.id, type: 'READ_FILE', data: new Uint8Array(E.results[name]) } });
        }
        return fn(ev);
      });
    },
  });
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (msg, ...rest) {
    const w = this;
    if (msg && typeof msg === 'object' && msg.type) {
      const d = msg.data || {};
      const rec = { type: msg.type };
      if (d.args) rec.args = d.args.slice();
      if (d.path !== undefined) rec.path = d.path;
      if (d.mountPoint !== undefined) rec.mount = d.mountPoint;
      if (d.options && d.options.files) rec.files = d.options.files.map(f => f.name);
      // The core script a load starts the engine with, read before the page lets it go.
      if (msg.type === 'LOAD') E.core = { url: d.coreURL, text: fetch(d.coreURL).then(r => r.text()) };
      E.sent.push(rec);
      if (E.trap[msg.type] > 0) {
        E.trap[msg.type]--;
        trapped.add(msg.id);
      }
      if (msg.type === 'FFPROBE') lastProbed = d.args[d.args.length - 3].split('/').pop();
      if (msg.type === 'READ_FILE' && d.path === '/probe.json' && lastProbed in E.probeJson)
        pending.set(msg.id, lastProbed);
      if (msg.type === 'EXEC') {
        const name = d.args[d.args.indexOf('-i') + 1].split('/').pop();
        if (name in E.results) {
          execs.set(msg.id, name);
          outs.set(d.args[d.args.length - 1], name);
        }
      }
      if (msg.type === 'READ_FILE' && outs.has(d.path)) {
        reads.set(msg.id, outs.get(d.path));
        outs.delete(d.path);
      }
      const b = queues.get(w);
      if (b) {
        b.q.push(() => post.call(w, msg, ...rest));
        return;
      }
      if (E.block[msg.type] > 0) {
        E.block[msg.type]--;
        queues.set(w, { type: msg.type, q: [() => post.call(w, msg, ...rest)] });
        return;
      }
      if (msg.type === 'EXEC' && E.holdExec) {
        E.held.push(() => post.call(w, msg, ...rest));
        return;
      }
    }
    return post.call(this, msg, ...rest);
  };
  E.release = () => { for (const go of E.held.splice(0)) go(); };
  // The blocked commands reach their workers after all, in order, with what came behind them.
  E.unblock = () => {
    const all = [...queues.values()];
    queues.clear();
    for (const b of all) for (const go of b.q) go();
  };
  const OrigWorker = window.Worker;
  window.Worker = function (...a) { E.workers++; return new OrigWorker(...a); };
  window.Worker.prototype = OrigWorker.prototype;
  const term = Worker.prototype.terminate;
  Worker.prototype.terminate = function () {
    E.terminated++;
    queues.delete(this);
    return term.call(this);
  };
  // Delivers log lines to the page through the latest worker's handler, as the engine would.
  E.log = lines => {
    const fn = E.handlers[E.handlers.length - 1];
    for (const message of lines) fn({ data: { type: 'LOG', data: { type: 'stderr', message } } });
  };
}

export async function installBoundary(context) {
  await context.addInitScript(boundary);
}

// The same, as a script for a page that is already loaded (the program under WebDriver, which
// has no init scripts); it must run before the page starts its first engine.
export const BOUNDARY_SCRIPT = `(${boundary})()`;

// Commands sent so far, optionally only those of one type.
export function sent(page, type) {
  return page.evaluate(t => window.__engine.sent.filter(m => !t || m.type === t), type);
}

export function engineState(page) {
  return page.evaluate(() => ({ workers: window.__engine.workers, terminated: window.__engine.terminated }));
}

// The probe of the file `name` reads `json` (an object, or a text taken as is) instead of
// what the engine wrote.
export function craftProbe(page, name, json) {
  const text = typeof json === 'string' ? json : JSON.stringify(json);
  return page.evaluate(([n, t]) => { window.__engine.probeJson[n] = t; }, [name, text]);
}

// Every encode of the file `name` ends with exit code 0, and the page reads back a result of
// `size` bytes instead of what the engine wrote (the engine still runs the command).
export function craftResult(page, name, size) {
  return page.evaluate(([n, b]) => { window.__engine.results[n] = b; }, [name, size]);
}

// The next `times` commands of `type` are never answered: each keeps its worker busy, and the
// commands sent after it wait behind it, until `unblock` (or the page ends the worker).
export function block(page, type, times = 1) {
  return page.evaluate(([t, n]) => { window.__engine.block[t] = n; }, [type, times]);
}

// Waits until a worker is kept busy by a command of `type`.
export function blockedOn(page, type) {
  return page.waitForFunction(t => window.__engine.blocking.includes(t), type);
}

// The next `times` commands of `type` are answered as when the engine's WebAssembly traps
// under them (the worker still carries each one out).
export function trap(page, type, times = 1) {
  return page.evaluate(([t, n]) => { window.__engine.trap[t] = n; }, [type, times]);
}

export function unblock(page) {
  return page.evaluate(() => window.__engine.unblock());
}

export function feedLog(page, lines) {
  return page.evaluate(l => window.__engine.log(l), lines);
}
