// The real program in its window: an import names every file it did not take, with the reason,
// and every file whose bytes repeat a document of the project, until the user closes the notice,
// and the user keeps or removes each repeat; the figures of a check say what happened: a score
// the tender filter raised reads as a rise, a Word file's passage names no page rather than page 1
// (Word lays out its own pages).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, call, clickable, endWindow, messageShown, openFilledProject, screenshot, startWindowForCalls, visible, wait } from './session.mjs';

const program = process.env.VELTRANE_WINDOW_PROGRAM;
const data = process.env.VELTRANE_DATA;
const work = resolve(data ?? '.', '..');
const samples = resolve(dirname(fileURLToPath(import.meta.url)), '../../../samples');
const answers = join(work, 'dialog-answer.txt');
process.env.VELTRANE_DIALOG_ANSWERS = answers;

let session;
after(async () => {
  if (session) await endWindow(session);
});

const button = (text) => By.xpath(`//button[normalize-space(.)='${text}']`);
const answer = (paths) => writeFileSync(answers, paths.join('\n') + '\n');
const shot = async (driver, name) => writeFileSync(join(work, `${name}.png`), await screenshot(driver), 'base64');
const texts = async (els) => Promise.all(els.map(async (e) => (await e.getText()).trim()));
const notices = (driver) => driver.findElements(By.css('.import-notice [data-testid=import-notice]'));
const sizes = [[1280, 800], [960, 800]];

async function shots(driver, name) {
  for (const [width, height] of sizes) {
    await driver.manage().window().setRect({ width, height });
    await driver.wait(async () => (await driver.executeScript('return window.innerWidth')) <= width, wait, 'the window kept its width');
    await shot(driver, `${name}-${width}`);
  }
  await driver.manage().window().setRect({ width: 1280, height: 800 });
}

test('an import names every file not taken and every repeated file until the user closes the notice', async () => {
  assert.ok(program && data, 'VELTRANE_WINDOW_PROGRAM and VELTRANE_DATA name the program and its data folder');
  const inbox = join(work, 'inbox');
  mkdirSync(inbox, { recursive: true });
  const a = join(inbox, 'bid_a.docx');
  const other = join(inbox, '另一家.docx');
  const b = join(inbox, 'bid_b.docx');
  const empty = join(inbox, '空文件.txt');
  copyFileSync(join(samples, 'bid_a.docx'), a);
  copyFileSync(join(samples, 'bid_a.docx'), other);
  copyFileSync(join(samples, 'bid_b.docx'), b);
  writeFileSync(empty, '');

  session = await startWindowForCalls(program);
  const { driver } = session;
  await clickable(driver, await visible(driver, button('新建项目')));
  const modal = "//div[contains(@class,'ant-modal')][.//div[contains(@class,'ant-modal-title') and normalize-space(.)='新建项目']]";
  await (await visible(driver, By.xpath(`${modal}//input[@placeholder='请输入项目名称']`))).sendKeys('重复与空文件');
  await clickable(driver, await visible(driver, By.xpath(`${modal}//button[normalize-space(.)='确定']`)));
  await messageShown(driver, '项目「重复与空文件」已创建并打开');

  // The same bytes under two names and an empty file among the bids.
  answer([a, other, b, empty]);
  await clickable(driver, await visible(driver, button('导入投标')));
  const notice = await visible(driver, By.css('.import-notice [data-testid=import-notice]'), 300000);
  assert.deepEqual(await texts(await notice.findElements(By.css('[data-testid=import-refused]'))),
    ['空文件.txt：文件为空（0 字节），没有可读取的内容']);
  const repeated = await notice.findElements(By.css('[data-testid=import-repeated]'));
  assert.equal(repeated.length, 1);
  assert.match(await repeated[0].getText(), /^另一家\.docx 与 bid_a\.docx 内容完全相同/);
  // Both are in the project: the repeat is evidence, never dropped on its own.
  await driver.wait(async () => (await driver.findElements(By.css('[data-testid=doc-item]'))).length === 3, wait, 'the list lacks a bid');
  await shots(driver, 'import-notice');

  // Still there long after the notices that fade (those go after 3 s, the old one after 12 s).
  await driver.sleep(15000);
  assert.equal((await notices(driver)).length, 1, 'the notice went away on its own');
  assert.equal(await notice.isDisplayed(), true);
  await clickable(driver, await repeated[0].findElement(By.xpath(".//button[normalize-space(.)='保留']")));
  await visible(driver, By.xpath("//*[@data-testid='import-repeated']//span[normalize-space(.)='已保留']"));
  await clickable(driver, await driver.findElement(By.css('.import-notice .ant-alert-close-icon')));
  await driver.wait(async () => (await notices(driver)).length === 0, wait, 'the notice did not close');

  // The same file chosen again later: named, and removed at the user's word.
  answer([a]);
  await clickable(driver, await visible(driver, button('导入投标')));
  const again = await visible(driver, By.css('.import-notice [data-testid=import-repeated]'), 300000);
  assert.match(await again.getText(), /^bid_a\.docx 与 bid_a\.docx 内容完全相同/);
  await driver.wait(async () => (await driver.findElements(By.css('[data-testid=doc-item]'))).length === 4, wait, 'the repeat was not imported');
  await clickable(driver, await again.findElement(By.xpath(".//button[normalize-space(.)='移除']")));
  await visible(driver, By.xpath("//*[@data-testid='import-repeated']//span[normalize-space(.)='已移除']"), wait);
  await driver.wait(async () => (await driver.findElements(By.css('[data-testid=doc-item]'))).length === 3, wait, 'the repeat was not removed');
  const listed = await call(driver, 'GetDocumentList');
  assert.deepEqual(listed.map((d) => d.name).sort(), ['bid_a.docx', 'bid_b.docx', '另一家.docx'].sort());
  await shot(driver, 'import-notice-removed');
  await clickable(driver, await driver.findElement(By.css('.import-notice .ant-alert-close-icon')));
});

