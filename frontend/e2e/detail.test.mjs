// The pair detail view in Chromium: paragraph cards, numbers, pictures, properties and the export.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { callsOf, messageShown, openApp, shot } from './helpers.mjs';
import { cards, detailOf, openPair, tab } from './detail-fixtures.mjs';

const counter = (page) => page.locator('.block-counter').innerText();
const hostile = '<img src=x onerror="window.__ran=1"><script>window.__ran=1</script>';

function bigDetail(n) {
  const left = Array.from({ length: n }, (_, i) => `第${i + 1}条：投标人承诺本工程工期为${30 + (i % 50)}日历天，质量标准为合格，项目经理常驻现场。`);
  const right = left.map((t, i) => (i % 3 ? t : t.replace('合格', '优良').replace('项目经理', '技术负责人')));
  return detailOf(left, right, (i) => ({ similarity: 0.5 + ((i * 37) % 50) / 100, paragraphSimilarity: 0 }));
}

/** Frame gaps measured in the page while the list scrolls. */
async function scrollFrames(page, list, steps) {
  await page.evaluate(() => {
    window.__gaps = [];
    let last = performance.now();
    const tick = (t) => {
      window.__gaps.push(t - last);
      last = t;
      if (window.__gaps.length < 100000) window.__raf = requestAnimationFrame(tick);
    };
    window.__raf = requestAnimationFrame(tick);
  });
  const box = await list.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < steps; i++) {
    await page.mouse.wheel(0, 600);
    await page.waitForTimeout(16);
  }
  const gaps = await page.evaluate(() => {
    cancelAnimationFrame(window.__raf);
    return window.__gaps.slice(1);
  });
  gaps.sort((a, b) => a - b);
  const q = (f) => gaps[Math.min(gaps.length - 1, Math.floor(f * gaps.length))].toFixed(1);
  return `${gaps.length} frames, median ${q(0.5)} ms, p95 ${q(0.95)} ms, max ${q(1)} ms`;
}

