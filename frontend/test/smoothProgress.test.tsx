import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { jumpsTo, smoothStep, useSmoothProgress } from '../src/hooks/useSmoothProgress';
import { checkStage, riskLevel, similarityTagColor } from '../src/utils/risk';

describe('smoothStep', () => {
  it.each([
    [0, 100, 0, 0],
    [0, 100, 200, 88], // ease-out: most of the way at half time
    [0, 100, 399, 100],
    [0, 100, 400, 100],
    [20, 30, 100, 26],
    [0, 33.3, 1000, 33.3], // the last step is exactly the target
  ])('from %d to %d at %d ms shows %d', (from, to, t, want) => expect(smoothStep(from, to, t)).toBe(want));

  it.each([
    [50, 10, true],
    [50, 50.3, true],
    [50, 50.31, false],
    [0, 100, false],
  ])('shown %d, target %d: at once %s', (shown, target, want) => expect(jumpsTo(shown, target)).toBe(want));
});

describe('useSmoothProgress', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance', 'Date'] }));
  afterEach(() => vi.useRealTimers());

  const frames = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

  it('rises on frames without going back, restarts from the shown value, and drops at once', () => {
    const { result, rerender } = renderHook(({ t }) => useSmoothProgress(t), { initialProps: { t: 0 } });
    rerender({ t: 60 });
    const seen: number[] = [];
    for (let i = 0; i < 10; i++) {
      frames(16);
      seen.push(result.current);
    }
    expect(seen.every((v, i) => i === 0 || v >= seen[i - 1])).toBe(true);
    expect(Number.isInteger(seen[4])).toBe(true);
    const mid = result.current;
    expect(mid).toBeGreaterThan(0);
    expect(mid).toBeLessThan(60);
    rerender({ t: 90 });
    frames(16);
    expect(result.current).toBeGreaterThanOrEqual(mid);
    frames(500);
    expect(result.current).toBe(90);
    // A new import starts at 0 instead of sliding down.
    rerender({ t: 0 });
    expect(result.current).toBe(0);
  });
});

describe('risk', () => {
  it.each([
    [0.8, 'high', 'orange'],
    [0.81, 'high', 'red'],
    [0.5, 'medium', 'green'],
    [0.49, 'low', 'green'],
  ])('similarity %d is %s with a %s tag', (s, level, color) => {
    expect(riskLevel(s)).toBe(level);
    expect(similarityTagColor(s)).toBe(color);
  });

  it.each([
    [0, '正在解析文档'],
    [24, '正在解析文档'],
    [25, '正在构建文本索引'],
    [45, '正在两两比对文档'],
    [75, '正在比对图片'],
    [91, '正在比对图片'],
    [92, '正在生成结果'],
    [100, '正在生成结果'],
  ])('%d%% is %s', (p, label) => expect(checkStage(p)).toBe(label));
});
