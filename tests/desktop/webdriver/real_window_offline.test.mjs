// The real program reaches nothing on a bidder's behalf: two bids that point at a server of
// the bidder's (a DOCX with a linked picture, an HTML page saved as .doc with pictures, style
// sheets and scripts of that server) are imported, compared, previewed and reported, and the
// server, here one on 127.0.0.1 that counts what it is asked, is never asked anything.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, until, startWindow, endWindow, call, wait } from './session.mjs';
import { zip } from './docx_file.mjs';

const program = process.env.VELTRANE_WINDOW_PROGRAM;

let session;
let server;
after(async () => {
  if (session) await endWindow(session);
  if (server) await new Promise((r) => server.close(r));
});

// Written word for word into both bids, so that the pair has a passage to locate.
const shared = [
  '本项目拟投入LED护眼教室灯一千二百八十六套并由原厂工程师驻场安装调试',
  '全部灯具提供五年质保期内免费上门更换服务响应时间不超过四小时',
];

function linkedDocx(base) {
  const ns = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" ' +
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" ' +
    'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" ' +
    'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" ' +
    'xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"';
  const para = (t) => `<w:p><w:pPr/><w:r><w:t>${t}</w:t></w:r></w:p>`;
  const picture = '<w:p><w:pPr/><w:r><w:drawing><wp:inline><wp:extent cx="952500" cy="952500"/><wp:docPr id="1" name="Picture 1"/>' +
    '<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic>' +
    '<pic:nvPicPr><pic:cNvPr id="1" name="linked.png"/><pic:cNvPicPr/></pic:nvPicPr>' +
    '<pic:blipFill><a:blip r:link="rId5"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>' +
    '<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="952500" cy="952500"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr>' +
    '</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>';
  return zip([
    ['[Content_Types].xml', '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>' +
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>'],
    ['_rels/.rels', '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>'],
    ['word/_rels/document.xml.rels', '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      `<Relationship Id="rId5" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="${base}/linked.png" TargetMode="External"/></Relationships>`],
    ['word/document.xml', `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document ${ns}><w:body>` +
      para('甲公司投标文件') + shared.map(para).join('') + picture + para('甲公司自己的段落') + '</w:body></w:document>'],
  ]);
}

const htmlAsDoc = (base) => `<html><head><link rel="stylesheet" href="${base}/style.css">
<style>body { background: url(${base}/background.png) } @import url(${base}/import.css);</style></head>
<body><p>乙公司投标文件</p>${shared.map((t) => `<p>${t}</p>`).join('')}
<p><img src="${base}/picture.png" onerror="document.title='ran'" width="60" height="30"></p>
<p style="background-image: url('${base}/inline.png')">乙公司自己的段落</p>
<script>document.title = 'ran'; new Image().src = '${base}/script.png';</script></body></html>`;

test('import, previews and reports of bids that point elsewhere reach nothing', async () => {
  assert.ok(program, 'VELTRANE_WINDOW_PROGRAM names the program');
  const asked = [];
  server = createServer((req, res) => {
    asked.push(req.url);
    res.writeHead(404).end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  const askedSoFar = (when) => assert.deepEqual(asked, [], `asked ${when}`);

  const folder = mkdtempSync(join(tmpdir(), 'offline-bids-'));
  writeFileSync(join(folder, 'linked.docx'), linkedDocx(base));
  writeFileSync(join(folder, 'page.doc'), htmlAsDoc(base));

  session = await startWindow(program);
  const { driver } = session;
  await driver.manage().setTimeouts({ script: 600000 });
  await driver.wait(until.elementLocated(By.id('root')), wait);

  const project = await call(driver, 'CreateProject', '离线检查', '');
  await call(driver, 'OpenProject', project.id);
  const docs = await call(driver, 'LoadTenderDocuments', [join(folder, 'linked.docx'), join(folder, 'page.doc')]);
  assert.equal(docs.length, 2);
  askedSoFar('during the import');

  const taskId = await call(driver, 'StartComparison', {
    mode: 'N:N', paragraphThreshold: 60, wordThreshold: 11, similarityThreshold: 0.5, enableBiddingFilter: false,
    enableImageCheck: true, imageSimilarityThreshold: 0.9, imageUseProjectionConfirm: false,
    imageProjectionCandidate: 0.55, imageProjectionThreshold: 0.9, enableMetadataCheck: true,
  });
  await driver.wait(async () => (await call(driver, 'GetComparisonStatus', taskId)).status === 'completed', 120000,
    'the comparison did not complete');
  const results = await call(driver, 'GetComparisonResults', taskId);
  assert.equal(results.results.length, 1);
  const preview = await call(driver, 'GetDualDocumentPreview', {
    taskId, comparisonIndex: 0, focusMatchIndex: 0, focusLeftParaId: '', focusRightParaId: '',
  });

  // Each preview as the locate viewer shows it: a frame on the window's origin without scripts.
  for (const doc of [preview.leftDoc, preview.rightDoc]) {
    assert.ok(doc.htmlAvailable, `${doc.docName} has no preview`);
    const seen = await driver.executeAsyncScript(`
      const [url, base, done] = arguments;
      const f = document.createElement('iframe');
      f.setAttribute('sandbox', 'allow-same-origin');
      f.style.cssText = 'position:fixed;left:0;top:0;width:800px;height:600px;z-index:99999;background:#fff';
      f.onload = () => setTimeout(() => {
        const d = f.contentDocument;
        const handlers = Array.from(d.querySelectorAll('*')).filter((el) => Array.from(el.attributes).some((a) => a.name.startsWith('on')));
        const out = {
          text: d.body.textContent,
          scripts: d.querySelectorAll('script').length,
          handlers: handlers.length,
          remote: d.documentElement.outerHTML.includes(base),
          title: d.title,
        };
        f.remove();
        done(out);
      }, 1500);
      f.src = url;
      document.body.append(f);`, doc.htmlFileUrl, base);
    assert.ok(seen.text.includes(shared[0]), `${doc.docName}: the preview lacks its text`);
    assert.deepEqual({ scripts: seen.scripts, handlers: seen.handlers, remote: seen.remote },
      { scripts: 0, handlers: 0, remote: false }, doc.docName);
    assert.notEqual(seen.title, 'ran');
  }
  askedSoFar('while the previews were shown');

  // A preview never becomes the top document beside the bridge.
  await driver.executeScript('location.href = arguments[0];', preview.leftDoc.htmlFileUrl);
  await driver.sleep(1500);
  assert.match(await driver.getCurrentUrl(), /^veltrane:\/\/app\/(#.*)?$/);
  assert.equal(await driver.executeScript('return window.__veltrane !== undefined && !!document.getElementById("root")'), true);

  // The interface's own page fetches nothing from elsewhere either.
  const refused = await driver.executeAsyncScript(`
    const [base, done] = arguments;
    const seen = [];
    document.addEventListener('securitypolicyviolation', (e) => seen.push(e.violatedDirective));
    const img = document.createElement('img');
    img.src = base + '/interface.png';
    document.body.append(img);
    const css = document.createElement('link');
    css.rel = 'stylesheet';
    css.href = base + '/interface.css';
    document.head.append(css);
    setTimeout(() => { img.remove(); css.remove(); done(seen); }, 1500);`, base);
  assert.ok(refused.length >= 2, `the interface's policy refused ${JSON.stringify(refused)}`);
  askedSoFar('by the interface');

  for (const format of ['html', 'pdf']) {
    const report = await call(driver, 'ExportReport', {
      taskId, format, minSimilarity: 0, leftDocId: results.results[0].leftDocId, rightDocId: results.results[0].rightDocId,
      includeTextDetails: true, includeImageDetails: true, includeMetadataDetails: true, includeBiddingStats: false,
      filterBiddingParagraphs: true, paragraphThreshold: 0, wordThreshold: 0, enableBiddingFilter: false,
    });
    assert.ok(report.success, `${format} report: ${report.error}`);
  }
  askedSoFar('while the reports were made');
});