describe('pair detail view', () => {
  test('2,000 matched paragraph pairs: virtualised cards in order, navigation, set-aside, grouping', async (t) => {
    const page = await openPair(t, openApp, bigDetail(2000));
    await cards(page).first().waitFor();
    console.log(`paragraph tab with 2,000 blocks: first cards shown ${Date.now() - page.rowClickedAt} ms after the row was clicked`);
    assert.equal(await counter(page), '匹配块: 1 / 2000');
    assert.match(await tab(page, '重复段落').innerText(), /重复段落\s*\(2000\)/);
    const rendered = await cards(page).count();
    assert.ok(rendered > 0 && rendered < 60, `${rendered} cards in the page`);
    // Highest effective similarity first (0.99 appears for several blocks; the first of them by received order).
    assert.equal(await cards(page).first().locator('.match-card-similarity').innerText(), '99.0%');
    await shot(page, 'detail-paragraphs');

    const list = page.locator('.paragraph-list');
    console.log(`scrolling 2,000 cards: ${await scrollFrames(page, list, 60)}`);
    assert.ok((await cards(page).count()) < 80);

    await page.getByRole('button', { name: '下一匹配' }).click();
    assert.equal(await counter(page), '匹配块: 2 / 2000');
    await page.locator('.match-card-current').waitFor();
    assert.equal(await page.getByRole('button', { name: '上一匹配' }).isDisabled(), false);

    await page.getByRole('button', { name: '上一匹配' }).click();
    assert.equal(await page.getByRole('button', { name: '上一匹配' }).isDisabled(), true);

    const order = async (name) => {
      await page.locator('.paragraph-toolbar .ant-select').click();
      await page.locator('.ant-select-dropdown:visible').getByText(name, { exact: true }).click();
    };
    await order('默认顺序');
    assert.equal(await counter(page), '匹配块: 1 / 2000');
    await page.getByTestId('match-group').nth(1).waitFor();
    const group = (n) => page.getByTestId('match-group').filter({ has: page.locator('.match-group-head', { hasText: `左文档 · 段落 ${n} ` }) });
    assert.match(await group(1).locator('.match-group-head').innerText(), /左文档 · 段落 1\s+最高相似度 \d+\.\d%/);
    // Setting a card aside keeps only its head, and the mark stays on that block through re-ordering.
    await group(2).getByRole('button', { name: '⊘ 忽略' }).click();
    await group(2).getByText('已忽略', { exact: true }).waitFor();
    assert.equal(await group(2).locator('.match-sides').count(), 0);
    assert.equal(await counter(page), '匹配块: 1 / 2000');
    await order('相似度 低→高');
    await cards(page).first().waitFor();
    await order('默认顺序');
    await group(2).getByText('已忽略', { exact: true }).waitFor();
    assert.equal(await group(1).getByText('已忽略', { exact: true }).count(), 0);
    await page.getByRole('button', { name: '下一匹配' }).click();
    await group(2).locator('.match-card-current').waitFor();
    await shot(page, 'detail-grouped');
  });

  test('long paragraphs fold to three lines; markup in document text stays text in cards and tooltips', async (t) => {
    const long = '投标人应当按照招标文件要求编制投标文件，'.repeat(40);
    const detail = detailOf(
      [long, hostile, '相同的短句。'],
      [long.replace('编制', '制作'), hostile + '!', '相同的短句。'],
      (i) => (i === 1 ? { biddingCoverageRatio: 0.456, filteredByBidding: false, biddingMatchedText: hostile, biddingMatchedDocNames: ['<b>招标</b>.docx'] } : { similarity: 0.9 - i / 10 }),
    );
    const page = await openPair(t, openApp, detail, {}, { viewport: { width: 1280, height: 1600 } });
    await cards(page).nth(2).waitFor();
    const first = cards(page).first();
    const side = first.locator('.match-side-left .foldable-text');
    const folded = (await side.boundingBox()).height;
    assert.ok(folded < 80, `folded height ${folded}`);
    await first.locator('.match-side-left').getByRole('button', { name: '展开全文 ▾' }).click();
    await first.locator('.match-side-left').getByRole('button', { name: '收起 ▴' }).waitFor();
    assert.ok((await side.boundingBox()).height > folded * 3);
    assert.ok((await first.locator('.diff-left-only').count()) > 0 && (await first.locator('.diff-right-only').count()) > 0);
    await first.locator('.diff-legend').getByText('仅左文档').waitFor();

    const script = cards(page).nth(1);
    assert.equal(await script.locator('.match-side-left .foldable-text').innerText(), hostile);
    await script.getByText('部分源自招标文件 · 覆盖率 46%').hover();
    const tip = page.locator('.ant-tooltip:visible');
    await tip.getByText(`疑似出自招标文件：\u2068<b>招标</b>.docx\u2069`, { exact: false }).waitFor();
    assert.ok((await tip.innerText()).includes(`【${hostile}】`));

    const same = cards(page).nth(2);
    assert.equal(await same.getByRole('button', { name: '展开全文 ▾' }).count(), 0);
    assert.equal(await same.locator('.diff-legend').count(), 0);
    assert.equal(await same.locator('.diff-left-only, .diff-right-only').count(), 0);
    await shot(page, 'detail-long-and-markup');
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('.match-view img[src=x]').count(), 0);
  });

  test('a pair with no matches says so on every tab and asks for no pictures', async (t) => {
    const page = await openPair(t, openApp, detailOf([], []));
    await page.getByText('未发现跨段落匹配').waitFor();
    assert.equal(await page.getByRole('button', { name: '导出Excel' }).count(), 0);
    await tab(page, '数字雷同').click();
    await page.getByText('未发现数字/金额雷同').waitFor();
    await tab(page, '重复图片').click();
    await page.getByText('未发现重复图片').waitFor();
    await tab(page, '文档属性').click();
    await page.getByText('未启用属性查重或无属性比对结果').waitFor();
    assert.equal(await tab(page, '文档属性').locator('.detail-tab-count').count(), 0);
    assert.deepEqual(await callsOf(page, 'GetImageMatches'), []);
  });

  test('numbers and properties', async (t) => {
    const numeric = [
      { signature: 'amount:1280000', category: 'amount', matchWords: 7, leftText: '壹佰贰拾捌万元', leftPage: 3, rightText: '1,280,000元', rightPage: 4 },
      { signature: 'x', category: 'weight', matchWords: 2, leftText: '5吨', leftPage: 1, rightText: '5 吨', rightPage: 1 },
    ].map((m, i) => ({ ...m, leftParagraphIdx: i, rightParagraphIdx: i, leftParagraphId: `L${i}`, rightParagraphId: `R${i}`, leftPos: 0, rightPos: 0, filteredByBidding: false }));
    const metadataResult = {
      similarity: 0.86,
      isAnomaly: true,
      matchedAttributes: ['Author', 'Company'],
      matches: [
        { attribute: 'Author', value1: '张三', value2: '张三', isMatch: true, similarity: 1, weight: 1, note: '作者相同' },
        { attribute: 'Foo', value1: '', value2: 'b', isMatch: false, similarity: 0.3, weight: 1, note: '' },
        { attribute: 'Application', value1: 'WPS Office', value2: 'WPS Office', isMatch: true, similarity: 1, weight: 0.5, note: '多数文档相同，不计入' },
      ],
    };
    const page = await openPair(t, openApp, detailOf([], [], undefined, { numericMatches: numeric, metadataResult }));
    await tab(page, '数字雷同').click();
    const rows = page.locator('.numeric-tab tbody tr');
    await rows.nth(1).waitFor();
    assert.deepEqual(await page.locator('.numeric-tab thead th').allInnerTexts(), ['类别', '左文档（甲公司投标文件.docx）', '右文档（乙公司投标文件.docx）', '归一化签名']);
    assert.deepEqual((await rows.first().locator('td').allInnerTexts()).map((s) => s.trim()), ['金额', '壹佰贰拾捌万元 P3', '1,280,000元 P4', 'amount:1280000']);
    assert.equal((await rows.nth(1).locator('td').first().innerText()).trim(), 'weight');
    await tab(page, '文档属性').click();
    await page.locator('.metadata-summary').getByText('项重复属性：作者、公司').waitFor();
    assert.match(await page.locator('.metadata-summary').innerText(), /发现2项重复属性：作者、公司\s*属性综合相似度：86\.0%\s*属性异常/);
    const mrows = page.locator('.metadata-table tbody tr');
    assert.deepEqual((await mrows.nth(1).locator('td').allInnerTexts()).map((s) => s.trim()), ['Foo', '-', 'b', '30.0%', '']);
    // A property most documents share is shown as not counted, never as a repeat.
    const common = mrows.nth(2);
    assert.deepEqual((await common.locator('td').allInnerTexts()).map((s) => s.trim()), ['生成软件', 'WPS Office', 'WPS Office', '100.0%', '不计入多数文档相同，不计入']);
    assert.equal(await common.evaluate((tr) => tr.classList.contains('metadata-match-row')), false);
    assert.equal(await mrows.nth(0).evaluate((tr) => tr.classList.contains('metadata-match-row')), true);
    assert.notEqual(await common.locator('td').nth(1).locator('span').first().evaluate((el) => getComputedStyle(el).color), 'rgb(255, 77, 79)');
    assert.equal((await mrows.nth(3).locator('td').first().innerText()).trim(), '综合');
    assert.match(await tab(page, '文档属性').innerText(), /\(2\)/);
    await shot(page, 'detail-properties');
  });

  test('the spreadsheet export downloads the received blocks and reads back in LibreOffice', async (t) => {
    const detail = detailOf(['甲方段落一', '甲方段落二 <b>粗</b>'], ['乙方段落一', '乙方段落二'], (i) => (i === 0 ? { similarity: 0.6, paragraphSimilarity: 0.9, leftPage: 2 } : { similarity: 0.73 }));
    detail.leftDoc.docName = '报价.投标文件.docx';
    detail.rightDoc.docName = 'B';
    const page = await openPair(t, openApp, detail);
    await page.clock.setFixedTime(new Date('2024-05-01T08:00:00Z'));
    await cards(page).nth(1).waitFor();
    assert.equal(await cards(page).first().locator('.match-card-similarity').innerText(), '90.0%');
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: '导出Excel' }).click()]);
    // The shell says where it saved the file; the notice passes that on.
    await page.evaluate(() => window.__mock.emit('download:finished', { path: '/home/u/Downloads/匹配结果.xlsx' }));
    await messageShown(page, '导出成功，已保存到 /home/u/Downloads/匹配结果.xlsx');
    assert.equal(download.suggestedFilename(), '匹配结果_报价.投标文件_vs_B_20240501.xlsx');
    const dir = mkdtempSync(join(tmpdir(), 'detail-export-'));
    const file = join(dir, 'export.xlsx');
    await download.saveAs(file);
    execFileSync('soffice', [`-env:UserInstallation=file://${dir}/profile`, '--headless', '--convert-to', 'csv:Text - txt - csv (StarCalc):44,34,76', '--outdir', dir, file], { stdio: 'ignore', timeout: 120000 });
    const csv = readFileSync(join(dir, 'export.csv'), 'utf8').trim().split('\n');
    assert.deepEqual(csv, [
      '序号,左文档段落,右文档段落,左文档页码,右文档页码,相似度,匹配字数,左文档段落内容,右文档段落内容,左侧匹配文本,右侧匹配文本',
      '1,1,1,2,1,60.0%,5,甲方段落一,乙方段落一,甲方段落一,乙方段落一',
      '2,2,2,1,1,73.0%,14,甲方段落二 <b>粗</b>,乙方段落二,甲方段落二 <b>粗</b>,乙方段落二',
    ]);
  });

  test('pictures: pages of matches, sort, a failing page, broken and missing pictures, the viewer', async (t) => {
    const png = readFileSync(new URL('../public/favicon.svg', import.meta.url));
    const svg = `data:image/svg+xml;base64,${png.toString('base64')}`;
    const match = (i, over = {}) => ({
      leftPage: i + 1, rightPage: i + 2, similarity: [0.97, 0.85, 0.5][i % 3], hashDistance: 2, leftFormat: 'png', rightFormat: 'png',
      leftImageData: svg, rightImageData: svg, leftOriginalData: svg, rightOriginalData: '', leftWidth: 16, leftHeight: 16, rightWidth: 16, rightHeight: 16, filteredByBidding: false, ...over,
    });
    const first = [match(0), match(1, { rightImageData: 'data:image/png;base64,AAAA' }), match(2, { leftImageData: '', leftOriginalData: '' })];
    const page = await openPair(t, openApp, detailOf([], [], undefined, { totalImageMatches: 23 }), {
      GetImageMatches: { value: { total: 23, page: 1, pageSize: 20, totalPages: 2, imageMatches: first } },
    });
    assert.match(await tab(page, '重复图片').innerText(), /\(23\)/);
    await tab(page, '重复图片').click();
    await page.getByTestId('image-card').nth(2).waitFor();
    assert.deepEqual((await callsOf(page, 'GetImageMatches')).map((c) => c.args[0]), [{ taskId: 'check_1', comparisonIndex: 0, page: 1, pageSize: 20, sortBy: 'similarity-desc' }]);
    assert.deepEqual(await page.locator('.image-middle .ant-tag').evaluateAll((e) => e.map((x) => `${x.textContent}:${[...x.classList].find((c) => /-(red|orange|green)$/.test(c))}`)), [
      '97.0%:ant-tag-red', '85.0%:ant-tag-orange', '50.0%:ant-tag-green',
    ]);
    await page.getByTestId('image-placeholder').waitFor();
    // The undecodable thumbnail falls back to the kit's placeholder picture.
    await page.waitForFunction(() => [...document.querySelectorAll('.image-card img')].some((i) => /** @type {HTMLImageElement} */ (i).src.startsWith('data:image/svg+xml;utf8')));
    await page.getByTestId('image-card').first().locator('.ant-image').first().click();
    await page.locator('.ant-image-preview-img').waitFor();
    await shot(page, 'detail-image-viewer');
    await page.keyboard.press('Escape');
    await page.locator('.ant-image-preview-img').waitFor({ state: 'hidden' });

    await page.evaluate(() => window.__mock.set('GetImageMatches', { value: { total: 23, page: 5, pageSize: 20, totalPages: 2, imageMatches: [] } }));
    await page.locator('.image-pager').getByTitle('2').click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.method === 'GetImageMatches').length === 2);
    assert.equal(await page.getByTestId('image-card').count(), 0);
    await page.evaluate(() => window.__mock.set('GetImageMatches', { reject: '无效的比对索引: 0' }));
    await page.locator('.image-toolbar .ant-select').click();
    await page.locator('.ant-select-dropdown:visible').getByText('相似度 低→高', { exact: true }).click();
    await messageShown(page, '加载图片匹配失败');
    const sorts = (await callsOf(page, 'GetImageMatches')).map((c) => [c.args[0].page, c.args[0].sortBy]);
    assert.deepEqual(sorts, [[1, 'similarity-desc'], [2, 'similarity-desc'], [1, 'similarity-asc']]);
    await tab(page, '重复段落').click();
    await tab(page, '重复图片').click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.method === 'GetImageMatches').length === 4);
  });
});
