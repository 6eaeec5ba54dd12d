// The real program closed by its title bar while it imports 48 bids (Word and LibreOffice DOCX,
// converted PDFs), one, three and eight seconds after the click: after the next start every
// chosen file is in the project's side bar, read, or failed with the reason, as is the one file
// removed while the program was closed.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import { basename, join, resolve } from 'node:path';
import { closeByTitleBar, chooseBids } from './closing.mjs';
import { By, call, clickable, endWindow, messageShown, screenshot, startWindowForCalls, visible, wait } from './session.mjs';

const program = process.env.VELTRANE_WINDOW_PROGRAM;
const work = resolve(process.env.VELTRANE_DATA ?? '.', '..');
const answers = join(work, 'dialog-answer.txt');
process.env.VELTRANE_DIALOG_ANSWERS = answers;
const files = 48;

let session;
afterEach(async () => {
  if (session) await endWindow(session);
  session = undefined;
});

const button = (text) => By.xpath(`//button[normalize-space(.)='${text}']`);
const card = (name) => `//div[@data-testid='project-card'][.//div[contains(@class,'project-card-name') and normalize-space(.)='${name}']]`;

const statuses = (docs) => docs.reduce((n, d) => ({ ...n, [d.status]: (n[d.status] ?? 0) + 1 }), {});

for (const seconds of [1, 3, 8]) {
  test(`closed ${seconds} s into an import of ${files} bids, every bid is read or named after the next start`, async () => {
    assert.ok(program, 'VELTRANE_WINDOW_PROGRAM names the program');
    const name = `关闭于${seconds}秒`;
    const chosen = chooseBids(join(work, `bids-${seconds}`), files);
    session = await startWindowForCalls(program);
    let { driver } = session;
    await clickable(driver, await visible(driver, button('新建项目')));
    const dialog = `//div[contains(@class,'ant-modal')][.//div[contains(@class,'ant-modal-title') and normalize-space(.)='新建项目']]`;
    await (await visible(driver, By.xpath(`${dialog}//input[@placeholder='请输入项目名称']`))).sendKeys(name);
    await clickable(driver, await visible(driver, By.xpath(`${dialog}//button[normalize-space(.)='确定']`)));
    await messageShown(driver, `项目「${name}」已创建并打开`);

    writeFileSync(answers, chosen.join('\n') + '\n');
    await clickable(driver, await visible(driver, button('导入投标')));
    await visible(driver, button('导入中...'), wait);
    await driver.sleep(seconds * 1000);
    const atClose = await call(driver, 'GetDocumentList');
    console.log(`${seconds} s: ${JSON.stringify(statuses(atClose))} of ${atClose.length} listed at the close`);
    await closeByTitleBar(session);
    session = undefined;

    // A file gone while the program was closed.
    const gone = chosen.at(-1);
    rmSync(gone);

    session = await startWindowForCalls(program);
    driver = session.driver;
    // The start takes the files left waiting up again; on a loaded machine the list takes a while.
    const restarted = Date.now();
    await clickable(driver, await visible(driver, By.xpath(`${card(name)}//button[normalize-space(.)='打开']`), 180000));
    console.log(`${seconds} s: the project list showed ${Date.now() - restarted} ms after the next start`);
    // The files the close left waiting are read again at the start; the list is read once they are.
    let docs;
    await driver.wait(async () => {
      docs = await call(driver, 'GetDocumentList');
      return docs.every((d) => d.status === 'done' || d.status === 'error');
    }, 300000, 'the files left waiting were not read after the start').catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(statuses(docs ?? []))}`);
    });
    console.log(`${seconds} s: ${JSON.stringify(statuses(docs))} after the next start`);
    const byName = new Map(docs.map((d) => [d.name, d]));
    for (const path of chosen) {
      const d = byName.get(basename(path));
      assert.ok(d, `${basename(path)} was chosen and left no trace`);
      if (path === gone) {
        // Read before the close, or named with the reason it could not be.
        if (d.status === 'error') assert.match(d.errorMsg ?? '', /./, `${d.name} failed without a reason`);
        continue;
      }
      assert.equal(d.status, 'done', `${d.name}: ${d.errorMsg}`);
    }
    assert.equal(docs.length, files, 'the list holds more than was chosen');

    // The side bar, read afresh, shows the same.
    await driver.navigate().refresh();
    await clickable(driver, await visible(driver, By.xpath(`${card(name)}//button[normalize-space(.)='打开']`), wait));
    await visible(driver, By.xpath(`//*[@data-testid='doc-sidebar']//*[normalize-space(.)='(${files})']`), wait);
    const failed = await driver.findElements(By.css('[data-testid=doc-item] .doc-item-error'));
    const pending = await driver.findElements(By.css('[data-testid=doc-item] .doc-item-pending'));
    assert.equal(pending.length, 0, 'a file shows as still being read');
    const gonePath = await Promise.all(failed.map((e) => e.getText()));
    assert.ok(failed.length <= 1, `more than the removed file failed: ${gonePath.join(' | ')}`);
    if (failed.length === 1) console.log(`the removed file: ${gonePath[0]}`);
    writeFileSync(join(work, `close-import-${seconds}s.png`), await screenshot(session.driver), 'base64');
  });
}
