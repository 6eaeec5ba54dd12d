// The HTML report in Debian's Chromium: an opened pair shows what the printed page shows, no
// text of the report runs as script, the summary sorts, and the 20-bid report opens quickly
// and shows a pair's highlighted passages. The pages come from service_tests.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

const { chromium } = await import(join(process.env.PLAYWRIGHT_CORE, 'index.mjs'));
const dir = mkdtempSync(join(tmpdir(), 'vt_report_pages_'));
const url = (name) => pathToFileURL(join(dir, name)).href;

let browser;
before(async () => {
  execFileSync(process.env.SERVICE_TESTS, ['--gtest_filter=ReportBrowserPages.*'], {
    env: { ...process.env, VELTRANE_REPORT_PAGES_DIR: dir },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM,
    headless: true,
    args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--disable-gpu', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});
after(async () => {
  await browser?.close();
  rmSync(dir, { recursive: true, force: true });
});

// A page that fails the test on any dialog or script error.
async function openUrl(href) {
  const page = await browser.newPage();
  const faults = [];
  page.on('dialog', (d) => { faults.push(`dialog: ${d.message()}`); d.dismiss(); });
  page.on('pageerror', (e) => faults.push(`error: ${e.message}`));
  await page.goto(href);
  return { page, faults };
}
const open = (name) => openUrl(url(name));

const bodies = (page) => page.$$eval('.detail-body', (els) => els.map((e) => e.innerHTML));

// The report's toggle handler builds a pair's body after the click has returned: waits until
// every opened body is built (the comparison after it says what differs, if it never is).
async function openAll(page) {
  const n = await page.$$eval('details.detail', (els) => els.length);
  for (let i = 0; i < n; i++) await page.locator('details.detail > summary').nth(i).click();
  await page.waitForFunction(() => [...document.querySelectorAll('details.detail')]
    .every((d) => d.open && d.querySelector('.detail-body')?.innerHTML !== ''), null, { timeout: 10000 })
    .catch(() => {});
}

for (const fixture of ['rich', 'evil', 'shared']) {
  test(`an opened pair of the ${fixture} report shows what the printed page shows`, async () => {
    const printed = await open(`${fixture}.print.html`);
    const want = await bodies(printed.page);
    const live = await open(`${fixture}.html`);
    const { page, faults } = live;
    assert.ok(want.length > 0);
    assert.deepEqual(await page.$$eval('details.detail', (els) => els.map((e) => e.open)), want.map(() => false));
    assert.deepEqual(await bodies(page), want.map(() => ''));
    const scripts = await page.$$eval('script', (els) => els.length);
    await openAll(page);
    assert.deepEqual(await bodies(page), want);
    // Nothing the texts hold became a script or ran.
    assert.equal(await page.$$eval('script', (els) => els.length), scripts);
    assert.deepEqual(faults, []);
    assert.deepEqual(printed.faults, []);
    if (fixture === 'evil') {
      const text = await page.locator('.detail-body').first().innerText();
      assert.ok(text.includes('<script>alert(1)</script><img src=x onerror=1>'), text.slice(0, 200));
      assert.equal(await page.$$eval('.detail-body img[onerror], .detail-body [onmouseover]', (els) => els.length), 0);
    }
    if (fixture === 'rich') {
      // The two pairs showing the same picture read it from one entry of the page.
      const urls = await page.$$eval('.detail-body img.image-previewable', (els) =>
        els.flatMap((e) => [e.getAttribute('src'), e.getAttribute('data-original')]));
      assert.equal(urls.length, 8);
      assert.ok(urls.every((s) => s.startsWith('data:image/png;base64,')));
      assert.equal(urls[0], urls[4]);
      assert.equal(await page.$$eval('script[type="text/plain"]', (els) => els.length), new Set(urls).size);
      // The picture viewer still opens on a built picture.
      await page.locator('.detail-body img.image-previewable').first().click();
      assert.equal(await page.getAttribute('#image-overlay', 'class'), 'open');
    }
    await printed.page.close();
    await page.close();
  });
}

// The same records written by the page's earlier form, whose pairs carried every text in
// place (testdata/report_before): each opened pair reads the same, character for character.
for (const fixture of ['rich', 'evil', 'shared']) {
  test(`an opened pair of the ${fixture} report reads as in the page's earlier form`, async () => {
    const before = await openUrl(new URL(`testdata/report_before/${fixture}.html`, import.meta.url).href);
    const now = await open(`${fixture}.html`);
    await openAll(before.page);
    await openAll(now.page);
    const texts = (page) => page.$$eval('.detail-body', (els) => els.map((e) => e.innerText));
    const want = await texts(before.page);
    assert.ok(want.length > 0 && want.every((t) => t.length > 0));
    assert.deepEqual(await texts(now.page), want);
    // The earlier form wrote the names without the isolates around them.
    const withoutIsolates = (html) => html.replace(/<\/?bdi>/g, '');
    assert.deepEqual((await bodies(now.page)).map(withoutIsolates), await bodies(before.page));
    assert.deepEqual(now.faults, []);
    assert.deepEqual(before.faults, []);
    await before.page.close();
    await now.page.close();
  });
}

test('the summary table sorts by similarity and by risk', async () => {
  const { page, faults } = await open('rich.html');
  const order = () => page.$$eval('table.data tbody tr[data-sim]', (rows) => rows.map((r) => r.cells[0].textContent));
  assert.deepEqual(await order(), ['1', '2', '3', '4']);  // 0.856, 0.3, 0.62, 0.9
  const sim = page.locator('th[data-sort="sim"]');
  const risk = page.locator('th[data-sort="risk"]');
  await sim.click();
  assert.deepEqual(await order(), ['4', '1', '3', '2']);
  assert.equal(await sim.getAttribute('class'), 'sortable sort-desc');
  await sim.click();
  assert.deepEqual(await order(), ['2', '3', '1', '4']);
  await risk.click();  // high (0.856, 0.9) first, then medium, then low; similarity within
  assert.deepEqual(await order(), ['4', '1', '3', '2']);
  assert.equal(await sim.getAttribute('class'), 'sortable');
  await risk.click();
  assert.deepEqual(await order(), ['2', '3', '1', '4']);
  assert.deepEqual(faults, []);
  await page.close();
});

test('the 20-bid report opens and shows a pair with its highlighted passages', async () => {
  const report = readFileSync(join(dir, 'bid20.path'), 'utf8');
  const pair = Number(readFileSync(join(dir, 'bid20.pair'), 'utf8'));
  const page = await browser.newPage();
  const faults = [];
  page.on('pageerror', (e) => faults.push(e.message));
  const start = Date.now();
  await page.goto(pathToFileURL(report).href);
  await page.screenshot({ path: join(dir, 'bid20.png') });
  const openedMs = Date.now() - start;
  const loadMs = await page.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd);
  console.log(`20-bid report: ${(readFileSync(report).length / 1e6).toFixed(1)} MB, loaded in ${Math.round(loadMs)} ms, ` +
    `loaded and painted in ${openedMs} ms`);
  assert.equal(await page.$$eval('details.detail', (els) => els.length), 190);

  const details = page.locator('details.detail').nth(pair);
  // The first pairs start open.
  if (!(await details.evaluate((d) => d.open))) await details.locator('summary').click();
  await details.locator('.para .para-text span.hl-equal').first().waitFor({ timeout: 10000 });
  const passages = await details.locator('.para .para-text span.hl-equal').count();
  assert.ok(passages > 0);
  assert.ok(await details.locator('.para').count() > 0);
  // The same as that pair's printed page.
  const printed = await browser.newPage();
  await printed.goto(url('bid20-pair.print.html'));
  assert.equal(await details.locator('.detail-body').innerHTML(), (await bodies(printed))[0]);
  assert.deepEqual(faults, []);
  await printed.close();
  await page.close();
});

// Printed from the browser, the report holds every pair's details, the closed ones included;
// without script it says where the details are.
test('the HTML report prints every pair\'s details and says without script where they are', async () => {
  const report = readFileSync(join(dir, 'print.path'), 'utf8');
  const { page, faults } = await open(basename(report));
  const opened = await page.$$eval('details.detail', (els) => els.map((e) => e.open));
  assert.deepEqual(opened, [true, true, true, true, true, false, false, false]);
  assert.deepEqual(faults, []);
  await page.close();

  const pdf = join(dir, 'print.pdf');
  execFileSync(process.env.CHROMIUM, [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--headless',
    '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-pdf-header-footer', `--print-to-pdf=${pdf}`, pathToFileURL(report).href],
  { stdio: ['ignore', 'ignore', 'ignore'], timeout: 120000 });
  const text = execFileSync('pdftotext', ['-enc', 'UTF-8', pdf, '-'], { encoding: 'utf8' }).replace(/\s+/g, '');
  for (let i = 1; i <= 8; i++) assert.ok(text.includes(`第${i}对末段标记`), `pair ${i} missing from the printed PDF`);

  const context = await browser.newContext({ javaScriptEnabled: false });
  const still = await context.newPage();
  await still.goto(pathToFileURL(report).href);
  const note = still.locator('.noscript-note');
  assert.equal(await note.count(), 1);
  assert.ok(await note.isVisible());
  assert.equal(await note.innerText(), '以下比对明细需要启用脚本才能显示，PDF 报告包含全部明细。');
  // The open pairs show their paragraphs without script too.
  assert.ok((await still.locator('details.detail').first().innerText()).includes('第1对末段标记'));
  await context.close();
});
