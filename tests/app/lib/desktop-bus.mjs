// A private D-Bus session bus for one test file, with the accessibility bus on it, so that
// tests read the program's own GTK widgets through AT-SPI as assistive tools do, and fake
// desktop services (the file manager) that record what the program asks of them.
import { spawn, execFile } from 'node:child_process';
import { writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before } from 'node:test';

import { startEnvironment } from './harness.mjs';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
// Debian's Python, which has the GObject bindings the helpers need.
const python = '/usr/bin/python3';

// Every process started here leads a process group of its own, so that its children (the
// accessibility bus and its registry) end with it.
function startGroup(cmd, args, env) {
  const child = spawn(cmd, args, { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', () => {});
  return {
    child,
    output: () => out,
    stop() {
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* already gone */ }
    },
  };
}

async function until(what, fn, timeoutMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// Starts the bus under `env.root` for the display of `env` (from startEnvironment). The
// returned `vars` go into the program's environment.
export async function startDesktopBus(env) {
  const config = join(env.root, 'session-bus.conf');
  writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${join(env.root, 'session-bus')}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  const started = [];
  const stopAll = () => { for (const p of started.reverse()) p.stop(); };
  try {
    const daemon = startGroup('dbus-daemon', ['--config-file', config, '--nofork', '--print-address=1'], env.env);
    started.push(daemon);
    const address = (await until('the session bus', () => daemon.output().includes('\n') && daemon.output(), 10000)).trim();
    const vars = { DBUS_SESSION_BUS_ADDRESS: address, NO_AT_BRIDGE: '0', GTK_A11Y: '' };
    const busEnv = { ...env.env, ...vars };
    const launcher = startGroup('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately', '--a11y=1'], busEnv);
    started.push(launcher);
    await until('the accessibility bus', async () => {
      const { stdout } = await run('xprop', ['-root', 'AT_SPI_BUS'], { env: busEnv }).catch(() => ({ stdout: '' }));
      return stdout.includes('unix:');
    }, 10000);

    return {
      vars,

      // The program's accessible with this role and name and its subtree, or null.
      async find(pid, role, name) {
        const { stdout } = await run(python, [join(here, 'atspi.py'), 'find', String(pid), role, name],
          { env: busEnv, timeout: 20000 });
        return JSON.parse(stdout);
      },

      // A fake file manager on the bus; `calls()` gives "ShowItems <uri>" lines in order.
      async fakeFileManager() {
        const log = join(env.root, 'file-manager.log');
        writeFileSync(log, '');
        const fm = startGroup(python, [join(here, 'fake-file-manager.py'), log], busEnv);
        started.push(fm);
        await until('the fake file manager', () => fm.output().includes('ready'), 10000);
        return {
          calls: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
          stop: () => fm.stop(),
        };
      },

      stop: stopAll,
    };
  } catch (e) {
    stopAll();
    throw e;
  }
}

// One display, home and desktop bus for a whole test file: set up before its first test and
// ended after its last. `use` receives the environment and the bus once both are up.
export function desktopForFile(use) {
  let env, bus;
  before(async () => {
    env = await startEnvironment();
    bus = await startDesktopBus(env);
    use(env, bus);
  });
  after(async () => {
    bus?.stop();
    await env?.stop();
  });
}
