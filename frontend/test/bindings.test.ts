import { describe, expect, it } from 'vitest';
import manifest from '../../src/app/methods.json';
import * as App from '../src/bindings/App';
import { installBridge } from './fakeBridge';

describe('generated bindings', () => {
  it('offer exactly the manifest methods, in its order', () => {
    expect([...App.methodNames]).toEqual(manifest.methods.map((m) => m.name));
  });

  it('pass every argument by position under the method name', async () => {
    const bridge = installBridge();
    for (const m of manifest.methods) {
      const args = m.params.map((p, i) => `${p.name}-${i}`);
      await (App as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[m.name](...args);
    }
    expect(bridge.calls).toEqual(manifest.methods.map((m) => ({ method: m.name, args: m.params.map((p, i) => `${p.name}-${i}`) })));
  });

  it('reject with the plain text when there is no shell', async () => {
    await expect(App.ListProjects()).rejects.toBe('bridge unavailable');
  });
});
