import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';
import { useCheckConfigStore } from '../src/stores/checkConfigStore';
import { useCheckStore } from '../src/stores/checkStore';
import { useDocumentStore } from '../src/stores/documentStore';
import { useProjectStore } from '../src/stores/projectStore';

// A find or wait gives up after this long: the kit's forms validate and animate on timers, which
// a machine busy with a parallel build can hold up past the library's one second.
configure({ asyncUtilTimeout: 10000 });

// jsdom has no matchMedia, which the kit's responsive helpers call.
if (!window.matchMedia) {
  window.matchMedia = (query: string) =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addListener: () => {},
      removeListener: () => {},
      addEventListener: () => {},
      removeEventListener: () => {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
}
// jsdom cannot compute pseudo-element styles and says so on every call.
const computed = window.getComputedStyle.bind(window);
window.getComputedStyle = (el: Element) => computed(el);

// The stores live as long as the page; between tests they start over.
const stores = [useProjectStore, useCheckStore, useDocumentStore, useCheckConfigStore] as const;
afterEach(() => {
  cleanup();
  for (const s of stores) (s as { setState: (v: unknown, r: true) => void; getInitialState: () => unknown }).setState(s.getInitialState(), true);
  delete window.__veltrane;
});
