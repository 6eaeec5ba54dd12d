// The real program in its window over the sample procurement: the documents are imported through
// the bound object, the check runs from the workbench, then the pair detail of the two bids that
// were prepared together is reviewed through the interface: the shared passage among the cards, the
// shared picture, and the spreadsheet export read back.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, until, startWindow, endWindow } from './session.mjs';

const program = process.env.VELTRANE_WINDOW_PROGRAM;
const samples = resolve(dirname(fileURLToPath(import.meta.url)), '../../../samples');
const shots = process.env.VELTRANE_SCREENSHOTS ?? join(process.env.VELTRANE_TEST_WORK ?? tmpdir(), 'screenshots');
const wait = 30000;
// Written word for word into bids A and B.
const planted = '本项目拟投入LED护眼教室灯一千二百八十六套';

let session;
after(async () => {
  if (session) await endWindow(session);
});

async function visible(driver, locator, ms = wait) {
  const el = await driver.wait(until.elementLocated(locator), ms, `nothing at ${locator}`);
  await driver.wait(until.elementIsVisible(el), ms, `not visible: ${locator}`);
  return el;
}

// WebKit's driver now and then calls a plainly visible control not interactable (table rows,
// toolbar buttons); the control is then pressed from the page, which runs the same handler.
async function clickable(driver, el) {
  try {
    await el.click();
  } catch (e) {
    if (e.name !== 'ElementNotInteractableError') throw e;
    await driver.executeScript('arguments[0].click()', el);
  }
}

const button = (text, scope = '') => By.xpath(`${scope}//button[normalize-space(.)='${text}']`);

async function shot(driver, name) {
  mkdirSync(shots, { recursive: true });
  writeFileSync(join(shots, `detail-${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}

async function call(driver, method, ...args) {
  const r = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__veltrane.call(arguments[0], arguments[1]).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }));`,
    method,
    args,
  );
  assert.ok(r.ok, `${method}: ${r.e}`);
  return r.v;
}

test('the pair prepared together, reviewed in the real window', async () => {
  assert.ok(program, 'VELTRANE_WINDOW_PROGRAM names the program');
  session = await startWindow(program);
  const { driver } = session;
  await driver.manage().setTimeouts({ script: 600000 });

  await visible(driver, button('新建项目'));
  const project = await call(driver, 'CreateProject', '教学楼照明改造', '样例采购');
  await call(driver, 'OpenProject', project.id);
  // The buyer's tender document and the four bids ("bidding" and "tender" in the back end's words).
  await call(driver, 'LoadBiddingDocument', join(samples, 'tender.docx'));
  await call(driver, 'LoadTenderDocuments', ['bid_a.docx', 'bid_b.docx', 'bid_c.pdf', 'bid_d.pdf'].map((f) => join(samples, f)));

  // The list shown at start predates the project: load the page again and open it from its card.
  await driver.navigate().refresh();
  const cardOpen = By.xpath(`//div[@data-testid='project-card'][.//*[normalize-space(.)='教学楼照明改造']]//button[normalize-space(.)='打开']`);
  await clickable(driver, await visible(driver, cardOpen));
  await visible(driver, By.xpath(`//*[@data-testid='doc-item'][contains(., 'bid_d.pdf')]`));
  const start = await visible(driver, button('开始查重', "//div[contains(@class,'wb-toolbar')]"));
  await driver.wait(until.elementIsEnabled(start), wait, 'the check cannot be started');
  await shot(driver, '0-workbench');
  await clickable(driver, start);
  const pairRow = By.xpath(`//tr[contains(@class,'result-row')][contains(., 'bid_a.docx') and contains(., 'bid_b.docx')]`);
  await clickable(driver, await visible(driver, By.xpath(`${pairRow.value}/td[1]`), 180000));
  await shot(driver, '1-results');

  // The planted passage among the cards; the list is virtualised, so it is scrolled into the page.
  const plantedCard = By.xpath(`//div[@data-testid='match-card'][.//div[contains(@class,'match-side-left')][contains(., '${planted}')]]`);
  const findPlanted = async () => {
    await visible(driver, By.css('[data-testid=match-card]'));
    let card = (await driver.findElements(plantedCard))[0];
    for (let i = 0; !card && i < 200; i++) {
      await driver.executeScript(`const s = document.querySelector('.paragraph-list [data-virtuoso-scroller]'); if (s) s.scrollTop += 200;`);
      card = (await driver.findElements(plantedCard))[0];
    }
    return card;
  };
  const found = await findPlanted();
  assert.ok(found, 'the planted passage is among the cards');
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', found);
  assert.ok((await found.findElements(By.css('.match-side-right .diff-equal'))).length > 0);
  await shot(driver, '2-planted-card');

  // The shared picture.
  await clickable(driver, await visible(driver, By.xpath(`//button[contains(@class,'detail-tab')][contains(., '重复图片')]`)));
  const pictures = await visible(driver, By.css('[data-testid=image-card] img[alt^="左文档图片"]'), 60000);
  await driver.wait(async () => (await pictures.getAttribute('naturalWidth')) > 0, wait, 'the left picture did not load');
  const right = await visible(driver, By.css('[data-testid=image-card] img[alt^="右文档图片"]'));
  assert.ok((await right.getAttribute('src')).startsWith('data:image/'));
  await shot(driver, '5-pictures');

  // The spreadsheet export, saved by the window into the download folder, read back.
  await clickable(driver, await visible(driver, By.xpath(`//button[contains(@class,'detail-tab')][contains(., '重复段落')]`)));
  await clickable(driver, await visible(driver, button('导出Excel')));
  await visible(driver, By.xpath(`//div[contains(@class,'ant-message-notice')][normalize-space(.)='导出成功']`));
  const folder = join(process.env.HOME, 'Downloads');
  let file;
  await driver.wait(() => {
    file = existsSync(folder) ? readdirSync(folder).find((f) => /^匹配结果_bid_[ab]_vs_bid_[ab]_\d{8}\.xlsx$/.test(f)) : undefined;
    return !!file;
  }, wait, `no export in ${folder}`);
  await shot(driver, '6-exported');
  const out = mkdtempSync(join(tmpdir(), 'detail-export-'));
  await new Promise((r) => setTimeout(r, 500)); // the download finishes writing
  execFileSync('soffice', [`-env:UserInstallation=file://${out}/profile`, '--headless', '--convert-to', 'csv:Text - txt - csv (StarCalc):44,34,76', '--outdir', out, join(folder, file)], { stdio: 'ignore', timeout: 180000 });
  const rows = readFileSync(join(out, file.replace(/\.xlsx$/, '.csv')), 'utf8').trim().split('\n');
  assert.equal(rows[0], '序号,左文档段落,右文档段落,左文档页码,右文档页码,相似度,匹配字数,左文档段落内容,右文档段落内容,左侧匹配文本,右侧匹配文本');
  assert.ok(rows.length >= 2);
  assert.ok(rows.some((r) => r.includes(planted)), 'the planted passage is in the export');
});
