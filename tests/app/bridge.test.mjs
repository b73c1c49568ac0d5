// The host bridge in the real program: the invoke key, the access-control table, the
// opener's address scope and click rules, and pages at other origins.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { setTimeout as sleep } from 'node:timers/promises';

import { startEnvironment } from './lib/harness.mjs';

const PAGES = 'shell://localhost/test/bridge';
let env;
let app;
let remote; // a loopback web server: a page origin that is not the program's own
let remoteOrigin;

// Calls the bridge from the page and reports how the promise settled.
async function invoke(cmd, args) {
  return app.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    try {
      window.__SHELL_INTERNALS__.invoke(arguments[0], arguments[1]).then(
        (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));
    } catch (e) { done({ ok: false, thrown: String(e) }); }`, cmd, args);
}

async function page(name) {
  await app.navigate(`${PAGES}/${name}`);
  await app.waitForPage(name);
}

// Waits until the fake browser got `url`; later launches cannot overtake earlier ones by
// much, so a sentinel also tells that earlier requests have had their chance.
async function waitOpened(url, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (env.openedUrls().includes(url)) return;
    await sleep(100);
  }
  assert.fail(`the default browser never got ${url}; it got ${JSON.stringify(env.openedUrls())}`);
}

async function sentinel(tag) {
  const url = `https://sentinel.example/${tag}`;
  await page('index.html');
  assert.deepEqual(await invoke('plugin:opener|open_url', { url }), { ok: true, value: null });
  await waitOpened(url);
}

before(async () => {
  remote = createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    if (req.url === '/probe') {
      res.end(`<!doctype html><script>
        var r = { own: typeof window.__SHELL_INTERNALS__, webkit: typeof window.webkit };
        try { var i = parent.__SHELL_INTERNALS__; r.parent = typeof i;
          i.invoke('plugin:opener|open_url', { url: 'https://from-frame.example/remote' }); }
        catch (e) { r.parent = 'blocked'; }
        try { parent.dispatchEvent(new CustomEvent('shell-bridge:call', { detail: '1:{}' })); r.dispatch = 'sent'; }
        catch (e) { r.dispatch = 'blocked'; }
        parent.postMessage({ probe: 'remote', result: r }, '*');
      </script>`);
    } else {
      res.end('<!doctype html><title>Fremd</title><p>fremde Seite</p>');
    }
  });
  await new Promise((ok) => remote.listen(0, '127.0.0.1', ok));
  remoteOrigin = `http://localhost:${remote.address().port}`;
  env = await startEnvironment();
  app = await env.launch();
  await app.waitForPage();
});

after(async () => {
  await app?.quit();
  await env?.stop();
  remote?.close();
});

