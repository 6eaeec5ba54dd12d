// A procurement whose bids copy most of their text from the tender document: scored pair by
// pair they look alike, and the tender-text filter takes that likeness away again.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// A small seeded generator, so every run writes the same files.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const han = (next, n) => Array.from({ length: n }, () => String.fromCharCode(0x4e00 + Math.floor(next() * 0x5000))).join('');

// Writes tender.txt and `bids` bid files into `folder`; gives their paths.
export function writeTenderSet(folder, { bids = 20, tenderParagraphs = 160, copied = 110, own = 8 } = {}) {
  mkdirSync(folder, { recursive: true });
  const next = random(20261216);
  const tender = Array.from({ length: tenderParagraphs }, (_, i) => `第${i + 1}条 ${han(next, 80)}。`);
  const tenderPath = join(folder, 'tender.txt');
  writeFileSync(tenderPath, tender.join('\n') + '\n');
  const bidPaths = [];
  for (let b = 0; b < bids; b++) {
    // Each bid copies its own choice of the tender's clauses, in order, and adds text of its own.
    const order = tender.map((t, i) => [next(), i]).sort((x, y) => x[0] - y[0]).slice(0, copied).map(([, i]) => i).sort((x, y) => x - y);
    // One character of each copied clause differs from bid to bid, so each pair shares passages of its own.
    const lines = order.map((i) => {
      const at = 4 + Math.floor(next() * (tender[i].length - 5));
      return tender[i].slice(0, at) + han(next, 1) + tender[i].slice(at + 1);
    });
    for (let k = 0; k < own; k++) lines.splice(Math.floor(next() * lines.length), 0, `投标人${b + 1}自述${k + 1} ${han(next, 50)}。`);
    const path = join(folder, `bid_${String(b + 1).padStart(2, '0')}.txt`);
    writeFileSync(path, lines.join('\n') + '\n');
    bidPaths.push(path);
  }
  return { tender: tenderPath, bids: bidPaths };
}
