// What the notices say after a bid import: the documents that were read, those whose reading
// failed and those still being read, each named, and the files the back end refused outright.
import type { DocumentDTO } from '../bindings/models';

export interface ImportNotices {
  success?: string;
  warnings: string[];
  info?: string;
}

export const baseName = (p: string) => p.split(/[\\/]/).pop() ?? p;

const named = (names: string[]) => `：${names.join('、')}`;

export function importNotices(paths: string[], rows: DocumentDTO[]): ImportNotices {
  const out: ImportNotices = { warnings: [] };
  const parsed = rows.filter((r) => r.status === 'done');
  const failed = rows.filter((r) => r.status === 'error');
  const reading = rows.filter((r) => r.status !== 'done' && r.status !== 'error');
  if (parsed.length > 0) out.success = `成功导入 ${parsed.length} 个文档`;
  if (failed.length > 0) {
    // Each with the reason the back end gives in the user's words, so the notice alone says what to do.
    const described = failed.map((r) => `${r.name || baseName(r.path)}${r.errorMsg ? `（${r.errorMsg}）` : ''}`);
    out.warnings.push(`${failed.length} 个文档解析失败${named(described)}`);
  }
  // The back end skips files it refuses without failing the call: they are the paths without a row.
  const accepted = new Set(rows.map((r) => r.path));
  const missing = paths.filter((p) => !accepted.has(p));
  const refused = paths.length - rows.length;
  if (refused > 0) {
    out.warnings.push(`${refused} 个文件未能导入${missing.length === refused ? named(missing.map(baseName)) : ''}`);
  }
  if (reading.length > 0) out.info = `${reading.length} 个文档仍在解析${named(reading.map((r) => r.name || baseName(r.path)))}`;
  return out;
}
