// The real program in its window at its own size (1280×800) over six bids with long names and one
// bid that cannot be read: a click on a name that a tooltip lies over selects the row under the
// pointer, every row's actions are on screen and take real clicks, and the check names the bid it
// went without, on screen and in its report.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { By, clickable, endWindow, openFilledProject, screenshot, startWindowForCalls, visible, wait } from './session.mjs';
import { pageOrigin, programWindow, realClicksAt, realClicksHandled, realRest, screenPoint } from './real_input.mjs';
import { samples, writeSampleBids } from './sample_bids.mjs';

const program = process.env.VELTRANE_WINDOW_PROGRAM;
const data = process.env.VELTRANE_DATA;
const work = resolve(data ?? '.', '..');
const companies = [
  '宁波市海曙区鼓楼街道城市建设工程有限公司',
  '宁波市海曙区鼓楼街道城市建筑安装有限公司',
  '嘉兴市南湖区新丰镇恒通市政工程有限公司',
  '嘉兴市南湖区新丰镇恒通市政园林有限公司',
  '湖州市吴兴区织里镇东方水利水电工程有限公司',
  '湖州市吴兴区织里镇东方路桥工程有限公司',
];
const broken = '丽水市莲都区损坏文件投标人有限公司投标文件.docx';
const brokenReason = '文件已损坏或不是Word（DOCX）文件';

const rowsAt = By.css("[data-testid='result-table'] tr.ant-table-row");
const shot = async (driver, name) => writeFileSync(join(work, `${name}.png`), await screenshot(driver), 'base64');

let session;
let project;
let origin;

// The bidders' Word and PDF bids, and one that cannot be read among them.
function writeBids(folder) {
  const paths = writeSampleBids(folder, companies);
  // A ZIP header and nothing after it: taken for a Word file, whose reading then fails.
  const bad = join(folder, broken);
  writeFileSync(bad, Buffer.concat([Buffer.from([0x50, 0x4b, 0x03, 0x04, 0x14, 0, 0, 0]), Buffer.from('junk')]));
  return [...paths.slice(0, 3), bad, ...paths.slice(3)];
}

before(async () => {
  assert.ok(program && data, 'VELTRANE_WINDOW_PROGRAM and VELTRANE_DATA name the program and its data folder');
  session = await startWindowForCalls(program);
  const { driver } = session;
  await driver.manage().window().setRect({ x: 0, y: 0, width: 1280, height: 800 });
  const opened = await openFilledProject(driver, {
    name: '长名称投标人',
    tender: join(samples, 'tender.docx'),
    bids: writeBids(join(work, 'bids')),
  });
  project = opened.project;
  await opened.start.click();
  await visible(driver, rowsAt, 300000);
  await driver.wait(async () => (await driver.findElements(rowsAt)).length === 15, wait, 'not every pair of the six bids is listed');
  origin = await pageOrigin(driver, programWindow(), await driver.findElement(By.css('.wb-project-name')));
});

after(async () => {
  if (session) await endWindow(session);
});

