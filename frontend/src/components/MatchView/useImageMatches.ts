import { App } from 'antd';
import { useCallback, useEffect, useState } from 'react';
import { getImageMatches } from '../../api';
import type { ImageMatchDTO, ImageSort } from '../../bindings/models';

export type { ImageSort };
export const imagePageSize = 20;

export interface ImageMatchesState {
  list: ImageMatchDTO[];
  total: number | undefined;
  page: number;
  totalPages: number;
  loading: boolean;
  sort: ImageSort;
  setSort: (s: ImageSort) => void;
  loadPage: (page: number) => void;
}

// The pair's picture matches, fetched a page at a time while the image tab is shown.
export function useImageMatches(taskId: string, comparisonIndex: number, totalImageMatches: number, active: boolean): ImageMatchesState {
  const { message } = App.useApp();
  const [list, setList] = useState<ImageMatchDTO[]>([]);
  const [total, setTotal] = useState<number | undefined>(undefined);
  const [page, setPage] = useState(1);
  const [totalPages, setTotalPages] = useState(1);
  const [loading, setLoading] = useState(false);
  const [sort, setSort] = useState<ImageSort>('similarity-desc');

  const load = useCallback(
    async (p: number, s: ImageSort) => {
      if (!taskId || comparisonIndex < 0) return;
      setLoading(true);
      try {
        const r = await getImageMatches({ taskId, comparisonIndex, page: p, pageSize: imagePageSize, sortBy: s });
        setList(r?.imageMatches ?? []);
        setTotal(r?.total ?? 0);
        setPage(r?.page ?? p);
        setTotalPages(r?.totalPages ?? 1);
      } catch {
        message.error('加载图片匹配失败');
      } finally {
        setLoading(false);
      }
    },
    [taskId, comparisonIndex, message],
  );

  useEffect(() => {
    if (!active) return;
    if (totalImageMatches > 0) void load(1, sort);
    else {
      setList([]);
      setTotal(0);
    }
  }, [active, sort, totalImageMatches, load]);

  return { list, total, page, totalPages, loading, sort, setSort, loadPage: (p: number) => void load(p, sort) };
}
