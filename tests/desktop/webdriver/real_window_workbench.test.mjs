// The real program in its window over its own data folder: the sample procurement imported
// through the (answered) native dialogs, checked, reported, and a DOCX copy stripped of its author.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, until, startWindow, endWindow, messageShown, screenshot, visible, wait } from './session.mjs';

const program = process.env.VELTRANE_WINDOW_PROGRAM;
const data = process.env.VELTRANE_DATA;
const samples = resolve(dirname(fileURLToPath(import.meta.url)), '../../../samples');
const work = resolve(data, '..');
const answers = join(work, 'dialog-answer.txt');
// The window takes the next native dialog's answer from this file (test builds of the shell only read it under automation).
process.env.VELTRANE_DIALOG_ANSWERS = answers;
const bids = ['bid_a.docx', 'bid_b.docx', 'bid_c.pdf', 'bid_d.pdf'].map((f) => join(samples, f));

let session;
after(async () => {
  if (session) await endWindow(session);
});

const xText = (s) => `'${s}'`; // the texts used here hold no quote
const button = (text) => By.xpath(`//button[normalize-space(.)=${xText(text)}]`);
const modal = (title) => `//div[contains(@class,'ant-modal')][.//div[contains(@class,'ant-modal-title') and normalize-space(.)=${xText(title)}]]`;

const click = async (driver, locator) => (await visible(driver, locator)).click();
const answer = (paths) => writeFileSync(answers, paths.join('\n') + '\n');

