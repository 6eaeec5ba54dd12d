// The locate viewer in Chromium: preview pages in the sandboxed frame, marks, focus, walking the
// pairs, switching sides, the text fallback and the plain-text view.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { callsOf, messageShown, openApp, shot } from './helpers.mjs';
import { cards, detailOf, openPair, paragraphs } from './detail-fixtures.mjs';

const texts = (side, n) => Array.from({ length: n }, (_, i) => `${side}方第${i + 1}段：本工程质量标准为合格，工期${100 + i}日历天，投标有效期九十日。`);

function side(docId, paras, highlightIds, html) {
  return {
    docId,
    docName: docId === 'doc_l' ? '甲公司投标文件.docx' : '乙公司投标文件.docx',
    docPath: `/bids/${docId}.docx`,
    format: 'docx',
    totalChars: 1000,
    totalPages: 3,
    paragraphs: paras,
    highlightIds,
    htmlAvailable: !!html,
    htmlFileUrl: html ? `/local-html/${docId}.html` : '',
    htmlContent: '',
  };
}

/** Pairs i ↔ i for the given positions. */
const pairsOf = (positions, l, r) =>
  positions.map((i, k) => ({ leftParagraphId: l[i].id, leftPageNo: l[i].pageNo, rightParagraphId: r[i].id, rightPageNo: r[i].pageNo, similarity: 0.95 - k / 10, matchWords: 30 + k }));

function pageHtml(paras, { tagged = true, extra = '', breakEvery = 0 } = {}) {
  const body = paras
    .map((p, i) => `<p ${tagged ? `data-paragraph-id="${p.id}"` : ''} style="height:180px;margin:0${breakEvery && i % breakEvery === 0 ? ';page-break-before:always' : ''}">${p.content.replace(/&/g, '&amp;').replace(/</g, '&lt;')}</p>`)
    .join('\n');
  return `<!doctype html><html><head><meta charset="utf-8"><title>预览</title></head>
<body data-page-width="21cm" data-page-height="29.7cm" data-margin-top="1in" data-margin-bottom="1in">${extra}${body}</body></html>`;
}

async function serveHtml(page, pages) {
  await page.route('**/local-html/**', (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.replace('/local-html/', ''));
    const body = pages[name];
    if (body === undefined) return route.fulfill({ status: 404, contentType: 'text/plain', body: '404 page not found' });
    return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body });
  });
}

// Tall enough that every card of these small pairs is rendered.
// The block of paragraph i first in the cards' order.
const top = (n) => (i) => ({ similarity: i === n ? 0.99 : 0.5 });
const tall = { viewport: { width: 1280, height: 1600 } };
const frameOf = (page) => page.frameLocator('.document-locate-modal iframe');
const navText = (page) => page.locator('.locate-nav-info').innerText();
const focusedId = (page) => frameOf(page).locator('.paragraph-focused').getAttribute('data-paragraph-id');
const modal = (page) => page.locator('.document-locate-modal');

/** Waits until the focused element of the frame is in the frame's view. */
const focusInView = (page) =>
  page.waitForFunction(() => {
    const d = /** @type {any} */ (document.querySelector('.document-locate-modal iframe'))?.contentDocument;
    const el = d?.querySelector('.paragraph-focused');
    if (!el) return false;
    const r = el.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= d.defaultView.innerHeight;
  });

