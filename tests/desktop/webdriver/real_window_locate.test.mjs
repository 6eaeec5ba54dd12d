// The real program in its window: the locate viewer of the sample pair prepared together follows
// the user's own input in its preview frame, a frame without scripts: a wheel turns its page
// counter, a click on a matched paragraph makes its pair current, and the keys work after it and
// after a click on text no pair holds. Two bids sharing one paragraph between others are marked
// at exactly that paragraph on both sides.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, startWindowForCalls, endWindow, screenshot, visible, clickable, openFilledProject, wait } from './session.mjs';
import { paragraph, writeDocx } from './docx_file.mjs';

const program = process.env.VELTRANE_WINDOW_PROGRAM;
const work = resolve(process.env.VELTRANE_DATA, '..');
const samples = resolve(dirname(fileURLToPath(import.meta.url)), '../../../samples');

let session;
after(async () => {
  if (session) await endWindow(session);
});

// The viewer as the top page sees it; paragraph positions are the frame's own.
const viewerState = `
  const m = document.querySelector('.document-locate-modal');
  const f = m && m.querySelector('iframe.html-renderer-frame');
  const d = f && f.contentDocument;
  if (!d || d.readyState !== 'complete' || !d.body) return null;
  const focused = d.querySelector('.paragraph-focused');
  return {
    pages: m.querySelector('.document-panel-pages')?.textContent ?? '',
    position: m.querySelector('.locate-nav-position')?.textContent ?? '',
    side: m.querySelector('.locate-title .ant-tag')?.textContent ?? '',
    focused: focused ? focused.getAttribute('data-paragraph-id') : null,
    sheets: d.querySelectorAll('.page-paper').length,
    scrollY: d.defaultView.scrollY,
  };`;

async function until_(driver, ok, what, ms = wait) {
  let last;
  await driver.wait(async () => ok((last = await driver.executeScript(viewerState))), ms).catch((e) => {
    throw new Error(`${what}: ${e.message}: ${JSON.stringify(last)}`);
  });
  return last;
}

// A real click at the middle of a paragraph of the frame, brought into view first.
async function clickParagraph(driver, frame, id) {
  const at = await driver.executeScript(
    `const [f, id] = arguments;
     const el = f.contentDocument.querySelector('[data-paragraph-id="' + id + '"]');
     el.scrollIntoView({ block: 'center' });
     const r = el.getBoundingClientRect(), box = f.getBoundingClientRect();
     const x = Math.min(r.left + 40, r.right - 2), y = (r.top + r.bottom) / 2;
     return { x: Math.round(x - box.width / 2), y: Math.round(y - box.height / 2) };`,
    frame,
    id,
  );
  await driver.sleep(300); // the page counter follows the move
  await driver.actions().move({ origin: frame, x: at.x, y: at.y }).click().perform();
}

const key = (driver, k) => driver.actions().keyDown(k).keyUp(k).perform();

// Sentences of different CJK characters from a seeded generator, each closing with "。".
function sentences(seed, count, length = 40) {
  let state = seed;
  return Array.from({ length: count }, () => {
    let s = '';
    for (let i = 0; i < length; i++) {
      state = (state * 1103515245 + 12345) % 2147483648;
      s += String.fromCodePoint(0x4e00 + 0x100 + (state % 6000));
    }
    return `${s}。`;
  });
}

// The marked paragraphs of the side shown, by text.
const marks = `
  const d = document.querySelector('.document-locate-modal iframe.html-renderer-frame')?.contentDocument;
  if (!d || d.readyState !== 'complete' || !d.body) return null;
  const text = (el) => el.textContent.replace(/\\s+/g, '');
  return {
    side: document.querySelector('.document-locate-modal .locate-title .ant-tag')?.textContent ?? '',
    marked: [...d.querySelectorAll('.paragraph-highlighted, .paragraph-focused')].map(text),
    focused: [...d.querySelectorAll('.paragraph-focused')].map(text),
  };`;

