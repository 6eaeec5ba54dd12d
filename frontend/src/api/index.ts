// One function per bound method the screens use. Each passes its arguments through and returns
// the call's promise: a rejection reaches the screen unchanged.
import * as App from '../bindings/App';
import { off, on } from '../bridge';
import type {
  BiddingFilterConfigDTO,
  ComparisonConfigDTO,
  DocumentDTO,
  DualDocumentPreviewRequest,
  ExportReportRequest,
  FileFilter,
  GetComparisonDetailRequest,
  GetImageMatchesRequest,
  ImportProgressEvent,
  ProjectDTO,
  StripFileMetadataOptionsDTO,
} from '../bindings/models';
import { withLog } from '../utils/logger';

export const listProjects = () => App.ListProjects();
export const createProject = (name: string, description: string) => App.CreateProject(name, description);
export const openProject = (projectId: string) => App.OpenProject(projectId);
export const saveProject = (project: ProjectDTO) => App.SaveProject(project);
export const deleteProject = (projectId: string) => App.DeleteProject(projectId);

export const openFileDialog = (title: string, filters: FileFilter[], allowMultiple: boolean) =>
  App.OpenFileDialog({ title, filters, allowMultiple });
export const selectDirectoryDialog = (title = '选择目录') => App.SelectDirectoryDialog({ title });
export const openFileInBrowser = (path: string) => App.OpenFileInBrowser(path);
export const openReportDir = () => App.OpenReportDir();

export const getDocumentList = () => App.GetDocumentList();

export const removeDocument = (docId: string) => App.RemoveDocument(docId);

export const loadBiddingDocument = (path: string) =>
  withLog('DOCUMENT', 'LoadBiddingDocument', () => App.LoadBiddingDocument(path), { filePath: path }, (d: DocumentDTO) => ({
    docID: d.id,
    docName: d.name,
    wordCount: d.wordCount,
    pageCount: d.pageCount,
  }));

export const loadTenderDocuments = (paths: string[]) =>
  withLog(
    'DOCUMENT',
    'LoadTenderDocuments',
    () => App.LoadTenderDocuments(paths),
    { fileCount: paths.length, filePaths: paths },
    (docs) => ({
      docCount: docs?.length ?? 0,
      docs: (docs ?? []).map((d) => ({ id: d.id, name: d.name, wc: d.wordCount, pc: d.pageCount })),
    }),
  );

export const startComparison = (config: ComparisonConfigDTO) =>
  withLog(
    'CHECK',
    'StartComparison',
    () => App.StartComparison(config),
    {
      mode: config.mode,
      paragraphThreshold: config.paragraphThreshold,
      enableBiddingFilter: config.enableBiddingFilter,
      enableImageCheck: config.enableImageCheck,
      imageUseProjectionConfirm: config.imageUseProjectionConfirm,
      imageProjectionCandidate: config.imageProjectionCandidate,
      imageProjectionThreshold: config.imageProjectionThreshold,
      enableMetadataCheck: config.enableMetadataCheck,
    },
    (taskId) => ({ taskId }),
  );

export const getComparisonStatus = (taskId: string) => App.GetComparisonStatus(taskId);
export const getLastComparison = () => App.GetLastComparison();
export const getComparisonResults = (taskId: string) => App.GetComparisonResults(taskId);
export const getComparisonDetail = (request: GetComparisonDetailRequest) => App.GetComparisonDetail(request);
export const setBiddingFilterConfig = (config: BiddingFilterConfigDTO) => App.SetBiddingFilterConfig(config);

export const exportReport = (request: ExportReportRequest) =>
  withLog(
    'REPORT',
    'ExportReport',
    () => App.ExportReport(request),
    { taskId: request.taskId, format: request.format, minSimilarity: request.minSimilarity },
    (r) => ({ success: r.success, filePath: r.filePath }),
  );

export const getTaskReport = (taskId: string, leftDocId = '', rightDocId = '', format = 'html') =>
  App.GetTaskReport(taskId, leftDocId, rightDocId, format);
export const stripFileMetadata = (options: StripFileMetadataOptionsDTO) => App.StripFileMetadata(options);
export const getAppVersion = () => App.GetAppVersion();
export const getImageMatches = (request: GetImageMatchesRequest) => App.GetImageMatches(request);
export const getDualDocumentPreview = (request: DualDocumentPreviewRequest) => App.GetDualDocumentPreview(request);

const importProgress = 'document:import:progress';

/** Subscribes to import progress; the returned function unsubscribes by the event's name. */
export function onDocumentImportProgress(cb: (event: ImportProgressEvent) => void): () => void {
  on(importProgress, (p) => cb(p as ImportProgressEvent));
  return () => off(importProgress);
}

const downloadFinished = 'download:finished';
const downloadFailed = 'download:failed';

/**
 * Where the shell saved the page's next download: its path, or a rejection with the reason. Only
 * the shell knows the final name (it never overwrites); outside it, or when it says nothing within
 * `ms`, the answer is undefined.
 */
export function nextDownload(ms = 15000): Promise<string | undefined> {
  return new Promise((resolve, reject) => {
    const done = () => {
      clearTimeout(timer);
      off(downloadFinished);
      off(downloadFailed);
    };
    const timer = setTimeout(() => {
      done();
      resolve(undefined);
    }, ms);
    on(downloadFinished, (p) => {
      done();
      resolve((p as { path?: string }).path || undefined);
    });
    on(downloadFailed, (p) => {
      done();
      reject((p as { error?: string }).error || '未知错误');
    });
  });
}
