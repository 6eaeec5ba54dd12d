// The kit's messages close themselves after a few seconds, sooner than a test driving the window
// on a busy machine may look for them. Under automation each message is written down the moment
// it appears, so that the tests read what the page told the user instead of racing its timer.

export type NoticeKind = 'success' | 'info' | 'warning' | 'error' | 'loading' | '';

/** One message as the user saw it: its kind, its text with runs of white space as one space, and when (ms since the epoch). */
export interface ShownNotice {
  kind: NoticeKind;
  text: string;
  at: number;
}

declare global {
  interface Window {
    /** Every message the page has shown since it loaded, oldest first; kept only under automation. */
    __veltraneNotices?: ShownNotice[];
  }
}

const kinds: NoticeKind[] = ['success', 'info', 'warning', 'error', 'loading'];

function kindOf(notice: Element): NoticeKind {
  const content = notice.querySelector('.ant-message-custom-content');
  return kinds.find((k) => content?.classList.contains(`ant-message-${k}`)) ?? '';
}

/**
 * Writes down every message that appears under `root` from now on. The observer runs before the
 * page's next task, so no message's own timer can take it away first.
 */
export function recordShownNotices(root: Node): ShownNotice[] {
  const shown: ShownNotice[] = [];
  const seen = new WeakSet<Element>();
  const take = (node: Node) => {
    const el = node.nodeType === Node.ELEMENT_NODE ? (node as Element) : node.parentElement;
    if (!el) return;
    // A message's text may arrive after its frame, so a node inside one counts as well.
    for (const notice of [el.closest('.ant-message-notice'), ...el.querySelectorAll('.ant-message-notice')]) {
      if (!notice || seen.has(notice)) continue;
      const text = (notice.textContent ?? '').replace(/\s+/g, ' ').trim();
      if (!text) continue;
      seen.add(notice);
      shown.push({ kind: kindOf(notice), text, at: Date.now() });
    }
  };
  new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach(take))).observe(root, {
    childList: true,
    subtree: true,
  });
  return shown;
}

/** `navigator.webdriver` is set when the shell runs under automation, and in the screen tests' browser. */
export function recordNoticesUnderAutomation() {
  if (navigator.webdriver) window.__veltraneNotices = recordShownNotices(document);
}
