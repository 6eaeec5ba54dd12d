// Bids of named bidders made from the sample Word and PDF bids, for tests that need many bids
// whose file names differ only far in.
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const samples = resolve(dirname(fileURLToPath(import.meta.url)), '../../../samples');

// One bid a company, "bid0<n>_<company>投标文件.<docx|pdf>", in `folder`; gives their paths.
export function writeSampleBids(folder, companies) {
  mkdirSync(folder, { recursive: true });
  const kinds = ['bid_a.docx', 'bid_b.docx', 'bid_c.pdf', 'bid_d.pdf'];
  return companies.map((c, i) => {
    const from = kinds[i % kinds.length];
    const path = join(folder, `bid0${i + 1}_${c}投标文件${from.slice(from.lastIndexOf('.'))}`);
    copyFileSync(join(samples, from), path);
    return path;
  });
}
