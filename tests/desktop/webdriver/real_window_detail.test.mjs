// The real program in its window over the sample procurement: the documents are imported through
// the bound object, the check runs from the workbench, then the pair detail of the two bids that
// were prepared together is reviewed through the interface: the shared passage among the cards and
// in the locate viewer on both sides, the shared picture, and the spreadsheet export read back.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, until, startWindowForCalls, endWindow, messageShown, screenshot, visible, clickable, openFilledProject, wait } from './session.mjs';

const program = process.env.VELTRANE_WINDOW_PROGRAM;
const samples = resolve(dirname(fileURLToPath(import.meta.url)), '../../../samples');
const shots = process.env.VELTRANE_SCREENSHOTS ?? join(process.env.VELTRANE_TEST_WORK ?? tmpdir(), 'screenshots');
// Written word for word into bids A and B.
const planted = '本项目拟投入LED护眼教室灯一千二百八十六套';

let session;
after(async () => {
  if (session) await endWindow(session);
});

const button = (text, scope = '') => By.xpath(`${scope}//button[normalize-space(.)='${text}']`);

async function shot(driver, name) {
  mkdirSync(shots, { recursive: true });
  const png = await screenshot(driver, `the screenshot ${name}`);
  writeFileSync(join(shots, `detail-${name}.png`), Buffer.from(png, 'base64'));
}

// A page-side promise of the milliseconds from the next click to the first animation frame on
// which \`probe\` answers something \`ok\` takes (-1 after a minute).
const timedUntil = `((probe, ok = Boolean) => new Promise((resolve) => {
  let t0;
  document.addEventListener('click', () => { t0 = performance.now(); }, { capture: true, once: true });
  const giveUp = performance.now() + 60000;
  const poll = (now) => {
    if (t0 !== undefined && ok(probe())) return resolve(now - t0);
    if (now > giveUp) return resolve(-1);
    requestAnimationFrame(poll);
  };
  requestAnimationFrame(poll);
}))`;

// Times the window's frames for two seconds, the card list still (arguments[0] false) or
// scrolled down and back.
const frameTimes = `
  const [scroll, done] = arguments;
  const s = document.querySelector('.paragraph-list [data-virtuoso-scroller]');
  const start = s.scrollTop;
  const gaps = [];
  let last;
  let dir = 1;
  const end = performance.now() + 2000;
  const tick = (now) => {
    if (last !== undefined) gaps.push(now - last);
    last = now;
    if (now > end) {
      s.scrollTop = start;
      gaps.sort((a, b) => a - b);
      const at = (q) => gaps[Math.min(gaps.length - 1, Math.floor(q * gaps.length))];
      return done({ count: gaps.length, median: at(0.5), p95: at(0.95) });
    }
    if (scroll) {
      if (s.scrollTop + s.clientHeight >= s.scrollHeight - 1) dir = -1;
      else if (s.scrollTop <= 0) dir = 1;
      s.scrollTop += dir * 40;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

// The locate viewer's preview frame as the top page sees it (same origin; the frame runs no script).
const frameState = `
  const f = document.querySelector('.document-locate-modal iframe.html-renderer-frame');
  const d = f && f.contentDocument;
  if (!d || d.readyState !== 'complete' || !d.body) return null;
  const focused = Array.from(d.querySelectorAll('.paragraph-focused'));
  const el = focused[0];
  const r = el && el.getBoundingClientRect();
  const h = d.defaultView.innerHeight;
  const scroller = d.scrollingElement || d.documentElement;
  const top = scroller.scrollTop;
  return {
    url: d.URL,
    side: document.querySelector('.document-locate-modal .locate-title .ant-tag')?.textContent ?? '',
    highlighted: d.querySelectorAll('.paragraph-highlighted').length,
    focused: focused.length,
    id: el ? el.getAttribute('data-paragraph-id') : null,
    text: el ? el.textContent : '',
    inView: !!r && r.top >= 0 && r.bottom <= h,
    // Scrolled to the middle of the view, unless the page ends before it can be.
    centred: !!r && (Math.abs((r.top + r.bottom) / 2 - h / 2) <= 4 || top <= 0 || top >= scroller.scrollHeight - h - 1),
    scrollTop: top,
    position: document.querySelector('.document-locate-modal .locate-nav-position')?.textContent ?? '',
  };`;

// Waits until the frame shows the planted passage focused, in view, on the given side.
async function focusedInFrame(driver, side, ms = wait) {
  let last;
  await driver.wait(async () => {
    last = await driver.executeScript(frameState);
    return !!last && last.side === side && last.focused === 1 && last.inView && last.centred && last.text.includes(planted);
  }, ms, `the planted passage is not focused in the ${side} preview`).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(last)}`);
  });
  return last;
}