describe('locate viewer', () => {
  test('a tagged preview page: marks, focus on the located side, walking, switching sides, keys', async (t) => {
    const l = paragraphs('L', texts('甲', 12), (i) => Math.floor(i / 5) + 1);
    const r = paragraphs('R', texts('乙', 12), (i) => Math.floor(i / 5) + 1);
    const detail = detailOf(l.map((p) => p.content), r.map((p) => p.content), top(4));
    const pairs = pairsOf([1, 4, 9], l, r);
    const preview = { leftDoc: side('doc_l', l, ['L1', 'L4', 'L9'], true), rightDoc: side('doc_r', r, ['R1', 'R4', 'R9'], true), matchPairs: pairs, focusMatchIndex: 1 };
    const hostile = `<script>parent.__ran = 1</script><img src="nothing.png" onerror="parent.__ran = 2">`;
    const page = await openPair(t, openApp, detail, { GetDualDocumentPreview: { value: preview } }, tall);
    await serveHtml(page, { 'doc_l.html': pageHtml(l, { extra: hostile }), 'doc_r.html': pageHtml(r, { extra: hostile }) });

    const card = cards(page).filter({ hasText: '段落 5 ↔ 5' });
    await card.locator('.match-side-right').getByRole('button', { name: '原文定位' }).click();
    await modal(page).waitFor();
    await focusInView(page);
    assert.equal(await modal(page).locator('.locate-title .ant-tag').innerText(), '右文档');
    assert.equal(await modal(page).locator('.locate-title-name').innerText(), '乙公司投标文件.docx');
    assert.match(await navText(page), /95\.0%|85\.0%/);
    assert.match(await navText(page), /31 字匹配\s*第 2 处 \/ 共 3 处/);
    assert.equal(await focusedId(page), 'R4');
    assert.deepEqual(await frameOf(page).locator('.paragraph-highlighted').evaluateAll((e) => e.map((x) => x.dataset.paragraphId)), ['R1', 'R4', 'R9']);
    const last = (await callsOf(page, 'GetDualDocumentPreview')).at(-1).args[0];
    assert.deepEqual(last, { taskId: 'check_1', comparisonIndex: 0, focusMatchIndex: 0, focusLeftParaId: '', focusRightParaId: 'R4' });
    // Paged as sheets laid out at the page's own width (twelve paragraphs need more than one),
    // every sheet and the panel counting the same; the page's own scripts never ran.
    const sheets = await frameOf(page).locator('.page-paper').count();
    assert.ok(sheets > 1, `${sheets} sheets`);
    assert.equal(await frameOf(page).locator('.page-number').first().innerText(), `1 / ${sheets}`);
    assert.match(await modal(page).locator('.document-panel-pages').innerText(), new RegExp(`第 \\d+ / ${sheets} 页`));
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    await shot(page, 'locate-right');

    const fetches = (await callsOf(page, 'GetDualDocumentPreview')).length;
    await modal(page).getByRole('button', { name: '切换文档' }).click();
    await frameOf(page).locator('[data-paragraph-id="L4"].paragraph-focused').waitFor();
    assert.equal(await modal(page).locator('.locate-title .ant-tag').innerText(), '左文档');
    await modal(page).getByRole('button', { name: '下一处' }).click();
    await frameOf(page).locator('[data-paragraph-id="L9"].paragraph-focused').waitFor();
    await page.keyboard.press('ArrowDown');
    await frameOf(page).locator('[data-paragraph-id="L1"].paragraph-focused').waitFor();
    assert.match(await navText(page), /第 1 处 \/ 共 3 处/);
    await page.keyboard.press('ArrowUp');
    await frameOf(page).locator('[data-paragraph-id="L9"].paragraph-focused').waitFor();
    await page.keyboard.press('Tab');
    await frameOf(page).locator('[data-paragraph-id="R9"].paragraph-focused').waitFor();
    await focusInView(page);
    // A click on a matched paragraph makes its pair current; another paragraph changes nothing.
    await frameOf(page).locator('[data-paragraph-id="R1"]').click();
    await frameOf(page).locator('[data-paragraph-id="R1"].paragraph-focused').waitFor();
    await frameOf(page).locator('[data-paragraph-id="R2"]').click();
    await page.waitForTimeout(100);
    assert.equal(await focusedId(page), 'R1');
    assert.equal((await callsOf(page, 'GetDualDocumentPreview')).length, fetches);

    // After a click in the page, on unmarked text too, the keys still walk the pairs.
    await page.keyboard.press('ArrowDown');
    await frameOf(page).locator('[data-paragraph-id="R4"].paragraph-focused').waitFor();
    await modal(page).locator('.locate-nav-info').click();
    await page.keyboard.press('Escape');
    await modal(page).waitFor({ state: 'hidden' });
    // Opening again on the same paragraph keeps the place the keys left without a new fetch.
    await card.locator('.match-side-right').getByRole('button', { name: '原文定位' }).click();
    await frameOf(page).locator('[data-paragraph-id="R4"].paragraph-focused').waitFor();
    assert.equal((await callsOf(page, 'GetDualDocumentPreview')).length, fetches);
    await modal(page).getByRole('button', { name: '关闭' }).click();
    await modal(page).waitFor({ state: 'hidden' });
  });

  test('a 300-page preview is paged and its passage focused (time printed)', async (t) => {
    const n = 1500;
    const l = paragraphs('L', Array.from({ length: n }, (_, i) => `甲方第${i + 1}段文字，页内第${(i % 5) + 1}段。`), (i) => Math.floor(i / 5) + 1);
    const r = paragraphs('R', Array.from({ length: 3 }, (_, i) => `乙方第${i + 1}段`));
    const target = 1400;
    const detail = detailOf([l[target].content], [r[0].content], () => ({ leftParagraphIdx: target, leftParagraphId: l[target].id, leftPos: l[target].startPos }));
    detail.leftDoc.paragraphs = l;
    const pairs = [{ leftParagraphId: l[target].id, leftPageNo: 281, rightParagraphId: 'R0', rightPageNo: 1, similarity: 0.9, matchWords: 12 }];
    const preview = { leftDoc: side('doc_l', l, [l[target].id], true), rightDoc: side('doc_r', r, ['R0'], false), matchPairs: pairs, focusMatchIndex: 0 };
    const page = await openPair(t, openApp, detail, { GetDualDocumentPreview: { value: preview } }, tall);
    await serveHtml(page, { 'doc_l.html': pageHtml(l, { breakEvery: 5 }) });
    await cards(page).first().waitFor();
    const started = Date.now();
    await cards(page).first().locator('.match-side-left').getByRole('button', { name: '原文定位' }).click();
    await focusInView(page);
    console.log(`300-page preview loaded, paged and focused in ${Date.now() - started} ms`);
    assert.equal(await frameOf(page).locator('.page-paper').count(), 300);
    assert.equal(await focusedId(page), 'L1400');
    await page.waitForFunction(() => /第 281 \/ 300 页/.test(document.querySelector('.document-panel-pages')?.textContent ?? ''));
    const scale = await frameOf(page).locator('#page-view-styles').evaluate((s) => s.textContent.includes('scale('));
    assert.equal(scale, false);
    await shot(page, 'locate-300-pages');
  });

  test('a page without identifiers is marked by text; a narrow panel scales the sheets', async (t) => {
    const l = paragraphs('L', texts('甲', 6), () => 1);
    const r = paragraphs('R', texts('乙', 6), () => 1);
    const detail = detailOf(l.map((p) => p.content), r.map((p) => p.content), top(2));
    const preview = { leftDoc: side('doc_l', l, ['L2', 'L3'], true), rightDoc: side('doc_r', r, ['R2'], false), matchPairs: pairsOf([2, 3], l, r), focusMatchIndex: 0 };
    const page = await openPair(t, openApp, detail, { GetDualDocumentPreview: { value: preview } }, tall);
    await page.setViewportSize({ width: 560, height: 1600 });
    await serveHtml(page, { 'doc_l.html': pageHtml(l, { tagged: false }) });
    await cards(page).filter({ hasText: '段落 3 ↔ 3' }).locator('.match-side-left').getByRole('button', { name: '原文定位' }).click();
    await frameOf(page).locator('.paragraph-focused').waitFor();
    const marked = await frameOf(page).locator('p').evaluateAll((e) => e.map((x) => x.className));
    assert.deepEqual(marked, ['', '', 'paragraph-highlighted paragraph-focused', 'paragraph-highlighted', '', '']);
    const css = await frameOf(page).locator('#page-view-styles').evaluate((s) => s.textContent);
    const scale = Number(/** @type {RegExpExecArray} */ (/scale\(([\d.]+)\)/.exec(css))[1]);
    assert.ok(scale >= 0.3 && scale < 1, css);
    assert.equal(await modal(page).locator('.document-panel-pages').innerText(), '第 1 / 1 页');
  });

  test('without a preview page: plain paragraphs with page separators, and opening the original', async (t) => {
    const l = paragraphs('L', [...texts('甲', 4), '', '<b>不是粗体</b><script>window.__ran=1</script>'], (i) => (i < 3 ? 1 : 2));
    const r = paragraphs('R', texts('乙', 6));
    const detail = detailOf(l.map((p) => p.content), r.map((p) => p.content), top(5));
    const preview = { leftDoc: side('doc_l', l, ['L1', 'L5'], false), rightDoc: side('doc_r', r, [], false), matchPairs: pairsOf([1, 5], l, r), focusMatchIndex: 1 };
    const page = await openPair(t, openApp, detail, { GetDualDocumentPreview: { value: preview }, OpenFileInBrowser: { reject: '无法打开: /bids/doc_l.docx' } }, tall);
    await cards(page).filter({ hasText: '段落 6 ↔ 6' }).locator('.match-side-left').getByRole('button', { name: '原文定位' }).click();
    const m = modal(page);
    await m.locator('.txt-paragraph-item.paragraph-focused').waitFor();
    assert.deepEqual(await m.locator('.txt-page-separator').allInnerTexts(), ['第 1 页', '第 2 页']);
    await m.getByText('纯文本', { exact: true }).waitFor();
    await m.getByText('原文格式预览不可用，当前为纯文本模式').waitFor();
    assert.equal(await m.locator('.document-panel-pages').innerText(), '3 页');
    assert.deepEqual(await m.locator('.txt-paragraph-item.paragraph-highlighted').evaluateAll((e) => e.map((x) => x.dataset.paragraphId)), ['L1', 'L5']);
    assert.equal(await m.locator('.txt-paragraph-item.paragraph-focused').innerText(), '<b>不是粗体</b><script>window.__ran=1</script>');
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    await m.locator('[data-paragraph-id="L1"]').click();
    await m.locator('[data-paragraph-id="L1"].paragraph-focused').waitFor();
    await shot(page, 'locate-plain-text');
    await m.getByRole('button', { name: '打开原文件' }).click();
    await messageShown(page, '打开文件失败: 无法打开: /bids/doc_l.docx');
    assert.deepEqual((await callsOf(page, 'OpenFileInBrowser')).map((c) => c.args), [['/bids/doc_l.docx']]);
    await page.mouse.move(5, 5); // the button's tooltip would cover the next one
    await page.locator('.ant-tooltip:visible').waitFor({ state: 'hidden' });
    await m.getByRole('button', { name: '切换文档' }).click();
    await m.locator('[data-paragraph-id="R1"].paragraph-focused').waitFor();
    assert.equal(await m.locator('.paragraph-highlighted').count(), 0);
    assert.match(await navText(page), /第 1 处 \/ 共 2 处/);
  });

  test('a pair without matched pairs, and a failed fetch', async (t) => {
    const l = paragraphs('L', texts('甲', 2));
    const r = paragraphs('R', texts('乙', 2));
    const detail = detailOf(l.map((p) => p.content), r.map((p) => p.content));
    const preview = { leftDoc: side('doc_l', l, ['L0'], false), rightDoc: side('doc_r', r, ['R0'], false), matchPairs: [], focusMatchIndex: 0 };
    const page = await openPair(t, openApp, detail, { GetDualDocumentPreview: { value: preview } }, tall);
    await cards(page).first().locator('.match-side-left').getByRole('button', { name: '原文定位' }).click();
    const m = modal(page);
    await m.getByText('无匹配段落').waitFor();
    assert.equal(await m.getByRole('button', { name: '上一处' }).isDisabled(), true);
    assert.equal(await m.getByRole('button', { name: '下一处' }).isDisabled(), true);
    await m.locator('.txt-paragraph-item.paragraph-highlighted').waitFor();
    assert.equal(await m.locator('.paragraph-focused').count(), 0);
    await m.getByRole('button', { name: '关闭' }).click();
    // The closing dialog covers the cards until it is gone.
    await m.waitFor({ state: 'hidden' });

    await page.evaluate(() => window.__mock.set('GetDualDocumentPreview', { reject: '任务不存在: check_1' }));
    await cards(page).nth(1).locator('.match-side-left').getByRole('button', { name: '原文定位' }).click();
    await m.getByText('获取文档预览失败').waitFor();
  });
});
