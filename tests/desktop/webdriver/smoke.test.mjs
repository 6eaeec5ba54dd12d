// WebKitWebDriver drives the real window: a click in the page reaches a method through the
// bridge and its answer shows up in the page.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { By, until, startWindow, endWindow } from './session.mjs';

const program = process.env.VELTRANE_WINDOW_PROGRAM;
let session;
let driver;

before(async () => {
  assert.ok(program, 'VELTRANE_WINDOW_PROGRAM names the window program');
  session = await startWindow(program);
  driver = session.driver;
});

after(async () => {
  if (session) await endWindow(session);
});

test('the window is on its own origin', async () => {
  assert.match(await driver.getCurrentUrl(), /^veltrane:\/\/app\//);
});

test('a click in the window reaches a method and shows its answer', async () => {
  await driver.executeScript(`
    const button = document.createElement('button');
    button.id = 'vt-smoke';
    button.textContent = 'version';
    button.style.cssText = 'position:fixed;left:100px;top:100px;width:120px;height:40px;z-index:99999';
    const answer = document.createElement('div');
    answer.id = 'vt-answer';
    answer.style.cssText = 'position:fixed;left:100px;top:150px;z-index:99999;background:#fff';
    button.addEventListener('click', async () => {
      const result = await window.__veltrane.call('GetAppVersion', []);
      answer.textContent = result.version;
    });
    document.body.append(button, answer);`);
  await driver.findElement(By.id('vt-smoke')).click();
  const answer = await driver.findElement(By.id('vt-answer'));
  await driver.wait(until.elementTextIs(answer, 'window-test'), 10000);
});

test('a failing method rejects with its plain error text', async () => {
  const outcome = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__veltrane.call('Fail', []).then(
      () => done('resolved'),
      (e) => done(typeof e + ':' + e));`);
  assert.equal(outcome, 'string:导入文档失败: 未打开项目');
});

test('the window answers whether it is maximised', async () => {
  const outcome = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__veltrane.win.isMaximised().then((m) => done(typeof m), (e) => done('error:' + e));`);
  assert.equal(outcome, 'boolean');
});

test('a method asking the window from its own thread gets the answer', async () => {
  const outcome = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__veltrane.call('IsMaximised', []).then((m) => done(typeof m), (e) => done('error:' + e));`);
  assert.equal(outcome, 'boolean');
});

test('a message without the run\'s token is refused', async () => {
  const envelope = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.veltrane
      .postMessage(JSON.stringify({ t: '0123456789abcdef0123456789abcdef', k: 'call', m: 'GetAppVersion', a: '[]' }))
      .then(done, (e) => done('rejected:' + e));`);
  assert.deepEqual(JSON.parse(envelope), { ok: false, error: 'bridge message refused' });
});

test('a flood of calls settles, past the cap with a plain refusal, and the bridge still works', async () => {
  const outcome = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const calls = [];
    for (let i = 0; i < 700; i++) calls.push(window.__veltrane.call('Slow', []));
    Promise.allSettled(calls).then(async (results) => {
      const errors = [...new Set(results.filter((r) => r.status === 'rejected').map((r) => r.reason))];
      const after = await window.__veltrane.call('GetAppVersion', []);
      done({ settled: results.length, resolved: results.filter((r) => r.status === 'fulfilled').length,
             errors, after: after.version });
    });`);
  assert.equal(outcome.settled, 700);
  assert.ok(outcome.resolved >= 512, `only ${outcome.resolved} calls ran`);
  assert.ok(outcome.errors.every((e) => e === 'too many calls in progress'), String(outcome.errors));
  assert.equal(outcome.after, 'window-test');
});

test('the window stays on its origin and opens no other window', async () => {
  const opened = await driver.executeScript(`return window.open('https://example.invalid/') === null;`);
  assert.equal(opened, true);
  await driver.executeScript(`location.href = 'https://example.invalid/';`);
  await driver.sleep(500);
  assert.match(await driver.getCurrentUrl(), /^veltrane:\/\/app\//);
  assert.equal((await driver.getAllWindowHandles()).length, 1);
});

test('a double-click on a drag region still reaches the page', async () => {
  await driver.executeScript(`
    const bar = document.createElement('div');
    bar.id = 'vt-bar';
    bar.style.cssText = 'position:fixed;left:300px;top:300px;width:300px;height:40px;z-index:99999;background:#1890ff;--vt-drag:drag';
    bar.addEventListener('dblclick', () => { bar.dataset.dblclicks = String(Number(bar.dataset.dblclicks || 0) + 1); });
    document.body.append(bar);`);
  const bar = await driver.findElement(By.id('vt-bar'));
  await driver.actions().doubleClick(bar).perform();
  assert.equal(await bar.getAttribute('data-dblclicks'), '1');
});

test('a part of a local page is streamed from the file', async () => {
  const outcome = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    fetch('/local-html/selftest.html', { headers: { Range: 'bytes=9-14' } })
      .then(async (r) => done(r.status + ':' + await r.text()), (e) => done('error:' + e));`);
  assert.equal(outcome, '206: html>');
});
