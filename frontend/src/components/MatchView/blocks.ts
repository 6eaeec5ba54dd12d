// Ordering, grouping and export rows of a pair's paragraph match blocks.
import type { DocumentParagraphsDTO, ParagraphDTO, TextMatchDTO } from '../../bindings/models';
import { isolatedName } from '../../utils/displayName';
import type { Cell, Sheet } from '../../utils/xlsx';

export type BlockOrder = 'similarity-desc' | 'similarity-asc' | 'default';

/** A block with its place in the list the back end sent. */
export interface Placed {
  block: TextMatchDTO;
  received: number;
}

export interface Group {
  leftIdx: number;
  /** Positions of the group's blocks in the current (received) order. */
  positions: number[];
}

export const effectiveSimilarity = (b: TextMatchDTO) => (b.paragraphSimilarity > 0 ? b.paragraphSimilarity : b.similarity ?? 0);

export function orderBlocks(blocks: readonly TextMatchDTO[], order: BlockOrder): Placed[] {
  const placed = blocks.map((block, received) => ({ block, received }));
  if (order === 'default') return placed;
  const dir = order === 'similarity-desc' ? -1 : 1;
  // Array.prototype.sort is stable, so blocks still equal keep their received order.
  return placed.sort(
    (a, b) =>
      dir * (effectiveSimilarity(a.block) - effectiveSimilarity(b.block)) || dir * ((a.block.matchWords ?? 0) - (b.block.matchWords ?? 0)),
  );
}

/** One group per left paragraph, ascending; each group's blocks in received order. */
export function groupBlocks(placed: readonly Placed[]): Group[] {
  const byLeft = new Map<number, number[]>();
  placed.forEach((p, pos) => {
    const k = p.block.leftParagraphIdx;
    byLeft.set(k, [...(byLeft.get(k) ?? []), pos]);
  });
  return [...byLeft.entries()].sort((a, b) => a[0] - b[0]).map(([leftIdx, positions]) => ({ leftIdx, positions }));
}

export const paragraphAt = (doc: DocumentParagraphsDTO | undefined, idx: number): ParagraphDTO | undefined => doc?.paragraphs?.[idx];

/** The block's page, else that paragraph's page, else "-". */
export function pageOf(blockPage: number, doc: DocumentParagraphsDTO | undefined, idx: number): number | '-' {
  if (blockPage > 0) return blockPage;
  const p = paragraphAt(doc, idx)?.pageNo ?? 0;
  return p > 0 ? p : '-';
}

export const percentText = (s: number) => `${(s * 100).toFixed(1)}%`;

export const coverageText = (ratio: number) => `覆盖率 ${Math.round(ratio * 100)}%`;

export function tenderTooltip(b: TextMatchDTO): string {
  const names = (b.biddingMatchedDocNames ?? []).filter((n) => n !== '');
  let text = (b.biddingMatchedText ?? '').trim() || (b.leftText ?? '').trim();
  const chars = Array.from(text);
  if (chars.length > 200) text = chars.slice(0, 200).join('') + '…';
  return (
    `该段与招标文件重合（${coverageText(b.biddingCoverageRatio)}` +
    (names.length ? `，疑似出自招标文件：${names.map(isolatedName).join('、')}` : '') +
    `），重复内容为：【${text}】，多为招标文件模板/公文内容，可作参考`
  );
}

export const exportHeader = [
  '序号',
  '左文档段落',
  '右文档段落',
  '左文档页码',
  '右文档页码',
  '相似度',
  '匹配字数',
  '左文档段落内容',
  '右文档段落内容',
  '左侧匹配文本',
  '右侧匹配文本',
];
export const exportWidths = [6, 12, 12, 10, 10, 10, 10, 40, 40, 40, 40];

export function exportSheet(blocks: readonly TextMatchDTO[], left: DocumentParagraphsDTO, right: DocumentParagraphsDTO): Sheet {
  const rows: Cell[][] = [exportHeader];
  blocks.forEach((b, i) => {
    rows.push([
      i + 1,
      b.leftParagraphIdx + 1,
      b.rightParagraphIdx + 1,
      pageOf(b.leftPage, left, b.leftParagraphIdx),
      pageOf(b.rightPage, right, b.rightParagraphIdx),
      typeof b.similarity === 'number' ? percentText(b.similarity) : '-',
      b.matchWords ?? 0,
      paragraphAt(left, b.leftParagraphIdx)?.content ?? '',
      paragraphAt(right, b.rightParagraphIdx)?.content ?? '',
      b.leftText ?? '',
      b.rightText ?? '',
    ]);
  });
  return { name: '匹配结果', rows, widths: exportWidths };
}

function stem(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

export function exportFileName(leftName: string, rightName: string, now: Date): string {
  const day = `${now.getUTCFullYear()}${String(now.getUTCMonth() + 1).padStart(2, '0')}${String(now.getUTCDate()).padStart(2, '0')}`;
  return `匹配结果_${stem(leftName ?? '') || '左文档'}_vs_${stem(rightName ?? '') || '右文档'}_${day}.xlsx`;
}