test('the bridge exists before the first page script and cannot be replaced', async () => {
  await page('index.html');
  const seen = await app.executeScript(`
    const before = window.__SHELL_INTERNALS__;
    const invoke = before.invoke;
    const d = Object.getOwnPropertyDescriptor(window, '__SHELL_INTERNALS__');
    try { window.__SHELL_INTERNALS__ = { invoke() { return 'fake'; } }; } catch (e) {}
    try { delete window.__SHELL_INTERNALS__; } catch (e) {}
    try { before.invoke = () => 'fake'; } catch (e) {}
    return { first: window.firstScriptSaw, writable: d.writable, configurable: d.configurable,
             same: window.__SHELL_INTERNALS__ === before,
             invokeIntact: before.invoke === invoke,
             webkit: typeof window.webkit };`);
  assert.deepEqual(seen, { first: true, writable: false, configurable: false, same: true,
    invokeIntact: true, webkit: 'undefined' });
  // A page that replaces what the bridge is built of afterwards still gets true answers.
  const tampered = await app.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const keep = [JSON.stringify, JSON.parse, EventTarget.prototype.dispatchEvent, window.CustomEvent];
    JSON.stringify = () => '{}';
    JSON.parse = () => ({ ok: true, value: 'forged' });
    EventTarget.prototype.dispatchEvent = () => true;
    window.CustomEvent = function () { throw new Error('no'); };
    window.__SHELL_INTERNALS__.invoke('plugin:app|version').then((v) => {
      [JSON.stringify, JSON.parse, EventTarget.prototype.dispatchEvent, window.CustomEvent] = keep;
      done(v);
    });`);
  assert.equal(tampered, '1.0.0');
});

test('granted commands of the core plug-ins answer with real values', async () => {
  await page('index.html');
  assert.deepEqual(await invoke('plugin:app|version'), { ok: true, value: '1.0.0' });
  assert.deepEqual(await invoke('plugin:app|name', {}), { ok: true, value: 'Vessik Compressor' });
  assert.deepEqual(await invoke('plugin:app|identifier'),
    { ok: true, value: 'example.halvoren.vessikcompressor' });
  assert.deepEqual(await invoke('plugin:window|title'), { ok: true, value: 'Vessik Compressor' });

  // Size and maximized state as the window manager and the page see them, before and after
  // the window manager flips the state.
  const id = await app.windowId();
  const maximizedByWm = async () => (await env.x11('xprop', ['-id', id, '_NET_WM_STATE']))
    .includes('_NET_WM_STATE_MAXIMIZED_VERT');
  const viewport = () => app.executeScript(
    'return { width: innerWidth * devicePixelRatio, height: innerHeight * devicePixelRatio }');
  const settled = async () => {
    for (let last = null; ;) {
      const now = JSON.stringify([await maximizedByWm(), await viewport()]);
      if (now === last) return;
      last = now;
      await sleep(300);
    }
  };
  for (let round = 0; round < 2; round++) {
    await settled();
    const wm = await maximizedByWm();
    assert.deepEqual(await invoke('plugin:window|is_maximized'), { ok: true, value: wm });
    // The window's client area holds nothing but the web view.
    assert.deepEqual(await invoke('plugin:window|inner_size'), { ok: true, value: await viewport() });
    await env.x11('wmctrl', ['-i', '-r', `0x${Number(id).toString(16)}`, '-b',
      'toggle,maximized_vert,maximized_horz']);
    for (const end = Date.now() + 10000; await maximizedByWm() === wm;) {
      assert.ok(Date.now() < end, 'the window manager did not change the window');
      await sleep(100);
    }
  }
});

test('the table refuses what it does not grant, naming the command', async () => {
  await page('index.html');
  const refused = [
    'plugin:window|set_title',
    'plugin:webview|print',
    'plugin:opener|open_path',
    'plugin:fs|read_file',
    'plugin:app|version ',
    'plugin:App|version',
    'plugin:core:app|version',
    'plugin:app',
  ];
  for (const cmd of refused) {
    const r = await invoke(cmd, { title: 'x', path: '/etc/hostname' });
    assert.equal(r.ok, false, cmd);
    assert.equal(typeof r.error, 'string', cmd);
    assert.ok(r.error.startsWith(`${cmd} not allowed`), `${cmd}: ${r.error}`);
  }
  const title = await invoke('plugin:window|title');
  assert.deepEqual(title, { ok: true, value: 'Vessik Compressor' }, 'set_title did not run');
  // The refusal says which permission would allow the command.
  const r = await invoke('plugin:window|set_title', { title: 'x' });
  assert.match(r.error, /core:window:allow-set-title/);
});

test('application commands from local pages reach the program\'s dispatcher', async () => {
  await page('index.html');
  // The program's own command answers with its own refusal of an address outside the portal.
  assert.deepEqual(await invoke('vd_fetch', { url: 'https://halvoren.example/', method: 'GET' }),
    { ok: false, error: 'nicht erlaubt' });
  for (const cmd of ['plugin:app|bundle_type', 'plugin:menu|new', 'no_such_command', 'vd_fetch ',
    'VD_FETCH']) {
    assert.deepEqual(await invoke(cmd), { ok: false, error: `command ${cmd} not found` }, cmd);
  }
});

test('malformed calls get a clear rejection', async () => {
  await page('index.html');
  const cases = [
    [42, {}, /command name must be a string/],
    ['', {}, /command name is empty/],
    ['plugin:app|version', [1, 2], /arguments of plugin:app\|version must be an object/],
    ['plugin:app|version', 'text', /must be an object/],
  ];
  for (const [cmd, args, error] of cases) {
    const r = await invoke(cmd, args);
    assert.equal(r.ok, false, JSON.stringify(cmd));
    assert.match(r.error, error);
  }
  const cyclic = await app.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const a = {}; a.self = a;
    window.__SHELL_INTERNALS__.invoke('plugin:app|version', a).then(done, (e) => done('rejected: ' + e));`);
  assert.match(cyclic, /^rejected: invalid host call/);
  const deep = await app.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    let a = {}; for (let i = 0; i < 500; i++) a = { a };
    window.__SHELL_INTERNALS__.invoke('plugin:app|version', a).then(done, (e) => done('rejected: ' + e));`);
  assert.match(deep, /^rejected: invalid host call: arguments are nested deeper/);
});

test('a raw-bytes payload reaches the command as bytes', async () => {
  await page('index.html');
  const r = await app.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__SHELL_INTERNALS__.invoke('plugin:opener|open_url', new Uint8Array([1, 2, 250]))
      .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e }));`);
  assert.equal(r.ok, false);
  assert.match(r.e, /url.*bytes payload/);
});

