// Front-end log lines go to the web view's console only.

export type LogLevel = 'DEBUG' | 'INFO' | 'WARN' | 'ERROR';
export type LogCategory = 'PROJECT' | 'DOCUMENT' | 'CHECK' | 'REPORT' | 'SYSTEM';
export type LogFields = Record<string, unknown>;

export interface LogEntry {
  timestamp: string;
  level: LogLevel;
  category: LogCategory;
  action: string;
  message: string;
  fields?: LogFields;
}

const pad = (n: number, w = 2) => String(n).padStart(w, '0');

export function formatTimestamp(d: Date): string {
  return (
    `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ` +
    `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`
  );
}

function compactJSON(fields: LogFields): string {
  try {
    return JSON.stringify(fields);
  } catch {
    // A field that cannot be serialised (a cycle, a BigInt) must not break the caller.
    return '{}';
  }
}

export function formatEntry(e: LogEntry): string {
  let line = `[${e.timestamp}] [${e.level}] [${e.category}] [${e.action}] ${e.message}`;
  if (e.fields && Object.keys(e.fields).length > 0) line += ` ${compactJSON(e.fields)}`;
  return line;
}

const sink: Record<LogLevel, (line: string) => void> = {
  DEBUG: (l) => console.debug(l),
  INFO: (l) => console.info(l),
  WARN: (l) => console.warn(l),
  ERROR: (l) => console.error(l),
};

export function write(level: LogLevel, category: LogCategory, action: string, message: string, fields?: LogFields): LogEntry {
  const entry: LogEntry = { timestamp: formatTimestamp(new Date()), level, category, action, message, fields };
  sink[level](formatEntry(entry));
  return entry;
}

export const logger = {
  debug: (c: LogCategory, a: string, m: string, f?: LogFields) => write('DEBUG', c, a, m, f),
  info: (c: LogCategory, a: string, m: string, f?: LogFields) => write('INFO', c, a, m, f),
  warn: (c: LogCategory, a: string, m: string, f?: LogFields) => write('WARN', c, a, m, f),
  error: (c: LogCategory, a: string, m: string, f?: LogFields) => write('ERROR', c, a, m, f),
};

function rejectionText(e: unknown): string {
  if (e && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message);
  return String(e);
}

/** Runs one back-end call between a start line and a success or error line; the rejection is rethrown unchanged. */
export async function withLog<T>(
  category: LogCategory,
  api: string,
  run: () => Promise<T>,
  startFields?: LogFields,
  mapResult?: (result: T) => LogFields,
): Promise<T> {
  logger.info(category, `${api}_START`, `调用 ${api} 开始`, startFields);
  const t0 = performance.now();
  let result: T;
  try {
    result = await run();
  } catch (e) {
    const durationMs = Math.round(performance.now() - t0);
    logger.error(category, `${api}_ERROR`, `调用 ${api} 失败`, { durationMs, error: rejectionText(e) });
    throw e;
  }
  const durationMs = Math.round(performance.now() - t0);
  let mapped: LogFields = {};
  try {
    if (mapResult) mapped = mapResult(result);
  } catch {
    // An odd result shape only thins the log line; the call itself succeeded.
  }
  logger.info(category, `${api}_SUCCESS`, `调用 ${api} 成功`, { durationMs, ...mapped });
  return result;
}
