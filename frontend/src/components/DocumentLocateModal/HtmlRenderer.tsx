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
  /** True when the paragraph belongs to a matched pair, which it made current. */
  onParagraphClick: (id: string) => boolean;
  onPageChange: (current: number, total: number) => void;
}

const paragraphOf = (el: Element | null | undefined) => el?.closest?.('[data-paragraph-id]')?.getAttribute('data-paragraph-id') ?? undefined;

/**
 * Follows the user in a preview frame without listening inside it: a frame sandboxed without
 * scripts runs no listener at all in WebKit, not even the viewer's. A press in the frame takes the
 * keyboard focus from this window, or, with the focus already there, shows as :active or moves the
 * caret; once the button is up, the paragraph under the pointer is the one clicked. A click gives
 * the focus back, on a marked paragraph or not, so the dialog's keys (↑↓, Tab) and the next press
 * work; only a selection of text keeps the keys with the page, for copying. The scroll position is
 * read on every display frame.
 * Gives the stop function.
 */
function watchFrame(el: HTMLIFrameElement, d: Document, onScroll: () => void, onClick: (id: string) => boolean): () => void {
  const view = d.defaultView;
  const caret = () => {
    const s = d.getSelection();
    return [s?.anchorNode ?? null, s?.anchorOffset ?? 0, s?.focusNode ?? null, s?.focusOffset ?? 0] as const;
  };
  const moved = (a: ReturnType<typeof caret>, b: ReturnType<typeof caret>) => a.some((v, i) => v !== b[i]);
  let stopped = false;
  let lastScroll = '';
  let lastCaret = caret();
  let pressed = false;
  const tick = () => {
    if (stopped) return;
    try {
      const at = `${view?.scrollX ?? 0},${view?.scrollY ?? 0}`;
      if (at !== lastScroll) {
        lastScroll = at;
        onScroll();
      }
      if (!pressed && document.activeElement === el && (d.querySelector(':active') || moved(caret(), lastCaret))) pressed = true;
      if (pressed && !d.querySelector(':active')) {
        pressed = false;
        lastCaret = caret();
        const hovered = Array.from(d.querySelectorAll(':hover'));
        const id = paragraphOf(hovered[hovered.length - 1]);
        if (id) onClick(id);
        if (d.getSelection()?.isCollapsed ?? true) (el.parentElement as HTMLElement | null)?.focus({ preventScroll: true });
      }
    } catch {
      // the page went away
    }
    request = requestAnimationFrame(tick);
  };
  const onBlur = () => {
    if (document.activeElement === el) pressed = true;
  };
  window.addEventListener('blur', onBlur);
  let request = requestAnimationFrame(tick);
  return () => {
    stopped = true;
    cancelAnimationFrame(request);
    window.removeEventListener('blur', onBlur);
  };
}

// The document's preview page in a frame of the interface's own origin. The sandbox keeps the
// page's own scripts from running (document content is never executed); the viewer reaches in.
export default function HtmlRenderer({ url, title, paragraphs, highlightIds, focusParagraphId, onParagraphClick, onPageChange }: Props) {
  const frame = useRef<HTMLIFrameElement>(null);
  const loaded = useRef(false);
  const width = useRef(0);
  const cleanup = useRef<(() => void) | undefined>(undefined);
  const watch = useRef<(() => void) | undefined>(undefined);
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
      watch.current?.();
      watch.current = watchFrame(frame.current!, d, report, (id) => latest.current.onParagraphClick(id));
      // Engines that run the viewer's listeners in a frame without scripts (not WebKit) answer at once.
      d.addEventListener('click', (e) => {
        const id = paragraphOf(e.target as Element | null);
        if (id) latest.current.onParagraphClick(id);
      });
    } catch {
      // Failures inside the page are ignored; it stays as loaded.
    }
  };

  useEffect(() => () => watch.current?.(), []);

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
    <div className="html-renderer" tabIndex={-1}>
      <iframe ref={frame} src={url} title={title} sandbox="allow-same-origin" onLoad={onLoad} className="html-renderer-frame" />
    </div>
  );
}
