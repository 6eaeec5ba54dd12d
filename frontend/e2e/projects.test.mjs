// The project list screen in Chromium.
import assert from 'node:assert/strict';
import { statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { callsOf, card, dist, shots, cardMenu, info, messageShown, methods, openApp, record, shot, shownMessages, three } from './helpers.mjs';

describe('project list', () => {
  test('cards show name, description, count and times', async (t) => {
    const page = await openApp(t, { ListProjects: { value: three } });
    const c = card(page, '城市道路改造工程');
    await c.waitFor();
    await c.getByText('2024 年第一批道路改造的投标文件').waitFor();
    await c.getByText('1 个文档').waitFor();
    await c.getByText('创建: 2024/05/01 14:03').waitFor();
    await c.getByText('修改: 2024/05/02 09:30').waitFor();
    await card(page, '项目2').getByText('暂无描述').waitFor();
    assert.equal(await c.getByRole('button', { name: '打开' }).innerText(), '打开');
    await shot(page, 'project-list');
  });

  for (const [label, list] of /** @type {[string, null | []][]} */ ([['null', null], ['[]', []]])) {
    test(`an empty list (${label}) shows the empty state and the four steps`, async (t) => {
      const page = await openApp(t, { ListProjects: { value: list } });
      await page.getByText('暂无项目，请创建新项目开始使用').waitFor();
      for (const s of ['添加文档', '执行查重', '查看报告']) await page.locator('.project-steps').getByText(s, { exact: true }).waitFor();
      await page.locator('.project-steps').getByText('点击右上角「新建项目」，输入项目名称创建查重项目').waitFor();
      if (list === null) await shot(page, 'project-list-empty');
    });
  }

  test('create: validation, one call on a double click, then opened on the workbench', async (t) => {
    const created = info(9, { name: 'A', description: '' });
    const page = await openApp(t, {
      ListProjects: { value: [] },
      CreateProject: { value: record(created), delay: 300 },
      OpenProject: { value: record(created) },
    });
    await page.getByRole('button', { name: '新建项目' }).click();
    const dialog = page.locator('.ant-modal').filter({ hasText: '新建项目' });
    await dialog.getByRole('button', { name: '确定' }).click();
    await dialog.getByText('请输入项目名称').waitFor();
    const name = dialog.getByPlaceholder('请输入项目名称');
    await name.fill('长'.repeat(51));
    assert.equal((await name.inputValue()).length, 50);
    await shot(page, 'project-create');
    await name.fill('A');
    await page.evaluate(() => window.__mock.set('ListProjects', { value: [{ id: 'proj_9', name: 'A', description: '', createTime: '', modifyTime: '', docCount: 0 }] }));
    await dialog.getByRole('button', { name: '确定' }).dblclick();
    await messageShown(page, '项目「A」已创建并打开');
    await page.waitForURL(/#\/workspace$/);
    assert.deepEqual(await callsOf(page, 'CreateProject'), [{ method: 'CreateProject', args: ['A', ''] }]);
    // The workbench's own loads (documents, filter setting, last comparison) follow; only the project calls are counted here.
    const projectCalls = (await methods(page)).slice(1).filter((m) => !['GetDocumentList', 'SetBiddingFilterConfig', 'GetLastComparison'].includes(m));
    assert.deepEqual(projectCalls, ['CreateProject', 'ListProjects', 'ListProjects', 'OpenProject']);
  });

  test('open: one call on a double click, a notice and the workbench', async (t) => {
    const page = await openApp(t, { ListProjects: { value: three }, OpenProject: { value: record(three[1]), delay: 300 } });
    await card(page, '项目2').getByRole('button', { name: '打开' }).dblclick();
    await messageShown(page, '已打开项目: 项目2');
    await page.waitForURL(/#\/workspace$/);
    assert.deepEqual(await callsOf(page, 'OpenProject'), [{ method: 'OpenProject', args: ['proj_2'] }]);
    await page.locator('.wb-project-name').getByText('项目2', { exact: true }).waitFor();
  });

  test('edit: opens the project, saves the new name and description', async (t) => {
    const page = await openApp(t, { ListProjects: { value: three }, OpenProject: { value: record(three[2]) } });
    await cardMenu(page, '项目3', '编辑');
    const dialog = page.locator('.ant-modal').filter({ hasText: '编辑项目' });
    assert.equal(await dialog.getByPlaceholder('请输入项目名称').inputValue(), '项目3');
    assert.equal(await dialog.getByPlaceholder('请输入项目描述（可选）').inputValue(), '第3个项目的说明');
    await dialog.getByPlaceholder('请输入项目名称').fill('B2');
    await dialog.getByRole('button', { name: '确定' }).dblclick();
    await messageShown(page, '项目保存成功');
    assert.deepEqual((await methods(page)).slice(1), ['OpenProject', 'SaveProject', 'ListProjects']);
    const [save] = await callsOf(page, 'SaveProject');
    assert.deepEqual(save.args, [{ ...record(three[2]), name: 'B2', description: '第3个项目的说明' }]);
  });

  test('delete: the confirmation text, one call on a double click', async (t) => {
    const page = await openApp(t, { ListProjects: { value: three }, DeleteProject: { value: null, delay: 300 } });
    await cardMenu(page, '项目2', '删除');
    const box = page.locator('.ant-modal-confirm');
    await box.locator('.ant-modal-confirm-title').getByText('确认删除', { exact: true }).waitFor();
    await box.getByText('确定要删除项目 "项目2" 吗？此操作将删除项目下的所有文档和查重结果，且不可恢复。', { exact: true }).waitFor();
    await box.getByRole('button', { name: '取消' }).waitFor();
    await shot(page, 'project-delete');
    await box.getByRole('button', { name: '删除' }).dblclick();
    await messageShown(page, '项目删除成功');
    assert.deepEqual(await callsOf(page, 'DeleteProject'), [{ method: 'DeleteProject', args: ['proj_2'] }]);
  });

  test('every failing call shows its prefix and the screen stays usable', async (t) => {
    const reason = '未打开项目';
    const page = await openApp(t, {
      ListProjects: { value: three },
      CreateProject: { reject: reason },
      OpenProject: { reject: reason },
      DeleteProject: { reject: reason },
    });
    await card(page, '城市道路改造工程').getByRole('button', { name: '打开' }).click();
    await messageShown(page, `打开项目失败: ${reason}`);
    assert.equal(new URL(page.url()).hash, '#/');

    await page.getByRole('button', { name: '新建项目' }).click();
    const create = page.locator('.ant-modal').filter({ hasText: '新建项目' });
    await create.getByPlaceholder('请输入项目名称').fill('X');
    await create.getByRole('button', { name: '确定' }).click();
    await messageShown(page, `创建项目失败: ${reason}`);
    assert.equal(await create.getByPlaceholder('请输入项目名称').inputValue(), 'X');
    await create.getByRole('button', { name: '取消' }).click();

    await cardMenu(page, '项目3', '编辑');
    await page.locator('.ant-modal').filter({ hasText: '编辑项目' }).getByRole('button', { name: '确定' }).click();
    await messageShown(page, `保存项目失败: ${reason}`);
    await page.locator('.ant-modal').filter({ hasText: '编辑项目' }).getByRole('button', { name: '取消' }).click();

    await cardMenu(page, '项目2', '删除');
    await page.locator('.ant-modal-confirm').getByRole('button', { name: '删除' }).click();
    await messageShown(page, `删除项目失败: ${reason}`);
    await shot(page, 'project-errors');

    // Still usable: the list is there and a dialog still opens.
    await page.getByRole('button', { name: '新建项目' }).click();
    await page.locator('.ant-modal').filter({ hasText: '新建项目' }).getByPlaceholder('请输入项目名称').waitFor();
    assert.equal(await page.getByTestId('project-card').count(), 3);
  });

  test('a failing list load says nothing and leaves the screen usable', async (t) => {
    const page = await openApp(t, { ListProjects: { reject: '查询项目列表失败: locked' } });
    await page.getByText('暂无项目，请创建新项目开始使用').waitFor();
    assert.deepEqual(await shownMessages(page), []);
    await page.getByRole('button', { name: '新建项目' }).click();
    await page.locator('.ant-modal').filter({ hasText: '新建项目' }).waitFor();
  });

  test('long and non-Chinese names stay inside their cards', async (t) => {
    const names = [
      'X'.repeat(50),
      'Sanierung der Straßenbeleuchtung Los 3 – Angebotsvergleich 2024',
      'مشروع مقارنة العطاءات',
      '道路🚧改造 ÅÄÖ Ελληνικά',
      '长'.repeat(50),
    ];
    const list = names.map((n, i) => info(i + 1, { name: n, description: 'W'.repeat(200) }));
    const page = await openApp(t, { ListProjects: { value: list } });
    await page.getByTestId('project-card').nth(4).waitFor();
    const overflow = await page.evaluate(() =>
      [...document.querySelectorAll('[data-testid=project-card]')].filter((c) => c.scrollWidth > c.clientWidth).length,
    );
    assert.equal(overflow, 0);
    await shot(page, 'project-list-long-names');
  });

  test('a small window keeps the title bar and the list in view', async (t) => {
    const page = await openApp(t, { ListProjects: { value: three } }, { viewport: { width: 420, height: 320 } });
    await card(page, '城市道路改造工程').waitFor();
    const close = await page.getByLabel('关闭').boundingBox();
    assert.ok(close.x + close.width <= 420, `close button at ${close.x}`);
    const newBtn = await page.getByRole('button', { name: '新建项目' }).boundingBox();
    assert.ok(newBtn.x + newBtn.width <= 420);
    const pageOverflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
    assert.equal(pageOverflow, false);
    await shot(page, 'small-window');
  });

  test('1,000 projects: frame times while scrolling', async (t) => {
    const list = Array.from({ length: 1000 }, (_, i) => info(i + 1));
    const page = await openApp(t, { ListProjects: { value: list } });
    await card(page, '项目1').first().waitFor();
    const stats = await page.evaluate(
      () =>
        new Promise((done) => {
          const el = /** @type {HTMLElement} */ (document.querySelector('[data-testid=project-scroll]'));
          const gaps = [];
          let last = performance.now();
          const step = (now) => {
            gaps.push(now - last);
            last = now;
            el.scrollTop += 60;
            if (el.scrollTop + el.clientHeight < el.scrollHeight && gaps.length < 600) requestAnimationFrame(step);
            else {
              gaps.sort((a, b) => a - b);
              const q = (p) => gaps[Math.min(gaps.length - 1, Math.floor(p * gaps.length))];
              done({ frames: gaps.length, p50: q(0.5), p95: q(0.95), max: gaps[gaps.length - 1], over50: gaps.filter((g) => g > 50).length });
            }
          };
          requestAnimationFrame((now) => {
            last = now;
            requestAnimationFrame(step);
          });
        }),
    );
    const line =
      `scrolling 1,000 projects: ${stats.frames} frames, p50 ${stats.p50.toFixed(1)} ms, p95 ${stats.p95.toFixed(1)} ms, ` +
      `max ${stats.max.toFixed(1)} ms, ${stats.over50} frames over 50 ms`;
    console.log(line);
    await page.getByTestId('project-scroll').evaluate((el) => (el.scrollTop = el.scrollHeight));
    await card(page, '项目1000').waitFor();
    await shot(page, 'project-list-1000-end');
    // Kept beside the screenshots so a CI run's figures can be read afterwards.
    writeFileSync(join(shots, 'frame-times.txt'), line + '\n');
    assert.ok(stats.frames > 10);
  });

  test('the built script stays under 2.5 MB', () => {
    const size = statSync(join(dist, 'assets', 'index.js')).size;
    console.log(`assets/index.js: ${size} bytes`);
    assert.ok(size < 2.5 * 1024 * 1024, `${size} bytes`);
  });
});

