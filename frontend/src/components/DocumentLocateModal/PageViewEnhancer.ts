// Lays a preview page out as printed sheets: geometry from the body's attributes (or the page's
// @page rule), children distributed over pages without splitting any, then scaled to the panel.

export interface PageLayout {
  pageWidth: string;
  pageHeight: string;
  marginLeft: string;
  marginRight: string;
  marginTop: string;
  marginBottom: string;
}

const defaultMargin = '2.54cm';
const viewerStyles = new Set(['highlight-styles', 'pre-layout-styles', 'page-view-styles']);
const perUnit: Record<string, number> = { cm: 37.7952755906, mm: 3.77952755906, in: 96, pt: 96 / 72, px: 1 };

/** A CSS length in px at 96 dots per inch; anything but a number and one of the known units is 0. */
export function toPx(length: string | null | undefined): number {
  const m = /^\s*(-?(?:\d+\.?\d*|\.\d+))(cm|mm|in|pt|px)\s*$/.exec(length ?? '');
  return m ? parseFloat(m[1]) * perUnit[m[2]] : 0;
}

export function readPageLayout(doc: Document): PageLayout | undefined {
  const body = doc.body;
  if (!body) return undefined;
  const w = body.getAttribute('data-page-width');
  const h = body.getAttribute('data-page-height');
  if (w && h) {
    const m = (k: string) => body.getAttribute(`data-margin-${k}`) || defaultMargin;
    return { pageWidth: w, pageHeight: h, marginLeft: m('left'), marginRight: m('right'), marginTop: m('top'), marginBottom: m('bottom') };
  }
  for (const style of Array.from(doc.querySelectorAll('style'))) {
    const block = /@page[^{]*\{([^}]*)\}/.exec(style.textContent ?? '');
    if (!block) continue;
    const size = /(?:^|[;\s])size\s*:\s*([^\s;]+)\s+([^\s;]+)/.exec(block[1]);
    if (!size) continue;
    const m = (k: string) => new RegExp(`margin-${k}\\s*:\\s*([^;\\s]+)`).exec(block[1])?.[1] ?? defaultMargin;
    return { pageWidth: size[1], pageHeight: size[2], marginLeft: m('left'), marginRight: m('right'), marginTop: m('top'), marginBottom: m('bottom') };
  }
  return undefined;
}

function putStyle(doc: Document, id: string, css: string): void {
  doc.getElementById(id)?.remove();
  const s = doc.createElement('style');
  s.id = id;
  s.textContent = css;
  (doc.head ?? doc.documentElement).appendChild(s);
}

interface Px {
  width: number;
  height: number;
  left: number;
  right: number;
  top: number;
  bottom: number;
}

const px = (l: PageLayout): Px => ({
  width: toPx(l.pageWidth),
  height: toPx(l.pageHeight),
  left: toPx(l.marginLeft),
  right: toPx(l.marginRight),
  top: toPx(l.marginTop),
  bottom: toPx(l.marginBottom),
});

function breaksBefore(el: HTMLElement): boolean {
  const s = el.style;
  return s.getPropertyValue('page-break-before') === 'always' || s.getPropertyValue('break-before') === 'page';
}

const media = 'img, svg, table, hr, canvas, object, embed, video';

/** Whether a node shows anything on paper: text, a picture, a table or a rule. */
function showsSomething(node: Node): boolean {
  if ((node.textContent ?? '').trim() !== '') return true;
  if (node.nodeType !== 1) return false;
  const el = node as Element;
  return el.matches(media) || el.querySelector(media) !== null;
}

/**
 * Which page each node goes to. Elements keep whole. A page ends before the element whose top
 * lies a page's height below the page's first element (a block taller than a page makes one long
 * sheet, not empty ones after it), and at a forced break, except where the page shows nothing
 * yet: at the very start, or after the empty paragraph that a paragraph holding only a page
 * break leaves behind, which would otherwise make a blank page.
 */
export function assignPages(nodes: readonly Node[], tops: ReadonlyMap<Node, number>, H: number): number[] {
  const pages: number[] = [];
  let p = 0;
  let start = 0;
  let held = 0;
  let shows = false;
  for (const node of nodes) {
    if (node.nodeType === 1) {
      const t = tops.get(node) ?? start;
      const forced = breaksBefore(node as HTMLElement);
      if (forced ? shows : held > 0 && t - start >= H) {
        p += 1;
        start = t;
        held = 0;
        shows = false;
      }
    }
    pages.push(p);
    held += 1;
    shows ||= showsSomething(node);
  }
  return pages;
}

