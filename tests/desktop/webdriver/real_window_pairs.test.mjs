// The real program in its window over six bids whose file names differ only far in (companies
// of one town and trade): the checked pairs under quick real clicks, their names at the widths a
// laptop and a desktop give the window, and the last check found again on the way back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { By, call, clickable, endWindow, messageShown, openFilledProject, screenshot, settled, shownMessages, startWindowForCalls, visible, wait } from './session.mjs';
import { pageOrigin, programWindow, realClicksAt, realClicksHandled, screenPoint } from './real_input.mjs';
import { samples, writeSampleBids } from './sample_bids.mjs';

const program = process.env.VELTRANE_WINDOW_PROGRAM;
const work = resolve(process.env.VELTRANE_DATA ?? '.', '..');
const projectName = '同城投标人';
const companies = [
  '绍兴市越城区华东建设工程有限公司',
  '绍兴市越城区华东建筑安装有限公司',
  '杭州市西湖区恒信市政工程有限公司',
  '杭州市西湖区恒信市政园林有限公司',
  '温州市鹿城区东方水利水电工程有限公司',
  '温州市鹿城区东方路桥工程有限公司',
];

const rowsAt = By.css("[data-testid='result-table'] tr.ant-table-row");
const button = (text) => By.xpath(`//button[normalize-space(.)='${text}']`);
const card = `//div[@data-testid='project-card'][.//div[contains(@class,'project-card-name') and normalize-space(.)='${projectName}']]`;

let session;
let taskId;
let results;

before(async () => {
  assert.ok(program, 'VELTRANE_WINDOW_PROGRAM names the program');
  session = await startWindowForCalls(program);
  const { driver } = session;
  await driver.manage().window().setRect({ x: 0, y: 0, width: 1280, height: 800 });
  const { start } = await openFilledProject(driver, {
    name: projectName,
    tender: join(samples, 'tender.docx'),
    bids: writeSampleBids(join(work, 'bids'), companies),
  });
  // The task is named by its first progress event.
  await driver.executeScript(`window.__vtTask = null;
    window.__veltrane.on('comparison:progress', (p) => { window.__vtTask = window.__vtTask ?? p.taskId; });`);
  await start.click();
  await visible(driver, rowsAt, 300000);
  taskId = await driver.executeScript('return window.__vtTask');
  assert.ok(taskId, 'no progress event named the check');
  results = (await call(driver, 'GetComparisonResults', taskId)).results;
  assert.equal((await driver.findElements(rowsAt)).length, 15);
});

after(async () => {
  if (session) await endWindow(session);
});

// The row on screen whose position in the results is `index`.
const rowOf = (driver, index) => driver.findElement(By.css(`[data-testid='result-table'] tr.ant-table-row[data-row-key='${index}']`));

// What the lower pane shows: the selected row, the pair of the detail on show, or its hint.
const paneState = `
  const selected = document.querySelector("[data-testid='result-table'] tr.ant-table-row.selected");
  const view = document.querySelector('.wb-lower-content .match-view');
  return {
    selected: selected ? Number(selected.getAttribute('data-row-key')) : -1,
    left: view ? view.getAttribute('data-left-doc-id') : null,
    right: view ? view.getAttribute('data-right-doc-id') : null,
    text: document.querySelector('.wb-lower-content').innerText.trim().slice(0, 40),
  };`;

const showsSelected = (s) => s.selected >= 0 && s.left === results[s.selected].leftDocId && s.right === results[s.selected].rightDocId;

test('quick real clicks between rows: the pane ends on the selected pair and stays there', async () => {
  const { driver } = session;
  const inert = await driver.findElement(By.css('.wb-project-name'));
  const origin = await pageOrigin(driver, programWindow(), inert);
  // Everything the pane shows from now on, and every message (the page's own record).
  const messagesBefore = (await shownMessages(driver)).length;
  await driver.executeScript(`
    window.__vtPane = [];
    const note = () => {
      const t = document.querySelector('.wb-lower-content')?.innerText.trim().slice(0, 40) ?? '';
      if (window.__vtPane.at(-1) !== t) window.__vtPane.push(t);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });`);
  // On each row's risk pill, which does nothing but select the row and shows no tooltip that
  // could cover the row above.
  const points = await Promise.all(
    [0, 1, 2].map(async (i) => screenPoint(driver, origin, await (await rowOf(driver, i)).findElement(By.css('.risk-pill')))),
  );
  for (const [name, order] of [
    ['two rows, 0.1 s apart', [0, 1, 0, 1, 0, 1, 0, 1, 0, 1]],
    ['three rows, 0.05 s apart', Array.from({ length: 30 }, (_, i) => (i * 7) % 3)],
  ]) {
    realClicksAt(order.map((i) => points[i]), name.includes('0.05') ? 50 : 100);
    const last = order.at(-1);
    // Clicks queue up in a busy window: from when it has taken the last one, the pane follows.
    const handled = await realClicksHandled(driver, origin, inert);
    let state;
    await driver
      .wait(async () => showsSelected((state = await driver.executeScript(paneState))), wait)
      .catch(() => assert.fail(`${name}: the pane never showed the selected pair: ${JSON.stringify(state)}`));
    const shownAfter = Math.round((await driver.executeScript('return performance.now()')) - handled);
    console.log(`${name}: the selected pair was on show ${shownAfter} ms or less after the window took the last click`);
    assert.equal(state.selected, last, `${name}: the last click did not select its row`);
    // And it stays: no late answer to an earlier click takes its place.
    for (let k = 0; k < 30; k++) {
      await driver.sleep(100);
      const now = await driver.executeScript(paneState);
      assert.ok(showsSelected(now) && now.selected === last, `${name}: the pane left the selected pair: ${JSON.stringify(now)}`);
    }
  }
  const seen = await driver.executeScript('return window.__vtPane');
  assert.ok(!seen.some((t) => t.includes('无法加载比对详情')), `the pane said it could not load: ${seen.join(' | ')}`);
  const failures = (await shownMessages(driver)).slice(messagesBefore).filter((m) => m.text.includes('失败'));
  assert.deepEqual(failures, [], 'a message of a failure');
  writeFileSync(join(work, 'pairs-quick-clicks-1280.png'), await screenshot(driver), 'base64');
});

