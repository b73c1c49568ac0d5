// Engine load in the program against the same WebKitGTK loading the same files from a plain
// loopback HTTP server (WebKitGTK's own MiniBrowser), side by side in one run. The program
// serves the engine from its compressed asset table; the target is a ratio of at most 1.15.
//
//   node bench/engine-load.mjs [--runs N]
//
// Needs the built program (VK_BUILD_DIR, default build/) and the staged asset set.
import { startEnvironment, releaseBinary } from '../tests/app/lib/harness.mjs';
import { startServer } from '../tests/page/lib/server.mjs';

const argv = process.argv.slice(2);
const RUNS = Number(argv[argv.indexOf('--runs') + 1]) || 5;
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const PAGE = 'vessik-compressor/index.html';

// What the page's loadFF does, timed from inserting the wrapper script to a ready engine.
const LOAD = `
const done = arguments[arguments.length - 1];
const t0 = performance.now();
const s = document.createElement('script');
s.src = 'ffmpeg/ffmpeg.js';
s.onerror = () => done('wrapper failed');
s.onload = async () => {
  try {
    const ff = new FFmpegWASM.FFmpeg();
    await ff.load({ coreURL: new URL('ffmpeg/ffmpeg-core.js', location.href).href,
      wasmURL: new URL('ffmpeg/ffmpeg-core.wasm', location.href).href });
    const ms = performance.now() - t0;
    ff.terminate();
    done(ms);
  } catch (e) { done(String(e)); }
};
document.head.appendChild(s);`;

// One load on a freshly opened page.
async function timeLoad(app, url) {
  await app.navigate(url);
  await app.waitForPage(PAGE);
  const ms = await app.executeAsyncScript(LOAD);
  if (typeof ms !== 'number') throw new Error(`engine load failed at ${url}: ${ms}`);
  return ms;
}

const env = await startEnvironment();
const server = await startServer();
const median = a => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
try {
  const program = await env.launch({ binary: releaseBinary });
  const mini = await env.launch({ binary: MINIBROWSER, args: ['--automation'] });
  // Alternate the two so that a busy moment of the machine hits both alike.
  const inProgram = [], plain = [];
  for (let r = 0; r < RUNS; r++) {
    inProgram.push(await timeLoad(program, 'shell://localhost/' + PAGE));
    plain.push(await timeLoad(mini, server.url(PAGE)));
  }
  const a = median(inProgram), b = median(plain);
  console.log(`(a) engine load, median of ${inProgram.length}: program ${Math.round(a)} ms, ` +
    `MiniBrowser over loopback HTTP ${Math.round(b)} ms, ratio ${(a / b).toFixed(3)} (target <= 1.15)`);
  await program.quit();
  await mini.quit();
} finally {
  await server.close();
  await env.stop();
}
