const pad2 = (n: number) => String(n).padStart(2, '0');

// Local date-times from the back end ("2024-05-01 14:03:59") are read field by field:
// engines disagree on whether Date parses the blank-separated form.
const localDateTime = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?$/;
const zonedDateTime = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:\d{2})$/;

/** "YYYY/MM/DD HH:mm" of a date-time text; "-" for an empty text; an unreadable text as it stands. */
export function formatTime(text: string | null | undefined): string {
  if (!text) return '-';
  const m = localDateTime.exec(text);
  if (m) return `${m[1]}/${m[2]}/${m[3]} ${m[4]}:${m[5]}`;
  if (zonedDateTime.test(text)) {
    const d = new Date(text);
    if (!Number.isNaN(d.getTime())) {
      return `${d.getFullYear()}/${pad2(d.getMonth() + 1)}/${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
    }
  }
  return text;
}

const units = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatFileSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  // Sizes below one byte or above the last unit stay in the nearest unit there is.
  const i = Math.min(units.length - 1, Math.max(0, Math.floor(Math.log(bytes) / Math.log(1024))));
  return `${parseFloat((bytes / 1024 ** i).toFixed(2))} ${units[i]}`;
}

export function formatPercent(fraction: number, decimals = 1): string {
  return `${(fraction * 100).toFixed(decimals)}%`;
}

/** "P3" of a known page; "" where the back end does not know where the text stands (page 0). */
export function pageLabel(page: number | null | undefined): string {
  return page && page > 0 ? `P${page}` : '';
}

/**
 * How the tender filter moved a pair's score, as a signed tag and a tooltip. Taking tender text
 * out of the length a score divides by can raise it, so a rise must read as one.
 */
export function filterChange(original: number, filtered: number): { tag: string; tooltip: string } {
  const change = filtered - original;
  const size = formatPercent(Math.abs(change));
  const none = size === formatPercent(0);
  const rise = change > 0 && !none;
  return {
    tag: `${none ? '' : rise ? '+' : '-'}${size}`,
    tooltip: `原始相似度: ${formatPercent(original)}，招标过滤${rise ? '增加' : '减少'}: ${size}`,
  };
}
