// CPU time of the web engine's threads from /proc: the web process's main thread, the
// engine's worker, the browser's or the program's main thread, and all their other threads
// (the network process's too). Only one WebKit browser runs at a time in the benchmarks, so
// every such process on the machine is counted.
import { readFileSync, readdirSync } from 'node:fs';

const HZ = 100;
const WEB = 'WebKitWebProces', UI = /^(MiniBrowser|vessik-compress)/, NET = 'WebKitNetworkPr';

// Seconds run so far, by process and thread id, with the thread's kind.
export function threadTimes() {
  const out = new Map();
  for (const pid of readdirSync('/proc').filter((x) => /^\d+$/.test(x))) {
    let comm;
    try { comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { continue; }
    if (comm !== WEB && comm !== NET && !UI.test(comm)) continue;
    let tids = [];
    try { tids = readdirSync(`/proc/${pid}/task`); } catch { continue; }
    for (const tid of tids) {
      let st;
      try { st = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8'); } catch { continue; }
      const name = st.slice(st.indexOf('(') + 1, st.lastIndexOf(')'));
      const f = st.slice(st.lastIndexOf(')') + 2).split(' ');
      const kind = comm === WEB && tid === pid ? 'web main' : comm === WEB && name.startsWith('WebCore: Worker') ? 'worker'
        : UI.test(comm) && tid === pid ? 'UI main' : 'other';
      out.set(`${pid}/${tid}`, { kind, s: (Number(f[11]) + Number(f[12])) / HZ });
    }
  }
  return out;
}

// Seconds each kind of thread ran since `start` (threads started meanwhile count whole).
export function threadsSince(start) {
  const sums = { 'web main': 0, worker: 0, 'UI main': 0, other: 0 };
  for (const [id, { kind, s }] of threadTimes()) sums[kind] += s - (start?.get(id)?.s ?? 0);
  return sums;
}
