import { useLayoutEffect, useRef, useState } from 'react';
import { renderDiffHighlight, type Side } from '../../utils/diffHighlight';

interface Props {
  left: string;
  right: string;
  side: Side;
  expanded: boolean;
  onToggle: () => void;
}

const lineHeight = 1.9;
const fontSize = 13;
const clampHeight = 3 * lineHeight * fontSize;

// One side's matched text, diffed against the other side, clamped to three lines until expanded.
export default function FoldableParagraph({ left, right, side, expanded, onToggle }: Props) {
  const text = side === 'left' ? left : right;
  const ref = useRef<HTMLDivElement>(null);
  const [overflows, setOverflows] = useState(false);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || expanded) return;
    const measure = () => setOverflows(el.scrollHeight > el.clientHeight + 1);
    measure();
    const ro = typeof ResizeObserver === 'undefined' ? undefined : new ResizeObserver(measure);
    ro?.observe(el);
    return () => ro?.disconnect();
  }, [expanded, text]);

  if (text === '') return <div className="foldable-empty">（无匹配文本）</div>;
  const clamped = !expanded;
  return (
    <div className="foldable">
      <div
        ref={ref}
        className="foldable-text"
        style={{
          fontSize,
          lineHeight,
          whiteSpace: 'pre-wrap',
          wordBreak: 'break-all',
          overflow: clamped ? 'hidden' : undefined,
          maxHeight: clamped ? clampHeight : undefined,
        }}
      >
        {renderDiffHighlight(left, right, side)}
      </div>
      {(expanded || overflows) && (
        <button type="button" className="foldable-toggle" onClick={onToggle}>
          {expanded ? '收起 ▴' : '展开全文 ▾'}
        </button>
      )}
    </div>
  );
}
