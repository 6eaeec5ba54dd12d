// The stand-in for the shell's window.__veltrane, installed before the page's scripts run.
// `script` maps a method to {value} or {reject}, with an optional delay in ms or `hold: true` to keep
// the call open until window.__mock.release(method); methods not in it answer null.
// {byArg: n, values: {...}} picks one of those answers by the text of the call's argument n.
// Calls are logged in window.__calls, window operations in window.__win.
export function installMock(script) {
  const handlers = new Map();
  const calls = [];
  const winOps = [];
  let maximised = !!script.__maximised;
  const held = new Map();
  const answer = (method, args) => {
    let a = script[method];
    if (a !== undefined && a.byArg !== undefined) a = a.values[String(args[a.byArg])];
    if (a === undefined) return Promise.resolve(null);
    if (a.hold) {
      return new Promise((res, rej) => held.set(method, [...(held.get(method) ?? []), () => ('reject' in a ? rej(a.reject) : res(a.value))]));
    }
    if ('reject' in a) return new Promise((_, rej) => setTimeout(() => rej(a.reject), a.delay ?? 0));
    return new Promise((res) => setTimeout(() => res(structuredClone(a.value)), a.delay ?? 0));
  };
  const op = (name, fn) => () => {
    winOps.push(name);
    fn?.();
  };
  window.__calls = calls;
  window.__win = winOps;
  window.__mock = {
    set: (method, a) => (script[method] = a),
    release: (method) => {
      (held.get(method) ?? []).forEach((f) => f());
      held.delete(method);
    },
    emit: (event, payload) => (handlers.get(event) ?? []).forEach((cb) => cb(payload)),
  };
  window.__veltrane = Object.freeze({
    call: (method, args) => {
      calls.push({ method, args: structuredClone(args) });
      return answer(method, args);
    },
    on: (event, cb) => handlers.set(event, [...(handlers.get(event) ?? []), cb]),
    off: (event) => handlers.delete(event),
    win: Object.freeze({
      minimise: op('minimise'),
      maximise: op('maximise', () => (maximised = true)),
      unmaximise: op('unmaximise', () => (maximised = false)),
      toggleMaximise: op('toggleMaximise', () => (maximised = !maximised)),
      isMaximised: () => {
        winOps.push('isMaximised');
        return script.__isMaximisedFails ? Promise.reject('no window') : Promise.resolve(maximised);
      },
      quit: op('quit'),
    }),
  });
}
