import { App } from 'antd';
import { useCallback, useState } from 'react';
import type { ExportReportRequest } from '../../bindings/models';

/** The report options a screen passes on: the export request without the pair, task and format. */
export type ReportGenerationParams = Omit<
  ExportReportRequest,
  'taskId' | 'format' | 'leftDocId' | 'rightDocId' | 'minSimilarity'
> &
  Partial<Pick<ExportReportRequest, 'minSimilarity'>>;

export interface ReportContext {
  visible: boolean;
  taskId: string;
  leftDocId: string;
  rightDocId: string;
  leftFileName?: string;
  rightFileName?: string;
  generationParams?: ReportGenerationParams;
}

/** What opening asks for: the context without the flag, a project report without document ids. */
export type OpenReport = Omit<ReportContext, 'visible' | 'leftDocId' | 'rightDocId'> &
  Partial<Pick<ReportContext, 'leftDocId' | 'rightDocId'>>;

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
