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

// The program's own output runs through the driver's, so the table comes after all runs.
const rows = [];
for (let run = 1; run <= runs; run++) {
  const before = load();
  const f = await clickToRows({ program, data, work: resolve(data, '..'), name: `40 份投标 ${run}` });
  rows.push([run, f.pairs, f.runMs, f.clickToCompletedMs, f.clickToRowsMs, (f.clickToRowsMs / f.runMs).toFixed(2), before]);
}
console.log(`\n${cpus().length} cores; load average (1, 5, 15 min) before each run`);
console.log('run  pairs  comparison_ms  click_to_completed_ms  click_to_rows_ms  rows/comparison  load');
for (const r of rows) console.log(r.map(String).join('  '));
if (runs > 1) {
  const median = (i) => rows.map((r) => Number(r[i])).sort((a, b) => a - b)[Math.floor(rows.length / 2)];
  console.log(`median  comparison ${median(2)} ms, click to rows ${median(4)} ms, ratio ${median(5).toFixed(2)}`);
}
