// Pinning for the side-by-side benchmarks: both programs run on the same cores (--cores), or
// on all of them when none are named.
import { chmodSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

import { CHROMIUM_ARGS } from '../../tests/page/lib/browser.mjs';

export const pinned = (cores) => (argv) => (cores ? ['taskset', '-c', cores, ...argv] : argv);

// Chromium is started through a wrapper script in dir, so that the pinning covers the browser
// and every helper process it starts.
export function pinnedChromium(dir, cores) {
  const wrapper = join(dir, 'chromium');
  writeFileSync(wrapper, `#!/bin/sh\nexec ${pinned(cores)(['/usr/bin/chromium']).join(' ')} "$@"\n`);
  chmodSync(wrapper, 0o755);
  return () => chromium.launch({ executablePath: wrapper, headless: true, args: CHROMIUM_ARGS });
}
