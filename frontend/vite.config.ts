import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The shell embeds exactly one page, one script and one stylesheet under fixed names,
// so chunking and content hashes are switched off.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: (a) => (a.names?.[0]?.endsWith('.css') ? 'assets/index.css' : 'assets/[name][extname]'),
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./test/setup.ts'],
    include: ['test/**/*.test.{ts,tsx}'],
    silent: 'passed-only',
    // The machine may be busy with other builds; these bounds only catch hangs.
    testTimeout: 30000,
  },
});
