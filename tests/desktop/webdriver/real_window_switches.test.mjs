// The real program in its window: with "启用图片查重" switched off in the drawer, a bid and its
// byte copy (picture and properties with it) are still "高风险": the image weight goes to the text.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, call, clickable, endWindow, openFilledProject, screenshot, startWindowForCalls, visible, wait } from './session.mjs';

const program = process.env.VELTRANE_WINDOW_PROGRAM;
const work = resolve(process.env.VELTRANE_DATA ?? '.', '..');
const samples = resolve(dirname(fileURLToPath(import.meta.url)), '../../../samples');

const rowsAt = By.css("[data-testid='result-table'] tr.ant-table-row");
const imageSwitch = By.css(".config-drawer button[aria-label='启用图片查重']");

let session;
after(async () => {
  if (session) await endWindow(session);
});

test('a byte copy is high risk with the image check switched off in the drawer', async () => {
  assert.ok(program, 'VELTRANE_WINDOW_PROGRAM names the program');
  const folder = join(work, 'bids');
  mkdirSync(folder, { recursive: true });
  const bids = [['bid_a.docx', '甲公司投标文件.docx'], ['bid_a.docx', '乙公司投标文件.docx'], ['bid_c.pdf', '丙公司投标文件.pdf']].map(
    ([from, to]) => {
      copyFileSync(join(samples, from), join(folder, to));
      return join(folder, to);
    });
  session = await startWindowForCalls(program);
  const { driver } = session;
  try {
    const { start } = await openFilledProject(driver, { name: '图片查重关闭', tender: join(samples, 'tender.docx'), bids });
    await clickable(driver, await visible(driver, By.xpath("//button[normalize-space(.)='查重配置']"), wait));
    const toggle = await visible(driver, imageSwitch, wait);
    if ((await toggle.getAttribute('aria-checked')) === 'true') await clickable(driver, toggle);
    await driver.wait(async () => (await toggle.getAttribute('aria-checked')) === 'false', wait, 'the switch did not turn off');
    await clickable(driver, await visible(driver, By.xpath("//div[contains(@class,'config-footer')]//button[normalize-space(.)='应用配置']"), wait));
    // The drawer closes with a motion; its mask takes clicks until it is gone.
    await driver.wait(async () => driver.executeScript(
      "const m = document.querySelector('.config-drawer .ant-drawer-mask'); return !m || getComputedStyle(m).display === 'none' || !m.offsetParent;"),
    wait, 'the drawer did not close');
    await driver.executeScript(`window.__vtTask = null;
      window.__veltrane.on('comparison:progress', (p) => { window.__vtTask = window.__vtTask ?? p.taskId; });`);
    await clickable(driver, start);
    await visible(driver, rowsAt, 300000);
    await driver.wait(async () => (await driver.findElements(rowsAt)).length === 3, wait, 'three pairs');

    const taskId = await driver.executeScript('return window.__vtTask');
    const { results } = await call(driver, 'GetComparisonResults', taskId);
    const copy = results.findIndex((r) => new Set([r.leftFile.name, r.rightFile.name]).size === 2 &&
      [r.leftFile.name, r.rightFile.name].every((n) => n.endsWith('.docx')));
    assert.ok(copy >= 0, 'the copy is among the pairs');
    // No picture was compared, and the copy is still high.
    assert.equal(results[copy].sameImages, 0);
    assert.ok(results[copy].similarity > 0.8, `the copy scores ${results[copy].similarity}`);
    const row = await driver.findElement(By.css(`[data-testid='result-table'] tr.ant-table-row[data-row-key='${copy}']`));
    assert.equal(await row.findElement(By.css('.risk-pill')).getText(), '高风险');
  } catch (e) {
    await screenshot(driver, 'the check with the image check off');
    throw e;
  }
});
