// The report manager in Chromium, opened from a result row of the workbench.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { callsOf, messageShown, openApp, shot } from './helpers.mjs';
import { button, doc, openWorkbench, resultOf, row, tableRows } from './workbench-fixtures.mjs';

const found = (path) => ({ value: { success: true, filePath: path } });
const missing = { value: { success: false, filePath: '' } };
const htmlPath = '/data/proj_1/reports/报告_左0_右0.html';

async function openManager(t, script) {
  const page = await openWorkbench(t, openApp, {
    GetDocumentList: { value: [doc(1), doc(2)] },
    StartComparison: { value: 'check_1' },
    GetComparisonStatus: { value: { taskId: 'check_1', status: 'completed', progress: 100 } },
    GetComparisonResults: { value: resultOf([row(0, 0.93), row(1, 0.4)]) },
    ...script,
  });
  await page.getByTestId('doc-item').nth(1).waitFor();
  await button(page, '开始查重').click();
  await tableRows(page).first().getByRole('button', { name: '报告' }).click();
  const dialog = page.locator('.ant-modal').filter({ hasText: '报告管理' });
  await dialog.waitFor();
  return { page, dialog, html: dialog.getByTestId('report-card-html'), pdf: dialog.getByTestId('report-card-pdf') };
}

describe('report manager', () => {
  test('an HTML report written earlier is offered for viewing, the PDF for writing', async (t) => {
    const { page, dialog, html, pdf } = await openManager(t, {
      GetTaskReport: { byArg: 3, values: { html: found(htmlPath), pdf: missing } },
    });
    await html.getByText('已生成').waitFor();
    await html.getByRole('button', { name: '查看' }).waitFor();
    await html.getByRole('button', { name: '重新生成' }).waitFor();
    await pdf.getByText('未生成').waitFor();
    await pdf.getByRole('button', { name: '生成' }).waitFor();
    assert.match(await dialog.locator('.report-pair').innerText(), /左0\.docx\s*↔\s*右0\.docx/);
    const asked = (await callsOf(page, 'GetTaskReport')).map((c) => c.args);
    assert.deepEqual(asked.sort(), [['check_1', 'doc_l0', 'doc_r0', 'html'], ['check_1', 'doc_l0', 'doc_r0', 'pdf']]);
    await shot(page, 'report-manager');
    await html.getByRole('button', { name: '查看' }).click();
    assert.deepEqual((await callsOf(page, 'OpenFileInBrowser')).map((c) => c.args), [[htmlPath]]);
  });

  test('two reports written at once: both spin, both land, the request carries the row', async (t) => {
    const { page, html, pdf } = await openManager(t, {
      GetTaskReport: { value: { success: false, filePath: '' } },
      ExportReport: { value: { success: true, filePath: '/data/r.html' }, hold: true },
    });
    await html.getByRole('button', { name: '生成' }).click();
    await pdf.getByRole('button', { name: '生成' }).click();
    assert.equal(await html.locator('.ant-btn-loading').count(), 1);
    assert.equal(await pdf.locator('.ant-btn-loading').count(), 1);
    await page.evaluate(() => window.__mock.release('ExportReport'));
    await messageShown(page, 'HTML报告生成成功');
    await messageShown(page, 'PDF报告生成成功');
    await html.getByText('已生成').waitFor();
    await pdf.getByText('已生成').waitFor();
    assert.equal(await page.locator('.ant-modal .ant-btn-loading').count(), 0);
    const requests = (await callsOf(page, 'ExportReport')).map((c) => c.args[0]);
    assert.deepEqual(requests.map((r) => r.format), ['html', 'pdf']);
    assert.deepEqual(requests[0], {
      taskId: 'check_1', format: 'html', minSimilarity: 0, leftDocId: 'doc_l0', rightDocId: 'doc_r0',
      includeTextDetails: true, includeImageDetails: true, includeMetadataDetails: true, includeBiddingStats: false,
      filterBiddingParagraphs: true, paragraphThreshold: 60, wordThreshold: 11, enableBiddingFilter: false,
    });
  });

  for (const [label, answer, text] of [
    ['an answer without success and without error', { value: { success: false, filePath: '' } }, '生成PDF报告失败: 未知错误'],
    ['an answer with its error', { value: { success: false, filePath: '', error: '生成PDF报告失败: LibreOffice不可用' } }, '生成PDF报告失败: 生成PDF报告失败: LibreOffice不可用'],
    ['a rejected call', { reject: '获取查重结果失败: 任务不存在: check_1' }, '生成PDF报告失败: 获取查重结果失败: 任务不存在: check_1'],
  ]) {
    test(`a failed generation (${label}) says why and the card stays unwritten`, async (t) => {
      const { page, pdf } = await openManager(t, { GetTaskReport: missing, ExportReport: answer });
      await pdf.getByRole('button', { name: '生成' }).click();
      await messageShown(page, text);
      await pdf.getByText('未生成').waitFor();
      assert.equal(await pdf.locator('.ant-btn-loading').count(), 0);
    });
  }

  test('a report deleted behind the manager: opening fails, the card follows, the next opening agrees', async (t) => {
    const { page, dialog, html } = await openManager(t, {
      GetTaskReport: { byArg: 3, values: { html: found(htmlPath), pdf: missing } },
      OpenFileInBrowser: { reject: `cannot open ${htmlPath}: No such file or directory` },
      OpenReportDir: { reject: '报告目录不存在' },
    });
    await html.getByText('已生成').waitFor();
    // The file is gone; the index no longer offers it.
    await page.evaluate(() => window.__mock.set('GetTaskReport', { value: { success: false, filePath: '' } }));
    await html.getByRole('button', { name: '查看' }).click();
    await messageShown(page, `打开报告失败: cannot open ${htmlPath}: No such file or directory`);
    await html.getByText('未生成').waitFor();
    await dialog.getByRole('button', { name: '打开报告目录' }).click();
    await messageShown(page, '打开报告目录失败: 报告目录不存在');
    await dialog.getByRole('button', { name: '关闭' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await tableRows(page).first().getByRole('button', { name: '报告' }).click();
    await html.getByText('未生成').waitFor();
    await html.getByRole('button', { name: '生成' }).waitFor();
  });
});
