// The page, its routes and the title bar in Chromium.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { callsOf, card, cardMenu, info, messageShown, methods, openApp, record, shot, three } from './helpers.mjs';

describe('the page and its shell', () => {
  test('any other route shows the project list', async (t) => {
    const page = await openApp(t, { ListProjects: { value: three } }, { hash: '#/nope/deeper' });
    await page.getByText('项目管理', { exact: true }).waitFor();
    assert.equal(new URL(page.url()).hash, '#/');
    assert.equal(await page.title(), 'Veltrane');
    assert.equal(await page.locator('html').getAttribute('lang'), 'zh-CN');
  });

  test('title bar: drag marker, maximise state, window menu, close', async (t) => {
    const page = await openApp(t, { ListProjects: { value: [] } });
    const prop = (sel) => page.locator(sel).first().evaluate((e) => getComputedStyle(e).getPropertyValue('--vt-drag').trim());
    assert.equal(await prop('.titlebar-drag'), 'drag');
    assert.equal(await prop('.titlebar-btn'), 'no-drag');
    assert.equal(await prop('.titlebar-menu'), 'no-drag');
    const ops = () => page.evaluate(() => window.__win.slice());
    assert.deepEqual(await ops(), ['isMaximised']);

    await page.getByLabel('最小化').click();
    await page.waitForTimeout(250);
    assert.deepEqual(await ops(), ['isMaximised', 'minimise']);

    await page.getByTestId('titlebar-drag').dblclick();
    await page.getByLabel('还原').waitFor({ timeout: 1000 });
    assert.deepEqual((await ops()).slice(2), ['toggleMaximise', 'isMaximised']);

    await page.getByTestId('titlebar-drag').click({ button: 'right' });
    const menu = page.locator('.ant-dropdown:visible');
    const disabled = async (label) =>
      (await menu.getByRole('menuitem', { name: label }).getAttribute('aria-disabled')) === 'true';
    assert.equal(await disabled('最大化'), true);
    assert.equal(await disabled('还原'), false);
    await shot(page, 'window-menu');
    await menu.getByRole('menuitem', { name: '还原' }).click();
    await page.getByLabel('最大化').waitFor({ timeout: 1000 });
    await page.getByTestId('titlebar-drag').click({ button: 'right' });
    assert.equal(await disabled('还原'), true);
    await menu.getByRole('menuitem', { name: '关闭' }).click();
    await page.getByLabel('关闭').click();
    assert.deepEqual((await ops()).filter((o) => o === 'quit').length, 2);
  });

  test('a failing maximised query keeps the restored icon', async (t) => {
    const page = await openApp(t, { ListProjects: { value: [] }, __isMaximisedFails: true });
    await page.getByLabel('最大化').click();
    await page.waitForTimeout(300);
    assert.equal(await page.getByLabel('最大化').count(), 1);
  });

  test('about box with the version, and "-" when the version cannot be read', async (t) => {
    const page = await openApp(t, { ListProjects: { value: [] }, GetAppVersion: { value: { version: '1.0.0', buildDate: '2024-01-01' }, hold: true } });
    const menu = async (item) => {
      await page.getByRole('button', { name: '菜单' }).click();
      await page.locator('.ant-dropdown:visible').getByText(item, { exact: true }).click();
    };
    await menu('关于软件');
    const box = page.locator('.ant-modal').filter({ hasText: '关于软件' });
    await box.locator('.ant-spin').waitFor();
    await page.evaluate(() => window.__mock.release('GetAppVersion'));
    await box.getByTestId('about-version').filter({ hasText: '1.0.0' }).waitFor();
    await box.getByText('招投标文件深度相似度分析与围串标行为识别工具').waitFor();
    await shot(page, 'about');
    await box.locator('.ant-modal-close').click();

    await page.evaluate(() => window.__mock.set('GetAppVersion', { reject: '内部错误' }));
    await menu('关于软件');
    await box.getByTestId('about-version').filter({ hasText: /^-$/ }).waitFor();
    await box.locator('.ant-modal-close').click();

    await menu('帮助中心');
    const help = page.locator('.ant-modal').filter({ hasText: '帮助中心' });
    for (const title of ['一、创建与选择项目', '二、导入文档', '三、开始查重', '四、查看结果与导出报告']) {
      await help.getByText(title, { exact: true }).waitFor();
    }
    const texts = await help.locator('.help-text').allTextContents();
    assert.equal(texts[2], '导入至少 2 个文档后点击「开始查重」，系统将两两比对文档，依次检测重复段落、数字雷同、 重复图片与文档属性，并给出风险等级。');
    await shot(page, 'help');
  });
});


describe('the workbench route', () => {
  test('without an open project it warns and goes back to the list', async (t) => {
    const page = await openApp(t, { ListProjects: { value: three } }, { hash: '#/workspace' });
    await messageShown(page, '请先选择或创建一个项目');
    await page.getByText('项目管理', { exact: true }).waitFor();
    assert.equal(new URL(page.url()).hash, '#/');
  });
});
