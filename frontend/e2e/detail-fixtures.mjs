// Records for the pair detail and locate viewer screen tests, and the way from the project list to
// a selected pair of the workbench with the scripted bridge.
import { card, info, record } from './helpers.mjs';

export const project = info(1, { name: '城市道路改造工程' });

/** @typedef {import('./types').TextMatchDTO} TextMatchDTO */
/** @typedef {import('./types').FileComparisonDTO} FileComparisonDTO */

/** @type {(i: number) => import('./types').DocumentDTO} */
const doc = (i) => ({
  id: `doc_${i}`,
  name: `投标文件${i}.docx`,
  path: `/bids/投标文件${i}.docx`,
  type: 'tender',
  format: 'docx',
  size: 1000,
  wordCount: 1000,
  pageCount: 10,
  imageCount: 1,
  bidderId: '',
  bidderName: '',
  status: 'done',
});

/** @type {(no: number, name: string) => import('./types').FileInfoDTO} */
const file = (no, name) => ({ no, name, words: 1000, pages: 10, images: 2 });

/** @type {(left: string, right: string, over?: Partial<FileComparisonDTO>) => FileComparisonDTO} */
export const resultRow = (left, right, over = {}) => ({
  leftFile: file(1, left),
  rightFile: file(2, right),
  leftDocId: 'doc_l',
  rightDocId: 'doc_r',
  similarity: 0.93,
  textSimilarity: 0.93,
  imageSimilarity: 0,
  metaSimilarity: 0,
  sameImages: 0,
  textMatches: [],
  numericMatches: [],
  imageMatches: [],
  numericMatchCount: 0,
  duplicateParagraphCount: 0,
  biddingFilteredParagraphBlocks: 0,
  originalSimilarity: 0.93,
  biddingFilteredMatchWords: 0,
  biddingFilteredBlocks: 0,
  biddingFilterEnabled: false,
  metadataMatchedCount: 0,
  metadataAnomaly: false,
  ...over,
});

/** @type {(prefix: string, texts: string[], pageOf?: (i: number) => number) => import('./types').ParagraphDTO[]} */
export const paragraphs = (prefix, texts, pageOf = (i) => Math.floor(i / 20) + 1) => {
  let at = 0;
  return texts.map((content, index) => {
    const n = Array.from(content).length;
    const p = { id: `${prefix}${index}`, index, content, pageNo: pageOf(index), startPos: at, endPos: at + n };
    at += n + 1;
    return p;
  });
};

/** @type {(over?: Partial<TextMatchDTO>) => TextMatchDTO} */
export const block = (over = {}) => ({
  matchWords: 20,
  leftText: '',
  leftPage: 0,
  rightText: '',
  rightPage: 0,
  similarity: 0.8,
  leftParagraphIdx: 0,
  rightParagraphIdx: 0,
  leftParagraphId: 'L0',
  rightParagraphId: 'R0',
  leftPos: 0,
  rightPos: 0,
  paragraphSimilarity: 0,
  filteredByBidding: false,
  biddingCoverageRatio: 0,
  biddingMatchedNGrams: 0,
  biddingTotalNGrams: 0,
  biddingMatchedDocNames: null,
  biddingMatchedText: '',
  ...over,
});

/**
 * A detail whose blocks each match paragraph i of the left to paragraph i of the right.
 * @param {string[]} leftTexts
 * @param {string[]} rightTexts
 * @param {(i: number) => Partial<TextMatchDTO>} [blockOver]
 * @param {Partial<import('./types').GetComparisonDetailResponse>} [extra]
 * @returns {import('./types').GetComparisonDetailResponse}
 */
export function detailOf(leftTexts, rightTexts, blockOver = () => ({}), extra = {}) {
  const left = paragraphs('L', leftTexts);
  const right = paragraphs('R', rightTexts);
  const blocks = left.map((p, i) =>
    block({
      leftText: p.content,
      rightText: right[i].content,
      leftParagraphIdx: i,
      rightParagraphIdx: i,
      leftParagraphId: p.id,
      rightParagraphId: right[i].id,
      leftPos: p.startPos,
      rightPos: right[i].startPos,
      matchWords: Array.from(p.content).length,
      ...blockOver(i),
    }),
  );
  return {
    leftDoc: { docId: 'doc_l', docName: '甲公司投标文件.docx', paragraphs: left, totalChars: 0 },
    rightDoc: { docId: 'doc_r', docName: '乙公司投标文件.docx', paragraphs: right, totalChars: 0 },
    matchBlocks: [],
    paragraphMatchBlocks: blocks,
    imageMatches: [],
    totalImageMatches: 0,
    numericMatches: [],
    totalMatches: blocks.length,
    metadataResult: null,
    ...extra,
  };
}

/**
 * The project list, the workbench, a finished check and the first pair selected.
 * @param {any} t
 * @param {typeof import('./helpers.mjs').openApp} openApp
 * @param {import('./types').GetComparisonDetailResponse} detail
 * @param {import('./types').MockScript} [script]
 * @param {Parameters<typeof import('./helpers.mjs').openApp>[2]} [options]
 */
export async function openPair(t, openApp, detail, script = {}, options = {}) {
  const rows = [resultRow('甲公司投标文件.docx', '乙公司投标文件.docx')];
  const page = await openApp(t, {
    ListProjects: { value: [project] },
    OpenProject: { value: record(project) },
    GetDocumentList: { value: [doc(1), doc(2)] },
    StartComparison: { value: 'check_1' },
    GetComparisonStatus: { value: { taskId: 'check_1', status: 'completed', progress: 100 } },
    GetComparisonResults: { value: { taskId: 'check_1', totalPairs: rows.length, results: rows, summary: { totalPairs: rows.length, highSimilarity: 0, mediumSimilarity: 0, lowSimilarity: 0, pairsNotCompared: 0 }, notCompared: [] } },
    GetComparisonDetail: { value: detail },
    ...script,
  }, options);
  await card(page, project.name).getByRole('button', { name: '打开' }).click();
  await page.waitForURL(/#\/workspace$/);
  await page.getByTestId('doc-item').nth(1).waitFor();
  await page.locator('.wb-toolbar').getByRole('button', { name: '开始查重' }).click();
  const row = page.locator('[data-testid=result-table] tbody tr.result-row').first();
  await row.waitFor();
  page.rowClickedAt = Date.now();
  await row.click();
  await page.locator('.match-view').waitFor();
  return page;
}

export const cards = (page) => page.getByTestId('match-card');
export const tab = (page, name) => page.locator('.detail-tab').filter({ hasText: name });
