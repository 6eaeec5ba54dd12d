import { ESLint } from 'eslint';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

// The build's lint would pass silently if it stopped resolving the page's TypeScript imports;
// the fixture holds a circle of two modules that it must report.
describe('lint', () => {
  it('reports a circle of imports', async () => {
    const cwd = resolve(__dirname, '..');
    const lint = new ESLint({ cwd, ignore: false });
    const results = await lint.lintFiles(['test/fixtures/importCycle/*.ts']);
    const found = results.flatMap((r) => r.messages.map((m) => `${r.filePath.split('/').pop()} ${m.ruleId}`));
    expect(found.sort()).toEqual(['first.ts import-x/no-cycle', 'second.ts import-x/no-cycle']);
  }, 60000);
});
