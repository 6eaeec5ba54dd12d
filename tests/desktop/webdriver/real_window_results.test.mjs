// The real program in its window: after a check of 40 bids (780 pairs) the result table's first
// rows follow the comparison's end closely (a table answer that carried every match took over a minute).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';
import { clickToRows } from './click_to_rows.mjs';

const program = process.env.VELTRANE_WINDOW_PROGRAM;
const data = process.env.VELTRANE_DATA;

// The page polls the status every 500 ms, so it learns of the end up to one interval late, and
// the start call (which reads every document) and one status answer come on top; a second
// covers these, whatever the comparison's own length.
const marginMs = 1000;

test('the rows of a 40-bid check show within twice the comparison', async () => {
  assert.ok(program && data, 'VELTRANE_WINDOW_PROGRAM and VELTRANE_DATA name the program and its data folder');
  const f = await clickToRows({ program, data, work: resolve(data, '..') });
  console.log(`${f.pairs} pairs: comparison ${f.runMs} ms, click to completed ${f.clickToCompletedMs} ms, click to rows ${f.clickToRowsMs} ms`);
  // The candidate recall may leave out a pair or so of the 780, depending on the project.
  assert.ok(f.pairs > 770, `${f.pairs} pairs`);
  assert.equal(f.rowCount, 20);
  assert.ok(f.clickToRowsMs <= 2 * f.runMs + marginMs,
    `click to rows ${f.clickToRowsMs} ms, more than twice the comparison's ${f.runMs} ms and ${marginMs} ms`);
});
