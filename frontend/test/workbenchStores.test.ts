import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ImportProgressEvent } from '../src/bindings/models';
import { checkTimeoutMs, pollComparison, useCheckStore } from '../src/stores/checkStore';
import { useDocumentStore } from '../src/stores/documentStore';
import { installBridge } from './fakeBridge';

const event = (progress: number, over: Partial<ImportProgressEvent> = {}): ImportProgressEvent => ({
  docId: 'doc_1', fileName: 'a.docx', progress, stage: 'parsing', message: '', wordCount: 0, imageCount: 0, fileIndex: 0, totalFiles: 2, ...over,
});

const deferred = <T>() => {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
};

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('documentStore', () => {
  it('keeps the highest progress during an import, ignores late events, and rests after the call', async () => {
    const call = deferred<unknown>();
    const bridge = installBridge({ LoadTenderDocuments: () => call.promise, GetDocumentList: [{ id: 'doc_1' }] });
    const s = useDocumentStore.getState;
    const running = s().loadTenderDocuments(['/a.docx', '/b.docx']);
    expect(s()).toMatchObject({ importing: true, importMessage: '正在导入投标文件...', importTotalFiles: 2, importProgress: 0 });
    s().applyProgress(event(40.4));
    s().applyProgress(event(20, { message: '正在解析', fileIndex: 1, fileName: 'b.docx' }));
    expect(s()).toMatchObject({ importProgress: 40, importMessage: '正在解析', importFileName: 'b.docx', importFileIndex: 1 });
    s().applyProgress(event(55));
    expect(s().importMessage).toBe('a.docx: parsing');
    call.resolve(null);
    await expect(running).resolves.toEqual([]);
    expect(s()).toMatchObject({ importing: false, importProgress: 0, importMessage: '准备导入...', importTotalFiles: 0, documents: [{ id: 'doc_1' }] });
    s().applyProgress(event(100));
    expect(s().importProgress).toBe(0);
    expect(bridge.methods()).toEqual(['LoadTenderDocuments', 'GetDocumentList']);
  });

  it('overlapping imports share one overlay that rests after the last; a failure is rethrown and reloads nothing', async () => {
    const bids = deferred<unknown>();
    const bridge = installBridge({ LoadTenderDocuments: () => bids.promise, LoadBiddingDocument: () => Promise.reject('不支持的文件格式') });
    const s = useDocumentStore.getState;
    const first = s().loadTenderDocuments(['/a.docx']);
    s().applyProgress(event(30));
    await expect(s().loadBiddingDocument('/t.xyz')).rejects.toBe('不支持的文件格式');
    expect(s()).toMatchObject({ importing: true, importProgress: 30 });
    bids.resolve([{ id: 'doc_1' }]);
    await first;
    expect(s().importing).toBe(false);
    expect(bridge.methods()).toEqual(['LoadTenderDocuments', 'LoadBiddingDocument', 'GetDocumentList']);
  });

  it.each([
    ['the project is gone', '项目不存在: p', true],
    ['another failure', '数据库已锁定', false],
  ])('an import whose reload fails because %s keeps the old list and rejects only then', async (_, reason, rejects) => {
    installBridge({ LoadBiddingDocument: { id: 'doc_t' }, GetDocumentList: () => Promise.reject(reason) });
    const s = useDocumentStore.getState;
    useDocumentStore.setState({ documents: [{ id: 'old' } as never] });
    const done = s().loadBiddingDocument('/t.docx');
    if (rejects) await expect(done).rejects.toBe(reason);
    else await expect(done).resolves.toEqual({ id: 'doc_t' });
    expect(s()).toMatchObject({ importing: false, documents: [{ id: 'old' }] });
  });
});

