import { create } from 'zustand';
import * as api from '../api';
import type { MinMatchWords } from '../bindings/models';

// The settings of the next check. They live in memory only: every start begins with these defaults.
export interface CheckConfig {
  paragraphThreshold: number;
  wordThreshold: MinMatchWords;
  enableImageCheck: boolean;
  imageSimilarityThreshold: number;
  imageUseProjectionConfirm: boolean;
  imageProjectionCandidate: number;
  imageProjectionThreshold: number;
  enableBiddingFilter: boolean;
  biddingCoverageThreshold: number;
}

export const defaultCheckConfig: CheckConfig = {
  paragraphThreshold: 60,
  wordThreshold: 11,
  enableImageCheck: true,
  imageSimilarityThreshold: 0.9,
  imageUseProjectionConfirm: true,
  imageProjectionCandidate: 0.55,
  imageProjectionThreshold: 0.9,
  enableBiddingFilter: false,
  biddingCoverageThreshold: 0.9,
};

interface CheckConfigState extends CheckConfig {
  setParagraphThreshold: (v: number) => void;
  setWordThreshold: (v: number) => void;
  setEnableImageCheck: (v: boolean) => void;
  setImageSimilarityThreshold: (v: number) => void;
  setImageUseProjectionConfirm: (v: boolean) => void;
  setImageProjectionCandidate: (v: number) => void;
  setImageProjectionThreshold: (v: number) => void;
  setEnableBiddingFilter: (v: boolean) => void;
  setBiddingCoverageThreshold: (v: number) => void;
}

export const useCheckConfigStore = create<CheckConfigState>()((set, get) => {
  // The tender filter's two settings are also the back end's default; each change is sent at once
  // and not waited for, and a failure is only written to the console.
  const pushFilter = () => {
    const { enableBiddingFilter, biddingCoverageThreshold } = get();
    api
      .setBiddingFilterConfig({ enableFilter: enableBiddingFilter, coverageThreshold: biddingCoverageThreshold })
      .catch((e: unknown) => console.error('设置招标过滤配置失败:', e));
  };

  return {
    ...defaultCheckConfig,
    setParagraphThreshold: (v) => set({ paragraphThreshold: v }),
    setWordThreshold: (v) => set({ wordThreshold: v }),
    setEnableImageCheck: (v) => set({ enableImageCheck: v }),
    setImageSimilarityThreshold: (v) => set({ imageSimilarityThreshold: v }),
    setImageUseProjectionConfirm: (v) => set({ imageUseProjectionConfirm: v }),
    setImageProjectionCandidate: (v) => set({ imageProjectionCandidate: v }),
    setImageProjectionThreshold: (v) => set({ imageProjectionThreshold: v }),
    setEnableBiddingFilter: (v) => {
      set({ enableBiddingFilter: v });
      pushFilter();
    },
    setBiddingCoverageThreshold: (v) => {
      set({ biddingCoverageThreshold: v });
      pushFilter();
    },
  };
});
