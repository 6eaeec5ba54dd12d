// The desktop's check of 40 bids (780 pairs) through the real window: the comparison's own run
// time, the time from the click on "开始查重" until a status call sees it completed, and until
// the result table's first rows are on screen. Run by the target bench_window_results (under
// xvfb-run, like the window tests); BENCH_RUNS=n repeats it in the same program's data folder.
import { loadavg, cpus } from 'node:os';
import { resolve } from 'node:path';
import { clickToRows } from '../tests/desktop/webdriver/click_to_rows.mjs';

const program = process.env.VELTRANE_WINDOW_PROGRAM;
const data = process.env.VELTRANE_DATA;
const runs = Number(process.env.BENCH_RUNS || 1);
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');

console.log(`${cpus().length} cores, load ${load()}`);
console.log('run  pairs  comparison_ms  click_to_completed_ms  click_to_rows_ms  rows/comparison  load');
for (let run = 1; run <= runs; run++) {
  const f = await clickToRows({ program, data, work: resolve(data, '..'), name: `40 份投标 ${run}` });
  console.log([run, f.pairs, f.runMs, f.clickToCompletedMs, f.clickToRowsMs, (f.clickToRowsMs / f.runMs).toFixed(2), load()]
    .map(String).join('  '));
}