// Each name cell's width, and whether its whole name is on show in the cell.
const nameCells = `
  const table = document.querySelector("[data-testid='result-table']");
  const box = table.querySelector('.ant-table-content, .ant-table-body').getBoundingClientRect();
  return [...table.querySelectorAll('tr.ant-table-row td.result-name')].map((td) => {
    const r = td.getBoundingClientRect();
    const text = td.querySelector('.result-name-text');
    return {
      name: td.innerText.trim(),
      width: r.width,
      whole: !!text && text.scrollWidth <= text.clientWidth + 1 && text.scrollHeight <= text.clientHeight + 1,
      inView: r.left >= box.left - 1 && r.right <= box.right + 1,
    };
  });`;

test('at 960, 1280 and 1920 px the pairs keep their names, also with the table scrolled to its end', async () => {
  const { driver } = session;
  for (const width of [960, 1280, 1920]) {
    await driver.manage().window().setRect({ x: 0, y: 0, width, height: width === 1920 ? 1080 : 800 });
    await driver.wait(async () => (await driver.executeScript('return window.innerWidth')) === width, wait, `the window did not become ${width} px wide`);
    await driver.sleep(500); // the table measures its fixed columns after a resize
    for (const scrolled of [false, true]) {
      await driver.executeScript(`const s = document.querySelector("[data-testid='result-table'] .ant-table-content, [data-testid='result-table'] .ant-table-body");
        s.scrollLeft = arguments[0] ? s.scrollWidth : 0; s.dispatchEvent(new Event('scroll'));`, scrolled);
      await driver.sleep(300);
      const cells = await driver.executeScript(nameCells);
      assert.equal(cells.length, 2 * 15, `${width} px: not every row has its two names`);
      for (const c of cells) {
        assert.ok(c.width >= 150, `${width} px${scrolled ? ', scrolled' : ''}: ${c.name} is ${c.width} px wide`);
        assert.ok(c.whole, `${width} px: ${c.name} is cut`);
        assert.ok(c.inView, `${width} px${scrolled ? ', scrolled' : ''}: ${c.name} is scrolled away`);
        assert.match(c.name, /^bid0\d_.+投标文件\.(docx|pdf)$/);
      }
      if (!scrolled) writeFileSync(join(work, `pairs-names-${width}.png`), await screenshot(driver), 'base64');
    }
  }
  await driver.manage().window().setRect({ x: 0, y: 0, width: 1280, height: 800 });
});

test('back to the list and open again: the last check is there, its reports too', async () => {
  const { driver } = session;
  for (const way of ['返回 and 打开', 'the page loaded again']) {
    if (way === '返回 and 打开') await clickable(driver, await visible(driver, button('返回')));
    else await driver.navigate().refresh();
    await clickable(driver, await visible(driver, By.xpath(`${card}//button[normalize-space(.)='打开']`), wait));
    await visible(driver, rowsAt, wait).catch(async () => {
      const text = await driver.findElement(By.css('.wb-panel')).getText();
      assert.fail(`${way}: no result rows: ${text}`);
    });
    assert.equal((await driver.findElements(rowsAt)).length, 15, way);
    const summary = await (await visible(driver, By.css('.wb-result-summary'))).getText();
    assert.match(summary, /共 15 对/, way);
    // The report manager opens on the check's own task.
    const report = await rowOf(driver, 0).then((r) => r.findElement(By.xpath(".//button[normalize-space(.)='报告']")));
    assert.equal(await report.isEnabled(), true, `${way}: 报告 is disabled`);
    await clickable(driver, report);
    const modal = await visible(driver, By.xpath("//div[contains(@class,'ant-modal')][.//*[normalize-space(.)='报告管理']]"), wait);
    const html = "//*[@data-testid='report-card-html']";
    if (way === '返回 and 打开') {
      // Made from the reopened check, and found again after the page's reload. Pressed once the
      // dialog has stopped zooming in: a click aimed while it moves lands beside the button.
      const make = await visible(driver, By.xpath(`${html}//button[normalize-space(.)='生成']`), wait);
      await clickable(driver, await settled(driver, make));
      await messageShown(driver, 'HTML报告生成成功');
    }
    await visible(driver, By.xpath(`${html}//*[normalize-space(.)='已生成']`), wait);
    writeFileSync(join(work, `pairs-reopened-${way === '返回 and 打开' ? 'back' : 'reload'}.png`), await screenshot(driver), 'base64');
    await clickable(driver, await modal.findElement(By.css('.ant-modal-close')));
  }
});
