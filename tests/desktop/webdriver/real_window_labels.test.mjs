// The real program in its window: every figure shown for a block or a property is the one its card
// and the report show. Three Word bids, one of them the tender text copied whole, so that blocks
// of the pair written from one file are partly held by every bid, and the program's own
// properties (application, template, times) are held by most bids: the locate viewer's header
// gives each block its card's figure, and the property tab and the report show those properties
// as not counted, while the author the pair alone shares is a repeat.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, call, clickable, endWindow, openFilledProject, screenshot, startWindowForCalls, visible, wait } from './session.mjs';

const program = process.env.VELTRANE_WINDOW_PROGRAM;
const work = resolve(process.env.VELTRANE_DATA ?? '.', '..');
const samples = resolve(dirname(fileURLToPath(import.meta.url)), '../../../samples');
const cardsChecked = 6;

let session;
after(async () => {
  if (session) await endWindow(session);
});

const shot = async (driver, name) => writeFileSync(join(work, `${name}.png`), await screenshot(driver), 'base64');
const modal = "//div[contains(@class,'document-locate-modal')]";

test('the locate viewer, the property tab and the report give the figures the cards give', async () => {
  assert.ok(program, 'VELTRANE_WINDOW_PROGRAM names the program');
  const folder = join(work, 'bids');
  mkdirSync(folder, { recursive: true });
  const bids = ['bid_a.docx', 'bid_b.docx'].map((f) => join(samples, f));
  bids.push(join(folder, '投标丙.docx'));
  copyFileSync(join(samples, 'tender.docx'), bids[2]);

  session = await startWindowForCalls(program);
  const { driver } = session;
  const { start } = await openFilledProject(driver, { name: '标签一致', bids }, wait);
  await driver.executeScript(
    "window.__veltrane.on('comparison:progress', (p) => { if (p && p.taskId) window.__labelsTask = p.taskId; });");
  await clickable(driver, start);
  const row = By.xpath("//tr[contains(@class,'result-row')][contains(., 'bid_a.docx')][contains(., 'bid_b.docx')]/td[1]");
  await clickable(driver, await visible(driver, row, 180000));
  await visible(driver, By.css('[data-testid=match-card]'));

  // Each card's figure against the viewer's header opened from it.
  const cards = await driver.findElements(By.css('[data-testid=match-card]'));
  assert.ok(cards.length >= 2, `the pair shows ${cards.length} blocks`);
  const seen = [];
  for (let k = 0; k < Math.min(cards.length, cardsChecked); k++) {
    const card = (await driver.findElements(By.css('[data-testid=match-card]')))[k];
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", card);
    const figure = (await card.findElement(By.css('.match-card-similarity')).getText()).trim();
    const locate = await card.findElements(By.css('.match-side-left .locate-button'));
    if (locate.length === 0) continue;
    await clickable(driver, locate[0]);
    const tag = await visible(driver, By.xpath(`${modal}//span[contains(@class,'locate-nav-info')]/span[contains(@class,'ant-tag')]`));
    const header = (await tag.getText()).trim();
    seen.push({ card: figure, header });
    if (k === 0) {
      await visible(driver, By.css('.document-locate-modal iframe.html-renderer-frame'));
      await shot(driver, 'labels-locate-header');
    }
    await clickable(driver, await visible(driver, By.xpath(`${modal}//div[contains(@class,'locate-footer')]//button[normalize-space(.)='关闭']`)));
    await driver.wait(async () => (await driver.findElements(By.xpath(`${modal}//div[contains(@class,'locate-nav')]`))).length === 0, wait,
      'the locate viewer did not close');
  }
  console.log(`card and viewer figures: ${JSON.stringify(seen)}`);
  assert.ok(seen.length >= 2, 'no block could be located');
  for (const s of seen) assert.equal(s.header, s.card, 'the viewer\'s header disagrees with the block\'s card');

  // The property tab: what most bids hold is listed as not counted, the pair's own author as a repeat.
  await clickable(driver, await visible(driver, By.xpath("//button[contains(@class,'detail-tab')][contains(normalize-space(.),'文档属性')]")));
  const propertyRow = (name) => By.xpath(`//table[ancestor::*[contains(@class,'metadata-table')]]//tr[td[1][normalize-space(.)='${name}']]`);
  const application = await visible(driver, propertyRow('生成软件'), wait);
  assert.doesNotMatch(await application.getAttribute('class'), /metadata-match-row/);
  assert.match(await application.getText(), /不计入/);
  const shown = await driver.executeScript(
    "return getComputedStyle(arguments[0].querySelectorAll('td')[1].querySelector('span')).color", application);
  assert.notEqual(shown, 'rgb(255, 77, 79)', 'a property not counted is shown in the repeat\'s red');
  const author = await visible(driver, propertyRow('作者'), wait);
  assert.match(await author.getAttribute('class'), /metadata-match-row/);
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", application);
  await shot(driver, 'labels-properties');

  // The report of the pair says the same.
  const taskId = await driver.executeScript('return window.__labelsTask');
  assert.ok(taskId, 'the check named no task');
  const results = await call(driver, 'GetComparisonResults', taskId);
  const pair = results.results.find((r) => [r.leftFile.name, r.rightFile.name].sort().join() === 'bid_a.docx,bid_b.docx');
  assert.ok(pair, `no pair of the two bids among ${JSON.stringify(results.results.map((r) => [r.leftFile.name, r.rightFile.name]))}`);
  const report = await call(driver, 'ExportReport', {
    taskId, format: 'html', minSimilarity: 0, leftDocId: pair.leftDocId, rightDocId: pair.rightDocId,
    includeTextDetails: true, includeImageDetails: true, includeMetadataDetails: true, includeBiddingStats: false,
    filterBiddingParagraphs: true, paragraphThreshold: 0, wordThreshold: 0, enableBiddingFilter: false,
  });
  assert.ok(report.success, report.error);
  const html = readFileSync(report.filePath, 'utf8');
  const rows = [...html.matchAll(/<tr><td>([^<]*)<\/td>(?:(?!<\/tr>).)*<\/tr>/gs)].map((m) => ({ name: m[1], row: m[0] }));
  const commonRows = rows.filter((r) => r.row.includes('多数文档相同，不计入'));
  assert.ok(commonRows.some((r) => r.name === '生成软件'), 'the report lists no property held by most bids');
  for (const r of commonRows) {
    assert.match(r.row, /badge-nomatch">不计入</, `${r.name} in the report`);
    assert.doesNotMatch(r.row, />重复</, `${r.name} in the report`);
  }
  assert.match(rows.find((r) => r.name === '作者')?.row ?? '', /badge-match">重复</, 'the shared author in the report');
});
