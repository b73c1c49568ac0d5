// The in-program test harness: a private X display (Xvfb with the openbox window manager),
// a throw-away home with XDG folders and a fake default browser, the program started by the
// harness itself and driven through WebKitWebDriver attached to it.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, rmSync, chmodSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

import { Session } from './webdriver.mjs';
import { BUILD_DIR } from '../../fixtures/page-model.mjs';

const run = promisify(execFile);

export const buildDir = BUILD_DIR;
export const releaseBinary = join(buildDir, 'vessik-compressor');
export const testBinary = join(buildDir, 'vessik-compressor-test');
// Screenshots and other things a person may want to look at after a run (ignored by git).
export const artifactsDir = resolve('test-results', 'app');
mkdirSync(artifactsDir, { recursive: true });

export async function freePort() {
  return new Promise((ok, fail) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', fail);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => ok(port));
    });
  });
}

async function until(what, fn, timeoutMs, stepMs = 50) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(stepMs);
  }
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

function freeDisplayNumber() {
  for (let n = 90 + (process.pid % 400); n < 1000; n++) {
    if (!existsSync(`/tmp/.X${n}-lock`) && !existsSync(`/tmp/.X11-unix/X${n}`)) return n;
  }
  throw new Error('no free X display number');
}

// Everything a program run needs that must not touch the real user's files.
function makeHome(root) {
  const home = join(root, 'home');
  const config = join(home, '.config');
  const data = join(home, '.local', 'share');
  const cache = join(home, '.cache');
  const runtime = join(root, 'runtime');
  const downloads = join(home, 'Downloads');
  const apps = join(data, 'applications');
  for (const d of [config, data, cache, downloads, apps]) mkdirSync(d, { recursive: true });
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  writeFileSync(join(config, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');

  // The fake default browser records each address it is asked to open, one a line.
  const log = join(root, 'opened-urls.log');
  writeFileSync(log, '');
  const script = join(root, 'fake-browser');
  writeFileSync(script, `#!/bin/sh\nfor u in "$@"; do printf '%s\\n' "$u" >> '${log}'; done\n`);
  chmodSync(script, 0o755);
  const schemes = ['http', 'https', 'mailto', 'tel'];
  writeFileSync(join(apps, 'fake-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Fake Browser', `Exec=${script} %u`,
    'NoDisplay=true', `MimeType=${schemes.map((s) => `x-scheme-handler/${s};`).join('')}`, '',
  ].join('\n'));
  const defaults = schemes.map((s) => `x-scheme-handler/${s}=fake-browser.desktop`).join('\n');
  writeFileSync(join(config, 'mimeapps.list'), `[Default Applications]\n${defaults}\n`);

  const env = {
    HOME: home,
    XDG_CONFIG_HOME: config,
    XDG_DATA_HOME: data,
    XDG_CACHE_HOME: cache,
    XDG_RUNTIME_DIR: runtime,
    XDG_DATA_DIRS: '/usr/local/share:/usr/share',
  };
  return { home, downloads, log, env };
}

// One display and one home for a whole test file; programs are started from it.
export async function startEnvironment({ windowManager = true, screen = '1920x1080x24' } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'vk-app-'));
  const n = freeDisplayNumber();
  const display = `:${n}`;
  const xvfb = spawn('Xvfb', [display, '-screen', '0', screen, '-nolisten', 'tcp', '-noreset'],
    { stdio: 'ignore' });
  await until('Xvfb', () => existsSync(`/tmp/.X11-unix/X${n}`), 10000);
  const { home, downloads, log, env: homeEnv } = makeHome(root);
  const env = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    ...homeEnv,
    DISPLAY: display,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    GTK_A11Y: 'none',
  };
  let wm = null;
  if (windowManager) {
    wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore', env });
    // openbox announces itself through the _NET_SUPPORTING_WM_CHECK property of the root.
    await until('openbox', async () => {
      const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env });
      return stdout.includes('window id');
    }, 10000);
  }
  const apps = new Set();

  return {
    root, home, display, env, downloadsDir: downloads,

    // Addresses that the program handed to the system's default browser, in order.
    openedUrls() {
      return readFileSync(log, 'utf8').split('\n').filter(Boolean);
    },

    // Starts the program and attaches WebKitWebDriver to it. The program runs with the
    // shell's test-only automation switch.
    async launch(opts = {}) {
      const app = await launchApp({ ...opts, baseEnv: env });
      apps.add(app);
      app.exited.then(() => apps.delete(app));
      return app;
    },

    // Starts the program without WebDriver (to look at exit codes and the error stream).
    run(opts = {}) {
      const app = startProcess({ ...opts, baseEnv: env });
      apps.add(app);
      app.exited.then(() => apps.delete(app));
      return app;
    },

    // The whole screen as raw RGB bytes (width * height * 3) through ffmpeg's X11 grabber;
    // with `png`, also saved as a PNG file at that path.
    async grabScreen({ png } = {}) {
      const [w, h] = screen.split('x').map(Number);
      const args = ['-loglevel', 'error', '-f', 'x11grab', '-video_size', `${w}x${h}`, '-i', display,
        '-frames:v', '1'];
      if (png) await run('ffmpeg', ['-y', ...args, png], { env });
      const { stdout } = await run('ffmpeg', [...args, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'],
        { env, encoding: 'buffer', maxBuffer: w * h * 3 + 1024 });
      return { width: w, height: h, rgb: stdout };
    },

    // X11 tools (xdotool, wmctrl, xprop) on this display.
    x11(tool, args) {
      return run(tool, args, { env }).then((r) => r.stdout);
    },

    async stop() {
      for (const app of apps) app.kill();
      wm?.kill();
      xvfb.kill();
      // The web view's own processes may still be writing their caches for a moment.
      try {
        rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
      } catch { /* a temporary folder left behind is harmless */ }
    },
  };
}

