// The real program in its window over its own data folder: a project created through the
// project list outlives a restart, then opens and is deleted with the confirmation.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { By, until, startWindow, endWindow, childrenOf, messageShown, settled, visible, wait } from './session.mjs';

const program = process.env.VELTRANE_WINDOW_PROGRAM;
const name = '城市道路改造工程 Los 3';
const description = '第一批投标文件的比对';

let session;
afterEach(async () => {
  if (session) await endWindow(session);
  session = undefined;
});

const xText = (s) => `'${s}'`; // the texts used here hold no quote
const button = (text) => By.xpath(`//button[normalize-space(.)=${xText(text)}]`);
const cardXPath = `//div[@data-testid='project-card'][.//div[contains(@class,'project-card-name') and normalize-space(.)=${xText(name)}]]`;

const open = async () => {
  session = await startWindow(program);
  return session.driver;
};

// Through the title bar's close button, as a user quits; the program must then be gone.
async function quit(driver) {
  const close = await visible(driver, By.css('button[aria-label="关闭"]'));
  // The program may be gone before the click is answered; its exit is what is checked. A click
  // that something in front of the button took never reached the program, so it fails here.
  await close.click().catch((e) => {
    if (e.name === 'ElementClickInterceptedError' || e.name === 'ElementNotInteractableError') throw e;
  });
  // The program's shut-down keeps to 30 seconds whatever is still running; how long it took is
  // printed, and only a hang fails here.
  const started = Date.now();
  const deadline = started + wait;
  while (childrenOf(session.driverProcess.pid).length > 0) {
    assert.ok(Date.now() < deadline, 'the program is still running after its close button');
    await new Promise((r) => setTimeout(r, 100));
  }
  console.log(`the program ended ${Date.now() - started} ms after its close button`);
  await endWindow(session);
  session = undefined;
}

test('a project is created, outlives a restart, opens and is deleted', async () => {
  assert.ok(program, 'VELTRANE_WINDOW_PROGRAM names the program');

  // First run, a fresh data folder: the empty state, then the dialog.
  let driver = await open();
  await visible(driver, By.xpath(`//*[normalize-space(text())='暂无项目，请创建新项目开始使用']`));
  await (await visible(driver, button('新建项目'))).click();
  const dialog = `//div[contains(@class,'ant-modal')][.//div[contains(@class,'ant-modal-title') and normalize-space(.)='新建项目']]`;
  await (await visible(driver, By.xpath(`${dialog}//input[@placeholder='请输入项目名称']`))).sendKeys(name);
  await (await visible(driver, By.xpath(`${dialog}//textarea[@placeholder='请输入项目描述（可选）']`))).sendKeys(description);
  await (await visible(driver, By.xpath(`${dialog}//button[normalize-space(.)='确定']`))).click();

  // Created and opened on the workbench; back to the list, where its card is.
  await messageShown(driver, `项目「${name}」已创建并打开`);
  await visible(driver, By.xpath(`//span[normalize-space(.)=${xText(name)}]`));
  assert.match(await driver.getCurrentUrl(), /#\/workspace$/);
  await (await visible(driver, button('返回'))).click();
  const desc = await (await driver.wait(until.elementLocated(By.xpath(`${cardXPath}//div[contains(@class,'project-card-desc')]`)), wait)).getAttribute('textContent');
  assert.equal(desc, description);
  await quit(driver);

  // Second run on the same folder: still listed; it opens and is deleted.
  driver = await open();
  await visible(driver, By.xpath(cardXPath));
  await (await visible(driver, By.xpath(`${cardXPath}//button[normalize-space(.)='打开']`))).click();
  await messageShown(driver, `已打开项目: ${name}`);
  await (await visible(driver, button('返回'))).click();
  await (await visible(driver, By.xpath(`${cardXPath}//button[@aria-label='更多']`))).click();
  await (await visible(driver, By.xpath(`//li[contains(@class,'ant-dropdown-menu-item')][normalize-space(.)='删除']`))).click();
  const confirm = `//div[contains(@class,'ant-modal-confirm')]`;
  await visible(driver, By.xpath(`${confirm}//*[normalize-space(.)=${xText(`确定要删除项目 "${name}" 吗？此操作将删除项目下的所有文档和查重结果，且不可恢复。`)}]`));
  await (await settled(driver, await visible(driver, By.xpath(`${confirm}//button[normalize-space(.)='删除']`)))).click();
  await messageShown(driver, '项目删除成功');
  // The message and the empty list show while the confirmation still fades out over the whole
  // window; on a loaded machine a click on the title bar then lands on the fading dialog.
  await driver.wait(async () => (await driver.findElements(By.xpath(confirm))).length === 0, wait,
    'the confirmation is still open after the deletion');
  await visible(driver, By.xpath(`//*[normalize-space(text())='暂无项目，请创建新项目开始使用']`));
  assert.equal((await driver.findElements(By.css('[data-testid=project-card]'))).length, 0);
  await quit(driver);

  // Third run: the deletion was kept.
  driver = await open();
  await visible(driver, By.xpath(`//*[normalize-space(text())='暂无项目，请创建新项目开始使用']`));
  assert.equal((await driver.findElements(By.css('[data-testid=project-card]'))).length, 0);
});
