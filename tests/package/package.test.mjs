// The Debian package as scripts/package makes it, checked with Debian's own tools, and the
// packaged program started from its desktop entry as a desktop starts it: unpacked into a
// temporary root (nothing is installed on the machine) and launched with gtk-launch.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

import { BUILD_DIR, SOURCE_DIR } from '../fixtures/page-model.mjs';
import { startEnvironment } from '../app/lib/harness.mjs';

const run = promisify(execFile);
const ID = 'example.halvoren.vessikcompressor';
const shots = resolve('test-results', 'package');

let deb;
let root;
before(async () => {
  const { stdout } = await run(join(SOURCE_DIR, 'scripts/package'), [], {
    cwd: SOURCE_DIR, env: { ...process.env, VK_BUILD_DIR: BUILD_DIR }, maxBuffer: 64 << 20,
  });
  deb = stdout.trim().split('\n').at(-1);
  root = mkdtempSync(join(tmpdir(), 'vk-package-'));
  await run('dpkg-deb', ['-x', deb, root]);
});
after(() => {
  if (root) rmSync(root, { recursive: true, force: true });
});

// A process that has ended, also one left as a zombie: gtk-launch does not wait for what it
// starts, so nobody may reap it.
function running(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

const field = async (name) => (await run('dpkg-deb', ['-f', deb, name])).stdout.trim();
const packaged = (...parts) => join(root, 'usr', ...parts);

test('the package is named and described from the built-in configuration', async () => {
  const { stdout: arch } = await run('dpkg', ['--print-architecture']);
  assert.equal(deb, join(BUILD_DIR, `vessik-compressor_1.0.0_${arch.trim()}.deb`));
  assert.equal(await field('Package'), 'vessik-compressor');
  assert.equal(await field('Version'), '1.0.0');
  assert.equal(await field('Section'), 'video');
  assert.match(await field('Maintainer'), /^HALVOREN <[^<>\s]+@halvoren\.example>$/);
  const [synopsis, ...long] = (await field('Description')).split('\n');
  assert.equal(synopsis, 'Vessik App \u2013 HALVOREN');
  assert.ok(long.length > 0 && long.every((l) => l.length <= 80), long.join('\n'));
});

test('it holds the release program, its desktop entry, icons and AppStream data, and nothing else', async () => {
  const { stdout } = await run('dpkg-deb', ['--contents', deb]);
  const files = stdout.split('\n').filter((l) => l.startsWith('-'))
    .map((l) => l.split(/\s+/).at(-1).replace(/^\./, '')).sort();
  const sizes = [16, 22, 24, 32, 48, 64, 128, 256, 512];
  assert.deepEqual(files, [
    '/usr/bin/vessik-compressor',
    `/usr/share/applications/${ID}.desktop`,
    '/usr/share/doc/vessik-compressor/changelog.gz',
    '/usr/share/doc/vessik-compressor/copyright',
    ...sizes.map((s) => `/usr/share/icons/hicolor/${s}x${s}/apps/${ID}.png`),
    `/usr/share/icons/hicolor/scalable/apps/${ID}.svg`,
    '/usr/share/man/man1/vessik-compressor.1.gz',
    `/usr/share/metainfo/${ID}.metainfo.xml`,
  ].sort());
  for (const s of sizes) {
    const png = readFileSync(packaged('share/icons/hicolor', `${s}x${s}`, 'apps', `${ID}.png`));
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [s, s], `${s} px icon`);
  }

  // Stripped, yet with the resource section that the window icon is read from.
  const { stdout: sections } = await run('readelf', ['-S', '-W', packaged('bin/vessik-compressor')]);
  assert.doesNotMatch(sections, /\.symtab|\.debug_/);
  assert.match(sections, /\.rsrc/);
});