test('the opener opens web addresses and refuses what its scope does not hold', async () => {
  await page('index.html');
  for (const url of ['https://halvoren.example/hilfe?x=1#y', 'http://', 'mailto:',
    'mailto:post@halvoren.example', 'tel:+4930123']) {
    assert.deepEqual(await invoke('plugin:opener|open_url', { url }), { ok: true, value: null }, url);
  }
  for (const url of ['file:///etc/passwd', 'HTTPS://halvoren.example', ' https://halvoren.example',
    'javascript:alert(1)', 'ftp://halvoren.example', 'https:/halvoren.example']) {
    assert.deepEqual(await invoke('plugin:opener|open_url', { url }),
      { ok: false, error: `Not allowed to open url ${url}` }, url);
  }
  const program = await invoke('plugin:opener|open_url',
    { url: 'https://halvoren.example/with', with: 'firefox' });
  assert.equal(program.ok, false);
  const missing = await invoke('plugin:opener|open_url', {});
  assert.match(missing.error, /url/);
  // Revealing needs an existing absolute path; nothing is opened otherwise.
  for (const path of ['relative/file.mp4', '/no/such/file.mp4']) {
    assert.deepEqual(await invoke('plugin:opener|reveal_item_in_dir', { path }),
      { ok: false, error: `path ${path} does not exist or is not absolute` });
  }
  assert.match((await invoke('plugin:opener|reveal_item_in_dir', {})).error, /path/);

  await waitOpened('tel:+4930123');
  for (const url of ['https://halvoren.example/hilfe?x=1#y', 'http://', 'mailto:',
    'mailto:post@halvoren.example']) await waitOpened(url);
  await sentinel('scope');
  const opened = env.openedUrls();
  for (const bad of ['file:///etc/passwd', 'HTTPS://halvoren.example', ' https://halvoren.example',
    'https://halvoren.example/with']) {
    assert.ok(!opened.includes(bad), `${bad} was opened`);
  }
});

test('a call without the invoke key or with another key runs nothing and gets no answer', async () => {
  await page('index.html');
  const key = await app.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    // The bridge's own call text shows the key's form; the test alters it from there.
    window.addEventListener('shell-bridge:call', (e) => done(JSON.parse(e.detail.slice(e.detail.indexOf(':') + 1)).key), { once: true });
    window.__SHELL_INTERNALS__.invoke('plugin:app|version');`);
  assert.equal(key.length, 20);
  const altered = (key[0] === 'a' ? 'b' : 'a') + key.slice(1);
  const forged = [
    { cmd: 'plugin:opener|open_url', args: { url: 'https://forged.example/none' } },
    { key: altered, cmd: 'plugin:opener|open_url', args: { url: 'https://forged.example/altered' } },
    { key: key + ' ', cmd: 'plugin:opener|open_url', args: { url: 'https://forged.example/blank' } },
    { key: key.toLowerCase() === key ? key.toUpperCase() : key.toLowerCase(), cmd: 'plugin:opener|open_url', args: { url: 'https://forged.example/case' } },
    { key: null, cmd: 'no_such_command' },
    { key: 12345, cmd: 'no_such_command' },
  ];
  const answers = await app.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const seen = [];
    window.addEventListener('shell-bridge:reply', (e) => seen.push(e.detail));
    arguments[0].forEach((call, i) => window.dispatchEvent(new CustomEvent('shell-bridge:call',
      { detail: (900 + i) + ':' + JSON.stringify(call) })));
    // The same channel with the right key answers at once: the forged ones had their turn.
    window.dispatchEvent(new CustomEvent('shell-bridge:call',
      { detail: '999:' + JSON.stringify({ key: arguments[1], cmd: 'plugin:app|version' }) }));
    setTimeout(() => done(seen), 1500);`, forged, key);
  assert.deepEqual(answers, ['999:{"ok":true,"value":"1.0.0"}']);
  await sentinel('key');
  assert.deepEqual(env.openedUrls().filter((u) => u.includes('forged.example')), []);
});