test('the pair prepared together, reviewed in the real window', async () => {
  assert.ok(program, 'VELTRANE_WINDOW_PROGRAM names the program');
  session = await startWindowForCalls(program);
  const { driver } = session;

  // The buyer's tender document and the four bids ("bidding" and "tender" in the back end's words).
  const { start } = await openFilledProject(driver, {
    name: '教学楼照明改造',
    description: '样例采购',
    tender: join(samples, 'tender.docx'),
    bids: ['bid_a.docx', 'bid_b.docx', 'bid_c.pdf', 'bid_d.pdf'].map((f) => join(samples, f)),
  }, wait);
  await shot(driver, '0-workbench');
  await clickable(driver, start);
  const pairRow = By.xpath(`//tr[contains(@class,'result-row')][contains(., 'bid_a.docx') and contains(., 'bid_b.docx')]`);
  const row = await visible(driver, By.xpath(`${pairRow.value}/td[1]`), 180000);
  // Timed in the page from the click to the first card shown.
  await driver.executeScript(`window.__vtOpened = ${timedUntil}(() => document.querySelector('[data-testid=match-card]'));`);
  await clickable(driver, row);
  const openMs = await driver.executeAsyncScript('window.__vtOpened.then(arguments[0])');
  await shot(driver, '1-results');

  // The planted passage among the cards. The list is virtualised, so the page scrolls it until the
  // card is rendered: one command instead of one per step.
  await visible(driver, By.css('[data-testid=match-card]'));
  const found = await driver.executeAsyncScript(
    `const [planted, done] = arguments;
     const scroller = document.querySelector('.paragraph-list [data-virtuoso-scroller]');
     const card = () => Array.from(document.querySelectorAll('[data-testid=match-card]'))
       .find((c) => (c.querySelector('.match-side-left')?.textContent ?? '').includes(planted));
     const step = () => {
       const c = card();
       if (c) return done(c);
       if (!scroller || scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) return done(null);
       scroller.scrollTop += Math.max(100, scroller.clientHeight - 100);
       setTimeout(step, 100);
     };
     step();`,
    planted,
  );
  assert.ok(found, 'the planted passage is among the cards');
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', found);
  assert.ok((await found.findElements(By.css('.match-side-right .diff-equal'))).length > 0);
  await shot(driver, '2-planted-card');

  // The planted passage in the locate viewer, opened from the card's left side: marked, focused
  // and scrolled into the frame's view; then the other side, where the focus follows to its partner.
  await driver.executeScript(`window.__vtLocated = ${timedUntil}(() => { ${frameState} }, (v) => v && v.inView && v.text.includes(arguments[0]));`, planted);
  await clickable(driver, await found.findElement(By.css('.match-side-left .locate-button')));
  await visible(driver, By.css('.document-locate-modal iframe.html-renderer-frame'));
  const left = await focusedInFrame(driver, '左文档');
  assert.match(left.url, /\/local-html\/[^/]+\.html$/);
  assert.ok(left.highlighted >= 1, 'no matched paragraph marked on the left');
  assert.ok(left.id, 'the focused paragraph carries no identifier');
  const locateMs = await driver.executeAsyncScript('window.__vtLocated.then(arguments[0])');
  await shot(driver, '3-locate-left');

  await clickable(driver, await visible(driver, button('切换文档', "//div[contains(@class,'locate-nav')]")));
  const partner = await focusedInFrame(driver, '右文档');
  assert.notEqual(partner.url, left.url, 'the right side shows the left document');
  assert.ok(partner.highlighted >= 1, 'no matched paragraph marked on the right');
  assert.equal(partner.position, left.position, 'switching sides moved to another pair');
  await shot(driver, '4-locate-right');

  const dialog = await driver.findElement(By.css('.document-locate-modal'));
  await clickable(driver, await visible(driver, button('关闭', "//div[contains(@class,'locate-footer')]")));
  await driver.wait(until.stalenessOf(dialog), wait, 'the locate viewer did not close');
  // Scrolling renders other cards, so the list is timed once the planted card has served.
  const still = await driver.executeAsyncScript(frameTimes, false);
  const scrolled = await driver.executeAsyncScript(frameTimes, true);
  const cards = (await driver.findElement(By.css('.detail-tab-active .detail-tab-count')).getText()).replace(/[()]/g, '');
  const figures = (f) => `${f.count} frames, median ${f.median.toFixed(1)} ms, p95 ${f.p95.toFixed(1)} ms`;
  const line = `in the real window: the paragraph tab of the sample pair (${cards} cards) shown ${openMs.toFixed(0)} ms after the click; ` +
    `frame times over 2 s with the list still: ${figures(still)}; scrolled: ${figures(scrolled)}; ` +
    `the locate viewer focused the passage ${locateMs.toFixed(0)} ms after the click`;
  console.log(line);
  mkdirSync(shots, { recursive: true });
  writeFileSync(join(shots, 'detail-times.txt'), line + '\n');

  // The shared picture.
  await clickable(driver, await visible(driver, By.xpath(`//button[contains(@class,'detail-tab')][contains(., '重复图片')]`)));
  const pictures = await visible(driver, By.css('[data-testid=image-card] img[alt^="左文档图片"]'));
  await driver.wait(async () => (await pictures.getAttribute('naturalWidth')) > 0, wait, 'the left picture did not load');
  const right = await visible(driver, By.css('[data-testid=image-card] img[alt^="右文档图片"]'));
  assert.ok((await right.getAttribute('src')).startsWith('data:image/'));
  await shot(driver, '5-pictures');

  // The spreadsheet export, saved by the window into the download folder, read back.
  await clickable(driver, await visible(driver, By.xpath(`//button[contains(@class,'detail-tab')][contains(., '重复段落')]`)));
  await clickable(driver, await visible(driver, button('导出Excel')));
  // The message names where the window saved it.
  const saved = await messageShown(driver, /^导出成功，已保存到 /);
  const folder = join(process.env.HOME, 'Downloads');
  const named = saved.text.replace(/^导出成功，已保存到 /, '');
  assert.match(named, /\/匹配结果_bid_[ab]_vs_bid_[ab]_\d{8}\.xlsx$/);
  assert.equal(dirname(named), folder);
  const file = basename(named);
  await driver.wait(() => existsSync(named), wait, `no export at ${named}`);
  await shot(driver, '6-exported');
  const out = mkdtempSync(join(tmpdir(), 'detail-export-'));
  await new Promise((r) => setTimeout(r, 500)); // the download finishes writing
  execFileSync('soffice', [`-env:UserInstallation=file://${out}/profile`, '--headless', '--convert-to', 'csv:Text - txt - csv (StarCalc):44,34,76', '--outdir', out, join(folder, file)], { stdio: 'ignore', timeout: 180000 });
  const rows = readFileSync(join(out, file.replace(/\.xlsx$/, '.csv')), 'utf8').trim().split('\n');
  assert.equal(rows[0], '序号,左文档段落,右文档段落,左文档页码,右文档页码,相似度,匹配字数,左文档段落内容,右文档段落内容,左侧匹配文本,右侧匹配文本');
  assert.ok(rows.length >= 2);
  assert.ok(rows.some((r) => r.includes(planted)), 'the planted passage is in the export');
});
