import { create } from 'zustand';
import * as api from '../api';
import type { ComparisonConfigDTO, FileComparisonDTO, GetComparisonDetailResponse, NotComparedFileDTO } from '../bindings/models';
import { errorText } from '../utils/errors';
import { logger } from '../utils/logger';

// The comparison state of the open project; the workbench fills it, a project change resets it.
interface CheckState {
  isChecking: boolean;
  checkProgress: number;
  currentTaskId: string;
  comparisonResults: FileComparisonDTO[];
  /** Pairs the comparison left out because they share nothing to compare. */
  pairsNotCompared: number;
  /** The project's documents the comparison went without, each with its reason. */
  notCompared: NotComparedFileDTO[];
  selectedComparisonIndex: number;
  detailData: GetComparisonDetailResponse | null;
  loadedDetailIndex: number;
  /** True while the detail of `loadedDetailIndex` is on its way. */
  detailLoading: boolean;
  currentMatchIndex: number;
  /**
   * Asks for the detail of the pair at `index`. Only the answer of the latest request, for the
   * pair still selected, is kept; an earlier one is dropped, and its failure too.
   */
  loadDetail: (taskId: string, index: number, showBiddingFiltered: boolean) => Promise<void>;
  clearDetail: () => void;
  setCurrentMatchIndex: (index: number) => void;
  /** Clears the last results and the selection, then starts a check; resolves to its task ID. */
  startComparison: (config: ComparisonConfigDTO) => Promise<string>;
  getComparisonResults: (taskId: string) => Promise<void>;
  getComparisonDetail: (taskId: string, index: number, showBiddingFiltered?: boolean) => Promise<GetComparisonDetailResponse>;
  reset: () => void;
}

const initial = {
  isChecking: false,
  checkProgress: 0,
  currentTaskId: '',
  comparisonResults: [] as FileComparisonDTO[],
  pairsNotCompared: 0,
  notCompared: [] as NotComparedFileDTO[],
  selectedComparisonIndex: -1,
  detailData: null,
  loadedDetailIndex: -1,
  detailLoading: false,
  currentMatchIndex: 0,
};

// Numbers the detail requests: an answer is applied only while its request is the latest.
let detailRequest = 0;

export const useCheckStore = create<CheckState>()((set, get) => ({
  ...initial,
  loadDetail: async (taskId, index, showBiddingFiltered) => {
    const request = ++detailRequest;
    // One update: the pane never sees the old pair's detail, or no detail and no load, meanwhile.
    set({ detailData: null, loadedDetailIndex: index, detailLoading: true });
    const current = () => {
      const s = get();
      return request === detailRequest && s.selectedComparisonIndex === index && s.currentTaskId === taskId;
    };
    try {
      const detail = await get().getComparisonDetail(taskId, index, showBiddingFiltered);
      if (current()) set({ detailData: detail, loadedDetailIndex: index, detailLoading: false, currentMatchIndex: 0 });
    } catch (e) {
      if (!current()) return;
      set({ detailLoading: false });
      throw e;
    }
  },
  clearDetail: () => {
    detailRequest++;
    set({ detailData: null, loadedDetailIndex: -1, detailLoading: false });
  },
  setCurrentMatchIndex: (index) => set({ currentMatchIndex: index }),

  startComparison: async (config) => {
    logger.info('CHECK', 'START_COMPARISON_START', '开始查重比对', { ...config });
    set({
      isChecking: true,
      checkProgress: 0,
      comparisonResults: [],
      pairsNotCompared: 0,
      notCompared: [],
      selectedComparisonIndex: -1,
      detailData: null,
      loadedDetailIndex: -1,
      detailLoading: false,
      currentMatchIndex: 0,
    });
    try {
      const taskId = await api.startComparison(config);
      set({ currentTaskId: taskId });
      return taskId;
    } catch (e) {
      set({ isChecking: false });
      throw e;
    }
  },

  getComparisonResults: async (taskId) => {
    logger.info('CHECK', 'GetComparisonResults_START', '调用 GetComparisonResults 开始', { taskId });
    const result = await api.getComparisonResults(taskId);
    const rows = result?.results ?? [];
    if (rows.length > 0)
      logger.info('CHECK', 'GetComparisonResults_SUCCESS', '调用 GetComparisonResults 成功', {
        totalPairs: result.totalPairs,
        resultCount: rows.length,
        first: rows.slice(0, 3).map((r) => ({
          leftFile: r.leftFile?.name,
          rightFile: r.rightFile?.name,
          similarity: r.similarity,
          duplicateParagraphCount: r.duplicateParagraphCount,
        })),
      });
    // Rows of a task that is no longer the current one (another project, a newer check) are not shown.
    if (get().currentTaskId === taskId)
      set({
        comparisonResults: rows,
        pairsNotCompared: result?.summary?.pairsNotCompared ?? 0,
        notCompared: result?.notCompared ?? [],
      });
  },

  getComparisonDetail: (taskId, index, showBiddingFiltered = false) =>
    api.getComparisonDetail({ taskId, comparisonIndex: index, showBiddingFiltered }),

  reset: () => set(initial),
}));

