import { ArrowDownOutlined, ArrowUpOutlined, SwapOutlined } from '@ant-design/icons';
import { Button, Empty, Modal, Spin, Tag, Tooltip } from 'antd';
import { useEffect, useRef } from 'react';
import { getSimilarityColor } from '../../utils/diffHighlight';
import { formatPercent } from '../../utils/format';
import Name from '../Name';
import DocumentPanel from './DocumentPanel';
import './DocumentLocateModal.css';
import { useDualDocumentPreview } from './useDualDocumentPreview';

// The dialog that shows one document of the selected pair as it was laid out, its matched
// paragraphs marked.
export interface DocumentLocateModalProps {
  visible: boolean;
  onClose: () => void;
  taskId: string;
  comparisonIndex: number;
  focusLeftParaId?: string;
  focusRightParaId?: string;
}

export default function DocumentLocateModal({ visible, onClose, taskId, comparisonIndex, focusLeftParaId, focusRightParaId }: DocumentLocateModalProps) {
  const preview = useDualDocumentPreview(taskId, comparisonIndex, focusLeftParaId, focusRightParaId);
  const { previewData, loading, error, matchPairs, currentMatchIndex, currentDocSide, currentParagraphId } = preview;
  const sideData = previewData ? (currentDocSide === 'left' ? previewData.leftDoc : previewData.rightDoc) : undefined;
  const sideLabel = currentDocSide === 'left' ? '左文档' : '右文档';
  const pair = matchPairs[currentMatchIndex];

  // Keys go to the dialog unless the keyboard focus sits inside the preview page (a frame's keys
  // never reach this window).
  const keys = useRef(preview);
  keys.current = preview;
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    if (!visible) return;
    const onKey = (e: KeyboardEvent) => {
      const p = keys.current;
      const act: Record<string, () => void> = {
        ArrowUp: p.navigatePrev,
        ArrowDown: p.navigateNext,
        Tab: () => p.previewData && p.switchDocument(),
        Escape: () => close.current(),
      };
      const f = act[e.key];
      if (!f) return;
      e.preventDefault();
      f();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [visible]);

  const onParagraphClick = (id: string) => {
    const i = matchPairs.findIndex((m) => (currentDocSide === 'left' ? m.leftParagraphId : m.rightParagraphId) === id);
    if (i >= 0) preview.selectMatchPair(i);
    return i >= 0;
  };

  const title = (
    <div className="locate-title">
      <span className="locate-title-text">原文定位</span>
      <Tag color={currentDocSide === 'left' ? 'blue' : 'green'}>{sideLabel}</Tag>
      <Tooltip title={sideData?.docName ? <Name text={sideData.docName} /> : sideLabel}>
        <span className="locate-title-name">{sideData?.docName ? <Name text={sideData.docName} /> : sideLabel}</span>
      </Tooltip>
    </div>
  );

  let body;
  if (loading)
    body = (
      <div className="locate-center">
        <Spin /> <span>加载文档预览...</span>
      </div>
    );
  else if (error) body = <Empty className="locate-center" description={error} />;
  else if (!sideData) body = <Empty className="locate-center" image={Empty.PRESENTED_IMAGE_SIMPLE} description="暂无预览数据" />;
  else
    body = (
      <DocumentPanel
        key={`${currentDocSide}:${sideData.docId}`}
        docData={sideData}
        highlightIds={sideData.highlightIds ?? []}
        focusParagraphId={currentParagraphId}
        onParagraphClick={onParagraphClick}
      />
    );

  return (
    <Modal
      open={visible}
      onCancel={onClose}
      title={title}
      width="90%"
      style={{ top: '5vh', paddingBottom: 0 }}
      keyboard={false}
      maskClosable
      destroyOnHidden
      className="document-locate-modal"
      styles={{ content: { height: '85vh', display: 'flex', flexDirection: 'column' }, body: { flex: 1, minHeight: 0, padding: 0, overflow: 'hidden', display: 'flex', flexDirection: 'column' } }}
      footer={
        <div className="locate-footer">
          <span className="locate-hint">黄色高亮为重复段落，深色为当前定位段落 · ↑↓ 导航 · Tab 切换文档 · ESC 关闭</span>
          <Button onClick={onClose}>关闭</Button>
        </div>
      }
    >
      {visible && (
        <>
          <div className="locate-nav">
            {pair ? (
              <span className="locate-nav-info">
                <Tag color={getSimilarityColor(pair.similarity)}>{formatPercent(pair.similarity)}</Tag>
                <span>{pair.matchWords} 字匹配</span>
                <span className="locate-nav-position">
                  第 {currentMatchIndex + 1} 处 / 共 {matchPairs.length} 处
                </span>
              </span>
            ) : (
              <span className="locate-nav-info">无匹配段落</span>
            )}
            <span style={{ flex: 1 }} />
            <Button size="small" icon={<ArrowUpOutlined />} disabled={matchPairs.length === 0} onClick={preview.navigatePrev}>
              上一处
            </Button>
            <Button size="small" icon={<ArrowDownOutlined />} disabled={matchPairs.length === 0} onClick={preview.navigateNext}>
              下一处
            </Button>
            <Button size="small" icon={<SwapOutlined />} disabled={!previewData} onClick={preview.switchDocument}>
              切换文档
            </Button>
          </div>
          <div className="locate-body">{body}</div>
        </>
      )}
    </Modal>
  );
}
