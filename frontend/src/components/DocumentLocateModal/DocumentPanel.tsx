import { FilePdfOutlined, FileTextOutlined, FolderOpenOutlined } from '@ant-design/icons';
import { Alert, App, Button, Tag, Tooltip } from 'antd';
import { useCallback, useState } from 'react';
import { openFileInBrowser } from '../../api';
import type { DocumentPreviewData } from '../../bindings/models';
import { escapeControls } from '../../utils/displayName';
import { failureText } from '../../utils/errors';
import Name from '../Name';
import DocumentRenderer from './DocumentRenderer';
import { usePreviewPages } from './previewPages';

interface Props {
  docData: DocumentPreviewData;
  highlightIds: string[];
  focusParagraphId?: string;
  onParagraphClick: (id: string) => boolean;
}

// One document of the pair: its header and its preview page or plain paragraphs.
export default function DocumentPanel({ docData, highlightIds, focusParagraphId, onParagraphClick }: Props) {
  const { message } = App.useApp();
  const [page, setPage] = useState(1);
  const [total, setTotal] = useState(docData.totalPages > 0 ? docData.totalPages : 1);
  const [barOpen, setBarOpen] = useState(true);
  const recordPages = usePreviewPages((s) => s.record);
  const onPageChange = useCallback(
    (c: number, t: number) => {
      setPage(c);
      setTotal(t);
      // What the viewer laid out is the document's count everywhere else too.
      if (docData.htmlAvailable) recordPages(docData.docId, t);
    },
    [docData.docId, docData.htmlAvailable, recordPages],
  );
  const html = docData.htmlAvailable;
  const open = () => {
    openFileInBrowser(docData.docPath).catch((e) => message.error(failureText('打开文件失败', e)));
  };
  return (
    <div className="document-panel">
      <div className="document-panel-head">
        {docData.format === 'pdf' ? <FilePdfOutlined /> : <FileTextOutlined />}
        <span className="document-panel-name" title={escapeControls(docData.docName)}>
          <Name text={docData.docName} />
        </span>
        <Tag>{(docData.format ?? '').toUpperCase()}</Tag>
        <span className="document-panel-pages">
          {html ? `第 ${page} / ${total} 页` : docData.totalPages > 0 ? `${docData.totalPages} 页` : ''}
        </span>
        {!html && (
          <Tooltip title="原文格式预览不可用，已切换为纯文本模式">
            <Tag color="warning">纯文本</Tag>
          </Tooltip>
        )}
        <span style={{ flex: 1 }} />
        {docData.docPath && (
          <Tooltip title="用系统默认程序打开原文件">
            <Button type="text" size="small" icon={<FolderOpenOutlined />} onClick={open}>
              打开原文件
            </Button>
          </Tooltip>
        )}
      </div>
      {!html && barOpen && <Alert type="info" showIcon closable banner message="原文格式预览不可用，当前为纯文本模式" onClose={() => setBarOpen(false)} />}
      <div className="document-panel-body">
        <DocumentRenderer
          key={docData.docId}
          docData={docData}
          highlightIds={highlightIds}
          focusParagraphId={focusParagraphId}
          onParagraphClick={onParagraphClick}
          onPageChange={onPageChange}
        />
      </div>
    </div>
  );
}
