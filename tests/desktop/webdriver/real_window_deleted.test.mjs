// The real program in two windows on one data folder, and beside the command line: when the
// project open in a window is deleted elsewhere, the window returns to the project list, which
// names the project until the user closes the notice, instead of reporting failures of its
// missing records, or an import as done.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { join, resolve } from 'node:path';
import { By, clickable, endWindow, messageShown, screenshot, settled, shownMessages, startWindow, visible, wait } from './session.mjs';

const program = process.env.VELTRANE_WINDOW_PROGRAM;
const data = process.env.VELTRANE_DATA;
const work = resolve(data, '..');
const answers = join(work, 'dialog-answer.txt');
process.env.VELTRANE_DIALOG_ANSWERS = answers;

const sessions = [];
after(async () => {
  for (const s of sessions) await endWindow(s);
});

const xText = (s) => `'${s}'`; // the texts used here hold no quote
const button = (text, scope = '') => By.xpath(`${scope}//button[normalize-space(.)=${xText(text)}]`);
const card = (name) => `//div[@data-testid='project-card'][.//div[contains(@class,'project-card-name') and normalize-space(.)=${xText(name)}]]`;
const answer = (paths) => writeFileSync(answers, paths.join('\n') + '\n');

const click = async (driver, locator) => (await settled(driver, await visible(driver, locator))).click();

async function open() {
  const s = await startWindow(program);
  sessions.push(s);
  await visible(s.driver, button('新建项目'));
  return s.driver;
}

async function createAndOpen(driver, name) {
  await click(driver, button('新建项目'));
  const dialog = `//div[contains(@class,'ant-modal')][.//div[contains(@class,'ant-modal-title') and normalize-space(.)='新建项目']]`;
  await (await visible(driver, By.xpath(`${dialog}//input[@placeholder='请输入项目名称']`))).sendKeys(name);
  await click(driver, By.xpath(`${dialog}//button[normalize-space(.)='确定']`));
  await messageShown(driver, `项目「${name}」已创建并打开`);
  await visible(driver, By.xpath(`//div[contains(@class,'wb-toolbar')]//span[normalize-space(.)=${xText(name)}]`));
}

// The window is back on the project list, which no longer holds the project and names it until
// the user closes the notice; no failure was shown on the way.
async function backOnTheList(driver, name, shot) {
  const lost = await visible(driver, By.css('[data-testid=project-lost-notice]'));
  assert.equal((await lost.getText()).trim(), `项目「${name}」已被删除，已返回项目列表`);
  await visible(driver, button('新建项目'));
  assert.match(await driver.getCurrentUrl(), /#\/$/);
  await driver.wait(async () => (await driver.findElements(By.xpath(card(name)))).length === 0, wait, 'the deleted project is still listed');
  mkdirSync(work, { recursive: true });
  writeFileSync(join(work, shot), Buffer.from(await screenshot(driver), 'base64'));
  const errors = (await shownMessages(driver)).filter((m) => m.kind === 'error');
  assert.deepEqual(errors.map((m) => m.text), [], 'failures shown beside the deletion');
  await clickable(driver, await lost.findElement(By.css('.ant-alert-close-icon')));
  await driver.wait(async () => (await driver.findElements(By.css('[data-testid=project-lost-notice]'))).length === 0, wait,
    'the notice of the deletion did not close');
}

function bids(n) {
  const dir = join(work, 'bids');
  mkdirSync(dir, { recursive: true });
  return Array.from({ length: n }, (_, i) => {
    const path = join(dir, `bid_${i + 1}.txt`);
    const lines = Array.from({ length: 200 }, (_, k) => `第${i + 1}号投标人第${k + 1}条承诺：按期交付全部货物并提供三年质保服务。`);
    writeFileSync(path, lines.join('\n') + '\n');
    return path;
  });
}

test('a project deleted in another window', async () => {
  assert.ok(program && data, 'VELTRANE_WINDOW_PROGRAM and VELTRANE_DATA name the program and its data folder');
  const name = '另一窗口删除的项目';
  const b = await open();
  await createAndOpen(b, name);

  // Window A deletes it from its project list.
  const a = await open();
  await click(a, By.xpath(`${card(name)}//button[@aria-label='更多']`));
  await click(a, By.xpath(`//li[contains(@class,'ant-dropdown-menu-item')][normalize-space(.)='删除']`));
  await click(a, button('删除', `//div[contains(@class,'ant-modal-confirm')]`));
  await messageShown(a, '项目删除成功');

  // Window B still shows it, until its next step finds it gone.
  answer(bids(2));
  await click(b, button('导入投标', "//div[contains(@class,'wb-toolbar')]"));
  await backOnTheList(b, name, 'deleted-in-other-window.png');
});

// The window converts one bid per core at a time, and its overlay passes the third bid once the
// first of them are in. Six rounds of them leave the import running for rounds more after that,
// however slowly the command line starts beside it on a busy machine.
const bidsForALongImport = () => 6 * availableParallelism();

// The import reported as done: the deletion did not land while it ran. Its times, counted from
// the start of the command line's delete, tell which side was late.
function reportedDone(done, asked, deleted) {
  return `the import was reported as done ("${done.text}") ${done.at - asked} ms after the delete began, which ` +
    `returned after ${deleted - asked} ms: if before then, the import ended first and this set-up lost its race; ` +
    'if after, the window missed the deletion';
}

test('a project deleted by the command line while the window imports into it', async () => {
  const name = '导入中被删除的项目';
  const b = sessions[0]?.driver ?? (await open());
  await createAndOpen(b, name);
  const project = execFileSync(program, ['--data-dir', data, 'project', 'list'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const id = JSON.parse(project).find((p) => p.name === name).id;

  const n = bidsForALongImport();
  answer(bids(n));
  await click(b, button('导入投标', "//div[contains(@class,'wb-toolbar')]"));
  // Deleted once a few files are in. The line is read in one look: the overlay goes with the import.
  const fileLine = "return document.querySelector('[data-testid=import-overlay] .wb-overlay-file')?.textContent ?? ''";
  await b.wait(async () => {
    const m = (await b.executeScript(fileLine)).match(new RegExp(`第 (\\d+)/${n} 个`));
    return m && Number(m[1]) >= 3;
  }, wait, 'the import did not get going');
  const asked = Date.now();
  execFileSync(program, ['--data-dir', data, 'project', 'delete', '--id', id], { stdio: 'ignore' });
  const deleted = Date.now();
  const outcome = await b.wait(async () => {
    if ((await b.findElements(By.css('[data-testid=project-lost-notice]'))).length > 0) return {};
    const done = (await shownMessages(b)).find((m) => m.text.includes('成功导入'));
    return done ? { done } : null;
  }, wait, 'the window neither found the project gone nor ended its import');
  if (outcome.done) assert.fail(reportedDone(outcome.done, asked, deleted));
  await backOnTheList(b, name, 'deleted-during-import.png');
  const done = (await shownMessages(b)).filter((m) => m.text.includes('成功导入'));
  assert.deepEqual(done, [], 'the import was reported as done');
});
