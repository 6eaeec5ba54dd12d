import { describe, expect, it } from 'vitest';
import { computeDiff, getSimilarityColor, paragraphHighlightIntervals } from '../src/utils/diffHighlight';

const block = (over: Partial<Record<string, unknown>>) => ({
  leftParagraphIdx: 0,
  rightParagraphIdx: 0,
  leftPos: 0,
  rightPos: 0,
  leftText: '',
  rightText: '',
  ...over,
});

describe('computeDiff', () => {
  it.each([
    ['', '', []],
    ['相同的文字', '相同的文字', [{ kind: 'equal', text: '相同的文字' }]],
  ])('%j vs %j', (l, r, want) => expect(computeDiff(l, r)).toEqual(want));

  it('splits changed text into runs that rebuild each side', () => {
    const l = '本项目工期为三十日历天，质量合格';
    const r = '本项目工期为四十五日历天，质量优良';
    const segs = computeDiff(l, r);
    const side = (k: string) => segs.filter((s) => s.kind === 'equal' || s.kind === k).map((s) => s.text).join('');
    expect(side('left-only')).toBe(l);
    expect(side('right-only')).toBe(r);
    expect(segs.some((s) => s.kind === 'left-only') && segs.some((s) => s.kind === 'right-only')).toBe(true);
    expect(segs.every((s) => s.text !== '')).toBe(true);
  });
});

describe('getSimilarityColor', () => {
  it.each([
    [0, 'rgb(82, 196, 26)'],
    [0.25, 'rgb(166, 168, 24)'],
    [0.5, 'rgb(250, 140, 22)'],
    [0.75, 'rgb(248, 87, 34)'],
    [1, 'rgb(245, 34, 45)'],
  ])('%d gives %s', (s, c) => expect(getSimilarityColor(s)).toBe(c));
});

describe('paragraphHighlightIntervals', () => {
  it('counts code points, so a character outside the basic plane takes one position', () => {
    const text = '𠀀ab匹配cd';
    const iv = paragraphHighlightIntervals(0, 0, 7, [block({ leftPos: 3, leftText: '匹配' })], 'left');
    expect(iv).toEqual([[3, 5]]);
    expect(Array.from(text).slice(3, 5).join('')).toBe('匹配');
  });

  it('clips to the paragraph, merges overlaps and touching spans, and skips blocks that do not apply', () => {
    const blocks = [
      block({ leftParagraphIdx: 2, leftPos: 95, leftText: '0123456789' }), // starts before the paragraph
      block({ leftParagraphIdx: 2, leftPos: 120, leftText: 'abcde' }),
      block({ leftParagraphIdx: 2, leftPos: 125, leftText: 'fg' }), // touches the previous one
      block({ leftParagraphIdx: 2, leftPos: 140, leftText: 'xxxxxxxxxxxxxxxx' }), // runs past the end
      block({ leftParagraphIdx: 3, leftPos: 100, leftText: 'other paragraph' }),
      block({ leftParagraphIdx: 2, leftPos: -1, leftText: 'no position' }),
      block({ leftParagraphIdx: 2, leftPos: 110, leftText: '' }),
      block({ leftParagraphIdx: 0, rightParagraphIdx: 2, leftPos: 0, rightPos: 100, rightText: 'right side' }),
    ];
    expect(paragraphHighlightIntervals(2, 100, 150, blocks, 'left')).toEqual([
      [0, 5],
      [20, 27],
      [40, 50],
    ]);
    expect(paragraphHighlightIntervals(2, 100, 150, blocks, 'right')).toEqual([[0, 10]]);
  });
});
