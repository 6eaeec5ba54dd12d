// The property-removal dialog in Chromium, opened from the title bar's file tools.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { callsOf, messageShown, messagesWith, openApp, shot } from './helpers.mjs';
import { doc, openWorkbench } from './workbench-fixtures.mjs';

/** @type {(filePath: string, over?: Partial<import('./types').StripResultItemDTO>) => import('./types').StripResultItemDTO} */
const item = (filePath, over = {}) => ({ filePath, outputPath: '', status: 'success', error: '', removedProps: null, beforeSize: 2048, afterSize: 1536, ...over });

async function openStrip(page) {
  await page.getByRole('button', { name: '菜单' }).click();
  await page.locator('.ant-dropdown:visible').getByText('文件工具', { exact: true }).hover();
  await page.locator('.ant-dropdown-menu-submenu-popup:visible').getByText('移除文件属性', { exact: true }).click();
  const dialog = page.locator('.ant-modal').filter({ hasText: '移除文件属性' });
  await dialog.waitFor();
  return dialog;
}

describe('property removal', () => {
  test('starts from the project documents; adding keeps one of equal paths, deleting removes all', async (t) => {
    const docs = [doc(1), doc(2), doc(3, { path: '' })];
    const page = await openWorkbench(t, openApp, {
      GetDocumentList: { value: docs },
      OpenFileDialog: { value: ['/bids/投标文件1.docx', '/x/new.pdf', '/x/new.pdf'] },
    });
    await page.getByTestId('doc-item').nth(2).waitFor();
    const dialog = await openStrip(page);
    await dialog.getByText('待处理文件（2 个）').waitFor();
    await dialog.getByText('暂未选择文件', { exact: false }).waitFor({ state: 'detached' });
    await dialog.getByRole('button', { name: '选择文件' }).click();
    await dialog.getByText('待处理文件（3 个）').waitFor();
    const [pick] = await callsOf(page, 'OpenFileDialog');
    assert.deepEqual(pick.args, [{ title: '选择要清理的文件', allowMultiple: true, filters: [{ displayName: '支持的文件', pattern: '*.docx;*.xlsx;*.pdf' }, { displayName: '所有文件', pattern: '*' }] }]);
    await dialog.locator('tr').filter({ hasText: '/bids/投标文件1.docx' }).getByLabel('删除').click();
    await dialog.getByText('待处理文件（2 个）').waitFor();
    for (const s of ['核心属性（作者/创建时间/修改时间等）', 'PDF XMP 元数据']) assert.equal(await dialog.getByLabel(s).isChecked(), true);
    await shot(page, 'strip-dialog');
  });

  test('the two input warnings stop the run before any call; an empty folder means the sources\' own', async (t) => {
    const page = await openWorkbench(t, openApp, {
      GetDocumentList: { value: [] },
      SelectDirectoryDialog: { value: '/out' },
      StripFileMetadata: { value: { total: 1, success: 1, skipped: 0, failed: 0, items: [item('/a.docx', { outputPath: '/a_cleaned.docx' })] } },
    });
    const dialog = await openStrip(page);
    await dialog.getByText('暂未选择文件，可点击「选择文件」添加 docx/xlsx/pdf 文件').waitFor();
    await dialog.getByRole('button', { name: '开始清理' }).click();
    await messageShown(page, '请先选择要处理的文件');
    await page.evaluate(() => window.__mock.set('OpenFileDialog', { value: ['/a.docx'] }));
    await dialog.getByRole('button', { name: '选择文件' }).click();
    await dialog.getByText('待处理文件（1 个）').waitFor();
    await dialog.getByRole('button', { name: '开始清理' }).click();
    await messageShown(page, '处理完成：成功 1，跳过 0');
    const [empty] = await callsOf(page, 'StripFileMetadata');
    assert.equal(empty.args[0].outputDir, '');
    assert.equal(empty.args[0].overwrite, false);
    await dialog.getByRole('button', { name: '选择目录' }).click();
    // The folder comes back from an asynchronous call: wait for it instead of reading at once.
    await page.waitForFunction(() => /** @type {HTMLInputElement | null} */ (document.querySelector('input[placeholder="输出目录（默认：与源文件同目录）"]'))?.value === '/out');
    for (const l of ['核心属性（作者/创建时间/修改时间等）', '应用属性（公司/模板/软件指纹等）', '自定义属性（WPS/Office 扩展指纹）', 'rsid 修订保存 ID（强同源指纹）', '文档缩略图', 'PDF XMP 元数据'])
      await dialog.getByLabel(l).uncheck();
    await dialog.getByRole('button', { name: '开始清理' }).click();
    await messageShown(page, '请至少勾选一个清理项');
    assert.equal((await callsOf(page, 'StripFileMetadata')).length, 1);
  });

  test('overwrite asks first; the outcome per file: an open, a read-only and an encrypted file', async (t) => {
    const files = ['/bids/a.docx', '/bids/open.docx', '/bids/readonly.xlsx', '/bids/secret.pdf', '/bids/gone.docx'];
    const answer = {
      total: 5, success: 1, skipped: 2, failed: 2,
      items: [
        item(files[0], { outputPath: files[0], removedProps: ['core', 'app', 'rsid'] }),
        item(files[1], { status: 'error', error: '写入失败: 文件被占用', afterSize: 0 }),
        item(files[2], { status: 'error', error: '写入失败: Permission denied', afterSize: 0 }),
        item(files[3], { status: 'skipped', error: 'PDF 已加密，无法处理', afterSize: 0 }),
        item(files[4], { status: 'skipped', error: '文件不存在或不可读', beforeSize: 0, afterSize: 0 }),
      ],
    };
    const page = await openWorkbench(t, openApp, {
      GetDocumentList: { value: files.map((p, i) => doc(i + 1, { path: p })) },
      StripFileMetadata: { value: answer, delay: 300 },
    });
    await page.getByTestId('doc-item').nth(4).waitFor();
    const dialog = await openStrip(page);
    await dialog.getByLabel('覆盖原文件（默认不覆盖，勾选后需二次确认）').check();
    const field = dialog.getByPlaceholder('覆盖模式：直接替换原文件');
    assert.equal(await field.isDisabled(), true);
    await dialog.getByRole('button', { name: '开始清理' }).click();
    const confirm = page.locator('.ant-modal-confirm');
    await confirm.getByText('此操作将替换原文件且不可恢复，是否继续？').waitFor();
    await confirm.getByRole('button', { name: '取消' }).click();
    assert.equal((await callsOf(page, 'StripFileMetadata')).length, 0);
    await dialog.getByRole('button', { name: '开始清理' }).click();
    await confirm.getByRole('button', { name: '覆盖' }).click();
    await messageShown(page, '处理完成：成功 1，跳过 2，失败 2');
    assert.deepEqual((await messagesWith(page, '处理完成')).map((m) => m.kind), ['warning']);
    const result = dialog.getByTestId('strip-result');
    await result.getByText('处理结果（成功 1，跳过 2，失败 2）').waitFor();
    const rows = result.locator('tbody tr');
    assert.match(await rows.nth(0).innerText(), /→ \/bids\/a\.docx[\s\S]*成功[\s\S]*core、app、rsid[\s\S]*2 KB[\s\S]*1\.5 KB/);
    assert.match(await rows.nth(1).innerText(), /失败[\s\S]*—[\s\S]*2 KB[\s\S]*—[\s\S]*写入失败: 文件被占用/);
    assert.match(await rows.nth(2).innerText(), /失败[\s\S]*Permission denied/);
    assert.match(await rows.nth(3).innerText(), /跳过[\s\S]*PDF 已加密，无法处理/);
    assert.match(await rows.nth(4).innerText(), /跳过[\s\S]*0 B[\s\S]*文件不存在或不可读/);
    const [call] = await callsOf(page, 'StripFileMetadata');
    assert.deepEqual(call.args, [{ files, outputDir: '', overwrite: true, stripCore: true, stripApp: true, stripCustom: true, stripRsid: true, stripThumbnail: true, stripPdfXMP: true }]);
    await shot(page, 'strip-result');
    // Only successes and skips: the success notice. A rejected call keeps the dialog usable.
    await page.evaluate((a) => window.__mock.set('StripFileMetadata', { value: { ...a, failed: 0, success: 3, items: [] } }), answer);
    await dialog.getByRole('button', { name: '开始清理' }).click();
    await confirm.getByRole('button', { name: '覆盖' }).click();
    await messageShown(page, '处理完成：成功 3，跳过 2');
    await page.evaluate(() => window.__mock.set('StripFileMetadata', { reject: '请选择要处理的文件' }));
    await dialog.getByRole('button', { name: '开始清理' }).click();
    await confirm.getByRole('button', { name: '覆盖' }).click();
    await messageShown(page, '移除文件属性失败: 请选择要处理的文件');
    assert.equal(await dialog.getByRole('button', { name: '开始清理' }).isEnabled(), true);
    // Reopening starts over.
    await dialog.getByRole('button', { name: '关闭' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await openStrip(page);
    assert.equal(await dialog.getByLabel('覆盖原文件（默认不覆盖，勾选后需二次确认）').isChecked(), false);
    assert.equal(await dialog.getByTestId('strip-result').count(), 0);
  });
});
