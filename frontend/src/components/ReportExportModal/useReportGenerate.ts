import { App } from 'antd';
import { useCallback, useState } from 'react';

export interface ReportGenerationParams {
  minSimilarity?: number;
  includeTextDetails: boolean;
  includeImageDetails: boolean;
  includeMetadataDetails: boolean;
  includeBiddingStats: boolean;
  filterBiddingParagraphs: boolean;
  paragraphThreshold: number;
  wordThreshold: number;
  enableBiddingFilter: boolean;
}

export interface ReportContext {
  visible: boolean;
  taskId: string;
  leftDocId: string;
  rightDocId: string;
  leftFileName?: string;
  rightFileName?: string;
  generationParams?: ReportGenerationParams;
}

export interface OpenReport {
  taskId: string;
  leftDocId?: string;
  rightDocId?: string;
  leftFileName?: string;
  rightFileName?: string;
  generationParams?: ReportGenerationParams;
}

const closed: ReportContext = { visible: false, taskId: '', leftDocId: '', rightDocId: '' };

/** The report manager's context as the workbench keeps it; closing keeps everything but the flag. */
export function useReportGenerate() {
  const { message } = App.useApp();
  const [context, setContext] = useState<ReportContext>(closed);

  const open = useCallback(
    (o: OpenReport) => {
      if (!o.taskId) {
        message.error('请先执行查重任务');
        return;
      }
      setContext({
        visible: true,
        taskId: o.taskId,
        leftDocId: o.leftDocId ?? '',
        rightDocId: o.rightDocId ?? '',
        leftFileName: o.leftFileName,
        rightFileName: o.rightFileName,
        generationParams: o.generationParams,
      });
    },
    [message],
  );
  const close = useCallback(() => setContext((c) => ({ ...c, visible: false })), []);
  return { context, open, close };
}
