import { beforeAll, describe, expect, it } from 'vitest';
import type { ParagraphDTO } from '../src/bindings/models';
import { assignPages, pageScale, readPageLayout, toPx } from '../src/components/DocumentLocateModal/PageViewEnhancer';
import { applyIframeHighlights, isContentMatch } from '../src/components/DocumentLocateModal/ParagraphHighlighter';

beforeAll(() => {
  // jsdom lays nothing out; the marking code only asks for the scroll.
  Element.prototype.scrollIntoView = function () {
    this.setAttribute('data-scrolled', '1');
  };
});

const page = (body: string) => new DOMParser().parseFromString(`<html><head></head><body>${body}</body></html>`, 'text/html');
const para = (id: string, content: string): ParagraphDTO => ({ id, index: 0, content, pageNo: 1, startPos: 0, endPos: 0 });
const marks = (doc: Document) =>
  Array.from(doc.body.querySelectorAll('p, h1, li, div')).map((e) => `${e.textContent}:${e.className}${e.hasAttribute('data-scrolled') ? ':scrolled' : ''}`);

describe('isContentMatch', () => {
  const a25 = 'abcdefghijklmnopqrstuvwxy';
  it.each([
    ['', 'x', false],
    ['  ', '   ', false],
    ['abc', 'xxabcxx', true],
    ['第一  段\n文字', '第一 段 文字', true],
    [a25, a25.slice(0, 24) + 'Z', false], // 25 characters: the first 25 must agree
    ['a'.repeat(40) + 'X', 'a'.repeat(40) + 'Y', true], // beyond 30 characters only the first 30 count
    ['abcdefghXY', 'abcdefghZW', true], // 10 characters: the first 8 agree
    ['abcdefgXYZ', 'abcdefgUVW', false],
    ['abcdX', 'abcdY', false], // below 6 never on a prefix
  ])('%j ~ %j is %s', (a, b, want) => expect(isContentMatch(a, b)).toBe(want));
});

describe('applyIframeHighlights', () => {
  const paragraphs = [para('p1', '第一段文字内容'), para('p2', '第二段：投标人承诺工期为三十日历天'), para('p3', '无关的段落')];

  it('marks tagged paragraphs by identifier, focuses and scrolls to the focus, and clears earlier marks', () => {
    const doc = page('<p data-paragraph-id="p1">一</p><p data-paragraph-id="p2">二</p><p data-paragraph-id="p3" class="paragraph-focused">三</p>');
    applyIframeHighlights(doc, ['p1', 'p2'], 'p2', paragraphs);
    expect(marks(doc)).toEqual(['一:paragraph-highlighted', '二:paragraph-highlighted paragraph-focused:scrolled', '三:']);
  });

  it('falls back to the text for a focus the page does not tag, without marking anything else by text', () => {
    const doc = page('<p data-paragraph-id="x">另一段</p><h1>第二段：投标人承诺工期为三十日历天</h1><p>第一段文字内容</p>');
    applyIframeHighlights(doc, ['p1', 'p2'], 'p2', paragraphs);
    expect(marks(doc)).toEqual(['另一段:', '第二段：投标人承诺工期为三十日历天:paragraph-focused:scrolled', '第一段文字内容:']);
  });

  it('matches every text element of an untagged page, skipping empty ones and other kinds', () => {
    const doc = page('<p> </p><li>第一段文字内容</li><div>第一段文字内容</div><p>第二段：投标人承诺工期为三十日历天。</p><p>第一段文字内容</p>');
    applyIframeHighlights(doc, ['p1', 'p2'], 'p1', paragraphs);
    expect(marks(doc)).toEqual([
      ' :',
      '第一段文字内容:paragraph-highlighted paragraph-focused:scrolled',
      '第一段文字内容:',
      '第二段：投标人承诺工期为三十日历天。:paragraph-highlighted',
      '第一段文字内容:paragraph-highlighted paragraph-focused',
    ]);
  });

  it('leaves script and markup in a paragraph text inert: it is only compared as text', () => {
    const doc = page('<p>&lt;img src=x onerror=alert(1)&gt;</p>');
    applyIframeHighlights(doc, ['p1'], 'p1', [para('p1', '<img src=x onerror=alert(1)>')]);
    expect(doc.querySelectorAll('img').length).toBe(0);
    expect(doc.querySelector('p')!.className).toBe('paragraph-highlighted paragraph-focused');
  });
});

