// The real program in its window: a check of many bids that copied the tender document. Pair
// scoring ends well before the tender-text filter does, and the workbench must show the figures
// of the finished check, the same as the command line gives on the same files.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { By, startWindowForCalls, endWindow, screenshot, visible, clickable, openFilledProject, wait } from './session.mjs';
import { writeTenderSet } from './tender_set.mjs';

const program = process.env.VELTRANE_WINDOW_PROGRAM;
const data = process.env.VELTRANE_DATA;
const work = resolve(data, '..');

let session;
after(async () => {
  if (session) await endWindow(session);
});

// The workbench's bands: high from 0.8, medium from 0.5.
const bands = (similarities) => ({
  high: similarities.filter((s) => s >= 0.8).length,
  medium: similarities.filter((s) => s >= 0.5 && s < 0.8).length,
  low: similarities.filter((s) => s < 0.5).length,
});

// The same procurement checked by the command line in a data folder of its own.
function commandLineBands(set) {
  const dir = join(work, 'cli');
  const run = (...args) => execFileSync(program, ['--data-dir', dir, ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 1 << 30 });
  const id = JSON.parse(run('project', 'create', '--name', 'cli')).id;
  run('document', 'load-bidding', '--project', id, '--path', set.tender);
  run('document', 'load-tender', '--project', id, '--paths', set.bids.join(','));
  const result = JSON.parse(run('check', 'start', '--project', id));
  return { pairs: result.results.length, ...bands(result.results.map((r) => r.similarity)) };
}

test('the summary of a filtered check is the one of its final results', async () => {
  assert.ok(program && data, 'VELTRANE_WINDOW_PROGRAM and VELTRANE_DATA name the program and its data folder');
  const set = writeTenderSet(join(work, 'files'), { bids: 40, tenderParagraphs: 300, copied: 285, own: 2 });
  session = await startWindowForCalls(program);
  const { driver } = session;

  const { start } = await openFilledProject(driver, { name: '照抄招标文件的投标', tender: set.tender, bids: set.bids }, wait);
  await clickable(driver, start);
  // The summary appears once the workbench has taken its results.
  const summary = await visible(driver, By.css('.wb-result-summary'), 300000);
  const pills = await summary.findElements(By.css('.risk-pill'));
  const shown = Object.fromEntries(
    await Promise.all(pills.map(async (p) => {
      const [band, n] = (await p.getText()).split(' ');
      return [{ 高: 'high', 中: 'medium', 低: 'low' }[band], Number(n)];
    })),
  );
  mkdirSync(work, { recursive: true });
  writeFileSync(join(work, 'filtered-check.png'), Buffer.from(await screenshot(driver), 'base64'));
  const pairs = Number((await summary.getText()).match(/共 (\d+) 对/)[1]);

  const cli = commandLineBands(set);
  console.log(`window: ${pairs} pairs, ${JSON.stringify(shown)}; command line: ${JSON.stringify(cli)}`);
  // Every bid's likeness is tender text, so the filter leaves no pair at risk; the recall is
  // the same in both faces, so they list the same pairs.
  assert.deepEqual(cli, { pairs: cli.pairs, high: 0, medium: 0, low: cli.pairs });
  assert.ok(cli.pairs > 770, `the command line compared ${cli.pairs} pairs`);
  assert.deepEqual({ pairs, ...shown }, cli);
});
