import { create } from 'zustand';
import * as api from '../api';
import type { DocumentDTO, ImportProgressEvent } from '../bindings/models';
import { errorText, isProjectGone } from '../utils/errors';
import { logger } from '../utils/logger';

const restMessage = '准备导入...';

/**
 * A row the program is still reading, and will finish: the list is followed until it is final.
 * An unfinished row with a message is one nothing reads now; the message says what to do.
 */
export const stillParsing = (d: DocumentDTO) => (d.status === 'pending' || d.status === 'parsing') && !d.errorMsg;

// The open project's documents and the state of a running import; a project change empties it.
interface DocumentState {
  documents: DocumentDTO[];
  importing: boolean;
  importProgress: number;
  importMessage: string;
  importFileName: string;
  importFileIndex: number;
  importTotalFiles: number;
  clearDocuments: () => void;
  /** Reloads the list; a failure is logged and passed on, and the old list stays. */
  loadDocuments: () => Promise<void>;
  /** Imports bid documents; resolves to the rows the back end accepted. */
  loadTenderDocuments: (paths: string[]) => Promise<DocumentDTO[]>;
  loadBiddingDocument: (path: string) => Promise<DocumentDTO>;
  applyProgress: (event: ImportProgressEvent) => void;
}

const rest = {
  importing: false,
  importProgress: 0,
  importMessage: restMessage,
  importFileName: '',
  importFileIndex: 0,
  importTotalFiles: 0,
};

export const useDocumentStore = create<DocumentState>()((set, get) => {
  // Lists asked for one after the other may be answered out of order: only the latest is kept.
  let listRequest = 0;
  // Two imports may overlap (a tender import during a bid import); they share one overlay,
  // which rests once the last of them has returned.
  let running = 0;
  const importing = async <T>(message: string, total: number, work: () => Promise<T>): Promise<T> => {
    if (running++ === 0) set({ ...rest, importing: true, importMessage: message, importTotalFiles: total });
    try {
      const result = await work();
      // The import has happened: a failing reload must not report it as failed, unless the
      // project itself is gone, which the caller has to hear of.
      await get()
        .loadDocuments()
        .catch((e: unknown) => {
          if (isProjectGone(e)) throw e;
        });
      return result;
    } finally {
      if (--running === 0) set(rest);
    }
  };

  return {
    documents: [],
    ...rest,
    clearDocuments: () => {
      listRequest++;
      set({ documents: [] });
    },

    loadDocuments: async () => {
      logger.info('DOCUMENT', 'GetDocumentList_START', '调用 GetDocumentList 开始');
      const request = ++listRequest;
      try {
        const documents = (await api.getDocumentList()) ?? [];
        if (request !== listRequest) return;
        set({ documents });
        if (documents.length === 0) logger.info('DOCUMENT', 'GET_DOCUMENT_LIST_SUCCESS', '获取文档列表成功（空列表）');
        else
          logger.info('DOCUMENT', 'GET_DOCUMENT_LIST_SUCCESS', '获取文档列表成功', {
            docCount: documents.length,
            docs: documents.map((d) => ({ id: d.id, name: d.name, wordCount: d.wordCount, pageCount: d.pageCount, status: d.status })),
          });
      } catch (e) {
        logger.error('DOCUMENT', 'GetDocumentList_ERROR', '调用 GetDocumentList 失败', { durationMs: 0, error: errorText(e) });
        throw e;
      }
    },

    loadTenderDocuments: (paths) => {
      logger.info('DOCUMENT', 'LOAD_TENDER_DOCS_START', '加载投标文件开始', { fileCount: paths.length, filePaths: paths });
      return importing('正在导入投标文件...', paths.length, async () => (await api.loadTenderDocuments(paths)) ?? []);
    },
    loadBiddingDocument: (path) => {
      logger.info('DOCUMENT', 'LOAD_BIDDING_DOC_START', '加载招标文件开始', { filePath: path });
      return importing('正在导入招标文件...', 1, () => api.loadBiddingDocument(path));
    },

    applyProgress: (e) => {
      // An event that arrives after its call has returned must not reopen or move the bar.
      if (!get().importing) return;
      // The bar shows whole percents; rounding here keeps the eased value from overshooting.
      const progress = Math.round(Number(e.progress) || 0);
      set((s) => ({
        importProgress: Math.max(s.importProgress, progress),
        importMessage: e.message ? e.message : `${e.fileName}: ${e.stage}`,
        importFileName: e.fileName ?? '',
        importFileIndex: e.fileIndex ?? 0,
        importTotalFiles: e.totalFiles ?? 0,
      }));
    },
  };
});
