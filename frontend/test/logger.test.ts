import { afterEach, describe, expect, it, vi } from 'vitest';
import { formatEntry, formatTimestamp, logger, withLog } from '../src/utils/logger';

const lines = () => {
  const out: [string, string][] = [];
  for (const level of ['debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((l: string) => void out.push([level, l]));
  }
  return out;
};

afterEach(() => vi.restoreAllMocks());

describe('logger', () => {
  it('pads every part of the timestamp', () => {
    expect(formatTimestamp(new Date(2024, 0, 2, 3, 4, 5, 6))).toBe('2024-01-02 03:04:05.006');
  });

  it.each([
    [{}, '[t] [INFO] [PROJECT] [A] 消息'],
    [undefined, '[t] [INFO] [PROJECT] [A] 消息'],
    [{ n: 1, s: '名' }, '[t] [INFO] [PROJECT] [A] 消息 {"n":1,"s":"名"}'],
  ])('writes fields %j as compact JSON only when there are some', (fields, want) => {
    expect(formatEntry({ timestamp: 't', level: 'INFO', category: 'PROJECT', action: 'A', message: '消息', fields })).toBe(want);
  });

  it('uses the console function of the level', () => {
    const out = lines();
    logger.debug('SYSTEM', 'X', 'd');
    logger.warn('SYSTEM', 'X', 'w');
    logger.error('SYSTEM', 'X', 'e');
    expect(out.map(([l]) => l)).toEqual(['debug', 'warn', 'error']);
    expect(out[2][1]).toMatch(/^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[ERROR\] \[SYSTEM\] \[X\] e$/);
  });
});

describe('withLog', () => {
  it('logs start and success with the duration first, then the mapped fields', async () => {
    const out = lines();
    const r = await withLog('CHECK', 'StartComparison', async () => 'check_1', { mode: 'all' }, (id) => ({ taskId: id }));
    expect(r).toBe('check_1');
    expect(out[0][1]).toContain('[INFO] [CHECK] [StartComparison_START] 调用 StartComparison 开始 {"mode":"all"}');
    expect(out[1][1]).toMatch(/\[StartComparison_SUCCESS\] 调用 StartComparison 成功 \{"durationMs":\d+,"taskId":"check_1"\}$/);
  });

  it.each([
    ['a plain string', '未打开项目', '未打开项目'],
    ['an Error', new Error('坏了'), '坏了'],
  ])('logs the error of %s and rethrows the same value', async (_, rejection, text) => {
    const out = lines();
    const p = withLog('DOCUMENT', 'LoadTenderDocuments', () => Promise.reject(rejection));
    await expect(p).rejects.toBe(rejection);
    expect(out[1][0]).toBe('error');
    expect(out[1][1]).toMatch(/\[LoadTenderDocuments_ERROR\] 调用 LoadTenderDocuments 失败 \{"durationMs":\d+,"error":"(.*)"\}$/);
    expect(JSON.parse(out[1][1].slice(out[1][1].indexOf('{'))).error).toBe(text);
  });

  it('keeps a success when the result mapper cannot read the result', async () => {
    const out = lines();
    const r = await withLog('DOCUMENT', 'X', async () => null, undefined, (v: null) => ({ n: (v as unknown as unknown[]).length }));
    expect(r).toBeNull();
    expect(out[1][1]).toContain('[X_SUCCESS]');
  });
});