describe('page geometry', () => {
  it.each([
    ['21cm', 793.7],
    ['210mm', 793.7],
    ['8.5in', 816],
    ['72pt', 96],
    ['100px', 100],
    ['12', 0],
    ['1.5em', 0],
    ['abc', 0],
  ])('%s is %d px', (l, want) => expect(toPx(l)).toBeCloseTo(want, 1));

  it('reads the body attributes first, then the @page rule, and defaults the margins', () => {
    expect(readPageLayout(page('<p/>'))).toBeUndefined();
    const attrs = page('<p/>');
    attrs.body.setAttribute('data-page-width', '21cm');
    attrs.body.setAttribute('data-page-height', '29.7cm');
    attrs.body.setAttribute('data-margin-top', '2cm');
    expect(readPageLayout(attrs)).toEqual({ pageWidth: '21cm', pageHeight: '29.7cm', marginLeft: '2.54cm', marginRight: '2.54cm', marginTop: '2cm', marginBottom: '2.54cm' });
    const css = page('<style>p{color:red}</style><style>@page { size: 210mm 297mm; margin-left: 1in; }</style>');
    expect(readPageLayout(css)).toEqual({ pageWidth: '210mm', pageHeight: '297mm', marginLeft: '1in', marginRight: '2.54cm', marginTop: '2.54cm', marginBottom: '2.54cm' });
  });

  // Each node as [what it holds, its top]; '|' before the text is a forced break, '' an empty
  // paragraph, 'img' a picture, '#' a text node.
  it.each([
    ['whole elements by their top, a forced break but not at the very start',
      [['|一', 0], ['二', 900], ['三', 1000], ['#', 0], ['四', 1500], ['|五', 1600], ['六', 1700]], [0, 0, 1, 1, 1, 2, 2]],
    ['a page starts at its first element, so one running past the page end moves the next page on',
      [['一', 0], ['二', 900], ['三', 1200], ['四', 2100], ['五', 2200]], [0, 0, 1, 1, 2]],
    ['a block taller than a page makes no empty sheet after it', [['表', 0], ['后', 3100], ['再', 3200]], [0, 1, 1]],
    ["a page-break paragraph's empty line pushed onto the next page makes no blank page",
      [['一', 0], ['二', 980], ['', 1000], ['|三', 1020], ['四', 1040]], [0, 0, 1, 1, 1]],
    ['a manual break before a heading that breaks itself makes one new page', [['一', 0], ['|', 20], ['|二', 40]], [0, 1, 1]],
    ['a picture is something shown', [['img', 0], ['|二', 300]], [0, 1]],
  ] as const)('%s', (_what, elements, want) => {
    const doc = page('');
    const nodes = elements.map(([held]) => {
      if (held === '#') return doc.createTextNode('x');
      const d = doc.createElement('p');
      if (held.startsWith('|')) d.setAttribute('style', 'page-break-before: always');
      if (held === 'img') d.append(doc.createElement('img'));
      else d.textContent = held.replace('|', '');
      return d;
    });
    const tops = new Map<Node, number>(elements.map(([, top], i) => [nodes[i], top] as [Node, number]).filter(([n]) => n.nodeType === 1));
    expect(assignPages(nodes, tops, 1000)).toEqual(want);
  });

  it.each([
    [793.7, 2000, 1],
    [793.7, 400, 360 / 793.7],
    [793.7, 100, 0.3],
    [793.7, 30, 1],
  ])('a %d px page in a %d px panel scales by %d', (w, panel, want) => expect(pageScale(w, panel)).toBeCloseTo(want, 4));
});
