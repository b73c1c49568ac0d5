// vd_fetch from the program's own page: addresses outside the portal origin are refused,
// and the test program, aimed at a loopback HTTPS server whose root it is told to trust,
// relays a call there and back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { startEnvironment, releaseBinary } from './lib/harness.mjs';
import { startLoopbackServer } from '../fixtures/https/loopback.mjs';

let env;
let portal;

async function vdFetch(app, args) {
  return app.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__SHELL_INTERNALS__.invoke('vd_fetch', arguments[0]).then(
      (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`, args);
}

before(async () => {
  portal = await startLoopbackServer();
  env = await startEnvironment();
});

after(async () => {
  await env?.stop();
  portal?.stop();
});

test('the release program refuses addresses outside the portal and tries the portal itself', async () => {
  const app = await env.launch({ binary: releaseBinary });
  try {
    await app.waitForPage();
    for (const url of ['https://elsewhere.example/', 'https://portal.halvoren.example', 'http://portal.halvoren.example/',
      'https://portal.halvoren.example.evil.example/', portal.httpsOrigin]) {
      assert.deepEqual(await vdFetch(app, { url, method: 'GET' }), { ok: false, error: 'nicht erlaubt' }, url);
    }
    // The portal is not reachable from the closed test network: the call fails at the
    // name lookup, which shows it went out through the relay.
    const url = 'https://portal.halvoren.example/api/ping';
    const r = await vdFetch(app, { url, method: 'GET' });
    assert.equal(r.ok, false);
    assert.match(r.error, /^https:\/\/portal\.halvoren\.example\/api\/ping: (Dns Failed|Connection Failed): /);
  } finally {
    await app.quit();
  }
});

test('the test program relays a call to its portal and back', async () => {
  const app = await env.launch({
    env: { VESSIK_TEST_PORTAL_ORIGIN: portal.httpsOrigin, VESSIK_TEST_CA_FILE: portal.caFile },
  });
  try {
    await app.waitForPage();
    const before = portal.requests().length;
    const reply = 'HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\nX-Portal: ja\r\n\r\nleer!';
    const url = `${portal.httpsOrigin}api/raw?r=${Buffer.from(reply).toString('base64url')}`;
    const r = await vdFetch(app, { url, method: 'POST', body: 'Grüße', headers: { 'X-Call': '1' } });
    assert.deepEqual(r, {
      ok: true,
      value: { status: 404, headers: { 'content-length': '5', 'x-portal': 'ja' }, body: Buffer.from('leer!').toString('base64') },
    });
    const got = portal.requests().slice(before);
    assert.equal(got.length, 1);
    assert.equal(got[0].method, 'POST');
    assert.equal(Buffer.from(got[0].body, 'base64').toString(), 'Grüße');
    assert.ok(got[0].rawHeaders.includes('X-Call'));

    // Still only the portal: the refusal holds in the test program too.
    assert.deepEqual(await vdFetch(app, { url: 'https://elsewhere.example/', method: 'GET' }),
      { ok: false, error: 'nicht erlaubt' });
  } finally {
    await app.quit();
  }
});
