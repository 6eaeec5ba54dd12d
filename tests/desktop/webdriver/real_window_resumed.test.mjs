// The real program closed by its title bar two seconds into an import of 24 bids, then started
// again: the workbench opened at once shows the bids whose parse the start took up again as
// being read, and follows them until every one is read or failed, without the user leaving it.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { closeByTitleBar, chooseBids } from './closing.mjs';
import { By, call, clickable, endWindow, screenshot, startWindowForCalls, visible, wait } from './session.mjs';

const program = process.env.VELTRANE_WINDOW_PROGRAM;
const work = resolve(process.env.VELTRANE_DATA ?? '.', '..');
const answers = join(work, 'dialog-answer.txt');
process.env.VELTRANE_DIALOG_ANSWERS = answers;
const files = 24;
const name = '关闭后继续解析';

let session;
afterEach(async () => {
  if (session) await endWindow(session);
  session = undefined;
});

const button = (text) => By.xpath(`//button[normalize-space(.)='${text}']`);
const card = `//div[@data-testid='project-card'][.//div[contains(@class,'project-card-name') and normalize-space(.)='${name}']]`;

// Each side-bar row's status line as the user reads it, recorded at every change.
const watchSidebar = `
  window.__vtRows = [];
  // The status line when there is one, else the counts.
  const read = () => [...document.querySelectorAll('[data-testid=doc-item]')].map((d) =>
    (d.querySelector('.doc-item-pending, .doc-item-stalled, .doc-item-error') ?? d.querySelector('.doc-item-stats'))?.innerText.trim() ?? '');
  const note = () => {
    const rows = read();
    if (JSON.stringify(rows) !== JSON.stringify(window.__vtRows.at(-1))) window.__vtRows.push(rows);
  };
  note();
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });`;

test(`after a close during an import of ${files} bids, the next start's workbench follows every bid to its end`, async () => {
  assert.ok(program, 'VELTRANE_WINDOW_PROGRAM names the program');
  const chosen = chooseBids(join(work, 'bids'), files);
  session = await startWindowForCalls(program);
  let { driver } = session;
  await clickable(driver, await visible(driver, button('新建项目')));
  const dialog = `//div[contains(@class,'ant-modal')][.//div[contains(@class,'ant-modal-title') and normalize-space(.)='新建项目']]`;
  await (await visible(driver, By.xpath(`${dialog}//input[@placeholder='请输入项目名称']`))).sendKeys(name);
  await clickable(driver, await visible(driver, By.xpath(`${dialog}//button[normalize-space(.)='确定']`)));
  writeFileSync(answers, chosen.join('\n') + '\n');
  await clickable(driver, await visible(driver, button('导入投标'), wait));
  await visible(driver, button('导入中...'), wait);
  await driver.sleep(2000);
  await closeByTitleBar(session);
  session = undefined;

  session = await startWindowForCalls(program);
  driver = session.driver;
  await driver.manage().window().setRect({ x: 0, y: 0, width: 1280, height: 800 });
  await clickable(driver, await visible(driver, By.xpath(`${card}//button[normalize-space(.)='打开']`), 180000));
  await visible(driver, By.xpath(`//*[@data-testid='doc-sidebar']//*[normalize-space(.)='(${files})']`), wait);
  await driver.executeScript(watchSidebar);
  const atOpen = await call(driver, 'GetDocumentList');
  const unfinishedAtOpen = atOpen.filter((d) => d.status === 'pending' || d.status === 'parsing').length;
  console.log(`${unfinishedAtOpen} of ${files} bids were still being read when the workbench opened`);
  if (unfinishedAtOpen > 0) {
    for (const width of [1280, 960]) {
      await driver.manage().window().setRect({ x: 0, y: 0, width, height: 800 });
      writeFileSync(join(work, `resumed-reading-${width}.png`), await screenshot(driver), 'base64');
    }
    await driver.manage().window().setRect({ x: 0, y: 0, width: 1280, height: 800 });
  }

  // The user stays on the workbench: the side bar alone must come to the end.
  const final = (t) => t !== '' && t !== '正在解析...';
  let rows;
  await driver
    .wait(async () => (rows = (await driver.executeScript('return window.__vtRows')).at(-1)).length === files && rows.every(final), 300000)
    .catch(() => assert.fail(`the side bar did not follow the program to the end: ${JSON.stringify(rows)}`));
  const docs = await call(driver, 'GetDocumentList');
  assert.ok(docs.every((d) => d.status === 'done' || d.status === 'error'), JSON.stringify(docs.map((d) => d.status)));
  const seen = await driver.executeScript('return window.__vtRows');
  for (const snapshot of seen) {
    for (const t of snapshot) {
      assert.ok(!t.startsWith('解析未完成'), `a bid the program was reading was called unfinished: ${t}`);
    }
  }
  if (unfinishedAtOpen > 0) {
    assert.ok(seen.some((s) => s.includes('正在解析...')), 'the resumed parses never showed as being read');
  }
  // Every row as the program has it, also the counts of the ones read.
  const byId = new Map(docs.map((d) => [d.id, d]));
  const shown = await driver.executeScript(`return [...document.querySelectorAll('[data-testid=doc-item]')].map((d) => d.innerText)`);
  assert.equal(shown.length, files);
  for (const d of byId.values()) {
    const line = shown.find((t) => t.includes(d.name));
    assert.ok(line, `${d.name} is not in the side bar`);
    if (d.status === 'done') assert.match(line, new RegExp(`字 ${d.wordCount.toLocaleString('en-US')} `), `${d.name}: ${line}`);
    else assert.match(line, /解析失败: ./, `${d.name}: ${line}`);
  }
  for (const width of [1280, 960]) {
    await driver.manage().window().setRect({ x: 0, y: 0, width, height: 800 });
    writeFileSync(join(work, `resumed-done-${width}.png`), await screenshot(driver), 'base64');
  }
});