/** The notices a check run shows; the screen passes the kit's message functions. */
export interface Notifier {
  success: (text: string) => void;
  warning: (text: string) => void;
  error: (text: string) => void;
}

export const pollIntervalMs = 500;
export const checkTimeoutMs = 600000;

/**
 * Follows a started check with one repeating timer until it ends. Ticks do not wait for each
 * other; once the poll has ended, the answers of ticks still on their way change nothing. It runs
 * on while the workbench is not shown and stops by itself when the stores were reset.
 */
export function pollComparison(taskId: string, notify: Notifier): () => void {
  const store = useCheckStore;
  let elapsed = 0;
  let ended = false;
  const end = () => {
    ended = true;
    clearInterval(timer);
  };
  const ours = () => store.getState().currentTaskId === taskId;
  const tick = async () => {
    if (ended) return;
    if (!ours()) {
      end();
      return;
    }
    elapsed += pollIntervalMs;
    let finishing = false;
    try {
      const status = await api.getComparisonStatus(taskId);
      if (ended || !ours()) return;
      const progress = Number(status?.progress) || 0;
      store.setState({ checkProgress: Math.round(progress) });
      // Pair scoring reaches 100 before the tender-text filter has run, so only the final
      // status says the results are the ones to show.
      if (status?.status === 'completed') {
        end();
        finishing = true;
        await store.getState().getComparisonResults(taskId);
        if (!ours()) return;
        store.setState({ isChecking: false });
        notify.success('查重完成');
        return;
      }
      if (status?.status === 'failed' || status?.status === 'cancelled') {
        end();
        store.setState({ isChecking: false });
        if (status.status === 'failed') notify.error('查重任务执行失败');
        else notify.warning('查重任务已取消');
        return;
      }
    } catch (e) {
      // A tick that fails after another tick has ended the poll says nothing more.
      if (!ours() || (ended && !finishing)) return;
      end();
      console.error('获取进度失败:', e);
      logger.error('CHECK', 'POLL_ERROR', '获取进度失败', { taskId, error: errorText(e) });
      store.setState({ isChecking: false });
      notify.error('查重过程中发生错误');
      return;
    }
    if (!ended && elapsed >= checkTimeoutMs) {
      end();
      store.setState({ isChecking: false });
      notify.error('查重超时，请稍后重试');
    }
  };
  const timer = setInterval(tick, pollIntervalMs);
  return end;
}

/**
 * Takes up the open project's last comparison that the program still holds when the page has
 * none of its own (the page was loaded again, or another project reset the stores): a finished
 * one shows its results, one still running is followed as a started check is. `stillCurrent`
 * says whether the project asked for is still the open one when the answer comes.
 */
export async function resumeLastComparison(notify: Notifier, stillCurrent: () => boolean): Promise<void> {
  const store = useCheckStore;
  const idle = () => {
    const s = store.getState();
    return stillCurrent() && !s.currentTaskId && !s.isChecking;
  };
  if (!idle()) return;
  const last = await api.getLastComparison();
  if (!last || !idle()) return;
  if (last.status === 'completed') {
    store.setState({ currentTaskId: last.taskId });
    await store.getState().getComparisonResults(last.taskId);
  } else if (last.status === 'pending' || last.status === 'running') {
    store.setState({ currentTaskId: last.taskId, isChecking: true, checkProgress: Math.round(Number(last.progress) || 0) });
    pollComparison(last.taskId, notify);
  }
}
