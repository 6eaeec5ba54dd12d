// Starting and ending a WebDriver session on a window program through WebKitWebDriver.
import { spawn, execFileSync } from 'node:child_process';
import { connect, createServer } from 'node:net';
import { createRequire } from 'node:module';
import { basename } from 'node:path';

const require = createRequire(process.env.NODE_PATH + '/');
export const { Builder, By, until } = require('selenium-webdriver');

// How long a wait on the window may last before it counts as hung. A busy machine slows every
// step many times over, so no step of the window is bounded more tightly than this.
export const wait = 120000;

const freePort = () => new Promise((resolve, reject) => {
  const server = createServer();
  server.listen(0, '127.0.0.1', () => { const { port } = server.address(); server.close(() => resolve(port)); });
  server.on('error', reject);
});

const waitForPort = async (port) => {
  for (let attempt = 0; attempt < 100; attempt++) {
    const open = await new Promise((resolve) => {
      const socket = connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (open) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`WebKitWebDriver is not listening on ${port}`);
};

export const withTimeout = (promise, ms, what) => Promise.race([
  promise,
  new Promise((_, reject) => setTimeout(() => reject(new Error(`${what} took over ${ms} ms`)), ms).unref()),
]);

// WebKit's driver answers a screenshot only after the window next presents a frame, so on a
// still page it waits for ever; a transparent pixel changed for a few frames makes one. Gives
// the PNG as Base64, and fails instead of hanging.
export async function screenshot(driver, what = 'the screenshot') {
  await driver.executeScript(`
    const dot = document.createElement('div');
    dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
    document.body.append(dot);
    const end = performance.now() + 3000;
    const tick = (now) => {
      if (now > end) return dot.remove();
      dot.style.opacity = dot.style.opacity === '0.5' ? '0.51' : '0.5';
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);`);
  return withTimeout(driver.takeScreenshot(), wait, what);
}

// The driver's own process and a session on the program it launched.
export async function startWindow(program) {
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'inherit' });
  const exited = new Promise((resolve) => driverProcess.once('exit', resolve));
  const caps = {
    browserName: 'veltrane',
    'webkitgtk:browserOptions': { binary: program, args: [] },
  };
  try {
    await waitForPort(port);
    const driver = new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build();
    // Without automation allowed the driver never answers, so the wait is bounded.
    await withTimeout(driver.getSession(), wait, 'starting a session');
    return { driver, driverProcess, exited };
  } catch (e) {
    driverProcess.kill();
    throw e;
  }
}

export async function endWindow({ driver, driverProcess, exited }) {
  if (driver) await withTimeout(driver.quit(), 20000, 'ending the session').catch(() => {});
  if (driverProcess.exitCode === null && driverProcess.signalCode === null) {
    // A program left behind by a failed session would hold the test's output open.
    for (const pid of childrenOf(driverProcess.pid)) {
      try { process.kill(Number(pid)); } catch { /* already gone */ }
    }
    driverProcess.kill();
  }
  await exited;
}

// The processes the driver launched (the program under test) that are still running.
export function childrenOf(pid) {
  try {
    return execFileSync('ps', ['-o', 'pid=', '--ppid', String(pid)], { encoding: 'utf8' }).split(/\s+/).filter(Boolean);
  } catch {
    return []; // ps exits 1 when there are none
  }
}

// The element once it is there and shown.
export async function visible(driver, locator, ms = wait) {
  const el = await driver.wait(until.elementLocated(locator), ms, `nothing at ${locator}`);
  await driver.wait(until.elementIsVisible(el), ms, `not visible: ${locator}`);
  return el;
}

// The element once neither it nor a box around it is still growing in. A dialog zooms in from
// where the click that opened it was, slowly on a busy machine; a click aimed while it moves
// lands beside the button aimed at, on its neighbour or on the mask.
export async function settled(driver, el, ms = wait) {
  const moving = `for (let e = arguments[0]; e; e = e.parentElement)
      if ([...e.classList].some((c) => /-(appear|enter)$/.test(c))) return true;
    return false;`;
  await driver.wait(async () => !(await driver.executeScript(moving, el)), ms, 'the element kept moving in');
  return el;
}

// WebKit's driver now and then calls a plainly visible control not interactable.
export async function clickable(driver, el) {
  try {
    await el.click();
  } catch (e) {
    if (e.name !== 'ElementNotInteractableError') throw e;
    await driver.executeScript('arguments[0].click()', el);
  }
}

const messageRecord = (driver) => driver.executeScript('return window.__veltraneNotices ?? null');
const noRecord = 'the page keeps no record of the messages it showed';

// Every message the page has shown since it loaded, oldest first, as { kind, text, at } (text
// with its white space folded, `at` in ms since the epoch). The page writes each down as it
// appears, under automation only: the kit's messages close themselves after 3 s, sooner than a
// test on a busy machine may look at the screen.
export async function shownMessages(driver) {
  const shown = await messageRecord(driver);
  if (shown === null) throw new Error(noRecord);
  return shown;
}

// The record of the first message shown with this text (a string for the whole text, or a
// pattern), once the page has shown it. A page still loading has no record yet.
export async function messageShown(driver, text, ms = wait) {
  const matches = typeof text === 'string' ? (t) => t === text : (t) => text.test(t);
  let shown = null;
  try {
    return await driver.wait(async () => (shown = await messageRecord(driver))?.find((m) => matches(m.text)), ms);
  } catch (e) {
    if (e.name !== 'TimeoutError') throw e;
    throw new Error(shown === null ? noRecord : `the page showed no message ${text}; it showed ${JSON.stringify(shown.map((m) => m.text))}`);
  }
}

// A bound method called from the page, as the interface calls it; a rejection fails the caller.
export async function call(driver, method, ...args) {
  const r = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__veltrane.call(arguments[0], arguments[1]).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }));`,
    method,
    args,
  );
  if (!r.ok) throw new Error(`${method}: ${r.e}`);
  return r.v;
}

// A window on the program whose bound calls may take as long as an import of many bids.
export async function startWindowForCalls(program) {
  const session = await startWindow(program);
  await session.driver.manage().setTimeouts({ script: 600000 });
  return session;
}

const startButton = By.xpath("//div[contains(@class,'wb-toolbar')]//button[normalize-space(.)='开始查重']");

// A project made and filled through the bound methods (the tender document when given, then the
// bids), opened from its card as a user opens it: the list shown at start predates the project,
// so the page is loaded again first. Gives the project and the workbench's start button once the
// last bid is listed and the button can be pressed. `shown` is the name as its card shows it.
export async function openFilledProject(driver, { name, shown = name, description = '', tender, bids }, ms = wait) {
  await visible(driver, By.xpath("//button[normalize-space(.)='新建项目']"), ms);
  const project = await call(driver, 'CreateProject', name, description);
  await call(driver, 'OpenProject', project.id);
  if (tender) await call(driver, 'LoadBiddingDocument', tender);
  await call(driver, 'LoadTenderDocuments', bids);
  await driver.navigate().refresh();
  const open = By.xpath(`//div[@data-testid='project-card'][.//*[normalize-space(.)='${shown}']]//button[normalize-space(.)='打开']`);
  await clickable(driver, await visible(driver, open, ms));
  await visible(driver, By.xpath(`//*[@data-testid='doc-item'][contains(., '${basename(bids.at(-1))}')]`), ms);
  const start = await visible(driver, startButton, ms);
  await driver.wait(until.elementIsEnabled(start), ms, 'the check cannot be started');
  return { project, start };
}
