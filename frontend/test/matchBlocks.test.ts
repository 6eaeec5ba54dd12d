import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { DocumentParagraphsDTO, TextMatchDTO } from '../src/bindings/models';
import { coverageText, exportFileName, exportSheet, groupBlocks, orderBlocks, tenderTooltip } from '../src/components/MatchView/blocks';
import { writeXlsx } from '../src/utils/xlsx';

const block = (over: Partial<TextMatchDTO>): TextMatchDTO => ({
  matchWords: 10,
  leftText: '左',
  leftPage: 0,
  rightText: '右',
  rightPage: 0,
  similarity: 0.5,
  leftParagraphIdx: 0,
  rightParagraphIdx: 0,
  leftParagraphId: 'l',
  rightParagraphId: 'r',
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

const doc = (name: string, paragraphs: Array<[string, number]>): DocumentParagraphsDTO => ({
  docId: name,
  docName: name,
  totalChars: 0,
  paragraphs: paragraphs.map(([content, pageNo], index) => ({ id: `${name}${index}`, index, content, pageNo, startPos: 0, endPos: 0 })),
});

describe('block order', () => {
  const blocks = [
    block({ similarity: 0.73, paragraphSimilarity: 0, matchWords: 5 }), // effective 0.73
    block({ similarity: 0.6, paragraphSimilarity: 0.9, matchWords: 5 }), // effective 0.9
    block({ similarity: 0.1, paragraphSimilarity: 0.73, matchWords: 30 }), // ties with the first, more words
    block({ similarity: 0.73, matchWords: 5 }), // a full tie with the first: keeps received order
  ];
  it.each([
    ['similarity-desc', [1, 2, 0, 3]],
    ['similarity-asc', [0, 3, 2, 1]],
    ['default', [0, 1, 2, 3]],
  ] as const)('%s', (order, want) => expect(orderBlocks(blocks, order).map((p) => p.received)).toEqual(want));

  it('groups by left paragraph, ascending, each group in received order', () => {
    const placed = orderBlocks([block({ leftParagraphIdx: 4 }), block({ leftParagraphIdx: 2 }), block({ leftParagraphIdx: 4 })], 'default');
    expect(groupBlocks(placed)).toEqual([
      { leftIdx: 2, positions: [1] },
      { leftIdx: 4, positions: [0, 2] },
    ]);
  });
});

describe('tender note', () => {
  it('rounds the coverage and quotes the tender text, cut at 200 characters', () => {
    expect(coverageText(0.456)).toBe('覆盖率 46%');
    const long = '甲'.repeat(201);
    expect(tenderTooltip(block({ biddingCoverageRatio: 0.456, biddingMatchedDocNames: ['招标A.docx', '', '招标B.docx'], biddingMatchedText: `  ${long} ` }))).toBe(
      `该段与招标文件重合（覆盖率 46%，疑似出自招标文件：\u2068招标A.docx\u2069、\u2068招标B.docx\u2069），重复内容为：【${'甲'.repeat(200)}…】，多为招标文件模板/公文内容，可作参考`,
    );
    expect(tenderTooltip(block({ biddingCoverageRatio: 1, leftText: ' 左侧文本 ' }))).toBe(
      '该段与招标文件重合（覆盖率 100%），重复内容为：【左侧文本】，多为招标文件模板/公文内容，可作参考',
    );
  });
});

describe('spreadsheet export', () => {
  const left = doc('L', [
    ['第一段', 1],
    ['第二段', 3],
  ]);
  const right = doc('R', [['右一段', 0]]);

  it('writes one row per received block with the raw similarity and the pages it can find', () => {
    const sheet = exportSheet(
      [block({ similarity: 0.6, paragraphSimilarity: 0.9, leftParagraphIdx: 1, leftPage: 0, rightPage: 7, matchWords: 12, leftText: 'a', rightText: 'b' }), block({ leftParagraphIdx: 5, rightParagraphIdx: 0, similarity: 0.73 })],
      left,
      right,
    );
    expect(sheet.name).toBe('匹配结果');
    expect(sheet.widths).toEqual([6, 12, 12, 10, 10, 10, 10, 40, 40, 40, 40]);
    expect(sheet.rows).toEqual([
      ['序号', '左文档段落', '右文档段落', '左文档页码', '右文档页码', '相似度', '匹配字数', '左文档段落内容', '右文档段落内容', '左侧匹配文本', '右侧匹配文本'],
      [1, 2, 1, 3, 7, '60.0%', 12, '第二段', '右一段', 'a', 'b'],
      [2, 6, 1, '-', '-', '73.0%', 10, '', '右一段', '左', '右'],
    ]);
  });

  it.each([
    ['报价.投标文件.docx', 'B', '匹配结果_报价.投标文件_vs_B_20240501.xlsx'],
    ['', 'x.pdf', '匹配结果_左文档_vs_x_20240501.xlsx'],
    ['a.docx', '', '匹配结果_a_vs_右文档_20240501.xlsx'],
  ])('names %j and %j give %s', (l, r, want) => expect(exportFileName(l, r, new Date('2024-05-01T23:30:00Z'))).toBe(want));

  it('writes a package unzip reads, with text escaped and characters XML cannot hold dropped', () => {
    const dir = mkdtempSync(join(tmpdir(), 'xlsx-'));
    const file = join(dir, 'a.xlsx');
    writeFileSync(file, writeXlsx({ name: '匹配结果', rows: [['<script>alert(1)</script> & \u0001x', 42]], widths: [6] }));
    const list = execFileSync('unzip', ['-l', file], { encoding: 'utf8' });
    for (const part of ['[Content_Types].xml', 'xl/workbook.xml', 'xl/worksheets/sheet1.xml', 'xl/styles.xml']) expect(list).toContain(part);
    execFileSync('unzip', ['-tq', file]);
    const sheet = execFileSync('unzip', ['-p', file, 'xl/worksheets/sheet1.xml'], { encoding: 'utf8' });
    expect(sheet).toContain('&lt;script&gt;alert(1)&lt;/script&gt; &amp; x');
    expect(sheet).toContain('<c r="B1"><v>42</v></c>');
    expect(sheet).toContain('<col min="1" max="1" width="6" customWidth="1"/>');
  });

  // A DOS date of month and day 0 ("1980-00-00") is refused or shown as garbage by some tools.
  it.each([
    ['the time of writing', new Date(2024, 4, 17, 9, 30, 44), '2024-05-17 09:30:44', '2024-05-17 09:30'],
    ['a clock before 1980', new Date(1970, 0, 1, 8, 0, 0), '1980-01-01 00:00:00', '1980-01-01 00:00'],
  ])('dates every entry with %s', (_, written, inPython, inUnzip) => {
    const dir = mkdtempSync(join(tmpdir(), 'xlsx-'));
    const file = join(dir, 'a.xlsx');
    writeFileSync(file, writeXlsx({ name: '匹配结果', rows: [['x']] }, written));
    const dates = execFileSync(
      'python3',
      ['-c', 'import datetime,sys,zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): print(datetime.datetime(*i.date_time))', file],
      { encoding: 'utf8' },
    );
    expect(dates.trim().split('\n')).toEqual(Array(6).fill(inPython));
    const list = execFileSync('unzip', ['-l', file], { encoding: 'utf8' });
    expect(list).not.toContain('-00-00');
    expect(list.split('\n').filter((l) => l.includes(inUnzip))).toHaveLength(6);
  });
});
