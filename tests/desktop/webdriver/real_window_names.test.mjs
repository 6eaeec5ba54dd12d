// The real program in its window over a bid whose file name carries a right-to-left override and
// a bell, in a project whose name carries an override too: the side bar, the result table, the
// detail, the locate viewer and the report manager show each name escaped, as the terminal lines
// do, inside an isolate of its own, while the records keep the names as they are.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, call, clickable, endWindow, openFilledProject, screenshot, startWindowForCalls, visible, wait } from './session.mjs';

const program = process.env.VELTRANE_WINDOW_PROGRAM;
const work = resolve(process.env.VELTRANE_DATA ?? '.', '..');
const samples = resolve(dirname(fileURLToPath(import.meta.url)), '../../../samples');

// Shown raw, the override turns the file into "F" and "xcod.exe" and the bell rings.
const bidName = 'F\x07\u202eexe.docx';
const bidShown = 'F\\x07\\u202eexe.docx';
const projectName = '名称\u202e测试';
const projectShown = '名称\\u202e测试';
// Every code point the names escape but the line ends and tabs of the page's own layout.
const raw = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/;

const rowsAt = By.css("[data-testid='result-table'] tr.ant-table-row");
const shot = async (driver, name) => writeFileSync(join(work, `${name}.png`), await screenshot(driver), 'base64');

// The names a part of the page shows, each with how its isolate is laid out.
const namesIn = `
  return [...document.querySelectorAll(arguments[0])].map((el) => {
    const bdi = el.querySelector('bdi');
    return { text: el.innerText.trim(), isolated: bdi ? getComputedStyle(bdi).unicodeBidi : 'none' };
  });`;

let session;

before(async () => {
  assert.ok(program, 'VELTRANE_WINDOW_PROGRAM names the program');
  const folder = join(work, 'bids');
  mkdirSync(folder, { recursive: true });
  const hostile = join(folder, bidName);
  copyFileSync(join(samples, 'bid_b.docx'), hostile);
  session = await startWindowForCalls(program);
  const { driver } = session;
  await driver.manage().window().setRect({ x: 0, y: 0, width: 1280, height: 800 });
  const { start } = await openFilledProject(driver, {
    name: projectName,
    shown: projectShown,
    tender: join(samples, 'tender.docx'),
    bids: [hostile, join(samples, 'bid_a.docx')],
  });
  await clickable(driver, start);
  await visible(driver, rowsAt, 300000);
});

after(async () => {
  if (session) await endWindow(session);
});

test('the side bar, the result table and the detail show the escaped names, each in its own isolate', async () => {
  const { driver } = session;
  const project = await driver.executeScript(namesIn, '.wb-project-name');
  assert.deepEqual(project, [{ text: projectShown, isolated: 'isolate' }]);

  const side = await driver.executeScript(namesIn, "[data-testid='doc-item'] .doc-name");
  assert.deepEqual(side.map((n) => n.text).sort(), [bidShown, 'bid_a.docx', 'tender.docx'].sort());
  assert.ok(side.every((n) => n.isolated === 'isolate'), JSON.stringify(side));

  const cells = await driver.executeScript(namesIn, "[data-testid='result-table'] tr.ant-table-row td.result-name");
  assert.deepEqual(cells.map((n) => n.text).sort(), [bidShown, 'bid_a.docx'].sort());
  assert.ok(cells.every((n) => n.isolated === 'isolate'), JSON.stringify(cells));

  await clickable(driver, (await driver.findElements(rowsAt))[0].findElement(By.css('.risk-pill')));
  await visible(driver, By.css('.wb-lower-content .match-view'), wait);
  const strip = await driver.executeScript(namesIn, '.wb-lower-head .wb-lower-name');
  assert.deepEqual(strip.map((n) => n.text).sort(), [bidShown, 'bid_a.docx'].sort());
  assert.ok(strip.every((n) => n.isolated === 'isolate'), JSON.stringify(strip));

  // Nothing of the names reaches the page raw.
  const text = await driver.executeScript('return document.body.innerText');
  assert.doesNotMatch(text, raw);
  await shot(driver, 'names-workbench-1280');

  // Only what is shown is escaped: the records keep the names.
  const documents = (await call(driver, 'GetDocumentList')) ?? [];
  assert.ok(documents.some((d) => d.name === bidName), JSON.stringify(documents.map((d) => d.name)));
});

test('the report manager names the pair escaped', async () => {
  const { driver } = session;
  const row = (await driver.findElements(rowsAt))[0];
  await clickable(driver, await row.findElement(By.xpath(".//button[normalize-space(.)='报告']")));
  const modal = await visible(driver, By.xpath("//div[contains(@class,'ant-modal')][.//*[normalize-space(.)='报告管理']]"), wait);
  const names = await driver.executeScript(namesIn, '.report-pair-name');
  assert.deepEqual(names.map((n) => n.text).sort(), [bidShown, 'bid_a.docx'].sort());
  assert.ok(names.every((n) => n.isolated === 'isolate'), JSON.stringify(names));
  // Taken once the dialog has finished zooming in.
  await driver.wait(async () => (await driver.findElements(By.css('.ant-modal[class*="ant-zoom"]'))).length === 0, wait);
  await shot(driver, 'names-report-manager-1280');
  await clickable(driver, await modal.findElement(By.css('.ant-modal-close')));
  await driver.wait(async () => !(await modal.isDisplayed().catch(() => false)), wait, 'the report manager did not close');
});

test('the locate viewer names each side escaped', async () => {
  const { driver } = session;
  await clickable(driver, await visible(driver, By.css('[data-testid=match-card] .match-side-left .locate-button'), wait));
  await visible(driver, By.css('.document-locate-modal .document-panel-name'), wait);
  const sides = [];
  for (const side of ['左文档', '右文档']) {
    await driver.wait(async () => (await driver.executeScript(namesIn, '.document-locate-modal .locate-title .ant-tag'))[0]?.text === side, wait, `the viewer does not show the ${side}`);
    const [title] = await driver.executeScript(namesIn, '.document-locate-modal .locate-title-name');
    const [panel] = await driver.executeScript(namesIn, '.document-locate-modal .document-panel-name');
    assert.deepEqual(panel, title, side);
    sides.push(title);
    if (side === '左文档') await driver.actions().keyDown('\uE004').keyUp('\uE004').perform(); // Tab: the other side
  }
  assert.deepEqual(sides.map((n) => n.text).sort(), [bidShown, 'bid_a.docx'].sort());
  assert.ok(sides.every((n) => n.isolated === 'isolate'), JSON.stringify(sides));
  assert.doesNotMatch(await driver.executeScript('return document.body.innerText'), raw);
  await shot(driver, 'names-locate-1280');
  await driver.actions().keyDown('\uE00C').keyUp('\uE00C').perform(); // Escape closes it
});