describe('pollComparison', () => {
  const notices = () => {
    const seen: string[] = [];
    return { seen, notify: { success: (t: string) => seen.push(`ok ${t}`), warning: (t: string) => seen.push(`warn ${t}`), error: (t: string) => seen.push(`err ${t}`) } };
  };
  const start = async (answers: Record<string, unknown>) => {
    vi.useFakeTimers();
    const bridge = installBridge({ StartComparison: 'check_1', ...answers });
    await useCheckStore.getState().startComparison({} as never);
    return bridge;
  };

  it.each([
    ['completed', { status: 'completed', progress: 100 }, ['ok 查重完成'], 1],
    ['failed', { status: 'failed', progress: 40 }, ['err 查重任务执行失败'], 0],
    ['cancelled', { status: 'cancelled', progress: 40 }, ['warn 查重任务已取消'], 0],
  ])('%s', async (_, status, want, resultLoads) => {
    const bridge = await start({ GetComparisonStatus: { taskId: 'check_1', ...status }, GetComparisonResults: { results: [{ similarity: 1 }] } });
    const { seen, notify } = notices();
    pollComparison('check_1', notify);
    await vi.advanceTimersByTimeAsync(2000);
    expect(seen).toEqual(want);
    expect(useCheckStore.getState().isChecking).toBe(false);
    expect(bridge.methods().filter((m) => m === 'GetComparisonResults')).toHaveLength(resultLoads);
    expect(useCheckStore.getState().comparisonResults).toHaveLength(resultLoads);
  });

  it('follows a check past 100 until it is completed and shows the results of that final state', async () => {
    // Scoring has reached 100 while the tender-text filter still runs: the results read then are unfiltered.
    let filtered = false;
    const bridge = await start({
      GetComparisonStatus: () => ({ status: filtered ? 'completed' : 'running', progress: 100 }),
      GetComparisonResults: () => ({ results: [{ similarity: filtered ? 0.2 : 0.95 }] }),
    });
    const { seen, notify } = notices();
    pollComparison('check_1', notify);
    await vi.advanceTimersByTimeAsync(3000);
    expect(useCheckStore.getState()).toMatchObject({ isChecking: true, checkProgress: 100, comparisonResults: [] });
    expect(bridge.methods()).not.toContain('GetComparisonResults');
    expect(seen).toEqual([]);
    filtered = true;
    await vi.advanceTimersByTimeAsync(1000);
    expect(useCheckStore.getState()).toMatchObject({ isChecking: false, comparisonResults: [{ similarity: 0.2 }] });
    expect(bridge.methods().filter((m) => m === 'GetComparisonResults')).toHaveLength(1);
    expect(seen).toEqual(['ok 查重完成']);
  });

  it('slow status answers overlap; the poll still ends once, with one load and one notice', async () => {
    const bridge = await start({
      GetComparisonStatus: () => new Promise((r) => setTimeout(() => r({ status: 'completed', progress: 100 }), 1600)),
      GetComparisonResults: { results: [] },
    });
    const { seen, notify } = notices();
    pollComparison('check_1', notify);
    await vi.advanceTimersByTimeAsync(5000);
    expect(bridge.methods().filter((m) => m === 'GetComparisonStatus').length).toBeGreaterThan(1);
    expect(bridge.methods().filter((m) => m === 'GetComparisonResults')).toHaveLength(1);
    expect(seen).toEqual(['ok 查重完成']);
  });

  it('a failing status call ends with one error; a reset stops the poll silently', async () => {
    await start({ GetComparisonStatus: () => Promise.reject('任务不存在: check_1') });
    const { seen, notify } = notices();
    pollComparison('check_1', notify);
    await vi.advanceTimersByTimeAsync(3000);
    expect(seen).toEqual(['err 查重过程中发生错误']);

    const bridge = await start({ GetComparisonStatus: { status: 'running', progress: 10 } });
    const quiet = notices();
    pollComparison('check_1', quiet.notify);
    await vi.advanceTimersByTimeAsync(1000);
    useCheckStore.getState().reset();
    const calls = bridge.calls.length;
    await vi.advanceTimersByTimeAsync(3000);
    expect(bridge.calls.length).toBe(calls);
    expect(quiet.seen).toEqual([]);
    expect(useCheckStore.getState().isChecking).toBe(false);
  });

  it('gives up after ten minutes without loading results', async () => {
    const bridge = await start({ GetComparisonStatus: { status: 'running', progress: 50.6 } });
    const { seen, notify } = notices();
    pollComparison('check_1', notify);
    await vi.advanceTimersByTimeAsync(checkTimeoutMs - 500);
    expect(seen).toEqual([]);
    expect(useCheckStore.getState().checkProgress).toBe(51);
    await vi.advanceTimersByTimeAsync(1000);
    expect(seen).toEqual(['err 查重超时，请稍后重试']);
    expect(bridge.methods()).not.toContain('GetComparisonResults');
  });

  it('a start clears the last results first and a failed start leaves them cleared', async () => {
    installBridge({ StartComparison: () => Promise.reject('未打开项目') });
    useCheckStore.setState({ comparisonResults: [{} as never], selectedComparisonIndex: 0, loadedDetailIndex: 0 });
    await expect(useCheckStore.getState().startComparison({} as never)).rejects.toBe('未打开项目');
    expect(useCheckStore.getState()).toMatchObject({ comparisonResults: [], selectedComparisonIndex: -1, loadedDetailIndex: -1, isChecking: false });
  });
});