// A tender of 100 clauses; two bids copy different halves of it and share twelve paragraphs of
// their own: scored whole they share little, filtered their own text is mostly shared, and their
// score rises.
function writeSet(folder) {
  mkdirSync(folder, { recursive: true });
  let seed = 20261217;
  const next = () => (seed = (seed * 1664525 + 1013904223) >>> 0) / 2 ** 32;
  const han = (n) => Array.from({ length: n }, () => String.fromCharCode(0x4e00 + Math.floor(next() * 0x5000))).join('');
  const tender = Array.from({ length: 100 }, (_, i) => `第${i + 1}条 ${han(70)}。`);
  const shared = Array.from({ length: 12 }, (_, i) => `双方共同自拟的第${i + 1}段：${han(50)}。`);
  const own = (n) => Array.from({ length: n }, () => `${han(50)}。`);
  const write = (name, lines) => {
    const path = join(folder, name);
    writeFileSync(path, lines.join('\n') + '\n');
    return path;
  };
  return {
    tender: write('tender.txt', tender),
    bids: [
      write('bid_01.txt', [...tender.slice(0, 45), ...own(8), ...shared]),
      write('bid_02.txt', [...tender.slice(45, 90), ...own(8), ...shared]),
      write('bid_03.txt', [...tender.slice(20, 70), ...own(6)]),
    ],
  };
}

test('a rise reads as a rise and a Word file names no page', async () => {
  const set = writeSet(join(work, 'set'));
  const docxA = join(samples, 'bid_a.docx');
  const docxB = join(samples, 'bid_b.docx');
  if (!session) session = await startWindowForCalls(program);
  const { driver } = session;
  await driver.navigate().refresh();
  const { start } = await openFilledProject(driver, { name: '过滤与页码', tender: set.tender, bids: [...set.bids, docxA, docxB] }, wait);
  await driver.executeScript(
    "window.__veltrane.on('comparison:progress', (p) => { if (p && p.taskId) window.__figuresTask = p.taskId; });");
  await clickable(driver, start);
  await visible(driver, By.css('.wb-result-summary'), 300000);
  const taskId = await driver.executeScript('return window.__figuresTask');
  const { results } = await call(driver, 'GetComparisonResults', taskId);

  // Every filter tag against the figures it stands for.
  const rows = await driver.findElements(By.css('tr.result-row'));
  let rises = 0;
  for (const tr of rows) {
    // Text the table has clipped to an ellipsis is still its cell's.
    const [left, right] = await driver.executeScript('return [...arguments[0].cells].slice(0, 2).map((c) => c.textContent.trim())', tr);
    const r = results.find((x) => x.leftFile.name === left && x.rightFile.name === right);
    assert.ok(r, `no result for ${left} / ${right}`);
    const change = await tr.findElements(By.css('.reduction-tag'));
    if (!(r.biddingFilterEnabled && r.originalSimilarity > 0)) continue;
    assert.equal(change.length, 1, `${left} / ${right} has no filter tag`);
    const tag = await driver.executeScript('return arguments[0].textContent.trim()', change[0]);
    const diff = Math.abs(r.similarity - r.originalSimilarity) * 100;
    const rise = r.similarity > r.originalSimilarity && diff.toFixed(1) !== '0.0';
    const sign = diff.toFixed(1) === '0.0' ? '' : rise ? '+' : '-';
    assert.equal(tag, `${sign}${diff.toFixed(1)}%`, `${left} / ${right}: ${r.originalSimilarity} → ${r.similarity}`);
    assert.doesNotMatch(tag, /--/);
    if (rise) {
      rises++;
      await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", change[0]);
      await driver.actions().move({ origin: change[0] }).perform();
      const tip = await visible(driver, By.xpath(`//div[contains(@class,'ant-tooltip-inner')][contains(.,'招标过滤增加')]`), wait);
      assert.equal(await tip.getText(), `原始相似度: ${(r.originalSimilarity * 100).toFixed(1)}%，招标过滤增加: ${diff.toFixed(1)}%`);
    }
  }
  console.log(`filter tags: ${rows.length} rows, ${rises} rises`);
  assert.ok(rises > 0, 'no pair rose with the filter; the set no longer shows the case');
  await shots(driver, 'filter-rise');

  // Word lays out its own pages: a DOCX pair's cards name no page rather than page 1.
  const rowOf = (l, r) => By.xpath(`//tr[contains(@class,'result-row')][contains(., '${l}')][contains(., '${r}')]/td[1]`);
  await clickable(driver, await visible(driver, rowOf('bid_a.docx', 'bid_b.docx')));
  const docxCard = await visible(driver, By.css('[data-testid=match-card]'));
  const pageTag = await docxCard.findElement(By.xpath(".//div[contains(@class,'match-card-head')]/span[contains(@class,'ant-tag')][2]"));
  assert.equal((await pageTag.getText()).trim(), 'P-·P-');
  await shots(driver, 'docx-pages');
});
