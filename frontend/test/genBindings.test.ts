import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';

const dir = mkdtempSync(join(tmpdir(), 'vt_gen_'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function run(manifest: unknown): { code: number; out: string } {
  const m = join(dir, 'm.json');
  writeFileSync(m, JSON.stringify(manifest));
  try {
    execFileSync(process.execPath, ['scripts/gen-bindings.mjs', m, join(dir, 'App.ts')], { stdio: 'pipe' });
    return { code: 0, out: readFileSync(join(dir, 'App.ts'), 'utf8') };
  } catch (e) {
    return { code: (e as { status: number }).status, out: String((e as { stderr: Buffer }).stderr) };
  }
}

describe('gen-bindings', () => {
  it('writes one typed function per method', () => {
    const r = run({ methods: [{ name: 'OpenProject', params: [{ name: 'projectId', type: 'string' }], result: 'ProjectDTO' }] });
    expect(r.code).toBe(0);
    expect(r.out).toContain("import type { ProjectDTO } from './models';");
    expect(r.out).toContain('export function OpenProject(projectId: string): Promise<ProjectDTO> {');
    expect(r.out).toContain("return call('OpenProject', [projectId]) as Promise<ProjectDTO>;");
  });

  it.each([
    ['no method list', {}, 'no "methods" list'],
    ['a name that is no identifier', { methods: [{ name: "X'); evil('", params: [], result: 'void' }] }, 'bad name'],
    ['a type with code in it', { methods: [{ name: 'X', params: [{ name: 'a', type: 'string; evil()' }], result: 'void' }] }, 'bad type'],
    ['a method listed twice', { methods: [{ name: 'X', params: [], result: 'void' }, { name: 'X', params: [], result: 'void' }] }, 'listed twice'],
  ])('refuses %s', (_, manifest, msg) => {
    const r = run(manifest);
    expect(r.code).toBe(1);
    expect(r.out).toContain(msg);
  });
});
