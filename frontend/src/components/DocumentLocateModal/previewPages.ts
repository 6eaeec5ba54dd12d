// The page count of a document as the locate viewer lays its preview page out, for every place
// that shows one: the viewer records what it laid out, and the side bar has the others laid out
// the same way in a hidden frame, one document at a time. A document without a laid-out preview
// (a PDF, a page without geometry) keeps the count its reader stored.
import { useEffect } from 'react';
import { create } from 'zustand';
import type { DocumentDTO } from '../../bindings/models';
import { enhancePageView, getTotalPages, readPageLayout } from './PageViewEnhancer';

interface PreviewPagesState {
  counts: Record<string, number>;
  record: (docId: string, pages: number) => void;
}

export const usePreviewPages = create<PreviewPagesState>()((set) => ({
  counts: {},
  record: (docId, pages) => set((s) => (s.counts[docId] === pages ? s : { counts: { ...s.counts, [docId]: pages } })),
}));

export const previewPageUrl = (docId: string) => `/local-html/${docId}.html`;

const frameWidth = 1000;
const giveUpAfterMs = 30000;

/** The viewer's page count of a preview page, or undefined when it has no laid-out pages. */
export function countPreviewPages(url: string): Promise<number | undefined> {
  return new Promise((resolve) => {
    const frame = document.createElement('iframe');
    // As the viewer's frame: the page's own scripts never run.
    frame.setAttribute('sandbox', 'allow-same-origin');
    frame.setAttribute('aria-hidden', 'true');
    frame.tabIndex = -1;
    frame.className = 'preview-page-counter';
    frame.style.cssText = `position:fixed;left:-${frameWidth * 20}px;top:0;width:${frameWidth}px;height:800px;border:0;visibility:hidden;pointer-events:none`;
    const done = (pages?: number) => {
      clearTimeout(timer);
      frame.remove();
      resolve(pages);
    };
    const timer = setTimeout(() => done(undefined), giveUpAfterMs);
    frame.onload = () => {
      try {
        const d = frame.contentDocument;
        if (!d?.body || !readPageLayout(d)) return done(undefined);
        enhancePageView(d, frameWidth);
        done(getTotalPages(d));
      } catch {
        done(undefined);
      }
    };
    frame.src = url;
    document.body.appendChild(frame);
  });
}

// Documents waiting for their count, and how often each was tried, across the side bar's renders.
// A page not there yet (a list read while its preview was still being made) is tried once more
// at a later list.
const waiting: string[] = [];
const tries = new Map<string, number>();
const maxTries = 2;
let running = false;

async function countWaiting() {
  if (running) return;
  running = true;
  try {
    for (let id = waiting.shift(); id !== undefined; id = waiting.shift()) {
      const pages = await countPreviewPages(previewPageUrl(id));
      if (pages !== undefined) usePreviewPages.getState().record(id, pages);
      // Leaves the window free for the user between two layouts.
      await new Promise((r) => setTimeout(r, 50));
    }
  } finally {
    running = false;
  }
}

/** Each read document's page count as the viewer shows it, once it is known, else the stored one. */
export function useViewerPageCounts(documents: DocumentDTO[]): (d: DocumentDTO) => number {
  const counts = usePreviewPages((s) => s.counts);
  useEffect(() => {
    for (const d of documents) {
      if (d.status !== 'done' || d.format === 'pdf' || !d.id || d.id in usePreviewPages.getState().counts) continue;
      const n = tries.get(d.id) ?? 0;
      if (n >= maxTries || waiting.includes(d.id)) continue;
      tries.set(d.id, n + 1);
      waiting.push(d.id);
    }
    void countWaiting();
  }, [documents]);
  return (d) => counts[d.id] ?? d.pageCount ?? 0;
}
