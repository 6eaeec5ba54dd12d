import { useCallback, useEffect, useRef } from 'react';
import type { ParagraphDTO } from '../../bindings/models';
import { enhancePageView, getCurrentVisiblePage, getTotalPages } from './PageViewEnhancer';
import { applyIframeHighlights, injectHighlightStyles } from './ParagraphHighlighter';

interface Props {
  url: string;
  title: string;
  paragraphs: ParagraphDTO[];
  highlightIds: string[];
  focusParagraphId?: string;
  onParagraphClick: (id: string) => void;
  onPageChange: (current: number, total: number) => void;
}

// The document's preview page in a frame of the interface's own origin. The sandbox keeps the
// page's own scripts from running (document content is never executed); the viewer reaches in.
export default function HtmlRenderer({ url, title, paragraphs, highlightIds, focusParagraphId, onParagraphClick, onPageChange }: Props) {
  const frame = useRef<HTMLIFrameElement>(null);
  const loaded = useRef(false);
  const width = useRef(0);
  const cleanup = useRef<(() => void) | undefined>(undefined);
  // The latest props for the frame's own listeners, which are attached once per load.
  const latest = useRef({ paragraphs, highlightIds, focusParagraphId, onParagraphClick, onPageChange });
  latest.current = { paragraphs, highlightIds, focusParagraphId, onParagraphClick, onPageChange };

  const doc = () => {
    try {
      return frame.current?.contentDocument ?? undefined;
    } catch {
      return undefined;
    }
  };

  const applyView = useCallback((d: Document, w: number) => {
    try {
      cleanup.current?.();
      cleanup.current = enhancePageView(d, w);
    } catch {
      // A page that cannot be laid out is shown as loaded.
    }
  }, []);

  const onLoad = () => {
    const d = doc();
    if (!d || !d.body) return;
    try {
      loaded.current = true;
      cleanup.current = undefined;
      injectHighlightStyles(d);
      const w = frame.current?.parentElement?.clientWidth ?? 0;
      if (w > 0) {
        width.current = w;
        applyView(d, w);
      }
      const l = latest.current;
      // A freshly loaded page jumps to its focus: a smooth run across hundreds of pages only delays it.
      applyIframeHighlights(d, l.highlightIds, l.focusParagraphId, l.paragraphs, 'auto');
      const report = () => {
        try {
          latest.current.onPageChange(getCurrentVisiblePage(d), getTotalPages(d));
        } catch {
          // ignored: the page went away
        }
      };
      report();
      d.defaultView?.addEventListener('scroll', report, { passive: true });
      d.addEventListener('click', (e) => {
        const el = (e.target as Element | null)?.closest?.('[data-paragraph-id]');
        const id = el?.getAttribute('data-paragraph-id');
        if (id) latest.current.onParagraphClick(id);
      });
    } catch {
      // Failures inside the page are ignored; it stays as loaded.
    }
  };

  useEffect(() => {
    const d = doc();
    if (!loaded.current || !d || d.readyState !== 'complete') return;
    try {
      applyIframeHighlights(d, highlightIds, focusParagraphId, paragraphs);
    } catch {
      // ignored
    }
  }, [highlightIds, focusParagraphId, paragraphs]);

  useEffect(() => {
    const host = frame.current?.parentElement;
    if (!host || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => {
      const w = host.clientWidth;
      const d = doc();
      if (Math.abs(w - width.current) <= 5 || !loaded.current || !d || d.readyState !== 'complete') return;
      width.current = w;
      applyView(d, w);
    });
    ro.observe(host);
    return () => ro.disconnect();
  }, [applyView]);

  return (
    <div className="html-renderer">
      <iframe ref={frame} src={url} title={title} sandbox="allow-same-origin" onLoad={onLoad} className="html-renderer-frame" />
    </div>
  );
}
