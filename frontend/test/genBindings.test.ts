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

// A manifest that names a records file, and the models written beside App.ts.
function runRecords(records: unknown): { code: number; out: string } {
  writeFileSync(join(dir, 'r.json'), JSON.stringify(records));
  const r = run({ records: 'r.json', methods: [] });
  return r.code === 0 ? { code: 0, out: readFileSync(join(dir, 'models.gen.ts'), 'utf8') } : r;
}

// tsc over a fixture typed with the generated records; the exit code and what tsc said.
function typeCheck(fixture: string): { code: number; out: string } {
  writeFileSync(join(dir, 'fixture.ts'), `import type { Req } from './models.gen';\nexport const fixture: Req = ${fixture};\n`);
  try {
    execFileSync(process.execPath, ['node_modules/typescript/bin/tsc', '--noEmit', '--strict', '--target', 'ES2020', '--skipLibCheck', join(dir, 'fixture.ts')], { stdio: 'pipe' });
    return { code: 0, out: '' };
  } catch (e) {
    return { code: (e as { status: number }).status, out: String((e as { stdout: Buffer }).stdout) };
  }
}

const records = {
  shared: { minMatchWords: { type: 'int', doc: 'Fewest words of a match.' } },
  sets: { DocSide: ['left', 'right'] },
  records: {
    Inner: { fields: [['n', 'int']] },
    Req: {
      doc: 'A request.',
      fields: [
        ['side', 'DocSide'],
        ['words', '@minMatchWords'],
        ['note?', 'string', 'May be absent.'],
        ['names', 'string[] | null'],
        ['inner', 'Inner'],
        ['flags', 'map<bool>'],
      ],
    },
  },
};
const fixture = "{ side: 'left', words: 11, names: null, inner: { n: 1 }, flags: {} }";

describe('gen-bindings records', () => {
  it('writes sets as literal unions, shared fields under one name and fields in their order', () => {
    const r = runRecords(records);
    expect(r.code).toBe(0);
    expect(r.out).toContain("export type DocSide = 'left' | 'right';");
    expect(r.out).toContain('/** Fewest words of a match. */\nexport type MinMatchWords = number;');
    expect(r.out).toContain(
      '/** A request. */\nexport interface Req {\n  side: DocSide;\n  words: MinMatchWords;\n  /** May be absent. */\n  note?: string;\n' +
        '  names: string[] | null;\n  inner: Inner;\n  flags: Record<string, boolean>;\n}\n',
    );
  });

  it.each([
    ['a type it does not know', { records: { Req: { fields: [['a', 'Missing']] } } }, 'Req.a: unknown type "Missing"'],
    ['a field that is no identifier', { records: { Req: { fields: [["a: 1; b", 'int']] } } }, 'bad field'],
    ['a set text with code in it', { sets: { S: ["a' | evil"] }, records: {} }, 'set S: bad texts'],
    ['fields that are no list', { records: { Req: { fields: { a: 'int' } } } }, 'record Req: bad entry'],
  ])('refuses %s', (_, manifest, msg) => {
    const r = runRecords(manifest);
    expect(r.code).toBe(1);
    expect(r.out).toContain(msg);
  });

  // The fixture stands for the screen tests' records: a field added to the manifest alone fails tsc.
  it.each([
    ['a field the fixture lacks', { field: ['added', 'bool'] }, fixture, "Property 'added' is missing"],
    ['a text outside the closed set', {}, fixture.replace("'left'", "'middle'"), `Type '"middle"' is not assignable to type 'DocSide'`],
  ])('makes tsc fail on %s', (_, change, probe, msg) => {
    expect(runRecords(records).code).toBe(0);
    expect(typeCheck(fixture)).toEqual({ code: 0, out: '' });
    const grown = structuredClone(records) as typeof records;
    if ('field' in change) grown.records.Req.fields.push(change.field as [string, string]);
    expect(runRecords(grown).code).toBe(0);
    const r = typeCheck(probe);
    expect(r.code).not.toBe(0);
    expect(r.out).toContain(msg);
  });
});
