import type { GetComparisonDetailResponse } from '../../bindings/models';

export type DetailTab = 'paragraph' | 'numeric' | 'image' | 'metadata';

// What the workbench hands the pair detail view; the view keeps no store of its own.
export interface MatchViewProps {
  detail: GetComparisonDetailResponse;
  taskId: string;
  comparisonIndex: number;
  currentMatchIndex: number;
  onMatchIndexChange: (index: number) => void;
  activeTab: DetailTab;
  onTabChange: (tab: DetailTab) => void;
  // Opens the locate viewer on one paragraph of the pair; exactly one side is given.
  onLocate: (focus: { leftParagraphId?: string; rightParagraphId?: string }) => void;
}

// The detail of the selected pair of bid documents.
export default function MatchView({ detail }: MatchViewProps) {
  return <div className="match-view">{detail.leftDoc?.docName ?? ''}</div>;
}
