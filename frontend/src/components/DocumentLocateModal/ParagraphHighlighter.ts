// Marks a document's preview page: matched paragraphs highlighted, the current one focused and
// scrolled to. Pages written at import tag their paragraphs; other pages are matched by text.
import type { ParagraphDTO } from '../../bindings/models';

export const HIGHLIGHTED = 'paragraph-highlighted';
export const FOCUSED = 'paragraph-focused';

export const highlightCss = `
.${HIGHLIGHTED} { background-color: #fff3cd !important; border-left: 3px solid #fa8c16 !important; transition: background-color 0.3s !important; }
.${FOCUSED} { background-color: #ffe58f !important; border-left-color: #f5222d !important; box-shadow: 0 0 0 2px rgba(245, 34, 45, 0.2) !important; }
`;

const textTags = 'p, h1, h2, h3, h4, h5, h6, li';

const squash = (s: string) => s.replace(/\s+/g, ' ').trim();

/** Whether an element's text and a paragraph's text are the same passage (lengths in UTF-16 units). */
export function isContentMatch(a: string, b: string): boolean {
  const x = squash(a);
  const y = squash(b);
  if (x === '' || y === '') return false;
  if (x === y || x.includes(y) || y.includes(x)) return true;
  const m = Math.min(x.length, y.length);
  if (m >= 20) {
    const k = Math.min(30, m);
    return x.slice(0, k) === y.slice(0, k);
  }
  if (m >= 6) {
    const k = Math.max(4, Math.floor(0.8 * m));
    return x.slice(0, k) === y.slice(0, k);
  }
  return false;
}

/** Puts the mark styles into the page's head, replacing an earlier copy. */
export function injectHighlightStyles(doc: Document): void {
  doc.getElementById('highlight-styles')?.remove();
  const style = doc.createElement('style');
  style.id = 'highlight-styles';
  style.textContent = highlightCss;
  (doc.head ?? doc.documentElement).appendChild(style);
}


export function applyIframeHighlights(
  doc: Document,
  highlightIds: readonly string[],
  focusId: string | undefined,
  paragraphs: readonly ParagraphDTO[],
  behavior: ScrollBehavior = 'smooth',
): void {
  const centre = (el: Element) => el.scrollIntoView({ behavior, block: 'center' });
  doc.querySelectorAll(`.${HIGHLIGHTED}, .${FOCUSED}`).forEach((el) => el.classList.remove(HIGHLIGHTED, FOCUSED));
  const ids = new Set(highlightIds);
  const byId = new Map(paragraphs.map((p) => [p.id, p.content] as const));
  const textOf = (id: string | undefined) => (id ? byId.get(id) ?? '' : '');
  const tagged = doc.querySelectorAll('[data-paragraph-id]');
  if (tagged.length > 0) {
    let found = false;
    tagged.forEach((el) => {
      const id = el.getAttribute('data-paragraph-id') ?? '';
      if (ids.has(id)) el.classList.add(HIGHLIGHTED);
      if (focusId && id === focusId) {
        el.classList.add(FOCUSED);
        if (!found) centre(el);
        found = true;
      }
    });
    if (!found && focusId) {
      const want = textOf(focusId);
      const hit = Array.from(doc.querySelectorAll(textTags)).find((el) => {
        const t = (el.textContent ?? '').trim();
        return t !== '' && isContentMatch(t, want);
      });
      if (hit) {
        hit.classList.add(FOCUSED);
        centre(hit);
      }
    }
    return;
  }
  const wanted = highlightIds.map(textOf).filter((t) => t !== '');
  const focusText = textOf(focusId);
  let scrolled = false;
  doc.querySelectorAll(textTags).forEach((el) => {
    const t = (el.textContent ?? '').trim();
    if (t === '') return;
    if (wanted.some((w) => isContentMatch(t, w))) el.classList.add(HIGHLIGHTED);
    if (focusText && isContentMatch(t, focusText)) {
      el.classList.add(FOCUSED);
      if (!scrolled) centre(el);
      scrolled = true;
    }
  });
}