function startProcess({ binary = testBinary, args = [], env = {}, baseEnv }) {
  const child = spawn(binary, args, { env: { ...baseEnv, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((ok) => {
    child.on('exit', (code, signal) => ok({ code, signal, stdout, stderr }));
    child.on('error', (e) => ok({ code: null, signal: null, stdout, stderr: String(e) }));
  });
  return {
    pid: child.pid,
    exited,
    stdout: () => stdout,
    stderr: () => stderr,
    kill: () => { if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL'); },
    // Waits for the end; a program that outlives `timeoutMs` is killed and the wait fails.
    async waitExit(timeoutMs = 15000) {
      const timer = sleep(timeoutMs).then(() => null);
      const r = await Promise.race([exited, timer]);
      if (r) return r;
      this.kill();
      throw new Error(`program still running after ${timeoutMs} ms; stderr:\n${stderr}`);
    },
  };
}

async function launchApp({ binary = testBinary, args = [], env = {}, baseEnv, sessionTimeoutMs = 20000 }) {
  const inspectorPort = await freePort();
  const proc = startProcess({
    binary, args, baseEnv,
    env: { SHELL_WEBVIEW_AUTOMATION: '1', WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`, ...env },
  });
  const driverPort = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`],
    { stdio: 'ignore', env: baseEnv });
  const driverUrl = `http://127.0.0.1:${driverPort}`;
  const failed = (why) => {
    driver.kill();
    proc.kill();
    return new Error(`${why}\nprogram stderr:\n${proc.stderr()}`);
  };
  try {
    await until('WebKitWebDriver', async () => (await (await fetch(`${driverUrl}/status`)).json()).value?.ready, 10000);
  } catch (e) {
    throw failed(e.message);
  }
  // The program opens its inspector port as its web context comes up; keep asking until
  // the session stands or the time is up, so that a program that never answers fails fast.
  let session;
  const end = Date.now() + sessionTimeoutMs;
  for (;;) {
    const left = end - Date.now();
    const done = await Promise.race([proc.exited.then(() => 'exited'), sleep(0).then(() => null)]);
    if (done) throw failed('the program ended before a WebDriver session was made');
    try {
      session = await Session.create(driverUrl, {}, Math.max(left, 1));
      break;
    } catch (e) {
      if (Date.now() + 200 >= end) throw failed(`no WebDriver session within ${sessionTimeoutMs} ms: ${e.message}`);
      await sleep(200);
    }
  }
  proc.exited.then(() => driver.kill());
  return Object.assign(Object.create(session), {
    pid: proc.pid,
    exited: proc.exited,
    stderr: proc.stderr,
    stdout: proc.stdout,
    waitExit: proc.waitExit.bind(proc),

    // Waits until the main frame shows a document whose address ends with `suffix`
    // (any document when omitted) and has finished loading.
    async waitForPage(suffix = '', timeoutMs = 15000) {
      return until(`page ${suffix}`, async () => {
        const [state, href] = await session.executeScript('return [document.readyState, location.href]');
        return state === 'complete' && href.endsWith(suffix) ? href : null;
      }, timeoutMs, 100);
    },

    // Polls a script until it returns something truthy.
    waitFor(what, script, timeoutMs = 15000, ...scriptArgs) {
      return until(what, () => session.executeScript(script, ...scriptArgs), timeoutMs, 100);
    },

    // The program's main window as the window manager sees it.
    async windowId(title = 'Vessik Compressor') {
      const out = await until(`window "${title}"`, async () => {
        const { stdout } = await run('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(proc.pid), '--name', `^${title}$`], { env: baseEnv });
        return stdout.trim();
      }, 10000, 100);
      return out.split('\n')[0];
    },

    // Types key combinations as real X input into the main window (xdotool names:
    // 'F5', 'ctrl+r', 'ctrl+plus', 'Escape', 'a'), after giving the window the focus.
    async realKeys(...combos) {
      const id = await this.windowId();
      await run('xdotool', ['windowactivate', '--sync', id], { env: baseEnv }).catch(() => {});
      for (const c of combos) await run('xdotool', ['key', '--clearmodifiers', c], { env: baseEnv });
    },

    // Turns the mouse wheel over the page (`clicks` > 0 up, < 0 down) with the given keys held.
    async realWheel(clicks, held = []) {
      const id = await this.windowId();
      await run('xdotool', ['windowactivate', '--sync', id, 'mousemove', '--window', id, '600', '600'], { env: baseEnv }).catch(() => {});
      for (const k of held) await run('xdotool', ['keydown', k], { env: baseEnv });
      for (let i = 0; i < Math.abs(clicks); i++) await run('xdotool', ['click', clicks > 0 ? '4' : '5'], { env: baseEnv });
      for (const k of [...held].reverse()) await run('xdotool', ['keyup', k], { env: baseEnv });
    },

    // Closes the main window as a user does (through the window manager) and waits for the
    // program to end.
    async closeWindow(timeoutMs = 15000) {
      const id = await this.windowId();
      await session.delete().catch(() => {});
      await run('wmctrl', ['-i', '-c', `0x${Number(id).toString(16)}`], { env: baseEnv });
      return proc.waitExit(timeoutMs);
    },

    // Ends the session and the program, gracefully when possible.
    async quit() {
      try {
        return await this.closeWindow();
      } catch {
        proc.kill();
        driver.kill();
        return proc.exited;
      }
    },

    kill() {
      proc.kill();
      driver.kill();
    },
  });
}
