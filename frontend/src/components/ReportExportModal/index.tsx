import { EyeOutlined, FilePdfOutlined, FileTextOutlined, FolderOpenOutlined, ReloadOutlined, ThunderboltOutlined } from '@ant-design/icons';
import { App, Button, Modal, Spin, Tag } from 'antd';
import { useEffect, useRef, useState } from 'react';
import * as api from '../../api';
import type { ReportFormat } from '../../bindings/models';
import { escapeControls } from '../../utils/displayName';
import { failureText } from '../../utils/errors';
import Name from '../Name';
import type { ReportContext } from './useReportGenerate';
import './ReportExportModal.css';

export type { ReportGenerationParams } from './useReportGenerate';
export { useReportGenerate } from './useReportGenerate';

type Format = ReportFormat;
interface ReportStatus {
  exists: boolean;
  filePath: string;
  loading: boolean;
}

export interface ReportExportModalProps extends Omit<ReportContext, 'visible'> {
  open: boolean;
  onClose: () => void;
}

const none: ReportStatus = { exists: false, filePath: '', loading: false };
const upper: Record<Format, string> = { html: 'HTML', pdf: 'PDF' };

async function reportStatus(taskId: string, left: string, right: string, format: Format): Promise<ReportStatus> {
  try {
    const r = await api.getTaskReport(taskId, left, right, format);
    return r?.success && r.filePath ? { exists: true, filePath: r.filePath, loading: false } : none;
  } catch {
    return none;
  }
}

/** Finds, writes and opens the HTML and PDF reports of one pair of a comparison task. */
export default function ReportExportModal(props: ReportExportModalProps) {
  const { open, onClose, taskId, leftDocId, rightDocId, leftFileName, rightFileName, generationParams } = props;
  const { message } = App.useApp();
  const [status, setStatus] = useState<Record<Format, ReportStatus>>({ html: none, pdf: none });
  const [querying, setQuerying] = useState(false);
  const query = useRef(0);

  useEffect(() => {
    if (!open) return;
    const q = ++query.current;
    setQuerying(true);
    setStatus({ html: none, pdf: none });
    Promise.all([reportStatus(taskId, leftDocId, rightDocId, 'html'), reportStatus(taskId, leftDocId, rightDocId, 'pdf')]).then(
      ([html, pdf]) => {
        if (q !== query.current) return;
        // A generation started while the query ran keeps its spinner.
        setStatus((s) => ({ html: { ...html, loading: s.html.loading }, pdf: { ...pdf, loading: s.pdf.loading } }));
        setQuerying(false);
      },
    );
  }, [open, taskId, leftDocId, rightDocId]);

  const patch = (format: Format, p: Partial<ReportStatus>) => setStatus((s) => ({ ...s, [format]: { ...s[format], ...p } }));

  const generate = async (format: Format) => {
    // Answers for another pair (the dialog was reopened meanwhile) do not land on this one.
    const q = query.current;
    patch(format, { loading: true });
    const p = generationParams;
    try {
      const r = await api.exportReport({
        taskId,
        format,
        minSimilarity: p?.minSimilarity ?? 0,
        leftDocId,
        rightDocId,
        includeTextDetails: p?.includeTextDetails ?? true,
        includeImageDetails: p?.includeImageDetails ?? true,
        includeMetadataDetails: p?.includeMetadataDetails ?? true,
        includeBiddingStats: p?.includeBiddingStats ?? false,
        filterBiddingParagraphs: p?.filterBiddingParagraphs ?? true,
        paragraphThreshold: p?.paragraphThreshold ?? 0,
        wordThreshold: p?.wordThreshold ?? 0,
        enableBiddingFilter: p?.enableBiddingFilter ?? false,
      });
      if (!r?.success) message.error(`生成${upper[format]}报告失败: ${escapeControls(r?.error || '未知错误')}`);
      else {
        if (q === query.current) patch(format, { exists: true, filePath: r.filePath });
        message.success(`${upper[format]}报告生成成功`);
      }
    } catch (e) {
      message.error(failureText(`生成${upper[format]}报告失败`, e));
    } finally {
      if (q === query.current) patch(format, { loading: false });
    }
  };

  const view = async (format: Format) => {
    try {
      await api.openFileInBrowser(status[format].filePath);
    } catch (e) {
      // The file may have been removed since the dialog opened: ask again so the card tells the truth.
      message.error(failureText('打开报告失败', e));
      const s = await reportStatus(taskId, leftDocId, rightDocId, format);
      patch(format, { exists: s.exists, filePath: s.filePath });
    }
  };

  const openDir = async () => {
    try {
      await api.openReportDir();
    } catch (e) {
      message.error(failureText('打开报告目录失败', e));
    }
  };

  const card = (format: Format) => {
    const s = status[format];
    return (
      <div className="report-card" data-testid={`report-card-${format}`}>
        <div className="report-card-head">
          {format === 'html' ? <FileTextOutlined className="report-icon html" /> : <FilePdfOutlined className="report-icon pdf" />}
          <span className="report-title">{upper[format]} 报告</span>
          {s.exists ? <Tag color="success">已生成</Tag> : <Tag>未生成</Tag>}
        </div>
        <div className="report-card-actions">
          {s.exists ? (
            <>
              <Button type="primary" size="small" icon={<EyeOutlined />} onClick={() => view(format)}>
                查看
              </Button>
              <Button size="small" icon={<ReloadOutlined />} loading={s.loading} onClick={() => generate(format)}>
                重新生成
              </Button>
            </>
          ) : (
            <Button type="primary" size="small" icon={<ThunderboltOutlined />} loading={s.loading} onClick={() => generate(format)}>
              生成
            </Button>
          )}
        </div>
      </div>
    );
  };

  return (
    <Modal
      title="报告管理"
      open={open}
      onCancel={onClose}
      width={620}
      centered
      footer={[
        <Button key="dir" icon={<FolderOpenOutlined />} onClick={openDir}>
          打开报告目录
        </Button>,
        <Button key="close" onClick={onClose}>
          关闭
        </Button>,
      ]}
    >
      <div className="report-pair">
        <div className="report-pair-head">文档对</div>
        <div className="report-pair-names">
          <span className="report-pair-name">{leftFileName ? <Name text={leftFileName} /> : leftDocId || '项目汇总'}</span>
          <span className="report-pair-join">↔</span>
          <span className="report-pair-name">{rightFileName ? <Name text={rightFileName} /> : rightDocId || '全部文档'}</span>
        </div>
      </div>
      <Spin spinning={querying}>
        <div className="report-cards">
          {card('html')}
          {card('pdf')}
        </div>
      </Spin>
    </Modal>
  );
}
