// The real program in its window tells the user what happened in their words: files whose
// reading failed are named with a reason they can act on, a bound call given a wrong argument
// names it (and the field inside a record), the desktop opener takes only the program's own
// files, and the property-removal dialog keeps its buttons in view and writes beside the sources
// when no folder is chosen.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, until, startWindow, endWindow, messageShown, screenshot, visible, clickable, wait } from './session.mjs';

const program = process.env.VELTRANE_WINDOW_PROGRAM;
const data = process.env.VELTRANE_DATA;
const work = resolve(data ?? '.', '..');
const samples = resolve(dirname(fileURLToPath(import.meta.url)), '../../../samples');
const answers = join(work, 'dialog-answer.txt');
process.env.VELTRANE_DIALOG_ANSWERS = answers;

let session;
after(async () => {
  if (session) await endWindow(session);
});

const button = (text) => By.xpath(`//button[normalize-space(.)='${text}']`);
const modal = (title) => `//div[contains(@class,'ant-modal')][.//div[contains(@class,'ant-modal-title') and normalize-space(.)='${title}']]`;
const answer = (paths) => writeFileSync(answers, paths.join('\n') + '\n');
const shot = async (driver, name) => writeFileSync(join(work, `${name}.png`), await screenshot(driver), 'base64');

// A bound method called from the page; gives the rejection's text, or fails when it was answered.
// `args` is a script giving the arguments, so that texts no JSON on the way can carry (half a
// UTF-16 pair) are made in the page itself.
async function refusal(driver, method, args) {
  const r = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__veltrane.call(arguments[0], (${args})).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }));`,
    method,
  );
  assert.equal(r.ok, false, `${method} answered ${JSON.stringify(r.v)}`);
  return r.e;
}

test('failures, refusals and the property-removal dialog, as the user sees them', async () => {
  assert.ok(program && data, 'VELTRANE_WINDOW_PROGRAM and VELTRANE_DATA name the program and its data folder');
  const inbox = join(work, 'inbox');
  mkdirSync(inbox, { recursive: true });
  const good = join(inbox, 'bid_a.docx');
  copyFileSync(join(samples, 'bid_a.docx'), good);
  const broken = join(inbox, '随机字节.pdf');
  writeFileSync(broken, Buffer.from('%PDF-1.4\n' + 'not a PDF body, random bytes \x01\x02\x03 '.repeat(40)));
  const archive = join(inbox, '投标文件.zip');
  writeFileSync(archive, Buffer.concat([Buffer.from('PK\x05\x06'), Buffer.alloc(18)]));

  session = await startWindow(program);
  const { driver } = session;
  await driver.manage().setTimeouts({ script: 120000 });
  const size = await driver.executeScript('return [window.innerWidth, window.innerHeight]');
  console.log(`window: ${size.join('×')}`);

  await clickable(driver, await visible(driver, button('新建项目')));
  await (await visible(driver, By.xpath(`${modal('新建项目')}//input[@placeholder='请输入项目名称']`))).sendKeys('提示');
  await clickable(driver, await visible(driver, By.xpath(`${modal('新建项目')}//button[normalize-space(.)='确定']`)));
  await messageShown(driver, '项目「提示」已创建并打开');

  // A good bid, bytes that are no PDF and an archive: a message counts the one read, the notice
  // names the others with what to do; the side bar says the same and neither shows a path or
  // library text.
  answer([good, broken, archive]);
  await clickable(driver, await visible(driver, button('导入投标')));
  await messageShown(driver, '成功导入 1 个文档', 300000);
  const failed = await visible(driver, By.xpath("//*[@data-testid='import-notice'][contains(., '2 个文档解析失败')]"), wait);
  const failedText = await failed.getText();
  assert.match(failedText, /随机字节\.pdf：文件已损坏或不是PDF文件/);
  assert.match(failedText, /投标文件\.zip：压缩包不能作为单个文档导入，请先解压，再导入其中的文档/);
  const item = await visible(driver, By.xpath(`//*[@data-testid='doc-item'][contains(., '随机字节.pdf')]//div[contains(@class,'doc-item-error')]`));
  const itemText = await item.getText();
  assert.match(itemText, /解析失败: 文件已损坏或不是PDF文件/);
  assert.doesNotMatch(itemText, /\/|trailer|poppler/i, 'the side bar shows the reader\'s own text');
  await shot(driver, 'notices-import-failures');

  // Wrong arguments are named in the user's words.
  assert.equal(await refusal(driver, 'CreateProject', `['x' + String.fromCharCode(0xd800), '']`),
    'CreateProject: 参数「name」含有无法识别的字符（不完整的 Unicode 字符），请删除后重试');
  assert.equal(await refusal(driver, 'CreateProject', `[7, '']`), 'CreateProject: 参数「name」应为文本，收到数字');
  // Inside a record, the field is named too.
  assert.equal(await refusal(driver, 'SaveProject', `[{ id: 'p', name: '项目' + String.fromCharCode(0xdc00) }]`),
    'SaveProject: 参数「project」的字段「name」含有无法识别的字符（不完整的 Unicode 字符），请删除后重试');
  assert.equal(await refusal(driver, 'SaveProject', `[{ id: 'p', config: { ngramSize: '3' } }]`),
    'SaveProject: 参数「project」的字段「config.ngramSize」应为整数，收到文本');
  assert.equal(await refusal(driver, 'StripFileMetadata', `[{ files: ['a.docx', 7] }]`),
    'StripFileMetadata: 参数「options」的字段「files」第 2 项应为文本，收到数字');

  // The desktop opener takes only what the program wrote and the project's own documents.
  const refused = '无法打开: 只能打开本程序生成的报告和当前项目的文档';
  for (const path of ['/etc/passwd', 'javascript:alert(1)', 'http://example.com/a.html', 'reports/x.html']) {
    assert.equal(await refusal(driver, 'OpenFileInBrowser', JSON.stringify([path])), refused, path);
  }

  // Eleven files in the property-removal dialog at this window's size: the list scrolls inside it
  // and the buttons stay in view; with no folder chosen each copy is written beside its source.
  const copies = join(work, 'copies');
  mkdirSync(copies, { recursive: true });
  const files = Array.from({ length: 11 }, (_, i) => join(copies, `副本${String(i + 1).padStart(2, '0')}.docx`));
  for (const f of files) copyFileSync(good, f);
  await clickable(driver, await visible(driver, By.xpath(`//button[normalize-space(.)='菜单']`)));
  const tools = await visible(driver, By.xpath(`//li[contains(@class,'ant-dropdown-menu-submenu')][normalize-space(.)='文件工具']`));
  await driver.actions().move({ origin: tools }).perform();
  await clickable(driver, await visible(driver, By.xpath(`//li[contains(@class,'ant-dropdown-menu-item')][normalize-space(.)='移除文件属性']`)));
  const strip = modal('移除文件属性');
  await visible(driver, By.xpath(`${strip}//*[starts-with(normalize-space(.),'待处理文件（')]`));
  // The project's own files are left alone.
  for (;;) {
    const del = await driver.findElements(By.xpath(`(${strip}//button[@aria-label='删除'])[1]`));
    if (del.length === 0) break;
    await clickable(driver, del[0]);
  }
  answer(files);
  await clickable(driver, await visible(driver, By.xpath(`${strip}//button[normalize-space(.)='选择文件']`)));
  await visible(driver, By.xpath(`${strip}//*[normalize-space(.)='待处理文件（11 个）']`));
  const start = await visible(driver, By.xpath(`${strip}//button[normalize-space(.)='开始清理']`));
  const box = await driver.executeScript(
    `const b = arguments[0].getBoundingClientRect();
     const m = document.querySelector('.ant-modal-wrap:not([style*="display: none"]) .ant-modal-content').getBoundingClientRect();
     return { button: b.bottom, dialog: m.bottom, height: window.innerHeight };`,
    start,
  );
  console.log(`property-removal dialog: ${JSON.stringify(box)}`);
  assert.ok(box.button <= box.height && box.dialog <= box.height, `the dialog reaches below the window: ${JSON.stringify(box)}`);
  await shot(driver, 'notices-strip-eleven-files');
  const field = await driver.findElement(By.xpath(`${strip}//input[@placeholder='输出目录（默认：与源文件同目录）']`));
  assert.equal(await field.getAttribute('value'), '');
  await driver.actions().move({ origin: start }).click().perform();
  await messageShown(driver, '处理完成：成功 11，跳过 0');
  for (const f of files) {
    assert.ok(existsSync(f.replace(/\.docx$/, '_cleaned.docx')), `no cleaned copy beside ${f}`);
  }
  await driver.wait(until.elementLocated(By.css('[data-testid=strip-result]')), wait);
  await shot(driver, 'notices-strip-done');
});
