import { escapeControls } from './displayName';

// Back-end calls reject with the plain error text; other failures (a thrown Error) carry a message.
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e && typeof e === 'object' && 'message' in e && typeof (e as { message: unknown }).message === 'string') {
    return (e as { message: string }).message;
  }
  return String(e);
}

/** The message property of a failure when it has one, else the fallback text. */
export function messageOr(e: unknown, fallback: string): string {
  if (e && typeof e === 'object' && 'message' in e) {
    const m = (e as { message: unknown }).message;
    if (typeof m === 'string' && m !== '') return m;
  }
  return fallback;
}

/**
 * The notice text shown for a failed call: the screen's prefix, ": " and the reason, escaped as
 * names are, since a reason may quote a file's or a project's name.
 */
export function failureText(prefix: string, e: unknown): string {
  return `${prefix}: ${escapeControls(errorText(e))}`;
}

/** True when a call failed because the open project no longer exists (deleted by another window or the command line). */
export function isProjectGone(e: unknown): boolean {
  return errorText(e).startsWith('项目不存在');
}
