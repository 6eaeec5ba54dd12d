// Shared set-up of the screen tests: the built page served on the loopback interface, opened in
// Debian's Chromium with a scripted stand-in for the shell.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { installMock } from './mock.mjs';
import { serve } from './serve.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const dist = resolve(process.env.VELTRANE_FRONTEND_DIST ?? join(here, '..', 'dist'));
export const shots = resolve(process.env.VELTRANE_SCREENSHOTS ?? join(here, '..', 'screenshots'));
const browserPath = process.env.CHROMIUM ?? execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
mkdirSync(shots, { recursive: true });

/** @typedef {import('./types').ProjectInfoDTO} ProjectInfoDTO */

/** @type {(i: number, over?: Partial<ProjectInfoDTO>) => ProjectInfoDTO} */
export const info = (i, over = {}) => ({
  id: `proj_${i}`,
  name: `项目${i}`,
  description: i % 2 ? `第${i}个项目的说明` : '',
  createTime: '2024-05-01 14:03:59',
  modifyTime: '2024-05-02 09:30:00',
  docCount: i,
  ...over,
});
/** @type {(p: ProjectInfoDTO) => import('./types').ProjectDTO} */
export const record = (p) => ({
  id: p.id,
  name: p.name,
  description: p.description,
  config: { textCheckEnabled: true, imageCheckEnabled: true, similarityThreshold: 0.6, ngramSize: 5 },
  createTime: p.createTime,
  modifyTime: p.modifyTime,
});
export const three = [info(1, { name: '城市道路改造工程', description: '2024 年第一批道路改造的投标文件' }), info(2), info(3)];

let browser;
let server;
before(async () => {
  server = await serve(dist);
  browser = await chromium.launch({
    executablePath: browserPath,
    headless: true,
    args: [
      ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
});
after(async () => {
  await browser?.close();
  server?.close();
});

/**
 * A fresh page on the built app; fails the test on page errors and on requests to any other origin.
 * @param {any} t
 * @param {import('./types').MockScript} script
 */
export async function openApp(t, script, { hash = '#/', viewport = { width: 1280, height: 800 } } = {}) {
  const context = await browser.newContext({ viewport, locale: 'zh-CN' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('request', (r) => {
    if (!r.url().startsWith(server.url) && !r.url().startsWith('data:')) problems.push(`foreign request: ${r.url()}`);
  });
  await page.addInitScript(installMock, script);
  await page.goto(server.url + hash);
  await page.locator('.titlebar').waitFor();
  t.after(async () => {
    await context.close();
    assert.deepEqual(problems, []);
  });
  return page;
}

export const methods = (page) => page.evaluate(() => window.__calls.map((c) => c.method));
export const callsOf = (page, m) => page.evaluate((m) => window.__calls.filter((c) => c.method === m), m);
/**
 * Every message the page has shown, oldest first. The page writes each down as it appears (in a
 * browser under automation), so one that has closed itself after its 3 s still counts.
 * @type {(page: import('playwright-core').Page) => Promise<import('./types').ShownNotice[]>}
 */
export const shownMessages = (page) => page.evaluate(() => window.__veltraneNotices ?? []);
/** The messages shown with this text in them. */
export const messagesWith = async (page, text) => (await shownMessages(page)).filter((m) => m.text.includes(text));
/** Waits until the page has shown a message of exactly this text. */
export const messageShown = (page, text) => page.waitForFunction((t) => window.__veltraneNotices?.some((m) => m.text === t), text);
export const shot = (page, name) => page.screenshot({ path: join(shots, `${name}.png`), animations: 'disabled' });
export const card = (page, name) => page.getByTestId('project-card').filter({ hasText: name });

export async function cardMenu(page, name, item) {
  await card(page, name).getByRole('button', { name: '更多' }).click();
  await page.locator('.ant-dropdown:visible').getByText(item, { exact: true }).click();
}