test('it depends only on run-time libraries, found by dpkg-shlibdeps', async () => {
  const names = (await field('Depends')).split(',').map((d) => d.trim().split(/[\s(]/)[0]);
  for (const lib of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libcurl4', 'libbrotli1', 'libssl3'])
    assert.ok(names.includes(lib), `${lib} in ${names}`);
  // Every one is a package of Debian's "libs" section: no build tool, no test tool.
  const { stdout } = await run('dpkg-query', ['-W', '-f=${Package} ${Section}\n', ...names]);
  for (const line of stdout.trim().split('\n')) assert.match(line, /^\S+ libs$/);
});

test('Debian\'s checkers accept the desktop entry, the AppStream data and the package', async () => {
  await run('desktop-file-validate', [packaged('share/applications', `${ID}.desktop`)]);
  await run('appstreamcli', ['validate', '--no-net', packaged('share/metainfo', `${ID}.metainfo.xml`)]);
  const entry = readFileSync(packaged('share/applications', `${ID}.desktop`), 'utf8');
  for (const line of ['Exec=vessik-compressor', `Icon=${ID}`, `StartupWMClass=${ID}`, 'Terminal=false'])
    assert.ok(entry.split('\n').includes(line), line);

  // lintian exits non-zero for errors only; its warnings are printed for the record.
  const { stdout } = await run('lintian', ['--tag-display-limit', '0', deb], { maxBuffer: 16 << 20 })
    .catch((e) => assert.fail(`lintian found errors:\n${e.stdout}`));
  assert.doesNotMatch(stdout, /^E: /m);
  if (stdout.trim()) console.log(stdout.trim());
});

test('started from its desktop entry, the packaged program shows its window and ends when it is closed', async () => {
  const env = await startEnvironment();
  let pid = null;
  try {
    const desktop = {
      XDG_DATA_DIRS: `${packaged('share')}:/usr/share`,
      PATH: `${packaged('bin')}:${process.env.PATH}`,
    };
    const launcher = env.run({ binary: 'gtk-launch', args: [ID], env: desktop });
    assert.equal((await launcher.waitExit(15000)).code, 0, launcher.stderr());

    // The window the program maps, found by the class the desktop entry names.
    let id = '';
    for (const end = Date.now() + 20000; !id && Date.now() < end;) {
      id = (await env.x11('xdotool', ['search', '--onlyvisible', '--class', `^${ID}$`]).catch(() => ''))
        .trim().split('\n')[0];
      if (!id) await new Promise((ok) => setTimeout(ok, 200));
    }
    assert.ok(id, 'no window with the entry\'s class appeared');
    const props = await env.x11('xprop', ['-id', id, 'WM_CLASS', '_NET_WM_PID', 'WM_NAME']);
    assert.match(props, new RegExp(`WM_CLASS\\(STRING\\) = "${ID.replace(/\./g, '\\.')}", `));
    assert.match(props, /WM_NAME\(\w+\) = "Vessik Compressor"/);
    pid = Number(/_NET_WM_PID\(CARDINAL\) = (\d+)/.exec(props)[1]);
    assert.equal(readlinkSync(`/proc/${pid}/exe`), packaged('bin/vessik-compressor'));

    // The entry's icon, looked up as a desktop's launcher does, is the packaged file.
    const lookup = `import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk
info = Gtk.IconTheme.get_default().lookup_icon("${ID}", 48, 0)
print(info.get_filename() if info else "")`;
    const { stdout: icon } = await run('/usr/bin/python3', ['-c', lookup], { env: { ...env.env, ...desktop } });
    assert.equal(icon.trim(), packaged('share/icons/hicolor/48x48/apps', `${ID}.png`));

    // What a person sees once the page has painted.
    await new Promise((ok) => setTimeout(ok, 3000));
    mkdirSync(shots, { recursive: true });
    await env.grabScreen({ png: join(shots, 'launched-from-entry.png') });

    await env.x11('wmctrl', ['-i', '-c', id]);
    for (const end = Date.now() + 10000; running(pid) && Date.now() < end;)
      await new Promise((ok) => setTimeout(ok, 100));
    assert.ok(!running(pid), 'the program still runs after its window was closed');
    pid = null;
  } finally {
    if (pid && running(pid)) process.kill(pid, 'SIGKILL');
    await env.stop();
  }
});
