import { Fragment, useEffect, useMemo, useRef } from 'react';
import type { ParagraphDTO } from '../../bindings/models';

interface Props {
  paragraphs: ParagraphDTO[];
  highlightIds: string[];
  focusParagraphId?: string;
  onParagraphClick: (id: string) => void;
}

// The document's plain paragraphs with page separators, for documents without a preview page.
export default function TxtRenderer({ paragraphs, highlightIds, focusParagraphId, onParagraphClick }: Props) {
  const column = useRef<HTMLDivElement>(null);
  const marked = useMemo(() => new Set(highlightIds), [highlightIds]);

  useEffect(() => {
    if (!focusParagraphId) return;
    const frame = requestAnimationFrame(() => {
      const el = Array.from(column.current?.querySelectorAll<HTMLElement>('[data-paragraph-id]') ?? []).find(
        (e) => e.dataset.paragraphId === focusParagraphId,
      );
      el?.scrollIntoView({ behavior: 'smooth', block: 'center' });
    });
    return () => cancelAnimationFrame(frame);
  }, [focusParagraphId]);

  let lastPage = 0;
  return (
    <div className="txt-renderer" ref={column}>
      {paragraphs.map((p, i) => {
        const separator = p.pageNo > 0 && p.pageNo !== lastPage;
        if (p.pageNo > 0) lastPage = p.pageNo;
        const on = marked.has(p.id);
        const cls = ['txt-paragraph-item', on ? 'paragraph-highlighted' : '', p.id === focusParagraphId && p.id ? 'paragraph-focused' : ''];
        return (
          <Fragment key={`${p.id}:${i}`}>
            {separator && (
              <div className="txt-page-separator">
                <span>第 {p.pageNo} 页</span>
              </div>
            )}
            <div
              className={cls.filter(Boolean).join(' ')}
              data-paragraph-id={p.id}
              style={on ? { cursor: 'pointer' } : undefined}
              onClick={on ? () => onParagraphClick(p.id) : undefined}
            >
              {p.content === '' ? '\u00a0' : p.content}
            </div>
          </Fragment>
        );
      })}
    </div>
  );
}
