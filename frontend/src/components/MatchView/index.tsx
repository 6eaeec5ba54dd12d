import { CopyOutlined, FileSearchOutlined, NumberOutlined, PictureOutlined } from '@ant-design/icons';
import type { ReactNode } from 'react';
import type { GetComparisonDetailResponse } from '../../bindings/models';
import ImageTab from './ImageTab';
import './MatchView.css';
import MetadataTab from './MetadataTab';
import NumericTab from './NumericTab';
import ParagraphTab, { useParagraphViewState } from './ParagraphTab';
import { useImageMatches } from './useImageMatches';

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
export default function MatchView(props: MatchViewProps) {
  const { detail, activeTab, onTabChange } = props;
  const paragraphView = useParagraphViewState();
  const images = useImageMatches(props.taskId, props.comparisonIndex, detail.totalImageMatches ?? 0, activeTab === 'image');
  const imageCount = images.total ?? detail.totalImageMatches ?? 0;
  const tabs: Array<{ key: DetailTab; icon: ReactNode; label: string; count?: number }> = [
    { key: 'paragraph', icon: <CopyOutlined />, label: '重复段落', count: (detail.paragraphMatchBlocks ?? []).length },
    { key: 'numeric', icon: <NumberOutlined />, label: '数字雷同', count: (detail.numericMatches ?? []).length },
    { key: 'image', icon: <PictureOutlined />, label: '重复图片', count: imageCount },
    {
      key: 'metadata',
      icon: <FileSearchOutlined />,
      label: '文档属性',
      count: detail.metadataResult ? (detail.metadataResult.matchedAttributes ?? []).length : undefined,
    },
  ];
  return (
    <div className="match-view" data-left-doc-id={detail.leftDoc?.docId} data-right-doc-id={detail.rightDoc?.docId}>
      <div className="detail-tabs" role="tablist">
        {tabs.map((t) => (
          <button
            key={t.key}
            type="button"
            role="tab"
            aria-selected={t.key === activeTab}
            className={t.key === activeTab ? 'detail-tab detail-tab-active' : 'detail-tab'}
            onClick={() => onTabChange(t.key)}
          >
            {t.icon} {t.label}
            {t.count !== undefined && <span className="detail-tab-count">({t.count})</span>}
          </button>
        ))}
      </div>
      <div className="detail-body">
        {activeTab === 'paragraph' && (
          <ParagraphTab
            view={paragraphView}
            detail={detail}
            currentMatchIndex={props.currentMatchIndex}
            onMatchIndexChange={props.onMatchIndexChange}
            onLocate={props.onLocate}
          />
        )}
        {activeTab === 'numeric' && <NumericTab detail={detail} />}
        {activeTab === 'image' && <ImageTab state={images} count={imageCount} />}
        {activeTab === 'metadata' && <MetadataTab detail={detail} />}
      </div>
    </div>
  );
}