test('the locate viewer follows clicks, wheels and keys in its preview frame', async () => {
  assert.ok(program, 'VELTRANE_WINDOW_PROGRAM names the program');
  session = await startWindowForCalls(program);
  const { driver } = session;

  const { start } = await openFilledProject(driver, { name: '原文定位', bids: ['bid_a.docx', 'bid_b.docx'].map((f) => join(samples, f)) }, wait);
  await clickable(driver, start);
  await clickable(driver, await visible(driver, By.xpath("//tr[contains(@class,'result-row')]/td[1]"), 180000));
  await clickable(driver, await visible(driver, By.css('[data-testid=match-card] .match-side-left .locate-button')));

  const frame = await visible(driver, By.css('.document-locate-modal iframe.html-renderer-frame'));
  const first = await until_(driver, (s) => s && s.focused && s.position, 'the viewer did not open on a pair', wait);
  const total = Number(first.pages.match(/\/ (\d+) 页/)?.[1]);
  const pairs = Number(first.position.match(/共 (\d+) 处/)?.[1]);
  const at = Number(first.position.match(/第 (\d+) 处/)?.[1]);
  const next = `第 ${(at % pairs) + 1} 处`;
  console.log(`locate viewer: ${JSON.stringify(first)}`);
  assert.ok(total >= 2 && first.sheets === total, `the sample page is not paged: ${first.pages}`);
  assert.ok(pairs >= 2, `the sample pair has fewer than two matched pairs: ${first.position}`);

  // The wheel over the frame: to its end and back, the counter follows.
  await driver.actions().scroll(0, 0, 0, 100000, frame).perform();
  await until_(driver, (s) => s && s.pages === `第 ${total} / ${total} 页`, 'the counter did not follow the wheel down');
  await driver.actions().scroll(0, 0, 0, -100000, frame).perform();
  await until_(driver, (s) => s && s.pages === `第 1 / ${total} 页` && s.scrollY === 0, 'the counter did not follow the wheel up');

  // A click on the opened pair's paragraph, while the next pair is current, makes it current again.
  await clickable(driver, await visible(driver, By.xpath("//div[contains(@class,'locate-nav')]//button[normalize-space(.)='下一处']")));
  const second = await until_(driver, (s) => s && s.position.startsWith(next) && s.focused !== first.focused, 'the next pair is not current');
  await clickParagraph(driver, frame, first.focused);
  await until_(driver, (s) => s && s.position === first.position && s.focused === first.focused, 'the click did not select its pair');
  mkdirSync(work, { recursive: true });
  writeFileSync(join(work, 'locate-clicked.png'), Buffer.from(await screenshot(driver), 'base64'));

  // The keys after that click: down to the next pair, Tab to the other side.
  await key(driver, '\uE015');
  await until_(driver, (s) => s && s.position === second.position && s.focused === second.focused, 'the down key did not move to the next pair');
  await key(driver, '\uE004');
  const right = await until_(driver, (s) => s && s.side === '右文档' && s.position === second.position, 'Tab did not switch the side', wait);

  // A click on text that no pair holds leaves the keys with the dialog as well, as its footer says.
  const rightFrame = await visible(driver, By.css('.document-locate-modal iframe.html-renderer-frame'));
  const plain = await driver.executeScript(
    `const d = arguments[0].contentDocument;
     const el = [...d.querySelectorAll('[data-paragraph-id]')].find((p) => !p.closest('.paragraph-highlighted, .paragraph-focused') && p.textContent.trim().length > 4);
     return el ? el.getAttribute('data-paragraph-id') : null;`,
    rightFrame,
  );
  assert.ok(plain, 'the right document has no paragraph outside the matched ones');
  await clickParagraph(driver, rightFrame, plain);
  await driver.sleep(300);
  const afterPlain = await driver.executeScript(viewerState);
  assert.equal(afterPlain.position, right.position, 'a click on unmarked text changed the current pair');
  await key(driver, '\uE015');
  const moved = await until_(driver, (s) => s && s.position !== right.position && s.side === '右文档', 'the down key did nothing after a click on unmarked text');
  await key(driver, '\uE004');
  await until_(driver, (s) => s && s.side === '左文档' && s.position === moved.position, 'Tab did nothing after a click on unmarked text', wait);
  writeFileSync(join(work, 'locate-keys-after-plain-click.png'), Buffer.from(await screenshot(driver), 'base64'));
});

test('a paragraph two bids share is the one marked and focused on both sides', async () => {
  assert.ok(program, 'VELTRANE_WINDOW_PROGRAM names the program');
  // The shared paragraph holds a markup character, which the preview page writes as "&lt;".
  const shared = '压力<0.5兆帕时我方针对本项目的地质条件编制了专项降水方案，采用轻型井点与明排相结合的方式，保证基坑开挖期间地下水位始终低于开挖面零点五米以下。';
  const left = sentences(71, 8);
  const right = sentences(72, 5);
  left[5] = shared;
  right[2] = shared;
  mkdirSync(work, { recursive: true });
  const files = [join(work, '甲公司投标文件.docx'), join(work, '乙公司投标文件.docx')];
  writeDocx(files[0], left.map(paragraph).join(''));
  writeDocx(files[1], right.map(paragraph).join(''));
  // A window of its own, after the sample pair's.
  if (session) await endWindow(session);
  session = undefined;
  const own = await startWindowForCalls(program);
  try {
    const { driver } = own;
    const { start } = await openFilledProject(driver, { name: '共享段落', bids: files }, wait);
    await clickable(driver, start);
    await clickable(driver, await visible(driver, By.xpath("//tr[contains(@class,'result-row')]/td[1]"), 180000));
    await clickable(driver, await visible(driver, By.css('[data-testid=match-card] .match-side-left .locate-button'), wait));
    await visible(driver, By.css('.document-locate-modal iframe.html-renderer-frame'), wait);
    const squeezed = shared.replace(/\s+/g, '');
    let state;
    const settled = (side) => driver.wait(async () => {
      state = await driver.executeScript(marks);
      return state && state.side === side && state.focused.length > 0;
    }, wait).catch((e) => { throw new Error(`${side} shows no focus: ${e.message}: ${JSON.stringify(state)}`); });
    await settled('左文档');
    assert.deepEqual(state.marked, [squeezed], `the left side marks other paragraphs: ${JSON.stringify(state)}`);
    assert.deepEqual(state.focused, [squeezed]);
    writeFileSync(join(work, 'locate-shared-paragraph.png'), Buffer.from(await screenshot(driver), 'base64'));
    await driver.actions().keyDown('\uE004').keyUp('\uE004').perform();
    await settled('右文档');
    assert.deepEqual(state.marked, [squeezed], `the right side marks other paragraphs: ${JSON.stringify(state)}`);
    assert.deepEqual(state.focused, [squeezed]);
    writeFileSync(join(work, 'locate-shared-paragraph-right.png'), Buffer.from(await screenshot(driver), 'base64'));
  } finally {
    await endWindow(own);
  }
});
