// The workbench's check of a 40-bid procurement in the real window, timed in the page's own
// clock: from the click on "开始查重" to the comparison's end as a status call sees it, and to
// the first rows of the result table on screen. The comparison's own run time comes from the
// back end's log line of the finished task.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, startWindowForCalls, endWindow, visible, openFilledProject } from './session.mjs';
import { writeTenderSet } from './tender_set.mjs';


// Watches, in the page: the click on the start button, the task's first progress event (which
// names the task), its status every 50 ms from then on, and the first table row after a frame.
const watch = `
  const w = (window.__clickToRows = { click: null, taskId: null, completed: null, rowsInDom: null, rowsShown: null, error: null });
  document.addEventListener('click', (e) => {
    const b = e.target instanceof Element && e.target.closest('button');
    if (b && b.textContent.replace(/\\s/g, '') === '开始查重' && w.click === null) w.click = performance.now();
  }, true);
  const poll = () => {
    window.__veltrane.call('GetComparisonStatus', [w.taskId]).then((s) => {
      if (s.status === 'completed') w.completed = performance.now();
      else if (s.status === 'failed' || s.status === 'cancelled') w.error = s.status;
      else setTimeout(poll, 50);
    }, (e) => { w.error = String(e); });
  };
  window.__veltrane.on('comparison:progress', (p) => {
    if (w.taskId === null && w.click !== null) { w.taskId = p.taskId; poll(); }
  });
  const rows = () => document.querySelector("[data-testid='result-table'] tr.ant-table-row");
  new MutationObserver((_, observer) => {
    if (w.click === null || w.rowsInDom !== null || !rows()) return;
    w.rowsInDom = performance.now();
    observer.disconnect();
    // The frame after the one that lays the rows out: they are on screen.
    requestAnimationFrame(() => requestAnimationFrame(() => { w.rowsShown = performance.now(); }));
  }).observe(document.body, { childList: true, subtree: true });`;

// The back end's own account of the task: from its start on a worker to its final status. The
// line is written just after the status turns "completed", so it may still be on its way.
async function loggedRun(data, projectId, taskId) {
  const dir = join(data, projectId, 'logs');
  for (let attempt = 0; attempt < 50; attempt++) {
    for (const name of readdirSync(dir)) {
      for (const line of readFileSync(join(dir, name), 'utf8').split('\n')) {
        if (!line.includes('查重任务全部完成') || !line.includes(taskId)) continue;
        const ms = line.match(/totalMs=(\d+)/);
        if (ms) return Number(ms[1]);
      }
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`no finished run of ${taskId} in ${dir}`);
}

// Imports the procurement through the bound methods, opens it as a user does, clicks "开始查重"
// and waits for the rows. Gives the figures in milliseconds.
export async function clickToRows({ program, data, work, bids = 40, name = `${bids} 份投标` }) {
  const set = writeTenderSet(join(work, 'files'), { bids, tenderParagraphs: 300, copied: 285, own: 2 });
  const session = await startWindowForCalls(program);
  try {
    const { driver } = session;
    const { project, start } = await openFilledProject(driver, { name, tender: set.tender, bids: set.bids });
    await driver.executeScript(watch);
    await start.click();
    const seen = await driver.wait(async () => {
      const w = await driver.executeScript('return window.__clickToRows');
      if (w.error) throw new Error(`the check ended ${w.error}`);
      return w.rowsShown !== null && w.completed !== null ? w : null;
    }, 300000, 'no result rows within 5 minutes');
    const rowCount = (await driver.findElements(By.css("[data-testid='result-table'] tr.ant-table-row"))).length;
    const pairs = Number((await (await visible(driver, By.css('.wb-result-summary'))).getText()).match(/共 (\d+) 对/)[1]);
    return {
      pairs,
      rowCount,
      runMs: await loggedRun(data, project.id, seen.taskId),
      clickToCompletedMs: Math.round(seen.completed - seen.click),
      clickToRowsMs: Math.round(seen.rowsShown - seen.click),
    };
  } finally {
    await endWindow(session);
  }
}
