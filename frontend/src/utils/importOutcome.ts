// What an import's notices say: the documents that were read, and, each named with its reason,
// the files that were not imported, the documents whose reading failed, and the files whose
// bytes repeat a document of the project (two bidders handing in one file is evidence, so they
// are kept and named, and the user decides).
import type { DocumentDTO } from '../bindings/models';
import { isolatedName } from './displayName';

export interface NamedFile {
  name: string;
  reason: string;
}

export interface RepeatedFile {
  id: string;
  name: string;
  /** The document it is byte for byte. */
  of: string;
}

export interface ImportOutcome {
  success?: string;
  info?: string;
  /** Files the back end refused: nothing of them is in the project. */
  refused: NamedFile[];
  /** Documents in the project whose reading failed. */
  failed: NamedFile[];
  repeated: RepeatedFile[];
  /** What the repeats mean, when they are not bids repeating each other. */
  repeatedHint?: string;
}

export const baseName = (p: string) => p.split(/[\\/]/).pop() ?? p;

const named = (names: string[]) => `：${names.map(isolatedName).join('、')}`;
const nameOf = (r: DocumentDTO) => r.name || baseName(r.path);

export function importOutcome(paths: string[], rows: DocumentDTO[]): ImportOutcome {
  const out: ImportOutcome = { refused: [], failed: [], repeated: [] };
  const stored = rows.filter((r) => r.id);
  const parsed = stored.filter((r) => r.status === 'done');
  const reading = stored.filter((r) => r.status !== 'done' && r.status !== 'error');
  if (parsed.length > 0) out.success = `成功导入 ${parsed.length} 个文档`;
  for (const r of rows) {
    if (!r.id) out.refused.push({ name: nameOf(r), reason: r.errorMsg ?? '' });
    else if (r.status === 'error') out.failed.push({ name: nameOf(r), reason: r.errorMsg ?? '' });
    if (r.id && r.duplicateOf) out.repeated.push({ id: r.id, name: nameOf(r), of: r.duplicateOf });
  }
  // A back end that skips a refused file returns no row for it: it is named without a reason.
  const answered = new Set(rows.map((r) => r.path));
  for (const p of paths) if (!answered.has(p)) out.refused.push({ name: baseName(p), reason: '' });
  if (reading.length > 0) out.info = `${reading.length} 个文档仍在解析${named(reading.map(nameOf))}`;
  return out;
}

/** Whether the outcome has anything the user must see until they dismiss it. */
export const needsNotice = (o: ImportOutcome) => o.refused.length + o.failed.length + o.repeated.length > 0;
