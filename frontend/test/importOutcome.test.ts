import { describe, expect, it } from 'vitest';
import type { DocumentDTO } from '../src/bindings/models';
import { importNotices } from '../src/utils/importOutcome';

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

describe('importNotices', () => {
  it.each([
    {
      what: 'every file read',
      paths: ['/b/a.docx', '/b/b.docx'],
      rows: [row('/b/a.docx', 'done'), row('/b/b.docx', 'done')],
      want: { success: '成功导入 2 个文档', warnings: [] },
    },
    {
      what: 'a read that failed is not counted as imported, and is named',
      paths: ['/b/a.docx', '/b/随机字节.pdf', '/b/c.txt'],
      rows: [row('/b/a.docx', 'done'), row('/b/随机字节.pdf', 'error', '文件已损坏或不是PDF文件'), row('/b/c.txt', 'error')],
      want: { success: '成功导入 1 个文档', warnings: ['2 个文档解析失败：随机字节.pdf（文件已损坏或不是PDF文件）、c.txt'] },
    },
    {
      what: 'a file refused before its record and one still being read',
      paths: ['/b/a.docx', '/b/x.zip', '/b/big.pdf'],
      rows: [row('/b/a.docx', 'done'), row('/b/big.pdf', 'parsing')],
      want: { success: '成功导入 1 个文档', warnings: ['1 个文件未能导入：x.zip'], info: '1 个文档仍在解析：big.pdf' },
    },
    {
      what: 'nothing read',
      paths: ['/b/a.pdf'],
      rows: [row('/b/a.pdf', 'error')],
      want: { warnings: ['1 个文档解析失败：a.pdf'] },
    },
  ])('$what', ({ paths, rows, want }) => {
    expect(importNotices(paths, rows)).toEqual(want);
  });
});
