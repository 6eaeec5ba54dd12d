// Names that come from outside (files, bidders' folders, projects) as the screen shows them:
// control characters and bidirectional overrides written as escapes, the same rule the program's
// terminal lines follow, so that a name can neither hide characters nor pass itself off as
// another ("invoice\u202efdp.exe" is not shown as "invoiceexe.pdf"). The raw name stays the
// data: paths, identities and exports keep it; only what is shown is escaped.

/** C0 controls, DEL, C1 controls, and the bidirectional embeddings, overrides and isolates. */
export function isEscapedCodePoint(cp: number): boolean {
  return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

const named: Record<number, string> = { 0x09: '\\t', 0x0a: '\\n', 0x0d: '\\r' };
const hex = (cp: number, width: number) => cp.toString(16).padStart(width, '0');

/** Each escaped code point as "\xNN" (C0 and DEL; "\t", "\n", "\r" by name) or "\uNNNN"; everything else as it stands. */
export function escapeControls(text: string): string {
  let out = '';
  for (const ch of text) {
    const cp = ch.codePointAt(0) ?? 0;
    if (!isEscapedCodePoint(cp)) out += ch;
    else out += named[cp] ?? (cp < 0x80 ? `\\x${hex(cp, 2)}` : `\\u${hex(cp, 4)}`);
  }
  return out;
}

/**
 * The escaped name between U+2068 and U+2069, the isolate marks of plain text, for a name inside
 * a text where no element can isolate it (a notice, a tooltip or title string): its direction
 * cannot reorder the words around it.
 */
export const isolatedName = (name: string) => `\u2068${escapeControls(name)}\u2069`;
