// The real program in its window: the page count the side bar gives a DOCX is the one the locate
// viewer pages it into, whatever the file's own statistics claim, and a page break never makes a
// blank page. Two bids of the same chapters, each closed by a page break: one as Word stores it (a
// paragraph holding only the break), one as LibreOffice does (the break opening the next
// chapter's first run); the chapters fill their pages to different depths, so that some break
// paragraph's empty line meets a page's end.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { By, clickable, endWindow, openFilledProject, screenshot, startWindowForCalls, visible, wait } from './session.mjs';
import { brokenParagraph, pageBreakParagraph, paragraph, writeDocx } from './docx_file.mjs';

const program = process.env.VELTRANE_WINDOW_PROGRAM;
const work = resolve(process.env.VELTRANE_DATA ?? '.', '..');
const chapterLines = [26, 27, 28, 29, 30, 31, 32];

let session;
after(async () => {
  if (session) await endWindow(session);
});

const line = (c, l) => `第${c + 1}章第${l + 1}行：投标人承诺按期供货并负责安装调试`;

function writeBids(folder) {
  mkdirSync(folder, { recursive: true });
  const word = chapterLines.map((n, c) => Array.from({ length: n }, (_, l) => paragraph(line(c, l))).join('')).join(pageBreakParagraph);
  const libre = chapterLines
    .map((n, c) => Array.from({ length: n }, (_, l) => (l === 0 && c > 0 ? brokenParagraph(line(c, l)) : paragraph(line(c, l)))).join(''))
    .join('');
  const paths = [join(folder, '分页_Word.docx'), join(folder, '分页_LibreOffice.docx')];
  writeDocx(paths[0], word, { pages: 1 });
  writeDocx(paths[1], libre, { pages: 2 });
  return paths;
}

// The viewer's document: its name, its page counter and what each of its sheets shows.
const viewer = `
  const m = document.querySelector('.document-locate-modal');
  const f = m && m.querySelector('iframe.html-renderer-frame');
  const d = f && f.contentDocument;
  if (!d || d.readyState !== 'complete' || !d.body) return null;
  const sheets = [...d.querySelectorAll('.page-paper')].map((s) => {
    const copy = s.cloneNode(true);
    copy.querySelector('.page-number')?.remove();
    return copy.textContent.replace(/\\s+/g, '');
  });
  return {
    name: m.querySelector('.document-panel-name')?.textContent ?? '',
    pages: m.querySelector('.document-panel-pages')?.textContent ?? '',
    side: m.querySelector('.locate-title .ant-tag')?.textContent ?? '',
    sheets,
  };`;

const sideBarPages = async (driver) => Object.fromEntries(await driver.executeScript(`
  return [...document.querySelectorAll('[data-testid=doc-item]')].map((el) => [
    el.querySelector('.doc-name')?.textContent ?? '', Number(/页 (\\d+)/.exec(el.textContent)?.[1] ?? -1)]);`));

test('the side bar counts a DOCX\'s pages as the viewer lays them out, and a page break makes no blank page', async () => {
  assert.ok(program, 'VELTRANE_WINDOW_PROGRAM names the program');
  const bids = writeBids(join(work, 'bids'));
  session = await startWindowForCalls(program);
  const { driver } = session;
  const { start } = await openFilledProject(driver, { name: '分页', bids }, wait);
  assert.deepEqual(await driver.findElements(By.css('[data-testid=doc-item] .doc-item-error')), [], 'a bid was not read');
  await clickable(driver, start);
  await clickable(driver, await visible(driver, By.xpath("//tr[contains(@class,'result-row')]/td[1]"), 180000));
  await clickable(driver, await visible(driver, By.css('[data-testid=match-card] .match-side-left .locate-button')));
  await visible(driver, By.css('.document-locate-modal iframe.html-renderer-frame'));

  const shown = {};
  for (const side of ['左文档', '右文档']) {
    let state;
    await driver.wait(async () => {
      state = await driver.executeScript(viewer);
      // The counter follows the layout a moment later.
      return state && state.side === side && state.sheets.length > 0 && state.pages.endsWith(`/ ${state.sheets.length} 页`);
    }, wait).catch((e) => {
      throw new Error(`the viewer did not lay out the ${side}: ${e.message}: ${JSON.stringify(state)}`);
    });
    const total = Number(/\/ (\d+) 页/.exec(state.pages)[1]);
    console.log(`${state.name}: ${state.pages}, lines per sheet ${state.sheets.map((t) => t.split('：').length - 1).join(' ')}`);
    assert.equal(state.sheets.length, total, `${state.name}: the counter and the sheets disagree`);
    assert.ok(total >= chapterLines.length, `${state.name}: ${total} pages for ${chapterLines.length} chapters`);
    state.sheets.forEach((text, i) => assert.notEqual(text, '', `${state.name}: page ${i + 1} of ${total} is blank`));
    // Every chapter starts a page of its own.
    for (let c = 0; c < chapterLines.length; c++) {
      assert.ok(state.sheets.some((t) => t.startsWith(line(c, 0).replace(/\s+/g, ''))), `${state.name}: chapter ${c + 1} starts no page`);
    }
    shown[state.name] = total;
    writeFileSync(join(work, `pages-viewer-${side === '左文档' ? 'left' : 'right'}.png`), await screenshot(driver), 'base64');
    if (side === '左文档') await clickable(driver, await visible(driver, By.xpath("//div[contains(@class,'locate-nav')]//button[normalize-space(.)='切换文档']")));
  }
  await clickable(driver, await visible(driver, By.xpath("//div[contains(@class,'locate-footer')]//button[normalize-space(.)='关闭']")));

  // The side bar gives each the viewer's count, not the 1 or 2 its statistics claim.
  let bar;
  await driver.wait(async () => {
    bar = await sideBarPages(driver);
    return Object.entries(shown).every(([name, total]) => bar[name] === total);
  }, wait).catch(() => assert.deepEqual(bar, shown, 'the side bar\'s page counts'));
  writeFileSync(join(work, 'pages-side-bar.png'), await screenshot(driver), 'base64');

  // After a reload, before any viewer opens, the side bar lays the pages out on its own.
  await driver.navigate().refresh();
  await clickable(driver, await visible(driver, By.xpath("//div[@data-testid='project-card'][.//*[normalize-space(.)='分页']]//button[normalize-space(.)='打开']"), wait));
  await driver.wait(async () => {
    bar = await sideBarPages(driver);
    return Object.entries(shown).every(([name, total]) => bar[name] === total);
  }, wait).catch(() => assert.deepEqual(bar, shown, 'the side bar\'s page counts after a reload'));
});
