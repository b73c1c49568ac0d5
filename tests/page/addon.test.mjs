// The desktop add-on in real Chromium. A stand-in host bridge, injected before the add-on,
// records every host call and answers relay calls with scripted replies; the page's own
// fetch and window.open are wrapped first as well, so a test sees what the add-on hands on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, openPage } from './lib/browser.mjs';
import { startServer } from './lib/server.mjs';
import { addonScript } from '../fixtures/page-model.mjs';

const VD = 'https://portal.test.example';
const SITE = 'https://halvoren.example';
const ADDON = addonScript({ portalOrigin: VD });

// Stand-in for the window shell's page-world bridge, plus recorders around the functions
// that the add-on saves. Everything a test reads lives under window.__t.
function bridgeStub() {
  const t = { calls: [], replies: [], fetches: [], opens: [], rejectOpen: false, throwOnInvoke: false };
  window.__t = t;
  window.__SHELL_INTERNALS__ = {
    invoke(c, a) {
      if (t.throwOnInvoke) throw new Error('bridge down');
      t.calls.push({ c, a: JSON.parse(JSON.stringify(a)) });
      if (c !== 'vd_fetch') return t.rejectOpen ? Promise.reject('nicht erlaubt') : Promise.resolve(null);
      const r = t.replies.shift() || { status: 200, headers: {}, body: '' };
      return 'reject' in r ? Promise.reject(r.reject) : Promise.resolve(r);
    },
  };
  const realOpen = window.open;
  window.fetch = function (input, init) {
    t.fetches.push({ url: String((input && input.url) || input), init: init ?? null, self: this === window });
    return Promise.resolve(new Response('saved'));
  };
  window.open = function (...args) {
    t.opens.push(args.map(String));
    return realOpen.apply(window, args);
  };
}

const FIXTURES = {};
let server, origin, browser;

