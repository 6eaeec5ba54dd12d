// The check configuration drawer in Chromium.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { callsOf, card, cardMenu, info, methods, openApp, record, shot, shownMessages, three } from './helpers.mjs';

describe('check configuration drawer', () => {
  const openFromMenu = async (page) => {
    await page.getByRole('button', { name: '菜单' }).click();
    await page.locator('.ant-dropdown:visible').getByText('查重设置', { exact: true }).click();
    const drawer = page.locator('.ant-drawer-content').filter({ hasText: '查重配置' });
    await drawer.waitFor();
    return drawer;
  };
  const values = (drawer) => drawer.locator('.config-value').allInnerTexts();

  test('defaults, tooltips, the filter switch sent at once, and one store for both drawers', async (t) => {
    const page = await openApp(t, { ListProjects: { value: three }, OpenProject: { value: record(three[0]) } });
    const drawer = await openFromMenu(page);
    assert.deepEqual(await values(drawer), ['60%', '11', '90%', '55%', '90%', '90%']);
    const switches = await drawer.getByRole('switch').evaluateAll((s) => s.map((e) => e.getAttribute('aria-checked')));
    assert.deepEqual(switches, ['true', 'true', 'false']);
    for (const g of ['文本查重', '图片查重', '招标文件过滤']) await drawer.getByText(g, { exact: true }).waitFor();
    await shot(page, 'config-drawer');

    await drawer.locator('.config-row').filter({ hasText: '最少雷同字数' }).locator('.config-help').hover();
    await page.locator('.ant-tooltip:visible').getByText('两段文字至少连续相同多少个字，才会被认定为雷同。字数越小，越容易查出细微雷同。').waitFor();

    const handle = drawer.locator('.config-row').filter({ hasText: '段落雷同判定线' }).getByRole('slider');
    await handle.focus();
    await handle.press('ArrowRight');
    await drawer.getByRole('switch', { name: '忽略招标文件内容' }).click();
    assert.deepEqual(await callsOf(page, 'SetBiddingFilterConfig'), [
      { method: 'SetBiddingFilterConfig', args: [{ enableFilter: true, coverageThreshold: 0.9 }] },
    ]);
    const coverage = drawer.locator('.config-row').filter({ hasText: '公共内容忽略程度' }).getByRole('slider');
    await coverage.focus();
    await coverage.press('ArrowLeft');
    await coverage.press('ArrowLeft');
    await drawer.getByRole('button', { name: '取消' }).click();
    await drawer.waitFor({ state: 'hidden' });
    const sent = (await callsOf(page, 'SetBiddingFilterConfig')).map((c) => c.args[0].coverageThreshold);
    assert.deepEqual(sent, [0.9, 0.89, 0.88]);

    await card(page, '城市道路改造工程').getByRole('button', { name: '打开' }).click();
    await page.waitForURL(/#\/workspace$/);
    await page.getByRole('button', { name: '查重配置' }).click();
    const other = page.locator('.ant-drawer-content:visible').filter({ hasText: '查重配置' });
    assert.deepEqual(await values(other), ['61%', '11', '90%', '55%', '90%', '88%']);
    // Entering the workbench of another project turns the tender filter off until its documents say otherwise.
    assert.equal(await other.getByRole('switch', { name: '忽略招标文件内容' }).getAttribute('aria-checked'), 'false');
  });

  test('a refused filter setting keeps the switch on', async (t) => {
    const page = await openApp(t, { ListProjects: { value: [] }, SetBiddingFilterConfig: { reject: '招标文件过滤服务未初始化' } });
    const logged = [];
    page.on('console', (m) => logged.push(m.text()));
    const drawer = await openFromMenu(page);
    const sw = drawer.getByRole('switch', { name: '忽略招标文件内容' });
    await sw.click();
    await page.waitForTimeout(100);
    assert.equal(await sw.getAttribute('aria-checked'), 'true');
    assert.ok(logged.some((l) => l.startsWith('设置招标过滤配置失败:') && l.includes('招标文件过滤服务未初始化')), logged.join('\n'));
    assert.deepEqual(await shownMessages(page), []);
  });
});