// The same import on the command line, for the comparison of times.
function commandLineImport(name) {
  const dir = join(work, name);
  mkdirSync(dir, { recursive: true });
  const run = (...args) => execFileSync(program, ['--data-dir', dir, ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const id = JSON.parse(run('project', 'create', '--name', 'cli')).id;
  const t0 = Date.now();
  run('document', 'load-tender', '--project', id, '--paths', bids.join(','));
  return Date.now() - t0;
}

test('the sample procurement: import, check, report and property removal', async () => {
  assert.ok(program && data, 'VELTRANE_WINDOW_PROGRAM and VELTRANE_DATA name the program and its data folder');
  session = await startWindow(program);
  const { driver } = session;

  await click(driver, button('新建项目'));
  await (await visible(driver, By.xpath(`${modal('新建项目')}//input[@placeholder='请输入项目名称']`))).sendKeys('样例采购');
  await click(driver, By.xpath(`${modal('新建项目')}//button[normalize-space(.)='确定']`));
  await messageShown(driver, '项目「样例采购」已创建并打开');

  answer([join(samples, 'tender.docx')]);
  await click(driver, button('导入招标'));
  await messageShown(driver, '招标文件导入成功');

  // Once before the window's import and once after, so a cold first parse weighs on both sides.
  const cliBefore = commandLineImport('cli-before');
  answer(bids);
  const t0 = Date.now();
  await click(driver, button('导入投标'));
  const done = await messageShown(driver, '成功导入 4 个文档', 300000);
  const windowMs = done.at - t0;
  const items = await driver.findElements(By.css('[data-testid=doc-item]'));
  assert.equal(items.length, 5);
  const cliAfter = commandLineImport('cli-after');
  const line = `import of the 4 sample bids: ${windowMs} ms in the window (click to notice); on the command line ${cliBefore} ms before and ${cliAfter} ms after`;
  console.log(line);
  writeFileSync(join(work, 'import-times.txt'), line + '\n');

  await click(driver, button('开始查重'));
  await messageShown(driver, '查重完成', 300000);
  const rows = By.css('[data-testid=result-table] tbody tr.result-row');
  await driver.wait(until.elementLocated(rows), wait);
  // The pair with the highest similarity, sorted to the top, is the pair prepared together: a
  // high risk, as nearly all it holds outside the tender's text it shares.
  const sim = By.xpath(`//div[@data-testid='result-table']//th[normalize-space(.)='相似度']`);
  await click(driver, sim);
  await click(driver, sim);
  const top = (await driver.findElements(rows))[0];
  assert.equal(await top.findElement(By.css('.risk-pill')).getText(), '高风险');
  writeFileSync(join(work, 'workbench-after-sample-check.png'), await screenshot(driver), 'base64');

  // The HTML report of that pair, then found again by the manager.
  await top.findElement(By.xpath(`.//button[normalize-space(.)='报告']`)).click();
  const manager = modal('报告管理');
  await click(driver, By.xpath(`${manager}//div[@data-testid='report-card-html']//button[normalize-space(.)='生成']`));
  await messageShown(driver, 'HTML报告生成成功');
  await click(driver, By.xpath(`${manager}//button[normalize-space(.)='关闭']`));
  await driver.wait(until.elementIsNotVisible(await driver.findElement(By.xpath(manager))), wait);
  await (await driver.findElements(rows))[0].findElement(By.xpath(`.//button[normalize-space(.)='报告']`)).click();
  await visible(driver, By.xpath(`${manager}//div[@data-testid='report-card-html']//span[normalize-space(.)='已生成']`));
  await visible(driver, By.xpath(`${manager}//div[@data-testid='report-card-html']//button[normalize-space(.)='查看']`));
  writeFileSync(join(work, 'report-manager.png'), await screenshot(driver), 'base64');
  await click(driver, By.xpath(`${manager}//button[normalize-space(.)='关闭']`));
  const reports = readdirSync(data, { recursive: true }).filter((f) => String(f).endsWith('.html') && String(f).includes('report'));
  assert.ok(reports.length >= 1, 'no HTML report in the data folder');

  // A copy of a bid with its author, stripped into a folder of its own.
  const copies = join(work, 'copies');
  const out = join(work, 'cleaned');
  mkdirSync(copies, { recursive: true });
  mkdirSync(out, { recursive: true });
  const copy = join(copies, 'bid_a.docx');
  copyFileSync(bids[0], copy);
  const author = (file) => execFileSync('exiftool', ['-s3', '-Creator', '-LastModifiedBy', file], { encoding: 'utf8' }).trim();
  assert.notEqual(author(copy), '', 'the sample has no author to remove');

  await click(driver, By.xpath(`//button[normalize-space(.)='菜单']`));
  const tools = await visible(driver, By.xpath(`//li[contains(@class,'ant-dropdown-menu-submenu')][normalize-space(.)='文件工具']`));
  await driver.actions().move({ origin: tools }).perform();
  await click(driver, By.xpath(`//li[contains(@class,'ant-dropdown-menu-item')][normalize-space(.)='移除文件属性']`));
  const strip = modal('移除文件属性');
  await visible(driver, By.xpath(`${strip}//*[normalize-space(.)='待处理文件（5 个）']`));
  // The project's own files are left alone: only the copy is cleaned.
  for (let i = 0; i < 5; i++) await click(driver, By.xpath(`(${strip}//button[@aria-label='删除'])[1]`));
  answer([copy]);
  await click(driver, By.xpath(`${strip}//button[normalize-space(.)='选择文件']`));
  await visible(driver, By.xpath(`${strip}//*[normalize-space(.)='待处理文件（1 个）']`));
  answer([out]);
  await click(driver, By.xpath(`${strip}//button[normalize-space(.)='选择目录']`));
  await driver.wait(async () => (await driver.findElement(By.xpath(`${strip}//input[@placeholder='输出目录（默认：与源文件同目录）']`)).getAttribute('value')) === out, wait);
  await click(driver, By.xpath(`${strip}//button[normalize-space(.)='开始清理']`));
  await messageShown(driver, '处理完成：成功 1，跳过 0');
  writeFileSync(join(work, 'strip-dialog.png'), await screenshot(driver), 'base64');
  const cleaned = join(out, 'bid_a_cleaned.docx');
  assert.ok(existsSync(cleaned), 'no cleaned copy');
  assert.equal(author(cleaned), '');
  assert.notEqual(author(copy), '', 'the source was changed');
});
