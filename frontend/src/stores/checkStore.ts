import { create } from 'zustand';
import type { ComparisonResultDTO } from '../bindings/models';

// The comparison state of the open project; the workbench fills it, a project change resets it.
interface CheckState {
  taskId: string | null;
  comparisonResults: ComparisonResultDTO['results'];
  reset: () => void;
}

const initial = { taskId: null, comparisonResults: [] };

export const useCheckStore = create<CheckState>()((set) => ({
  ...initial,
  reset: () => set(initial),
}));
