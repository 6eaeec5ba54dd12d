// The page's lint holds the code to one rule: imports point one way. A store that needs another
// store's state takes it as an argument, so a circle between modules fails the build.
import tsParser from '@typescript-eslint/parser';
import { createNodeResolver, importX } from 'eslint-plugin-import-x';

const extensions = ['.ts', '.tsx', '.js', '.mjs'];

export default [
  // The fixtures hold a circle on purpose, for the test that proves the rule sees one.
  { ignores: ['node_modules/', 'dist/', 'test/fixtures/'] },
  {
    files: ['**/*.{ts,tsx,js,mjs}'],
    // The code's own disable comments name rules of the editors' wider lint, not run here.
    linterOptions: { reportUnusedDisableDirectives: 'off' },
    languageOptions: { parser: tsParser, ecmaVersion: 'latest', sourceType: 'module' },
    plugins: { 'import-x': importX },
    settings: {
      'import-x/extensions': extensions,
      'import-x/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import-x/resolver-next': [createNodeResolver({ extensions })],
    },
    rules: { 'import-x/no-cycle': ['error', { ignoreExternal: true }] },
  },
];