test('pages at other origins reach neither the program nor the plug-ins', async () => {
  const calls = [
    ['vd_fetch', { url: 'https://portal.halvoren.example/', method: 'GET' }],
    ['plugin:app|version', {}],
    ['plugin:opener|open_url', { url: 'https://from-remote.example/top' }],
    ['no_such_command', {}],
  ];
  const tops = [
    `${remoteOrigin}/page`,
    'data:text/html;charset=utf-8,<title>Daten</title><p>Daten</p>',
  ];
  for (const url of tops) {
    await app.navigate(url);
    await app.waitFor(`document at ${url}`, 'return document.readyState === "complete" && location.href', 10000);
    assert.equal(await app.executeScript('return location.href'), url);
    for (const [cmd, args] of calls) {
      const r = await invoke(cmd, args);
      assert.deepEqual(r.ok, false, `${cmd} from ${url}`);
      assert.ok(r.error.startsWith(`${cmd} not allowed`), `${cmd} from ${url}: ${r.error}`);
    }
  }

  await page(`frames.html?remote=${encodeURIComponent(remoteOrigin)}`);
  const reports = await app.waitFor('frame reports',
    'const r = window.frameReports; return r.data && r.sandboxed && r.remote && r', 10000);
  for (const name of ['data', 'sandboxed', 'remote']) {
    assert.deepEqual(reports[name], { own: 'undefined', webkit: 'undefined', parent: 'blocked',
      dispatch: 'blocked' }, name);
  }
  await sentinel('origins');
  assert.deepEqual(env.openedUrls().filter((u) => /from-(frame|remote)/.test(u)), []);
});

test('the opener takes over link clicks by its rules', async () => {
  await page('links.html');
  // Synthetic clicks: the opener's rules look only at the event and the link.
  const cases = [
    // [element, event options, taken]
    ['blank-https', {}, true],
    ['inner', {}, true],
    ['shadow', {}, true],
    ['blank-http', {}, true],
    ['blank-mailto', {}, true],
    ['blank-tel', {}, true],
    ['same-https', {}, false],
    ['same-https', { ctrlKey: true }, true],
    ['same-https', { shiftKey: true }, true],
    ['same-tel', {}, false],
    ['blank-https', { altKey: true }, false],
    ['blank-https', { metaKey: true }, false],
    ['blank-https', { button: 1 }, false],
    ['blank-file', {}, false],
    ['blank-ftp', {}, false],
    ['blank-empty', {}, false],
    ['no-href', {}, false],
    ['blank-https', { prevented: true }, false],
  ];
  const taken = await app.executeScript(`
    return arguments[0].map(([id, opts]) => {
      const el = document.getElementById(id) ||
        document.getElementById('host').shadowRoot.getElementById(id);
      const early = (e) => e.preventDefault();
      if (opts.prevented) window.addEventListener('click', early, true);
      window.clickLog.length = 0;
      el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, composed: true,
        button: opts.button || 0, ctrlKey: !!opts.ctrlKey, shiftKey: !!opts.shiftKey,
        altKey: !!opts.altKey, metaKey: !!opts.metaKey }));
      window.removeEventListener('click', early, true);
      return opts.prevented ? window.__openerCalls : window.clickLog[0];
    });`, cases);
  // A click that the page already prevented is not taken: the log then shows the page's own
  // prevention, so that case is judged by what was opened below.
  for (let i = 0; i < cases.length; i++) {
    if (cases[i][1].prevented) continue;
    assert.equal(taken[i], cases[i][2], `${cases[i][0]} ${JSON.stringify(cases[i][1])}`);
  }
  // A real click, as a user makes it.
  await app.click(await app.find('#blank-mailto'));
  await waitOpened('mailto:post@halvoren.example');
  await waitOpened('https://opener.localhost/shadow');
  await sentinel('links');
  const opened = env.openedUrls();
  assert.equal(opened.filter((u) => u === 'https://opener.localhost/blank').length, 1,
    'the prevented click opened nothing');
  for (const never of ['file:///etc/hostname', 'ftp://opener.localhost/f', 'tel:+4930999']) {
    assert.ok(!opened.includes(never), never);
  }
  assert.equal(opened.filter((u) => u === 'https://opener.localhost/same').length, 2);
});
