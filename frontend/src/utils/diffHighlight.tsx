// The character difference of two matched passages and the marking of matched spans inside a
// whole paragraph. Text is always rendered as React text nodes, never as markup.
import DiffMatchPatch from 'diff-match-patch';
import type { ReactNode } from 'react';
import type { TextMatchDTO } from '../bindings/models';

export type DiffKind = 'equal' | 'left-only' | 'right-only';
export interface DiffSegment {
  kind: DiffKind;
  text: string;
}
export type Side = 'left' | 'right';

const dmp = new DiffMatchPatch();

export function computeDiff(left: string, right: string): DiffSegment[] {
  if (left === '' && right === '') return [];
  if (left === right) return [{ kind: 'equal', text: left }];
  const diffs = dmp.diff_main(left, right);
  dmp.diff_cleanupSemantic(diffs);
  const kinds: Record<number, DiffKind> = { [-1]: 'left-only', 0: 'equal', 1: 'right-only' };
  return diffs.filter(([, t]) => t !== '').map(([op, text]) => ({ kind: kinds[op], text }));
}

export const diffStyles: Record<DiffKind | 'context', React.CSSProperties> = {
  equal: { color: '#303133', background: '#fff3cd', borderRadius: 2, padding: '0 2px' },
  'left-only': {
    color: '#1d39c4',
    background: '#d6e4ff',
    borderRadius: 2,
    padding: '0 2px',
    textDecoration: 'underline wavy',
    textUnderlineOffset: 2,
  },
  'right-only': {
    color: '#389e0d',
    background: '#d9f7be',
    borderRadius: 2,
    padding: '0 2px',
    textDecoration: 'underline wavy',
    textUnderlineOffset: 2,
  },
  context: { color: '#a0a4a8' },
};

/** One side of the difference: shared runs and the runs only this side has. */
export function renderDiffHighlight(left: string, right: string, side: Side): ReactNode[] {
  const own: DiffKind = side === 'left' ? 'left-only' : 'right-only';
  return computeDiff(left, right)
    .filter((s) => s.kind === 'equal' || s.kind === own)
    .map((s, i) => (
      <span key={i} className={`diff-${s.kind}`} style={diffStyles[s.kind]}>
        {s.text}
      </span>
    ));
}

type SideFields = Pick<TextMatchDTO, 'leftParagraphIdx' | 'rightParagraphIdx' | 'leftPos' | 'rightPos' | 'leftText' | 'rightText'>;

/**
 * The spans of a paragraph covered by blocks on one side, relative to the paragraph's start,
 * sorted and merged. Positions count code points, as the back end reports them.
 */
export function paragraphHighlightIntervals(
  paragraphIndex: number,
  paragraphStart: number,
  paragraphEnd: number,
  blocks: readonly SideFields[],
  side: Side,
): Array<[number, number]> {
  const raw: Array<[number, number]> = [];
  for (const b of blocks) {
    const idx = side === 'left' ? b.leftParagraphIdx : b.rightParagraphIdx;
    const pos = side === 'left' ? b.leftPos : b.rightPos;
    const text = (side === 'left' ? b.leftText : b.rightText) ?? '';
    if (idx !== paragraphIndex || pos < 0 || text === '') continue;
    const start = Math.max(pos, paragraphStart);
    const end = Math.min(pos + Array.from(text).length, paragraphEnd);
    if (end > start) raw.push([start - paragraphStart, end - paragraphStart]);
  }
  raw.sort((a, b) => a[0] - b[0]);
  const merged: Array<[number, number]> = [];
  for (const iv of raw) {
    const last = merged[merged.length - 1];
    if (last && iv[0] <= last[1]) last[1] = Math.max(last[1], iv[1]);
    else merged.push([iv[0], iv[1]]);
  }
  return merged;
}

export function renderParagraphWithHighlight(
  text: string,
  paragraphIndex: number,
  paragraphStart: number,
  paragraphEnd: number,
  blocks: readonly SideFields[],
  side: Side,
): ReactNode {
  const intervals = paragraphHighlightIntervals(paragraphIndex, paragraphStart, paragraphEnd, blocks, side);
  if (intervals.length === 0) return text;
  const chars = Array.from(text);
  const out: ReactNode[] = [];
  let at = 0;
  intervals.forEach(([s, e], i) => {
    if (s > at) out.push(<span key={`c${i}`} style={diffStyles.context}>{chars.slice(at, s).join('')}</span>);
    out.push(<span key={`m${i}`} className="diff-equal" style={diffStyles.equal}>{chars.slice(s, e).join('')}</span>);
    at = e;
  });
  if (at < chars.length) out.push(<span key="tail" style={diffStyles.context}>{chars.slice(at).join('')}</span>);
  return out;
}

/** Green through orange to red as the similarity rises from 0 to 1. */
export function getSimilarityColor(s: number): string {
  const rgb =
    s <= 0.5
      ? ((r) => [82 + 168 * r, 196 - 56 * r, 26 - 4 * r])(s / 0.5)
      : ((r) => [250 - 5 * r, 140 - 106 * r, 22 + 23 * r])((s - 0.5) / 0.5);
  return `rgb(${rgb.map((c) => Math.round(c)).join(', ')})`;
}
