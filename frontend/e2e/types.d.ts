// The records and the scripted bridge as the screen tests see them.
export type * from '../src/bindings/models';
// Also the page's record of the messages it showed (`window.__veltraneNotices`).
export type { ShownNotice } from '../src/utils/shownNotices';
import type * as App from '../src/bindings/App';

type Answer<T> =
  | { value: T; delay?: number; hold?: boolean }
  | { reject: unknown; delay?: number; hold?: boolean }
  | { byArg: number; values: Record<string, Answer<T>> };

type Methods = Omit<typeof App, 'methodNames'>;

/** What the scripted bridge answers, method by method, typed from the generated bindings. */
export type MockScript = { [K in keyof Methods]?: Answer<Awaited<ReturnType<Methods[K]>>> } & {
  __maximised?: boolean;
  __isMaximisedFails?: boolean;
};

declare global {
  interface Window {
    __calls: { method: string; args: unknown[] }[];
    __win: string[];
    // What the screen tests' own scripts keep in the page.
    __gaps: number[];
    __raf: number;
    __ran?: number;
    __pane: string[];
    __mock: { set: (method: string, a: unknown) => void; release: (method: string) => void; emit: (event: string, payload: unknown) => void };
  }
}
