// The check workbench in Chromium: import, check run, result table and the pair detail pane.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { callsOf, messageShown, messagesWith, openApp, shot, shots } from './helpers.mjs';
import { button, detail, doc, openWorkbench, resultOf, row, tableRows } from './workbench-fixtures.mjs';

const twoDocs = [doc(1), doc(2)];
const progressText = (page) => page.locator('[data-testid=import-overlay] .ant-progress-text').innerText();

describe('workbench', () => {
  test('the document list, its counts and the empty result', async (t) => {
    const docs = [doc(1, { type: 'bidding', name: '招标文件.pdf', format: 'pdf' }), doc(2), doc(3, { wordCount: undefined })];
    const page = await openWorkbench(t, openApp, { GetDocumentList: { value: docs } });
    const items = page.getByTestId('doc-item');
    await items.nth(2).waitFor();
    await page.getByText('文档列表').getByText('(3)').waitFor();
    assert.match(await items.nth(0).innerText(), /1\s*招标文件\.pdf\s*招标/);
    assert.match(await items.nth(1).innerText(), /字 24,690 页 12 图 2/);
    assert.match(await items.nth(2).innerText(), /字 0 页 13 图 3/);
    await page.getByText('暂无比对结果，请先执行查重').waitFor();
    await page.getByText('请选择比对结果查看详情').waitFor();
    // A tender document in the list switches the tender filter on.
    const filter = await callsOf(page, 'SetBiddingFilterConfig');
    assert.equal(filter.at(-1).args[0].enableFilter, true);
    await page.getByTestId('sidebar-tab').click();
    // Collapsed to no width, the bar is attached but hidden.
    await page.locator('.doc-sidebar.collapsed').waitFor({ state: 'attached' });
  });

  test('progress events arriving fast and out of order never move the bar back', async (t) => {
    const paths = ['/bids/a.docx', '/bids/b.docx', '/bids/c.docx'];
    const page = await openWorkbench(t, openApp, {
      GetDocumentList: { value: [] },
      OpenFileDialog: { value: paths },
      LoadTenderDocuments: { value: [doc(1), doc(2), doc(3)], hold: true },
    });
    await button(page, '导入投标').click();
    await page.getByTestId('import-overlay').waitFor();
    await button(page, '导入中...').first().waitFor();
    await page.getByText('正在导入投标文件...').waitFor();
    // 300 events in a burst, each file's values jittering below earlier ones.
    await page.evaluate(() => {
      for (let k = 0; k < 300; k++) {
        const i = Math.floor(k / 100);
        const p = Math.min(99, i * 33 + ((k % 100) * 33) / 100 + (k % 7 === 0 ? -20 : 0));
        window.__mock.emit('document:import:progress', {
          docId: `doc_${k}`, fileName: `${'abc'[i]}.docx`, progress: p, stage: 'parsing', message: '',
          wordCount: 0, imageCount: 0, fileIndex: i, totalFiles: 3,
        });
      }
    });
    await page.getByText('第 3/3 个：c.docx').waitFor();
    await page.getByText('c.docx: parsing').waitFor();
    // The shown value eases up to the highest value seen and never drops.
    const seen = [];
    for (let k = 0; k < 15; k++) {
      seen.push(parseInt(await progressText(page), 10));
      await page.waitForTimeout(40);
    }
    for (let k = 1; k < seen.length; k++) assert.ok(seen[k] >= seen[k - 1], `bar went back: ${seen}`);
    assert.equal(seen.at(-1), 99);
    await page.evaluate(() => window.__mock.set('GetDocumentList', { value: [{ id: 'doc_1', name: 'a.docx', path: '/bids/a.docx', type: 'tender', format: 'docx', size: 1, wordCount: 1, pageCount: 1, imageCount: 0, bidderId: '', bidderName: '', status: 'done' }] }));
    await page.evaluate(() => window.__mock.release('LoadTenderDocuments'));
    await messageShown(page, '成功导入 3 个文档');
    await page.getByTestId('import-overlay').waitFor({ state: 'detached' });
    await page.getByTestId('doc-item').first().waitFor();
    // A late event after the call has returned does not bring the overlay back.
    await page.evaluate(() =>
      window.__mock.emit('document:import:progress', { docId: 'x', fileName: 'c.docx', progress: 100, stage: 'completed', message: '导入完成', wordCount: 0, imageCount: 0, fileIndex: 2, totalFiles: 3 }),
    );
    await page.waitForTimeout(100);
    assert.equal(await page.getByTestId('import-overlay').count(), 0);
    const [load] = await callsOf(page, 'LoadTenderDocuments');
    assert.deepEqual(load.args, [paths]);
    const [dialog] = await callsOf(page, 'OpenFileDialog');
    assert.deepEqual(dialog.args, [{ title: '选择要导入的文档', filters: [{ displayName: '文档文件', pattern: '*.docx;*.doc;*.pdf;*.txt;*.xls;*.xlsx' }], allowMultiple: true }]);
  });

  test('a refused and a broken file among good ones: the notice counts what was read, names the rest with their reasons until closed', async (t) => {
    const paths = ['/bids/good.docx', '/bids/notes.xyz', '/bids/broken.docx', '/bids/empty.pdf', '/bids/空文件.txt'];
    const rows = [
      doc(1, { name: 'good.docx', path: paths[0] }),
      doc(0, { id: '', name: 'notes.xyz', path: paths[1], status: 'error', errorMsg: '不支持此文件格式（未知）' }),
      doc(2, { name: 'broken.docx', path: paths[2], status: 'error', errorMsg: '文档解析失败: 文件已损坏', wordCount: 0 }),
      doc(3, { name: 'empty.pdf', path: paths[3], format: 'pdf', wordCount: 0, pageCount: 0 }),
    ];
    const page = await openWorkbench(t, openApp, {
      GetDocumentList: { value: [] },
      OpenFileDialog: { value: paths },
      LoadTenderDocuments: { value: rows, delay: 200 },
    });
    // The refused file has no row in the project.
    await page.evaluate((rows) => window.__mock.set('GetDocumentList', { value: rows }), rows.filter((r) => r.id));
    await button(page, '导入投标').click();
    await messageShown(page, '成功导入 2 个文档');
    const named = page.getByTestId('import-notice');
    await named.waitFor();
    assert.deepEqual(await named.getByTestId('import-refused').allInnerTexts(), ['notes.xyz：不支持此文件格式（未知）', '空文件.txt：原因未知']);
    assert.deepEqual(await named.getByTestId('import-failed').allInnerTexts(), ['broken.docx：文档解析失败: 文件已损坏']);
    await page.getByTestId('doc-item').filter({ hasText: 'broken.docx' }).getByText('解析失败: 文档解析失败: 文件已损坏').waitFor();
    await shot(page, 'workbench-import-errors');
    // It stays until closed, long after the message that closes itself has gone.
    await page.locator('.ant-message').getByText('成功导入 2 个文档', { exact: true }).waitFor({ state: 'detached' });
    assert.equal(await named.isVisible(), true);
    await page.locator('.import-notice .ant-alert-close-icon').click();
    await named.waitFor({ state: 'detached' });
    // Still usable: the check can start.
    assert.equal(await button(page, '开始查重').isEnabled(), true);
  });

  test('files with the bytes of another document are kept and named; the user keeps or removes each', async (t) => {
    const paths = ['/bids/bid_a.docx', '/bids/另一家.docx', '/bids/bid_a.docx'];
    const rows = [
      doc(1, { name: 'bid_a.docx', path: paths[0], duplicateOf: 'bid_a.docx' }),
      doc(2, { name: '另一家.docx', path: paths[1], duplicateOf: 'bid_a.docx' }),
      doc(3, { name: 'bid_a.docx', path: paths[2], duplicateOf: 'bid_a.docx' }),
    ];
    const page = await openWorkbench(t, openApp, {
      GetDocumentList: { value: [doc(9, { name: 'bid_a.docx' })] },
      OpenFileDialog: { value: paths },
      LoadTenderDocuments: { value: rows },
      RemoveDocument: { value: null },
    });
    await button(page, '导入投标').click();
    await messageShown(page, '成功导入 3 个文档');
    const repeated = page.getByTestId('import-notice').getByTestId('import-repeated');
    await repeated.nth(2).waitFor();
    assert.match(await repeated.nth(1).innerText(), /另一家\.docx 与 bid_a\.docx 内容完全相同/);
    await repeated.nth(0).getByRole('button', { name: '保留' }).click();
    await repeated.nth(0).getByText('已保留').waitFor();
    await repeated.nth(2).getByRole('button', { name: '移除' }).click();
    await repeated.nth(2).getByText('已移除').waitFor();
    assert.deepEqual((await callsOf(page, 'RemoveDocument')).map((c) => c.args), [['doc_3']]);
    await shot(page, 'workbench-import-repeated');
  });

  test('a tender document with the bytes of a bid is named with 保留 and 移除 until closed', async (t) => {
    const page = await openWorkbench(t, openApp, {
      GetDocumentList: { value: [doc(1, { name: 'bid_a.docx' })] },
      OpenFileDialog: { value: ['/bids/bid_a.docx'] },
      LoadBiddingDocument: { value: doc(2, { name: 'bid_a.docx', type: 'bidding', path: '/bids/bid_a.docx', duplicateOf: 'bid_a.docx' }) },
      RemoveDocument: { value: null },
    });
    await button(page, '导入招标').click();
    const repeated = page.getByTestId('import-notice').getByTestId('import-repeated');
    await repeated.waitFor();
    assert.match(await repeated.innerText(), /bid_a\.docx 与 bid_a\.docx 内容完全相同/);
    assert.match(await page.getByTestId('import-notice').innerText(), /其全部内容都会被当作招标文本/);
    await repeated.getByRole('button', { name: '移除' }).click();
    await repeated.getByText('已移除').waitFor();
    assert.deepEqual((await callsOf(page, 'RemoveDocument')).map((c) => c.args), [['doc_2']]);
  });

  test('failing dialogs and imports show their prefixes; a tender import switches the filter on', async (t) => {
    const page = await openWorkbench(t, openApp, {
      GetDocumentList: { value: twoDocs },
      OpenFileDialog: { value: ['/bids/x.docx'] },
      LoadTenderDocuments: { reject: '未打开项目' },
      LoadBiddingDocument: { reject: '不支持的文件格式: .xyz' },
    });
    await button(page, '导入投标').click();
    await messageShown(page, '导入文档失败: 未打开项目');
    await button(page, '导入招标').click();
    await messageShown(page, '导入招标文件失败: 不支持的文件格式: .xyz');
    // The file stays named with its reason.
    assert.deepEqual(await page.getByTestId('import-refused').allInnerTexts(), ['x.docx：不支持的文件格式: .xyz']);
    await button(page, '导入招标').waitFor();
    await page.evaluate(() => window.__mock.set('LoadBiddingDocument', { value: { id: 'doc_9', name: 't.pdf', type: 'bidding' }, delay: 100 }));
    await page.evaluate(() => window.__mock.set('OpenFileDialog', { value: ['/t/t.pdf', '/t/other.pdf'], delay: 300 }));
    await button(page, '导入招标').click();
    // The button turns while the dialog is still open.
    await button(page, '导入中...').first().waitFor();
    await messageShown(page, '招标文件导入成功');
    assert.deepEqual((await callsOf(page, 'LoadBiddingDocument')).at(-1).args, ['/t/t.pdf']);
    assert.equal((await callsOf(page, 'SetBiddingFilterConfig')).at(-1).args[0].enableFilter, true);
    const dialogs = await callsOf(page, 'OpenFileDialog');
    assert.deepEqual(dialogs.at(-1).args[0].title, '选择招标文件');
    assert.equal(dialogs.at(-1).args[0].allowMultiple, false);
  });

  test('leaving during an import loses nothing: the rows are there on return', async (t) => {
    const page = await openWorkbench(t, openApp, {
      GetDocumentList: { value: [] },
      OpenFileDialog: { value: ['/bids/a.docx', '/bids/b.docx'] },
      LoadTenderDocuments: { value: twoDocs, hold: true },
    });
    await button(page, '导入投标').click();
    await page.getByTestId('import-overlay').waitFor();
    await button(page, '返回').click();
    await page.waitForURL(/#\/$/);
    await page.evaluate((docs) => window.__mock.set('GetDocumentList', { value: docs }), twoDocs);
    await page.evaluate(() => window.__mock.release('LoadTenderDocuments'));
    await page.getByRole('button', { name: '打开' }).first().click();
    await page.waitForURL(/#\/workspace$/);
    await page.getByTestId('doc-item').nth(1).waitFor();
    assert.equal(await page.getByTestId('import-overlay').count(), 0);
    assert.equal(await button(page, '导入投标').isEnabled(), true);
  });

  test('a check: the request, polling out of step, the table and the detail below', async (t) => {
    const rows = [row(0, 0.95), row(1, 0.8), row(2, 0.5, { biddingFilterEnabled: true, originalSimilarity: 0.7, duplicateParagraphCount: 5, biddingFilteredParagraphBlocks: 2 }), row(3, 0.2)];
    const page = await openWorkbench(t, openApp, {
      GetDocumentList: { value: [doc(0, { type: 'bidding' }), ...twoDocs] },
      StartComparison: { value: 'check_1', delay: 200 },
      GetComparisonStatus: { value: { taskId: 'check_1', status: 'running', progress: 30.4 }, delay: 700 },
      GetComparisonResults: { value: resultOf(rows, 'check_1', 2) },
      GetComparisonDetail: { value: detail() },
    });
    await page.getByTestId('doc-item').nth(2).waitFor();
    await button(page, '开始查重').dblclick();
    await messageShown(page, '查重任务已启动');
    await page.getByTestId('check-overlay').getByText('正在构建文本索引').waitFor();
    await page.getByTestId('check-overlay').getByText('... 30%').waitFor();
    await button(page, '查重中...').waitFor();
    // Status answers slower than the ticks: several calls are on their way at once.
    await page.evaluate(() => window.__mock.set('GetComparisonStatus', { value: { taskId: 'check_1', status: 'completed', progress: 100 }, delay: 700 }));
    await messageShown(page, '查重完成');
    await tableRows(page).nth(3).waitFor();
    await page.waitForTimeout(1500);
    assert.equal((await callsOf(page, 'StartComparison')).length, 1);
    assert.equal((await callsOf(page, 'GetComparisonResults')).length, 1);
    assert.equal((await messagesWith(page, '查重完成')).length, 1);
    const [start] = await callsOf(page, 'StartComparison');
    assert.deepEqual(start.args, [
      {
        mode: 'N:N', paragraphThreshold: 60, wordThreshold: 11, similarityThreshold: 0.5, enableBiddingFilter: true,
        enableImageCheck: true, imageSimilarityThreshold: 0.9, imageUseProjectionConfirm: true, imageProjectionCandidate: 0.55,
        imageProjectionThreshold: 0.9, enableMetadataCheck: true,
      },
    ]);
    const head = page.locator('.wb-result-summary');
    // The pairs left out for sharing nothing are counted beside the ones listed.
    assert.match(await head.innerText(), /共 4 对\s*高 2\s*中 1\s*低 1\s*另有 2 对无共同内容，未逐对比对/);
    const r1 = tableRows(page).nth(1);
    // Exactly 0.8: an orange tag beside a high-risk pill.
    assert.equal(await r1.locator('.ant-tag-orange').innerText(), '80.0%');
    await r1.getByText('高风险').waitFor();
    const r2 = tableRows(page).nth(2);
    assert.equal(await r2.locator('.ant-tag-green').innerText(), '50.0%');
    await r2.getByText('中风险').waitFor();
    await r2.getByText('-20.0%').waitFor();
    assert.equal(await r2.locator('td').nth(4).innerText(), '3');
    await shot(page, 'workbench-after-check');

    // A count link opens its tab; the row's own index goes to the detail call.
    await tableRows(page).nth(3).locator('td').nth(4).click();
    await page.locator('.wb-lower-head').getByText('左3.docx').waitFor();
    await page.locator('.match-view').waitFor();
    const detailCalls = await callsOf(page, 'GetComparisonDetail');
    assert.deepEqual(detailCalls.at(-1).args, [{ taskId: 'check_1', comparisonIndex: 3, showBiddingFiltered: false }]);
    assert.equal(await tableRows(page).nth(3).getAttribute('class').then((c) => c.includes('selected')), true);
    // Selecting the same row again fetches nothing more.
    await tableRows(page).nth(3).click();
    await page.waitForTimeout(200);
    assert.equal((await callsOf(page, 'GetComparisonDetail')).length, detailCalls.length);
    await shot(page, 'workbench-detail');

    // The numbers column shows each row's count of shared numbers and sorts by it; its link
    // opens that row's numbers tab.
    const numbers = () => Promise.all([0, 1, 2, 3].map((i) => tableRows(page).nth(i).locator('td').nth(6).innerText()));
    assert.deepEqual(await numbers(), ['0', '1', '2', '3']);
    const numbersHead = page.locator('[data-testid=result-table] thead th').filter({ hasText: '数字雷同' });
    await numbersHead.click();
    await numbersHead.click();
    assert.deepEqual(await numbers(), ['3', '2', '1', '0']);
    await tableRows(page).nth(1).locator('td').nth(6).getByText('2').click();
    await page.locator('.wb-lower-head').getByText('左2.docx').waitFor();
    assert.equal((await callsOf(page, 'GetComparisonDetail')).at(-1).args[0].comparisonIndex, 2);
  });

  for (const [label, status, text, kind] of /** @type {[string, import('./types').ComparisonStatus, string, string][]} */ ([
    ['cancelled', 'cancelled', '查重任务已取消', 'warning'],
    ['failed', 'failed', '查重任务执行失败', 'error'],
  ])) {
    test(`a ${label} check ends the overlay with its notice and leaves the table empty`, async (t) => {
      const page = await openWorkbench(t, openApp, {
        GetDocumentList: { value: twoDocs },
        StartComparison: { value: 'check_2' },
        GetComparisonStatus: { value: { taskId: 'check_2', status, progress: 40 } },
      });
      await page.getByTestId('doc-item').nth(1).waitFor();
      await button(page, '开始查重').click();
      await messageShown(page, text);
      assert.deepEqual((await messagesWith(page, text)).map((m) => m.kind), [kind]);
      await page.getByTestId('check-overlay').waitFor({ state: 'detached' });
      await page.getByText('暂无比对结果，请先执行查重').waitFor();
      assert.equal((await callsOf(page, 'GetComparisonResults')).length, 0);
      await button(page, '开始查重').waitFor();
    });
  }

  test('an empty result, a failing start and a failing poll', async (t) => {
    const page = await openWorkbench(t, openApp, {
      GetDocumentList: { value: twoDocs },
      StartComparison: { value: 'check_3' },
      GetComparisonStatus: { value: { taskId: 'check_3', status: 'running', progress: 100 } },
      GetComparisonResults: { value: resultOf(null) },
    });
    await page.getByTestId('doc-item').nth(1).waitFor();
    await button(page, '开始查重').click();
    // Progress 100 while still "running" (the tender filter's turn) keeps following the check.
    await page.getByTestId('check-overlay').getByText('正在生成结果... 100%').waitFor();
    await page.waitForTimeout(1200);
    assert.equal(await page.getByTestId('check-overlay').count(), 1);
    assert.equal((await callsOf(page, 'GetComparisonResults')).length, 0);
    await page.evaluate(() => window.__mock.set('GetComparisonStatus', { value: { taskId: 'check_3', status: 'completed', progress: 100 } }));
    await page.getByTestId('check-overlay').waitFor({ state: 'detached' });
    await page.getByText('暂无比对结果，请先执行查重').waitFor();
    await messageShown(page, '查重完成');
    assert.equal((await callsOf(page, 'GetComparisonResults')).length, 1);

    await page.evaluate(() => window.__mock.set('StartComparison', { reject: '至少需要2个投标文件才能进行比对' }));
    await button(page, '开始查重').click();
    await messageShown(page, '启动查重失败: 至少需要2个投标文件才能进行比对');

    await page.evaluate(() => {
      window.__mock.set('StartComparison', { value: 'check_4' });
      window.__mock.set('GetComparisonStatus', { reject: '任务不存在: check_4' });
    });
    await button(page, '开始查重').click();
    await messageShown(page, '查重过程中发生错误');
    await page.waitForTimeout(800);
    assert.equal((await messagesWith(page, '查重过程中发生错误')).length, 1);
    await button(page, '开始查重').waitFor();
  });

  test('fewer than two documents: a warning and nothing sent', async (t) => {
    const page = await openWorkbench(t, openApp, { GetDocumentList: { value: [doc(1)] } });
    await page.getByTestId('doc-item').first().waitFor();
    assert.equal(await button(page, '开始查重').isDisabled(), true);
    assert.equal((await callsOf(page, 'StartComparison')).length, 0);
  });

  test('a failing detail says so and the next row still loads', async (t) => {
    const page = await openWorkbench(t, openApp, {
      GetDocumentList: { value: twoDocs },
      StartComparison: { value: 'check_1' },
      GetComparisonStatus: { value: { taskId: 'check_1', status: 'completed', progress: 100 } },
      GetComparisonResults: { value: resultOf([row(0, 0.9), row(1, 0.6)]) },
      GetComparisonDetail: { reject: '无效的比对索引: 0' },
    });
    await page.getByTestId('doc-item').nth(1).waitFor();
    await button(page, '开始查重').click();
    await tableRows(page).nth(1).waitFor();
    await tableRows(page).first().getByRole('button', { name: '查看' }).click();
    await messageShown(page, '获取比对详情失败: 无效的比对索引: 0');
    await page.getByText('无法加载比对详情').waitFor();
    await page.evaluate((d) => window.__mock.set('GetComparisonDetail', { value: d }), detail('左1.docx'));
    await tableRows(page).nth(1).click();
    await page.locator('.wb-lower-head').getByText('左1.docx').waitFor();
    await page.locator('.match-view').getByText('未发现跨段落匹配').waitFor();
  });

  test('the divider drags within its bounds only', async (t) => {
    const page = await openWorkbench(t, openApp, { GetDocumentList: { value: twoDocs } });
    const main = await page.locator('.wb-main').boundingBox();
    const upper = () => page.locator('.wb-upper').boundingBox().then((b) => Math.round(b.height));
    const before = await upper();
    const drag = async (y) => {
      const d = await page.getByTestId('wb-divider').boundingBox();
      await page.mouse.move(d.x + d.width / 2, d.y + 3);
      await page.mouse.down();
      await page.mouse.move(d.x + d.width / 2, y);
      await page.mouse.up();
    };
    await drag(main.y + 100);
    assert.equal(await upper(), before);
    await drag(main.y + main.height - 120);
    assert.equal(await upper(), before);
    await drag(main.y + 200);
    assert.ok(Math.abs((await upper()) - 200) <= 2, `upper ${await upper()}`);
  });

  test('1,225 rows sort and page; the row index survives the sort', async (t) => {
    const rows = Array.from({ length: 1225 }, (_, i) => row(i, ((i * 37) % 1000) / 1000));
    const page = await openWorkbench(t, openApp, {
      GetDocumentList: { value: twoDocs },
      StartComparison: { value: 'check_1' },
      GetComparisonStatus: { value: { taskId: 'check_1', status: 'completed', progress: 100 } },
      GetComparisonResults: { value: resultOf(rows) },
      GetComparisonDetail: { value: detail() },
    });
    await page.getByTestId('doc-item').nth(1).waitFor();
    await button(page, '开始查重').click();
    await tableRows(page).nth(19).waitFor();
    assert.equal(await tableRows(page).count(), 20);
    // Measured inside the page: from the click to the first frame that shows the changed rows.
    const timed = (what, target) =>
      page.evaluate(
        async ({ what, target }) => {
          const first = () => document.querySelector('[data-testid=result-table] tbody')?.textContent;
          const el =
            target === 'sim'
              ? [...document.querySelectorAll('[data-testid=result-table] thead th')].find((th) => th.textContent.includes('相似度'))
              : document.querySelector(target);
          const before = first();
          const t0 = performance.now();
          el.click();
          while (first() === before && performance.now() - t0 < 10000) await new Promise((r) => requestAnimationFrame(r));
          await new Promise((r) => requestAnimationFrame(r));
          return `${what} ${Math.round(performance.now() - t0)} ms`;
        },
        { what, target },
      );
    const sim = page.locator('[data-testid=result-table] thead th').filter({ hasText: '相似度' });
    const figures = [];
    figures.push(await timed('sort ascending', 'sim'));
    await tableRows(page).first().locator('.ant-tag').first().getByText('0.0%', { exact: true }).waitFor();
    figures.push(await timed('sort descending', 'sim'));
    await tableRows(page).first().locator('.ant-tag').first().getByText('99.9%', { exact: true }).waitFor();
    figures.push(await timed('page 62', '.ant-pagination-item-62'));
    await page.locator('.ant-pagination-item-62.ant-pagination-item-active').waitFor();
    assert.equal(await tableRows(page).count(), 5);
    // Row 0 of the descending sort is the received row 27 (0.999); its own index goes to the detail.
    await sim.click();
    await page.locator('.ant-pagination-item-1').click();
    await tableRows(page).first().click();
    const calls = await callsOf(page, 'GetComparisonDetail');
    const want = rows.findIndex((r) => r.similarity === 0);
    assert.equal(calls.at(-1).args[0].comparisonIndex, want);
    const line = `1,225-row result table: ${figures.join(', ')}`;
    console.log(line);
    writeFileSync(join(shots, 'result-table-times.txt'), line + '\n');
  });

  test('quick selections: only the selected pair is shown, a late or failed answer for an earlier one changes nothing', async (t) => {
    const pairDetail = (i) => ({ ...detail(`左${i}.docx`), leftDoc: { docId: `doc_l${i}`, docName: `左${i}.docx`, paragraphs: [], totalChars: 0 }, rightDoc: { docId: `doc_r${i}`, docName: `右${i}.docx`, paragraphs: [], totalChars: 0 } });
    const page = await openWorkbench(t, openApp, {
      GetDocumentList: { value: twoDocs },
      StartComparison: { value: 'check_1' },
      GetComparisonStatus: { value: { taskId: 'check_1', status: 'completed', progress: 100 } },
      GetComparisonResults: { value: resultOf([row(0, 0.9), row(1, 0.6), row(2, 0.3)]) },
    });
    await page.getByTestId('doc-item').nth(1).waitFor();
    await button(page, '开始查重').click();
    await tableRows(page).nth(2).waitFor();
    await page.evaluate(() => {
      window.__pane = [];
      new MutationObserver(() => {
        const t = document.querySelector('.wb-lower-content')?.textContent ?? '';
        if (window.__pane.at(-1) !== t) window.__pane.push(t);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    // Row 0 answers last, row 1 fails after row 2 was chosen, row 2 answers first.
    for (const [i, answer] of /** @type {[number, any][]} */ ([
      [0, { value: pairDetail(0), delay: 1200 }],
      [1, { reject: '任务不存在: check_1', delay: 600 }],
      [2, { value: pairDetail(2), delay: 50 }],
    ])) {
      await page.evaluate((a) => window.__mock.set('GetComparisonDetail', a), answer);
      await tableRows(page).nth(i).click();
    }
    const view = page.locator('.wb-lower-content .match-view');
    await view.waitFor();
    await page.waitForTimeout(1600);
    assert.equal(await view.getAttribute('data-left-doc-id'), 'doc_l2');
    assert.equal(await view.getAttribute('data-right-doc-id'), 'doc_r2');
    await page.locator('.wb-lower-head').getByText('左2.docx').waitFor();
    const pane = await page.evaluate(() => window.__pane);
    assert.ok(!pane.some((t) => t.includes('无法加载比对详情')), pane.join(' | '));
    assert.deepEqual(await messagesWith(page, '获取比对详情失败'), []);
  });

  test('the list follows documents still being read until they are final; one nothing reads says what to do', async (t) => {
    const advice = '本窗口未在解析此文档（另一个 Veltrane 窗口或命令可能正在使用数据目录）：关闭它们后重新启动本程序即可继续解析';
    const page = await openWorkbench(t, openApp, {
      GetDocumentList: { value: [doc(1), doc(2, { status: 'parsing', wordCount: 0 }), doc(3, { status: 'pending', wordCount: 0 }), doc(4, { status: 'pending', errorMsg: advice })] },
    });
    const items = page.getByTestId('doc-item');
    await items.nth(3).waitFor();
    for (const i of [1, 2]) {
      await items.nth(i).getByText('正在解析...').waitFor();
      assert.doesNotMatch(await items.nth(i).innerText(), /字 /, 'a row still being read shows no counts');
    }
    await items.nth(3).getByText(`解析未完成：${advice}`).waitFor();
    // The program finishes them: the open list shows it without leaving the workbench.
    await page.evaluate((docs) => window.__mock.set('GetDocumentList', { value: docs }), [doc(1), doc(2), doc(3, { status: 'error', errorMsg: '文件已损坏或不是Word（DOCX）文件' }), doc(4, { status: 'pending', errorMsg: advice })]);
    await items.nth(1).getByText('字 24,690 页 12 图 2').waitFor();
    await items.nth(2).getByText('解析失败: 文件已损坏或不是Word（DOCX）文件').waitFor();
    assert.equal(await page.getByText('正在解析...').count(), 0);
    // Nothing left that the program is reading: the list is no longer asked for.
    const asked = (await callsOf(page, 'GetDocumentList')).length;
    await page.waitForTimeout(2500);
    assert.equal((await callsOf(page, 'GetDocumentList')).length, asked);
    await shot(page, 'workbench-unfinished-documents');
  });

  for (const [label, status] of /** @type {[string, import('./types').ComparisonStatus][]} */ ([
    ['finished', 'completed'],
    ['still running', 'running'],
  ])) {
    test(`a page loaded afresh shows the project's ${label} check that the program holds`, async (t) => {
      const rows = [row(0, 0.9), row(1, 0.6)];
      const page = await openWorkbench(t, openApp, {
        GetDocumentList: { value: twoDocs },
        GetLastComparison: { value: { taskId: 'check_7', status, progress: status === 'completed' ? 100 : 40 } },
        GetComparisonStatus: { value: { taskId: 'check_7', status: 'completed', progress: 100 } },
        GetComparisonResults: { value: resultOf(rows, 'check_7') },
      });
      await tableRows(page).nth(1).waitFor();
      assert.deepEqual((await callsOf(page, 'GetComparisonResults')).map((c) => c.args), [['check_7']]);
      const report = tableRows(page).first().getByRole('button', { name: '报告' });
      assert.equal(await report.isEnabled(), true);
      await report.click();
      await page.locator('.ant-modal').filter({ hasText: '报告管理' }).waitFor();
      assert.deepEqual((await callsOf(page, 'GetTaskReport')).at(-1).args, ['check_7', 'doc_l0', 'doc_r0', 'pdf']);
    });
  }

  test('a check the program no longer holds leaves the table empty', async (t) => {
    const page = await openWorkbench(t, openApp, { GetDocumentList: { value: twoDocs }, GetLastComparison: { value: null } });
    await page.getByText('暂无比对结果，请先执行查重').waitFor();
    await page.waitForTimeout(300);
    assert.equal((await callsOf(page, 'GetLastComparison')).length, 1);
    assert.equal((await callsOf(page, 'GetComparisonResults')).length, 0);
  });
});
