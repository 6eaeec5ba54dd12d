import { useCallback, useEffect, useMemo, useState } from 'react';
import { getDualDocumentPreview } from '../../api';
import type { DualDocumentPreviewResponse, MatchPairDTO } from '../../bindings/models';
import { messageOr } from '../../utils/errors';

export type DocSide = 'left' | 'right';

export interface DualDocumentPreview {
  previewData: DualDocumentPreviewResponse | undefined;
  loading: boolean;
  error: string | undefined;
  currentMatchIndex: number;
  currentDocSide: DocSide;
  matchPairs: MatchPairDTO[];
  currentParagraphId: string | undefined;
  selectMatchPair: (position: number) => void;
  switchDocument: () => void;
  navigatePrev: () => void;
  navigateNext: () => void;
}

// Both documents of a pair with their matched paragraph pairs, fetched on every change of row or
// focus (the host keeps it mounted, so this also runs while the dialog is closed).
export function useDualDocumentPreview(taskId: string, comparisonIndex: number, focusLeftParaId?: string, focusRightParaId?: string): DualDocumentPreview {
  const [previewData, setPreviewData] = useState<DualDocumentPreviewResponse>();
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string>();
  const [currentMatchIndex, setCurrentMatchIndex] = useState(0);
  const [currentDocSide, setCurrentDocSide] = useState<DocSide>(!focusLeftParaId && focusRightParaId ? 'right' : 'left');

  useEffect(() => {
    if (focusLeftParaId) setCurrentDocSide('left');
    else if (focusRightParaId) setCurrentDocSide('right');
  }, [focusLeftParaId, focusRightParaId]);

  useEffect(() => {
    if (!taskId || comparisonIndex < 0) return;
    setLoading(true);
    setError(undefined);
    getDualDocumentPreview({
      taskId,
      comparisonIndex,
      focusMatchIndex: 0,
      focusLeftParaId: focusLeftParaId ?? '',
      focusRightParaId: focusRightParaId ?? '',
    })
      .then((r) => {
        setPreviewData(r);
        const n = r?.matchPairs?.length ?? 0;
        if (r && r.focusMatchIndex >= 0 && r.focusMatchIndex < n) setCurrentMatchIndex(r.focusMatchIndex);
      })
      .catch((e) => setError(messageOr(e, '获取文档预览失败')))
      .finally(() => setLoading(false));
  }, [taskId, comparisonIndex, focusLeftParaId, focusRightParaId]);

  const matchPairs = useMemo(() => previewData?.matchPairs ?? [], [previewData]);
  const pair = matchPairs[currentMatchIndex];
  const currentParagraphId = pair ? (currentDocSide === 'left' ? pair.leftParagraphId : pair.rightParagraphId) : undefined;
  const n = matchPairs.length;

  const selectMatchPair = useCallback((i: number) => {
    if (i >= 0 && i < n) setCurrentMatchIndex(i);
  }, [n]);
  const navigatePrev = useCallback(() => {
    if (n > 0) setCurrentMatchIndex((i) => (i - 1 + n) % n);
  }, [n]);
  const navigateNext = useCallback(() => {
    if (n > 0) setCurrentMatchIndex((i) => (i + 1) % n);
  }, [n]);
  const switchDocument = useCallback(() => setCurrentDocSide((s) => (s === 'left' ? 'right' : 'left')), []);

  return { previewData, loading, error, currentMatchIndex, currentDocSide, matchPairs, currentParagraphId, selectMatchPair, switchDocument, navigatePrev, navigateNext };
}