function paginate(doc: Document, g: Px): number {
  const body = doc.body;
  if (body.querySelector(':scope > .page-scroll-wrapper')) return doc.querySelectorAll('.page-paper').length;
  const H = g.height - g.top - g.bottom;
  if (H <= 0) return 1;
  const nodes = Array.from(body.childNodes).filter((n) => {
    if (n.nodeType === 3) return (n.textContent ?? '').trim() !== '';
    if (n.nodeType === 1 && viewerStyles.has((n as Element).id)) return false;
    return true;
  });
  if (nodes.length === 0) return 1;
  // Every top is read in one layout pass, before anything moves.
  const origin = body.getBoundingClientRect().top + (parseFloat(doc.defaultView?.getComputedStyle(body).paddingTop ?? '0') || 0);
  const tops = new Map<Node, number>();
  for (const n of nodes) if (n.nodeType === 1) tops.set(n, (n as Element).getBoundingClientRect().top - origin);
  const pages = assignPages(nodes, tops, H);
  const total = pages[pages.length - 1] + 1;
  if (total <= 1) return 1;
  const wrapper = doc.createElement('div');
  wrapper.className = 'page-scroll-wrapper';
  const sheets: HTMLElement[] = [];
  for (let i = 0; i < total; i++) {
    const sheet = doc.createElement('div');
    sheet.className = 'page-paper';
    sheet.setAttribute('data-page-index', String(i + 1));
    sheet.setAttribute('data-page-total', String(total));
    sheets.push(sheet);
  }
  nodes.forEach((n, i) => sheets[pages[i]].appendChild(n));
  sheets.forEach((sheet, i) => {
    const num = doc.createElement('div');
    num.className = 'page-number';
    num.textContent = `${i + 1} / ${total}`;
    sheet.appendChild(num);
    wrapper.appendChild(sheet);
  });
  body.appendChild(wrapper);
  return total;
}

export function pageScale(pageWidthPx: number, width: number): number {
  const a = width - 40;
  if (pageWidthPx > a && a > 0) return Math.min(1, Math.max(0.3, a / pageWidthPx));
  return 1;
}

function pageViewCss(g: Px, total: number, width: number): string {
  const scale = pageScale(g.width, width);
  const content = g.width - g.left - g.right;
  const transform = scale < 1 ? `transform: scale(${scale.toFixed(4)}); transform-origin: top center;` : '';
  const pad = `padding: ${g.top}px ${g.right}px ${g.bottom}px ${g.left}px; box-sizing: border-box;`;
  const shadow = 'box-shadow: 0 2px 8px rgba(0, 0, 0, 0.15), 0 1px 2px rgba(0, 0, 0, 0.1);';
  const common = `
html { background: #e0e0e0 !important; overflow-y: auto; }
body > *:not(.page-scroll-wrapper), .page-paper > *:not(.page-number) { max-width: ${content}px; }
table { max-width: ${content}px; table-layout: auto; word-break: break-all; }
img { max-width: 100%; height: auto; }
p { widows: 2; orphans: 2; }
ul, ol { padding-left: 0.5cm; }
body::after { content: ''; display: block; min-height: 1cm; }`;
  if (total <= 1)
    return `${common}
body { background: #fff !important; width: auto; max-width: ${g.width}px; min-height: ${g.height}px; margin: 20px auto !important; ${pad} ${shadow} ${transform} }`;
  return `${common}
body { background: transparent !important; margin: 0 !important; padding: 0 !important; box-shadow: none !important; width: auto !important; max-width: none !important; min-height: 0 !important; height: auto !important; transform: none !important; }
.page-scroll-wrapper { display: flex; flex-direction: column; align-items: center; gap: 20px; padding: 20px 0; min-height: 100vh; box-sizing: border-box; }
.page-paper { position: relative; width: ${g.width}px; min-height: ${g.height}px; background: #fff; ${shadow} ${pad} ${transform} ${scale < 1 ? 'margin-left: auto; margin-right: auto;' : ''} flex: none; }
.page-paper * { page-break-before: auto !important; break-before: auto !important; }
.page-number { position: absolute; left: 0; right: 0; bottom: ${g.bottom}px; text-align: center; font-size: 9pt; color: #999999; font-family: "Microsoft YaHei", "SimSun", "Noto Sans CJK SC", serif; pointer-events: none; z-index: 1; }`;
}

/**
 * Applies the page view; returns the clean-up (which leaves the paging in place), or undefined
 * when the page carries no geometry and is shown as written.
 */
export function enhancePageView(doc: Document, width: number): (() => void) | undefined {
  const layout = readPageLayout(doc);
  if (!layout) return undefined;
  const g = px(layout);
  const content = Math.max(0, g.width - g.left - g.right);
  putStyle(
    doc,
    'pre-layout-styles',
    // Laid out at the page's own width whatever the panel's, so that a document has one page count
    // (the one the side bar shows too); the sheets are scaled to the panel afterwards.
    `html { background: #e0e0e0; } body { width: ${content + g.left + g.right}px; max-width: none; margin: 0 auto; padding: ${g.top}px ${g.right}px ${g.bottom}px ${g.left}px; box-sizing: border-box; }`,
  );
  const total = paginate(doc, g);
  putStyle(doc, 'page-view-styles', pageViewCss(g, total, width));
  return () => {
    doc.getElementById('page-view-styles')?.remove();
    doc.getElementById('pre-layout-styles')?.remove();
  };
}

export function getTotalPages(doc: Document): number {
  return doc.querySelectorAll('.page-paper').length || 1;
}

export function getCurrentVisiblePage(doc: Document): number {
  const sheets = Array.from(doc.querySelectorAll<HTMLElement>('.page-paper'));
  if (sheets.length === 0) return 1;
  const win = doc.defaultView;
  const scrollTop = win?.scrollY ?? doc.documentElement.scrollTop;
  const mid = scrollTop + (win?.innerHeight ?? doc.documentElement.clientHeight) / 2;
  const i = sheets.findIndex((s) => {
    const r = s.getBoundingClientRect();
    const top = r.top + scrollTop;
    return top <= mid && mid < r.bottom + scrollTop;
  });
  return i < 0 ? 1 : i + 1;
}
