import { afterEach, describe, expect, it, vi } from 'vitest';
import { defaultCheckConfig, useCheckConfigStore } from '../src/stores/checkConfigStore';
import { installBridge } from './fakeBridge';

afterEach(() => vi.restoreAllMocks());

describe('checkConfigStore', () => {
  it('starts with the defaults', () => {
    const s = useCheckConfigStore.getState();
    expect(Object.fromEntries(Object.keys(defaultCheckConfig).map((k) => [k, s[k as keyof typeof s]]))).toEqual({
      paragraphThreshold: 60,
      wordThreshold: 11,
      enableImageCheck: true,
      imageSimilarityThreshold: 0.9,
      imageUseProjectionConfirm: true,
      imageProjectionCandidate: 0.55,
      imageProjectionThreshold: 0.9,
      enableBiddingFilter: false,
      biddingCoverageThreshold: 0.9,
    });
  });

  it('sends the tender filter settings on each change, with the other field as it stands', () => {
    const b = installBridge();
    const s = useCheckConfigStore.getState();
    s.setEnableBiddingFilter(true);
    s.setBiddingCoverageThreshold(0.75);
    s.setBiddingCoverageThreshold(0.76);
    s.setParagraphThreshold(70);
    expect(b.calls).toEqual([
      { method: 'SetBiddingFilterConfig', args: [{ enableFilter: true, coverageThreshold: 0.9 }] },
      { method: 'SetBiddingFilterConfig', args: [{ enableFilter: true, coverageThreshold: 0.75 }] },
      { method: 'SetBiddingFilterConfig', args: [{ enableFilter: true, coverageThreshold: 0.76 }] },
    ]);
  });

  it('keeps the new value when the back end refuses it, and writes the failure to the console', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    installBridge({ SetBiddingFilterConfig: () => Promise.reject('招标文件过滤服务未初始化') });
    useCheckConfigStore.getState().setEnableBiddingFilter(true);
    await vi.waitFor(() => expect(err).toHaveBeenCalledWith('设置招标过滤配置失败:', '招标文件过滤服务未初始化'));
    expect(useCheckConfigStore.getState().enableBiddingFilter).toBe(true);
  });
});
