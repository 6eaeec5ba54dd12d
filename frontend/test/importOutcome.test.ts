import { describe, expect, it } from 'vitest';
import type { DocumentDTO } from '../src/bindings/models';
import { importOutcome, needsNotice } from '../src/utils/importOutcome';

const row = (path: string, status: DocumentDTO['status'], errorMsg?: string): DocumentDTO => ({
  id: path,
  name: path.split('/').pop() ?? path,
  path,
  type: 'tender',
  format: 'pdf',
  size: 1,
  wordCount: 0,
  pageCount: 0,
  imageCount: 0,
  bidderId: '',
  bidderName: '',
  status,
  ...(errorMsg ? { errorMsg } : {}),
});

describe('importOutcome', () => {
  const refusedRow = (path: string, errorMsg: string) => ({ ...row(path, 'error', errorMsg), id: '' });
  it.each([
    {
      what: 'every file read',
      paths: ['/b/a.docx', '/b/b.docx'],
      rows: [row('/b/a.docx', 'done'), row('/b/b.docx', 'done')],
      want: { success: '成功导入 2 个文档', refused: [], failed: [], repeated: [] },
    },
    {
      what: 'a read that failed is not counted as imported, and is named with its reason',
      paths: ['/b/a.docx', '/b/随机字节.pdf', '/b/c.txt'],
      rows: [row('/b/a.docx', 'done'), row('/b/随机字节.pdf', 'error', '文件已损坏或不是PDF文件'), row('/b/c.txt', 'error')],
      want: {
        success: '成功导入 1 个文档',
        refused: [],
        failed: [
          { name: '随机字节.pdf', reason: '文件已损坏或不是PDF文件' },
          { name: 'c.txt', reason: '' },
        ],
        repeated: [],
      },
    },
    {
      what: 'a refused file with its reason, one without a row and one still being read',
      paths: ['/b/a.docx', '/b/空文件.txt', '/b/x.zip', '/b/big.pdf'],
      rows: [row('/b/a.docx', 'done'), refusedRow('/b/空文件.txt', '文件为空（0 字节），没有可读取的内容'), row('/b/big.pdf', 'parsing')],
      want: {
        success: '成功导入 1 个文档',
        info: '1 个文档仍在解析：\u2068big.pdf\u2069',
        refused: [
          { name: '空文件.txt', reason: '文件为空（0 字节），没有可读取的内容' },
          { name: 'x.zip', reason: '' },
        ],
        failed: [],
        repeated: [],
      },
    },
    {
      what: 'files repeating a document are imported and named with it',
      paths: ['/b/a.docx', '/c/a.docx'],
      rows: [{ ...row('/b/a.docx', 'done'), duplicateOf: 'a.docx' }, { ...row('/c/a.docx', 'error'), duplicateOf: 'a.docx' }],
      want: {
        success: '成功导入 1 个文档',
        refused: [],
        failed: [{ name: 'a.docx', reason: '' }],
        repeated: [
          { id: '/b/a.docx', name: 'a.docx', of: 'a.docx' },
          { id: '/c/a.docx', name: 'a.docx', of: 'a.docx' },
        ],
      },
    },
  ])('$what', ({ paths, rows, want }) => {
    const got = importOutcome(paths, rows);
    expect(got).toEqual(want);
    expect(needsNotice(got)).toBe(want.refused.length + want.failed.length + want.repeated.length > 0);
  });
});
