// Closing the real program by its title bar while it imports, as the close-during-import tests do.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, childrenOf, endWindow, visible, wait } from './session.mjs';

const samples = resolve(dirname(fileURLToPath(import.meta.url)), '../../../samples');

/** `count` bids of the sample kinds (Word and LibreOffice DOCX, converted PDFs), each under a name of its own. */
export function chooseBids(folder, count) {
  mkdirSync(folder, { recursive: true });
  const kinds = ['bid_a.docx', 'bid_b.docx', 'bid_c.pdf', 'tender.docx'];
  return Array.from({ length: count }, (_, i) => {
    const from = kinds[i % kinds.length];
    const path = join(folder, `投标${String(i + 1).padStart(2, '0')}${from.slice(from.lastIndexOf('.'))}`);
    copyFileSync(join(samples, from), path);
    return path;
  });
}

/** Through the title bar's close button, as a user quits; the program must then be gone. Ends the session. */
export async function closeByTitleBar(session) {
  const close = await visible(session.driver, By.css('button[aria-label="关闭"]'));
  await close.click().catch((e) => {
    if (e.name === 'ElementClickInterceptedError' || e.name === 'ElementNotInteractableError') throw e;
  });
  // The program's shut-down keeps to 30 seconds; only a hang fails here.
  const deadline = Date.now() + wait;
  while (childrenOf(session.driverProcess.pid).length > 0) {
    assert.ok(Date.now() < deadline, 'the program is still running after its close button');
    await new Promise((r) => setTimeout(r, 100));
  }
  await endWindow(session);
}
