// WebKitWebDriver drives the real window: a click in the page reaches a method through the
// bridge and its answer shows up in the page.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { By, until, startWindow, endWindow, wait } from './session.mjs';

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
  await driver.wait(until.elementTextIs(answer, 'window-test'), wait);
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

// The page's message objects belong to the main thread: released on a call's thread, they
// corrupt JavaScriptCore while the main thread takes in the next message.
test('thousands of overlapping calls and events leave the window running', async () => {
  // Calls per chain; a sanitized build sets fewer.
  const calls = Number(process.env.VELTRANE_WINDOW_STRESS_CALLS ?? 1500);
  await driver.manage().setTimeouts({ script: 120000 });
  for (let round = 0; round < 3; round++) {
    const outcome = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      let answered = 0, events = 0;
      window.__veltrane.on('test:burst', () => { events++; });
      const pad = 'x'.repeat(100000);
      const chain = async () => {
        for (let i = 0; i < ${calls}; i++) { await window.__veltrane.call('Burst', [i % 3, 100, pad]); answered++; }
      };
      Promise.all([chain(), chain()]).then(
        () => { window.__veltrane.off('test:burst'); done({ answered, events }); },
        (e) => done({ error: String(e) }));`);
    assert.equal(outcome.answered, 2 * calls, JSON.stringify(outcome));
    assert.ok(outcome.events > 0, 'no event arrived');
  }
  await driver.manage().setTimeouts({ script: 30000 });
  // Answers on their way when the page that asked goes away.
  await driver.executeScript(`
    for (let i = 0; i < 300; i++) window.__veltrane.call('Burst', [i % 4, (i % 3) * 50000]).catch(() => {});
    window.__beforeReload = true;
    setTimeout(() => location.reload(), 1);`);
  await driver.wait(async () => driver.executeScript(
    'return document.readyState === "complete" && window.__veltrane !== undefined && !window.__beforeReload'), wait);
  const version = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__veltrane.call('GetAppVersion', []).then((v) => done(v.version), (e) => done('error:' + e));`);
  assert.equal(version, 'window-test');
});

test('answers beyond the bytes the bridge holds at once are refused with a message', async () => {
  // Some 300 MiB cross the bridge, which takes a sanitized build minutes on a loaded machine.
  await driver.manage().setTimeouts({ script: 300000 });
  const outcome = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const calls = [];
    for (let i = 0; i < 24; i++) calls.push(window.__veltrane.call('Burst', [0, 16 << 20]));
    Promise.allSettled(calls).then(async (results) => {
      const alone = await window.__veltrane.call('Burst', [0, 40 << 20]);
      done({
        resolved: results.filter((r) => r.status === 'fulfilled' && r.value.length === 16 << 20).length,
        errors: [...new Set(results.filter((r) => r.status === 'rejected').map((r) => r.reason))],
        alone: alone.length,
      });
    });`);
  // 24 answers of 16 MiB are more than the 256 MiB the bridge holds; how many are held at one
  // time depends on how fast the window hands them on (an idle machine may hand on each before
  // the next is ready; the bound itself is the ledger's unit test). Each call either has its
  // whole answer or the refusal.
  assert.ok(outcome.resolved >= 1, JSON.stringify(outcome));
  assert.ok(outcome.resolved === 24 ? outcome.errors.length === 0
    : outcome.errors.length === 1 && outcome.errors[0] === 'calls in progress hold too much data; try again',
  JSON.stringify(outcome));
  assert.equal(outcome.alone, 40 << 20, 'an answer alone in flight is never refused for its size');
  await driver.manage().setTimeouts({ script: 30000 });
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
