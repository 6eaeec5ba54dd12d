import { vi } from 'vitest';
import type { Bridge } from '../src/bridge';

export type Answer = unknown | ((args: unknown[]) => unknown);

/** A scripted stand-in for the shell: answers by method name, a thrown string becomes a rejection. */
export function installBridge(answers: Record<string, Answer> = {}) {
  const calls: { method: string; args: unknown[] }[] = [];
  const handlers = new Map<string, ((p: unknown) => void)[]>();
  const win = {
    minimise: vi.fn(),
    maximise: vi.fn(),
    unmaximise: vi.fn(),
    toggleMaximise: vi.fn(),
    isMaximised: vi.fn(async () => false),
    quit: vi.fn(),
  };
  const bridge: Bridge = {
    call: async (method, args) => {
      calls.push({ method, args });
      if (!(method in answers)) return null;
      const a = answers[method];
      return typeof a === 'function' ? (a as (x: unknown[]) => unknown)(args) : a;
    },
    on: (event, cb) => handlers.set(event, [...(handlers.get(event) ?? []), cb]),
    off: (event) => handlers.delete(event),
    win,
  };
  window.__veltrane = bridge;
  return { calls, win, handlers, methods: () => calls.map((c) => c.method) };
}
