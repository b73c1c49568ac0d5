// A small W3C WebDriver client over fetch, enough to drive the program through
// WebKitWebDriver. Every command has a time-out: a driver that cannot reach the program
// would otherwise hang the test.

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {
  constructor(command, status, body) {
    const v = body?.value ?? {};
    super(`${command}: ${v.error ?? status}${v.message ? `: ${v.message}` : ''}`);
    this.code = v.error;
  }
}

async function call(base, method, path, body, timeoutMs) {
  let res;
  try {
    res = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
  } catch (e) {
    throw new Error(`${method} ${path} failed: ${e.name === 'TimeoutError' ? `no answer within ${timeoutMs} ms` : e.message}`);
  }
  const text = await res.text();
  let json = null;
  try { json = JSON.parse(text); } catch { /* not JSON */ }
  if (!res.ok) throw new WebDriverError(`${method} ${path}`, res.status, json ?? { value: { message: text } });
  return json?.value;
}

export class Session {
  constructor(driverUrl, id, timeoutMs) {
    this.driverUrl = driverUrl;
    this.id = id;
    this.timeoutMs = timeoutMs;
  }

  static async create(driverUrl, capabilities, timeoutMs = 20000) {
    const value = await call(driverUrl, 'POST', '/session',
      { capabilities: { alwaysMatch: capabilities } }, timeoutMs);
    return new Session(driverUrl, value.sessionId, 30000);
  }

  cmd(method, path, body) {
    return call(this.driverUrl, method, `/session/${this.id}${path}`, body, this.timeoutMs);
  }

  // Scripts: the body of a function; `arguments` holds args. Elements passed in or returned
  // are element references ({[ELEMENT]: id}).
  executeScript(script, ...args) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }
  // The last argument of the script is the callback that ends it.
  executeAsyncScript(script, ...args) {
    return this.cmd('POST', '/execute/async', { script, args });
  }

  async find(css) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return v[ELEMENT];
  }
  async findAll(css) {
    const v = await this.cmd('POST', '/elements', { using: 'css selector', value: css });
    return v.map((e) => e[ELEMENT]);
  }
  click(elementId) {
    return this.cmd('POST', `/element/${elementId}/click`, {});
  }
  // For <input type=file>: `text` is one absolute path, or several joined by "\n".
  sendKeys(elementId, text) {
    return this.cmd('POST', `/element/${elementId}/value`, { text });
  }
  elementText(elementId) {
    return this.cmd('GET', `/element/${elementId}/text`);
  }

  navigate(url) {
    return this.cmd('POST', '/url', { url });
  }
  url() {
    return this.cmd('GET', '/url');
  }
  title() {
    return this.cmd('GET', '/title');
  }
  windowRect() {
    return this.cmd('GET', '/window/rect');
  }
  setWindowRect(rect) {
    return this.cmd('POST', '/window/rect', rect);
  }
  maximize() {
    return this.cmd('POST', '/window/maximize', {});
  }

  // Key presses as real input events: each entry of `keys` is a key name that
  // WebDriver knows ('Control', 'Shift', 'Alt', 'F5', 'Enter', ...) or one character.
  // All keys go down in order and come up in reverse order.
  async pressKeys(keys) {
    const code = (k) => KEYS[k] ?? k;
    const down = keys.map((k) => ({ type: 'keyDown', value: code(k) }));
    const up = [...keys].reverse().map((k) => ({ type: 'keyUp', value: code(k) }));
    await this.cmd('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [...down, ...up] }],
    });
    await this.cmd('DELETE', '/actions');
  }

  // WebKit answers once the page has drawn again. Drawn without accelerated compositing, a
  // still page never does by itself, so a layout change that shows nothing asks for a frame.
  async screenshotPng() {
    await this.executeScript(`setTimeout(() => {
      const s = document.documentElement.style, was = s.minHeight;
      s.minHeight = '1px';
      requestAnimationFrame(() => requestAnimationFrame(() => { s.minHeight = was; }));
    }, 100)`);
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
  }

  async delete() {
    await call(this.driverUrl, 'DELETE', `/session/${this.id}`, undefined, this.timeoutMs);
  }
}

// WebDriver's code points for the keys tests use.
const KEYS = {
  Control: '\uE009', Shift: '\uE008', Alt: '\uE00A', Meta: '\uE03D', Enter: '\uE007',
  Escape: '\uE00C', Backspace: '\uE003', Tab: '\uE004', F5: '\uE035', F12: '\uE03C',
  ArrowDown: '\uE015', ArrowUp: '\uE013', Add: '\uE025', Subtract: '\uE027',
};

export { ELEMENT };
