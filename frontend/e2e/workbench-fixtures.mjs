// Records the workbench's screen tests feed the scripted bridge, and the way onto the workbench.
import { card, info, record } from './helpers.mjs';

export const project = info(1, { name: '城市道路改造工程' });

/** @typedef {import('./types').DocumentDTO} DocumentDTO */
/** @typedef {import('./types').FileComparisonDTO} FileComparisonDTO */

/** @type {(i: number, over?: Partial<DocumentDTO>) => DocumentDTO} */
export const doc = (i, over = {}) => ({
  id: `doc_${i}`,
  name: `投标文件${i}.docx`,
  path: `/bids/投标文件${i}.docx`,
  type: 'tender',
  format: 'docx',
  size: 1000 * i,
  wordCount: 12345 * i,
  pageCount: 10 + i,
  imageCount: i,
  bidderId: '',
  bidderName: '',
  status: 'done',
  ...over,
});

/** @type {(no: number, name: string) => import('./types').FileInfoDTO} */
const file = (no, name) => ({ no, name, words: 1000, pages: 10, images: 2 });

/** @type {(i: number, similarity: number, over?: Partial<FileComparisonDTO>) => FileComparisonDTO} */
export const row = (i, similarity, over = {}) => ({
  leftFile: file(2 * i + 1, `左${i}.docx`),
  rightFile: file(2 * i + 2, `右${i}.docx`),
  leftDocId: `doc_l${i}`,
  rightDocId: `doc_r${i}`,
  similarity,
  textSimilarity: similarity,
  imageSimilarity: 0,
  metaSimilarity: 0,
  sameImages: i % 3,
  textMatches: [],
  numericMatches: [],
  imageMatches: [],
  numericMatchCount: i % 4,
  duplicateParagraphCount: (i * 7) % 11,
  biddingFilteredParagraphBlocks: 0,
  originalSimilarity: similarity,
  biddingFilteredMatchWords: 0,
  biddingFilteredBlocks: 0,
  biddingFilterEnabled: false,
  metadataMatchedCount: i % 2 ? 3 : 0,
  metadataAnomaly: i % 4 === 1,
  ...over,
});

// `rows` null stands for a back end that sent no list.
/** @type {(rows: FileComparisonDTO[] | null, taskId?: string, pairsNotCompared?: number) => import('./types').ComparisonResultDTO} */
export const resultOf = (rows, taskId = 'check_1', pairsNotCompared = 0) => ({
  taskId,
  totalPairs: rows?.length ?? 0,
  results: /** @type {FileComparisonDTO[]} */ (rows),
  summary: { totalPairs: rows?.length ?? 0, highSimilarity: 0, mediumSimilarity: 0, lowSimilarity: 0, pairsNotCompared },
  notCompared: [],
});

/** @type {(name?: string) => import('./types').GetComparisonDetailResponse} */
export const detail = (name = '左0.docx') => ({
  leftDoc: { docId: 'doc_l0', docName: name, paragraphs: [], totalChars: 0 },
  rightDoc: { docId: 'doc_r0', docName: '右0.docx', paragraphs: [], totalChars: 0 },
  matchBlocks: [],
  paragraphMatchBlocks: [],
  imageMatches: [],
  totalImageMatches: 0,
  numericMatches: [],
  totalMatches: 0,
  metadataResult: null,
});

/**
 * Opens the app on the project list, opens the project and waits for the workbench.
 * @param {any} t
 * @param {typeof import('./helpers.mjs').openApp} openApp
 * @param {import('./types').MockScript} script
 */
export async function openWorkbench(t, openApp, script) {
  const page = await openApp(t, { ListProjects: { value: [project] }, OpenProject: { value: record(project) }, ...script });
  await card(page, project.name).getByRole('button', { name: '打开' }).click();
  await page.waitForURL(/#\/workspace$/);
  await page.locator('.wb-toolbar').waitFor();
  return page;
}

export const button = (page, name) => page.locator('.wb-toolbar').getByRole('button', { name });
export const tableRows = (page) => page.locator('[data-testid=result-table] tbody tr.result-row');