// Registers a fixture page; the server is started with all of them before the first test.
function page(path, html) {
  FIXTURES[path.replace(/^\//, '')] = { body: html };
  return path;
}

before(async () => {
  server = await startServer({ extra: FIXTURES });
  // Served as localhost, as the program's own pages are: relative addresses stay local.
  origin = server.origin.replace('127.0.0.1', 'localhost');
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function open(path, { stub = true } = {}) {
  const { page: p } = await openPage(browser, {
    viewport: { width: 1100, height: 760 },
    init: stub ? [bridgeStub, ADDON] : [ADDON],
  });
  await p.goto(origin + path);
  return p;
}

const calls = (p, c) => p.evaluate((c) => window.__t.calls.filter((x) => x.c === c).map((x) => x.a), c);
const settle = (p, ms = 50) => p.waitForTimeout(ms);

const LINKS = `<!doctype html><meta charset=utf-8><body>
<a id=out href="https://example.org/a?b=1"><span id=outspan>outside</span></a>
<a id=outblank href="https://example.org/blank" target=_blank>blank</a>
<a id=dl href="https://example.org/f.bin" download>download</a>
<a id=rel href="/elsewhere">relative</a>
<a id=loc href="http://localhost:9/x">localhost</a>
<a id=subloc href="http://app.localhost/x">sub localhost</a>
<a id=mail href="mailto:a@example.org">mail</a>
<a id=logo class=hvl href="https://example.org/logo"><span id=logoin>logo</span></a>
<script>
  window.seen = [];
  // Records what reaches the bubbling phase and keeps the page where it is.
  window.addEventListener('click', (e) => { window.seen.push([e.target.id, e.defaultPrevented]); e.preventDefault(); });
</script>`;

test('links to outside addresses open once in the default browser; others stay with the page', async () => {
  const p = await open(page('/t/links.html', LINKS));
  const cases = [
    ['outspan', 'https://example.org/a?b=1', true],
    ['outblank', 'https://example.org/blank', true],
    ['dl', null, false],
    ['rel', null, false],
    ['loc', null, false],
    ['subloc', null, false],
    ['mail', null, false],
  ];
  for (const [id, opened, prevented] of cases) {
    await p.evaluate(() => { window.__t.calls.length = 0; window.seen.length = 0; });
    await p.click('#' + id);
    await settle(p);
    assert.deepEqual(await calls(p, 'plugin:opener|open_url'), opened ? [{ url: opened }] : [], id);
    assert.deepEqual(await p.evaluate(() => window.seen), [[id, prevented]], id);
  }
  // The logo is the logo rule's: it opens the maker's site and stops the click.
  await p.evaluate(() => { window.__t.calls.length = 0; window.seen.length = 0; });
  await p.click('#logoin');
  await settle(p);
  assert.deepEqual(await calls(p, 'plugin:opener|open_url'), [{ url: SITE }]);
  assert.deepEqual(await p.evaluate(() => window.seen), []);
  assert.equal(p.url(), origin + '/t/links.html');
  await p.context().close();
});

test('a refused open shows nowhere on the page', async () => {
  const p = await open(page('/t/links.html', LINKS));
  await p.evaluate(() => {
    window.__t.rejectOpen = true;
    window.problems = [];
    window.addEventListener('unhandledrejection', (e) => window.problems.push(String(e.reason)));
    window.addEventListener('error', (e) => window.problems.push(e.message));
  });
  await p.click('#out');
  assert.equal(await p.evaluate(() => window.open('https://example.org/w')), null);
  await settle(p, 200);
  assert.equal((await calls(p, 'plugin:opener|open_url')).length, 2);
  assert.deepEqual(await p.evaluate(() => window.problems), []);
  await p.context().close();
});

test('window.open sends outside addresses to the default browser and the rest to the web view', async () => {
  const p = await open(page('/t/blank.html', '<!doctype html><title>b</title>'));
  const cases = [
    ['https://example.org/w', 'https://example.org/w'],
    ['http://example.org', 'http://example.org/'],
    ['//example.org/p', 'http://example.org/p'],
    ['HTTPS://Example.ORG/Q', 'https://example.org/Q'],
  ];
  for (const [arg, url] of cases) {
    await p.evaluate(() => { window.__t.calls.length = 0; });
    assert.equal(await p.evaluate((u) => window.open(u, '_blank', 'noopener'), arg), null, arg);
    assert.deepEqual(await calls(p, 'plugin:opener|open_url'), [{ url }], arg);
  }
  assert.deepEqual(await p.evaluate(() => window.__t.opens), []);

  await p.evaluate(() => { window.__t.calls.length = 0; });
  const popup = p.context().waitForEvent('page');
  const handedOn = await p.evaluate(() => {
    const w = window.open('/t/blank.html?popup', 'pop');
    return w !== null && w.name === 'pop';
  });
  assert.equal(handedOn, true);
  assert.equal((await popup).url(), origin + '/t/blank.html?popup');
  // Local and unparsable addresses reach the web view's own window.open, into the same popup.
  const local = ['http://localhost:1/', 'http://app.localhost/', 'about:blank', 'http://[::1'];
  await p.evaluate((local) => { for (const u of local) try { window.open(u, 'pop'); } catch {} }, local);
  assert.deepEqual(await p.evaluate(() => window.__t.opens), [['/t/blank.html?popup', 'pop'], ...local.map((u) => [u, 'pop'])]);
  assert.deepEqual(await calls(p, 'plugin:opener|open_url'), []);
  await p.context().close();
});

const b64 = (bytes) => Buffer.from(bytes).toString('base64');

test('a portal request on the own origin is relayed with path, query, method, text body and lower-case headers', async () => {
  const p = await open(page('/t/blank.html', '<!doctype html><title>b</title>'));
  await p.evaluate((body) => window.__t.replies.push({ status: 201, headers: { 'content-type': 'application/json', 'x-portal': 'ja' }, body }), b64('{"ok":true}'));
  const got = await p.evaluate(async () => {
    const r = await fetch('/api/x?y=1#f', { method: 'post', body: 'hallo ü', headers: { 'Content-Type': 'text/plain', 'X-Two': 'a' } });
    return { status: r.status, ok: r.ok, type: r.headers.get('Content-Type'), portal: r.headers.get('x-portal'), json: await r.json() };
  });
  assert.deepEqual(got, { status: 201, ok: true, type: 'application/json', portal: 'ja', json: { ok: true } });
  assert.deepEqual(await calls(p, 'vd_fetch'), [
    { url: VD + '/api/x?y=1', method: 'POST', body: 'hallo ü', headers: { 'content-type': 'text/plain', 'x-two': 'a' } },
  ]);

  // Other relayed forms: server functions, a URL object, a Headers object with a repeated name.
  await p.evaluate(() => { window.__t.calls.length = 0; });
  await p.evaluate(async () => {
    const h = new Headers([['Accept', 'a'], ['accept', 'b']]);
    await fetch('/.netlify/functions/f', { headers: h });
    await fetch(new URL('/api/u?', location.href), { body: new Blob(['x']), method: 'PUT' });
    await fetch(location.origin + '/api/');
  });
  assert.deepEqual(await calls(p, 'vd_fetch'), [
    { url: VD + '/.netlify/functions/f', method: 'GET', body: null, headers: { accept: 'a, b' } },
    { url: VD + '/api/u', method: 'PUT', body: null, headers: {} },
    { url: VD + '/api/', method: 'GET', body: null, headers: {} },
  ]);
  assert.deepEqual(await p.evaluate(() => window.__t.fetches), []);
  await p.context().close();
});

test('requests outside the portal paths, and bad arguments, go to the page\'s own fetch unchanged', async () => {
  const p = await open(page('/t/blank.html', '<!doctype html><title>b</title>'));
  const urls = ['/api', '/API/x', '/apix/y', '/x/api/y', 'https://example.org/api/x', VD + '/api/x',
    'http://localhost:1/api/x', 'data:text/plain,api'];
  const seen = await p.evaluate(async (urls) => {
    for (const u of urls) await fetch(u, { method: 'POST', body: 'b' });
    return window.__t.fetches.map((f) => [f.url, f.init.method, f.self]);
  }, urls);
  assert.deepEqual(seen, urls.map((u) => [u, 'POST', true]));

  // An exception while the relay is prepared hands the very same call to the page's fetch.
  const fallen = await p.evaluate(async () => {
    window.__t.fetches.length = 0;
    const texts = [];
    texts.push(await (await fetch('/api/m', { method: 5 })).text());
    texts.push(await (await fetch('http://[::1/api/')).text());
    window.__t.throwOnInvoke = true;
    texts.push(await (await fetch('/api/down')).text());
    return { texts, urls: window.__t.fetches.map((f) => f.url) };
  });
  assert.deepEqual(fallen, { texts: ['saved', 'saved', 'saved'], urls: ['/api/m', 'http://[::1/api/', '/api/down'] });
  await p.context().close();
});

test('relay replies become responses: status, raw bytes, empty bodies, refusals and broken replies', async () => {
  const p = await open(page('/t/blank.html', '<!doctype html><title>b</title>'));
  const all = [...Array(256).keys()];
  const replies = [
    { status: 404, headers: { 'content-type': 'application/octet-stream', 'x-trace': 'T1' }, body: b64(all) },
    { status: 200, headers: {}, body: '' },
    { status: 204, headers: {}, body: '' },
    { reject: 'Verbindung zum Portal fehlgeschlagen' },
    { status: 200, headers: {}, body: 'kein*base64' },
    { status: 700, headers: {}, body: '' },
  ];
  const out = await p.evaluate(async (replies) => {
    window.__t.replies.push(...replies);
    const res = [];
    for (let i = 0; i < replies.length; i++) {
      try {
        const r = await fetch('/api/r' + i);
        const bytes = [...new Uint8Array(await r.arrayBuffer())];
        res.push({ status: r.status, ok: r.ok, bytes, names: [...r.headers.keys()], trace: r.headers.get('X-Trace') });
      } catch (e) {
        res.push({ rejected: typeof e === 'string' ? e : e.name });
      }
    }
    return res;
  }, replies);
  assert.deepEqual(out, [
    { status: 404, ok: false, bytes: all, names: ['content-type', 'x-trace'], trace: 'T1' },
    { status: 200, ok: true, bytes: [], names: [], trace: null },
    { status: 204, ok: true, bytes: [], names: [], trace: null },
    { rejected: 'Verbindung zum Portal fehlgeschlagen' },
    { rejected: 'InvalidCharacterError' },
    { rejected: 'RangeError' },
  ]);
  await p.context().close();
});

test('a request object is relayed with its URL and method only', async () => {
  const p = await open(page('/t/blank.html', '<!doctype html><title>b</title>'));
  await p.evaluate(async () => {
    const req = new Request(location.origin + '/api/req?q=2#frag', { method: 'PATCH', body: 'inhalt', headers: { 'X-Req': '1' } });
    await fetch(req);
  });
  assert.deepEqual(await calls(p, 'vd_fetch'), [{ url: VD + '/api/req?q=2', method: 'PATCH', body: null, headers: {} }]);
  await p.context().close();
});

// Every wording fix with cases that pin its pattern, run by the add-on on real text nodes.
const WORDING = [
  ['Version 1.0', 'Version 1.0.0'],
  ['Neu in Version 1.0.1, Version 1.0.2 folgt', 'Neu in Version 1.0.0, Version 1.0.2 folgt'],
  ['Version 1.0.1.5 und Version 1.05', 'Version 1.0.1.5 und Version 1.05'],
  ['Version 1.0 · Web', 'Version 1.0.0 · Linux'],
  ['Version 2.3 · Browser · Video-Engine: FFmpeg', 'Version 2.3 · Linux · Video-Engine: FFmpeg'],
  ['Version 1.0.0 · Webseite', 'Version 1.0.0 · Webseite'],
  ['Webversion: Jetzt testen. Die Webversion. Ende', 'Jetzt testen. Die Ende'],
  ['Schnell. Die Mac-App ist schneller. Ende.', 'Schnell. Ende.'],
  ['Läuft in diesem Browser und in deinem Browser.', 'Läuft auf diesem PC und auf diesem PC.'],
  ['Alles bleibt im Browser.', 'Alles bleibt in der App.'],
  ['Fehler (Internet oder Browser blockiert die Anfrage)', 'Fehler (bitte Internet prüfen)'],
  ['Bitte neu laden und Chrome oder Safari nutzen.', 'Bitte neu laden.'],
  // A list of platforms narrows to the one the program runs on.
  ['Version 1.0.0 · Windows · macOS', 'Version 1.0.0 · Linux'],
  ['Für · macOS · Windows', 'Für · Linux'],
  ['Für · Windows · macOS und · macOS · Windows', 'Für · Linux und · Linux'],
  ['Web · 1.0.0', 'Linux · 1.0.0'],
  ['  Browser · 2.1\n', '  Linux · 1.0.0\n'],
  ['macOS · 3.2.1', 'Linux · 1.0.0'],
  ['Neu: Web · 1.0.0', 'Neu: Web · 1.0.0'],
  ['Web · 1', 'Web · 1'],
  ['Browser-Version: rechnet hier.', 'Linux-Version: rechnet hier.'],
  ['Gut. Es gibt auch eine Mac-App! Weiter?', 'Gut. Weiter?'],
  ['Zeile eins\nMac-App hier. Rest', 'Zeile eins Rest'],
  ['Komprimieren hat nicht geklappt. Für dieses Format bitte die Mac-App nehmen.', 'Komprimieren hat nicht geklappt.'],
  [' rechnet direkt auf deinem Gerät, nichts wird hochgeladen. Sie ist aber deutlich langsamer als die Mac-App. Für große 4K-Dateien lieber die Mac-App nehmen.',
    ' rechnet direkt auf deinem Gerät, nichts wird hochgeladen.'],
  ['Mac-App ohne Satzende', 'Mac-App ohne Satzende'],
];

test('the wording fixes rewrite web and Mac wording, in order, at load and in added content', async () => {
  const html = `<!doctype html><meta charset=utf-8><body>
    <span class="chip b" id=chip>Webversion 2</span><span class=chip id=plain>Webversion 2</span>
    <div id=at></div><script>
    for (const s of ${JSON.stringify(WORDING.map((c) => c[0]))}) {
      const p = document.createElement('p'); p.textContent = s; at.appendChild(p);
    }</script>`;
  const p = await open(page('/t/wording.html', html));
  const atLoad = await p.$$eval('#at p', (ps) => ps.map((x) => x.textContent));
  assert.deepEqual(atLoad, WORDING.map((c) => c[1]));
  // Only the highlighted version chip is rewritten as a whole.
  assert.deepEqual(await p.$$eval('.chip', (cs) => cs.map((c) => c.textContent)), ['Linux · 1.0.0', 'Webversion 2']);

  const added = await p.evaluate(async (inputs) => {
    const box = document.createElement('div');
    for (const s of inputs) box.appendChild(document.createElement('p')).textContent = s;
    document.body.appendChild(box);
    await new Promise((r) => setTimeout(r, 0));
    return [...box.children].map((x) => x.textContent);
  }, WORDING.map((c) => c[0]));
  assert.deepEqual(added, WORDING.map((c) => c[1]));
  await p.context().close();
});

test('a later status text loses its Mac sentence at once; text changed in place is left alone', async () => {
  const p = await open(page('/t/status.html', '<!doctype html><meta charset=utf-8><body><p id=st>Bereit.</p>'));
  const got = await p.evaluate(async () => {
    const st = document.getElementById('st');
    const fail = 'Komprimieren hat nicht geklappt. Für dieses Format bitte die Mac-App nehmen.';
    st.textContent = fail;
    await Promise.resolve();
    const replaced = st.textContent;
    const node = document.createTextNode('Hallo.');
    st.appendChild(node);
    await Promise.resolve();
    node.data = 'Die Mac-App ist da.';
    await new Promise((r) => setTimeout(r, 20));
    return { replaced, inPlace: node.data };
  });
  assert.deepEqual(got, { replaced: 'Komprimieren hat nicht geklappt.', inPlace: 'Die Mac-App ist da.' });
  await p.context().close();
});

test('starting one audio or video element pauses every other one that plays', async () => {
  const html = '<!doctype html><body><video id=a muted></video><video id=b muted></video><audio id=c></audio>';
  const p = await open(page('/t/media.html', html));
  const states = await p.evaluate(async () => {
    const [a, b, c] = ['a', 'b', 'c'].map((id) => document.getElementById(id));
    const paused = () => [a.paused, b.paused, c.paused];
    const step = async (m) => { m.play().catch(() => {}); await new Promise((r) => setTimeout(r, 20)); return paused(); };
    return [await step(a), await step(b), await step(c), await step(a)];
  });
  assert.deepEqual(states, [
    [false, true, true],
    [true, false, true],
    [true, true, false],
    [false, true, true],
  ]);
  await p.context().close();
});

const CHROME = `<!doctype html><meta charset=utf-8><style>
  body{margin:20px;padding:30px}
  .card{width:700px;border-radius:12px;box-shadow:0 4px 20px #000;margin:40px auto}
  .dots i{display:inline-block;width:12px;height:12px;background:#FF5F57}
  .wide{width:40px;height:12px;background:#FF5F57}
  .small{width:300px;border-radius:8px}
</style><body>
<div class=card id=card><div class=small id=small><div class=dots id=dots><i></i><i style="background:#febc2e"></i><i style="background:#28c840"></i></div></div></div>
<div id=many><i class=wide></i><b></b><b></b><b></b><b></b></div>
<div class=card id=late></div>`;

test('imitation window chrome is removed, at once and again for chrome that comes later', async () => {
  const p = await open(page('/t/chrome.html', CHROME));
  await p.evaluate(() => {
    // Chrome built shortly after the document is ready; the second pass catches it.
    setTimeout(() => { document.getElementById('late').innerHTML = '<p id=lateDots><i style="display:inline-block;width:10px;height:10px;background:rgb(255,95,87)"></i></p>'; }, 100);
  });
  const first = await p.evaluate(() => ({
    dots: document.getElementById('dots').style.cssText,
    small: document.getElementById('small').style.cssText,
    card: document.getElementById('card').style.cssText,
    many: document.getElementById('many').style.cssText,
    body: document.body.style.cssText,
  }));
  assert.equal(first.dots, 'display: none !important;');
  assert.equal(first.small, '');
  assert.equal(first.card, 'border-radius: 0px !important; box-shadow: none !important; max-width: none !important; width: 100% !important; margin: 0px !important;');
  assert.equal(first.many, '');
  assert.match(first.body, /padding: 0px !important; margin: 0px !important;/);
  await p.waitForFunction(() => document.getElementById('lateDots')?.style.display === 'none', null, { timeout: 2000 });
  assert.match(await p.$eval('#late', (e) => e.style.cssText), /border-radius: 0px !important/);
  await p.context().close();
});

const LOGO = `<!doctype html><meta charset=utf-8><body style="margin:0">
<footer><img id=foot src="/t/logo-word-white.svg" width=80 height=16></footer>
<header><img id=word src="/t/logo-word-white.svg?v=2" width=100 height=20 alt=Halvoren></header>`;
const WORD_SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="100" height="20"><rect width="100" height="20" fill="#fff"/></svg>';

test('a word logo near the top becomes a spinning logo that opens the maker\'s site', async () => {
  page('/t/logo-word-white.svg', WORD_SVG);
  const p = await open(page('/t/logo.html', LOGO));
  const built = await p.evaluate(() => {
    const hvl = document.querySelectorAll('.hvl');
    const word = document.getElementById('word');
    const mark = hvl[0].querySelector('.mark');
    return { count: hvl.length, wordIn: word.parentElement.className, wordClass: word.className, wordH: word.style.height,
      mark: mark.getAttribute('src'), markH: mark.style.height, markAlt: mark.alt, footIn: document.getElementById('foot').parentElement.tagName };
  });
  assert.deepEqual(built, { count: 1, wordIn: 'flip', wordClass: 'face word', wordH: '20px',
    mark: '/t/logo-mark-white.svg?v=2', markH: '14.4px', markAlt: '', footIn: 'FOOTER' });

  const motion = () => p.$eval('.hvl', (e) => [e.className,
    ...['.flip', '.word', '.mark'].map((s) => getComputedStyle(e.querySelector(s)).animationName)]);
  await p.hover('#word');
  assert.deepEqual(await motion(), ['hvl hv-spin', 'hvspin', 'hvhideA', 'hvshowA']);
  await p.mouse.move(600, 600);
  assert.deepEqual(await motion(), ['hvl hv-unspin', 'hvspinBack', 'hvshowB', 'hvhideB']);
  await p.click('#word');
  await settle(p);
  assert.deepEqual(await calls(p, 'plugin:opener|open_url'), [{ url: SITE }]);
  await p.context().close();

  // A wide inline image that a page adds later is picked up 300 ms after the next click.
  const svg = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="80" height="10"/>');
  const q = await open(page('/t/logo-late.html', '<!doctype html><body style="margin:0"><p id=x>x</p>'));
  await q.evaluate((src) => { const i = document.createElement('img'); i.src = src; i.width = 80; i.height = 10; i.id = 'late'; document.body.prepend(i); }, svg);
  await q.click('#x');
  await q.waitForFunction(() => document.getElementById('late').closest('.hvl'), null, { timeout: 2000 });
  assert.equal(await q.$eval('.hvl .mark', (e) => e.getAttribute('src')), '/assets/logo-mark-white.png');
  await q.context().close();
});

test('a second run in the same document changes nothing', async () => {
  const p = await open(page('/t/links.html', LINKS));
  const before = await p.evaluate(() => ({ open: window.open, fetch: window.fetch, styles: document.querySelectorAll('style').length }));
  const same = await p.evaluate((src) => {
    const o = window.open, f = window.fetch, n = document.querySelectorAll('style').length;
    (0, eval)(src);
    return o === window.open && f === window.fetch && n === document.querySelectorAll('style').length;
  }, ADDON);
  assert.equal(same, true);
  assert.ok(before.styles >= 1);
  await p.click('#out');
  await settle(p);
  assert.equal((await calls(p, 'plugin:opener|open_url')).length, 1);
  await p.context().close();
});

test('a canvas app keeps its own look and wording while links and the relay still work', async () => {
  const html = `<!doctype html><meta charset=utf-8><script>window.__vessikCanvasApp = 1</script>
    <body><div class=back id=back>zurück</div><p id=t>Die Mac-App ist schneller. Web · 1.0.0</p>
    <img src="/assets/logo-word-white.png" width=100 height=20>
    <a id=out href="https://example.org/c">c</a>`;
  const p = await open(page('/t/canvas.html', html));
  await settle(p, 100);
  const look = await p.evaluate(() => ({
    back: getComputedStyle(document.getElementById('back')).display,
    text: document.getElementById('t').textContent,
    styles: document.querySelectorAll('style').length,
    hvl: document.querySelectorAll('.hvl').length,
  }));
  assert.deepEqual(look, { back: 'block', text: 'Die Mac-App ist schneller. Web · 1.0.0', styles: 0, hvl: 0 });
  await p.click('#out');
  await p.evaluate(() => fetch('/api/c'));
  await settle(p);
  assert.deepEqual(await calls(p, 'plugin:opener|open_url'), [{ url: 'https://example.org/c' }]);
  assert.deepEqual((await calls(p, 'vd_fetch')).map((a) => a.url), [VD + '/api/c']);
  await p.context().close();
});

test('a page without the host bridge keeps working', async () => {
  const p = await open(page('/t/links.html', LINKS), { stub: false });
  const errors = [];
  p.on('pageerror', (e) => errors.push(e.message));
  await p.click('#out');
  assert.equal(await p.evaluate(() => window.open('https://example.org/x')), null);
  const status = await p.evaluate(async () => (await fetch('/t/links.html')).status);
  assert.equal(status, 200);
  assert.deepEqual(errors, []);
  await p.context().close();
});

test('the compressor page is restyled as a desktop window', async () => {
  const p = await open('/vessik-compressor/index.html');
  await settle(p, 700);
  const view = await p.evaluate(() => {
    const shown = (sel) => { const e = document.querySelector(sel); return e ? getComputedStyle(e).display !== 'none' && e.getBoundingClientRect().width > 0 : null; };
    const win = document.querySelector('.win').getBoundingClientRect();
    return {
      back: shown('.back'), dots: shown('.tb .l'),
      win: [Math.round(win.left), Math.round(win.top), Math.round(win.width)], width: innerWidth,
      fillsHeight: win.height >= innerHeight,
      chip: document.getElementById('ver').textContent,
      footer: document.getElementById('fv').textContent,
      note: document.getElementById('webnote').textContent,
      logos: document.querySelectorAll('.hvl').length,
    };
  });
  assert.deepEqual(view, {
    back: false, dots: false, win: [0, 0, view.width], width: view.width, fillsHeight: true,
    chip: 'Linux · 1.0.0',
    footer: 'Version 1.0.0 · Linux · Video-Engine: FFmpeg',
    note: 'Linux-Version: rechnet direkt auf deinem Gerät, nichts wird hochgeladen.',
    logos: 1,
  });
  const shot = process.env.VK_SHOT_DIR;
  if (shot) writeFileSync(join(shot, 'addon-compressor.png'), await p.screenshot({ fullPage: true }));
  const pagesBefore = p.context().pages().length;
  await p.click('#logo');
  await settle(p);
  assert.deepEqual(await calls(p, 'plugin:opener|open_url'), [{ url: SITE }]);
  assert.equal(p.context().pages().length, pagesBefore);
  assert.equal(p.url(), origin + '/vessik-compressor/index.html');
  await p.context().close();
});
