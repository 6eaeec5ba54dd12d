// The desktop shell injects `window.__veltrane` before the page's scripts run; every call to
// the back end and every window operation goes through it.

export interface WindowOps {
  minimise(): void;
  maximise(): void;
  unmaximise(): void;
  toggleMaximise(): void;
  isMaximised(): Promise<boolean>;
  quit(): void;
}

export interface Bridge {
  /** Rejects with the back end's error text as a plain string. */
  call(method: string, args: unknown[]): Promise<unknown>;
  on(event: string, cb: (payload: unknown) => void): void;
  /** Removes every callback subscribed under this name. */
  off(event: string): void;
  win: WindowOps;
}

declare global {
  interface Window {
    __veltrane?: Bridge;
  }
}

const missing = 'bridge unavailable';

function bridge(): Bridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__veltrane;
}

export function call(method: string, args: unknown[]): Promise<unknown> {
  const b = bridge();
  if (!b) return Promise.reject(missing);
  return b.call(method, args);
}

export function on(event: string, cb: (payload: unknown) => void): void {
  bridge()?.on(event, cb);
}

export function off(event: string): void {
  bridge()?.off(event);
}

// Outside the shell (a plain browser) the window operations do nothing and the state query fails,
// which the title bar treats as "not maximised".
export const win: WindowOps = {
  minimise: () => bridge()?.win.minimise(),
  maximise: () => bridge()?.win.maximise(),
  unmaximise: () => bridge()?.win.unmaximise(),
  toggleMaximise: () => bridge()?.win.toggleMaximise(),
  isMaximised: () => {
    const b = bridge();
    return b ? b.win.isMaximised() : Promise.reject(missing);
  },
  quit: () => bridge()?.win.quit(),
};