const rect = (driver, el) => driver.executeScript('const r = arguments[0].getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };', el);
// The tooltips on screen, settled (not opening or closing), with their text and place.
const shownTips = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('.ant-tooltip:not(.ant-tooltip-hidden)')]
    .filter((t) => !t.className.includes('zoom-big-fast') && t.getBoundingClientRect().width > 0)
    .map((t) => { const r = t.getBoundingClientRect(); return { text: t.innerText.trim(), left: r.left, top: r.top, right: r.right, bottom: r.bottom }; });`);
const selectedKey = (driver) =>
  driver.executeScript("const s = document.querySelector(\"[data-testid='result-table'] tr.ant-table-row.selected\"); return s ? s.getAttribute('data-row-key') : null;");

test("a real click on a name that the next row's tooltip lies over selects the row under the pointer", async () => {
  const { driver } = session;
  const inert = await driver.findElement(By.css('.wb-project-name'));
  for (let trial = 0; trial < 3; trial++) {
    const rows = await driver.findElements(rowsAt);
    const [upper, lower] = [rows[2 * trial], rows[2 * trial + 1]];
    const upperName = await upper.findElement(By.css('td.result-name .result-name-text'));
    const lowerName = await lower.findElement(By.css('td.result-name .result-name-text'));
    const lowerText = (await lowerName.getText()).trim();
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'nearest' }); arguments[1].scrollIntoView({ block: 'nearest' });", lower, upper);
    // The pointer rests away from the table until no tooltip is up, then on the lower row's
    // name until its own is (rows of one bid share a name, and so may their tooltips).
    await realRest(driver, origin, inert);
    await driver.wait(async () => (await shownTips(driver)).length === 0, wait, 'a tooltip stayed up');
    await realRest(driver, origin, lowerName);
    const t = await driver.wait(async () => {
      const up = (await shownTips(driver)).filter((tip) => tip.text === lowerText);
      return up.length === 1 ? up[0] : null;
    }, wait).catch(async () => {
      const all = await driver.executeScript("return [...document.querySelectorAll('.ant-tooltip')].map((t) => t.className + ' ' + t.innerText.trim() + ' ' + t.getBoundingClientRect().width)");
      assert.fail(`trial ${trial}: no tooltip of ${lowerText} came up: ${all.join(' | ')}`);
    });
    const u = await rect(driver, upperName);
    // Where the tooltip lies over the upper row's name: the click goes there.
    const over = { left: Math.max(t.left, u.left), right: Math.min(t.right, u.right), top: Math.max(t.top, u.top), bottom: Math.min(t.bottom, u.bottom) };
    assert.ok(over.right - over.left > 4 && over.bottom - over.top > 4,
      `trial ${trial}: the tooltip ${JSON.stringify(t)} does not lie over the name above ${JSON.stringify(u)}`);
    if (trial === 0) await shot(driver, 'rows-tooltip-over-name-1280');
    const x = Math.round(origin.x + (over.left + over.right) / 2), y = Math.round(origin.y + (over.top + over.bottom) / 2);
    realClicksAt([[x, y]], 0);
    await realClicksHandled(driver, origin, inert);
    const want = await upper.getAttribute('data-row-key');
    await driver.wait(async () => (await selectedKey(driver)) === want, wait).catch(async () =>
      assert.fail(`trial ${trial}: the click over the tooltip selected row ${await selectedKey(driver)}, not ${want}`));
  }
  await shot(driver, 'rows-clicked-under-tooltip-1280');
});

test("every row's 查看 and 报告 lie inside the 1280×800 window and take real clicks", async () => {
  const { driver } = session;
  assert.deepEqual(await driver.executeScript('return [window.innerWidth, window.innerHeight]'), [1280, 800]);
  const rows = await driver.findElements(rowsAt);
  for (const row of rows) {
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'nearest' })", row);
    for (const label of ['查看', '报告']) {
      const b = await row.findElement(By.xpath(`.//button[normalize-space(.)='${label}']`));
      const r = await rect(driver, b);
      const key = await row.getAttribute('data-row-key');
      assert.ok(r.left >= 0 && r.right <= 1280 && r.top >= 0 && r.bottom <= 800, `row ${key}: ${label} lies at ${JSON.stringify(r)}`);
      // Nothing lies over it: the point in its middle is the button's.
      const hit = await driver.executeScript(
        'const r = arguments[0].getBoundingClientRect(); const e = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2); return !!e && arguments[0].contains(e);', b);
      assert.ok(hit, `row ${key}: ${label} is covered`);
      assert.equal(await b.isEnabled(), true, `row ${key}: ${label} is disabled`);
    }
  }
  await shot(driver, 'rows-actions-1280');
  // A real click on the last row's 查看 selects it; one on its 报告 opens the report manager.
  const last = rows.at(-1);
  const key = await last.getAttribute('data-row-key');
  realClicksAt([await screenPoint(driver, origin, await last.findElement(By.xpath(".//button[normalize-space(.)='查看']")))], 0);
  await driver.wait(async () => (await selectedKey(driver)) === key, wait, '查看 did not select its row');
  realClicksAt([await screenPoint(driver, origin, await last.findElement(By.xpath(".//button[normalize-space(.)='报告']")))], 0);
  await visible(driver, By.xpath("//div[contains(@class,'ant-modal')][.//*[normalize-space(.)='报告管理']]"), wait);
});

test('the check names the bid it went without, with its reason, on screen and in its report', async () => {
  const { driver } = session;
  const manager = "//div[contains(@class,'ant-modal')][.//*[normalize-space(.)='报告管理']]";
  const html = `${manager}//*[@data-testid='report-card-html']`;
  await clickable(driver, await visible(driver, By.xpath(`${html}//button[normalize-space(.)='生成']`), wait));
  await visible(driver, By.xpath(`${html}//*[normalize-space(.)='已生成']`), 120000);
  await clickable(driver, await driver.findElement(By.xpath(`${manager}//button[contains(@class,'ant-modal-close')]`)));

  const files = await driver.findElements(By.css("[data-testid='not-compared-file']"));
  const texts = await Promise.all(files.map(async (f) => (await f.getText()).trim()));
  assert.deepEqual(texts, [`${broken}：${brokenReason}`]);
  const list = await visible(driver, By.css("[data-testid='not-compared']"));
  assert.match(await list.getText(), /未参与比对的文件（1 个）/);
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'nearest' })", list);
  await shot(driver, 'rows-not-compared-1280');

  const folder = join(data, project.id, 'reports');
  const reports = readdirSync(folder).filter((n) => n.endsWith('.html'));
  assert.equal(reports.length, 1, `reports: ${reports.join(', ')}`);
  const page = readFileSync(join(folder, reports[0]), 'utf8');
  assert.ok(page.includes('未参与比对的文件'), 'the report has no list of the files left out');
  assert.ok(page.includes(broken) && page.includes(brokenReason), 'the report does not name the bid left out with its reason');
});
