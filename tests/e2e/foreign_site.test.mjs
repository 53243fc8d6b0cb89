// Another site open in the same browser: a page served from a second origin tries to reach the
// service by fetch, form, <img>, frame and navigation, and a web page on disk is opened through
// the preview route. Nothing of it may act on the user's files or read through the API.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { startTarnwick, launchBrowser, openPage, makePng } from './helpers.mjs';

let svc;
let browser;
let foreign;
let foreignPort;
let victim;
let webPage;

// What the foreign pages try, all at once; `svc` and `victim` are filled in per request.
function attackPage(svcUrl, victimPath, webPagePath) {
  const previewUrl = `${svcUrl}/api/preview/${encodeURIComponent(webPagePath)}`;
  const body = JSON.stringify({ dirPaths: [victimPath] });
  return `<!doctype html><meta charset="utf-8"><title>foreign</title>
<img id="img-preview" src="${previewUrl}">
<img id="img-progress" src="${svcUrl}/api/progress">
<iframe id="frame" src="${svcUrl}/"></iframe>
<form id="form" method="POST" action="${svcUrl}/api/output/delete" enctype="text/plain" target="sink">
  <input name='{"dirPaths":["${victimPath}"],"x":"' value='"}'>
</form>
<iframe name="sink"></iframe>
<script>
window.results = {};
async function attempt(name, run) {
  try { const r = await run(); window.results[name] = r.type === 'opaque' ? 'opaque' : r.status; }
  catch (e) { window.results[name] = 'blocked'; }
}
window.attack = async () => {
  await attempt('delete-no-cors', () => fetch('${svcUrl}/api/output/delete',
    { method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' }, body: ${JSON.stringify(body)} }));
  await attempt('delete-cors', () => fetch('${svcUrl}/api/output/delete',
    { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: ${JSON.stringify(body)} }));
  await attempt('read-settings', () => fetch('${svcUrl}/api/settings'));
  await attempt('read-preview', () => fetch('${previewUrl}'));
  document.getElementById('form').submit();
  await new Promise((r) => setTimeout(r, 500));
  return window.results;
};
</script>`;
}

// A web project's page as a workshop item would carry it: run as one of the service's own
// pages, it would delete the victim folder.
function hostileWebPage(victimPath) {
  return `<!doctype html><meta charset="utf-8"><title>wallpaper</title>
<script>
fetch('/api/output/delete', { method: 'POST', headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify({ dirPaths: [${JSON.stringify(victimPath)}] }) })
  .then((r) => { document.title = 'reached ' + r.status; })
  .catch(() => { document.title = 'blocked'; });
</script>`;
}

before(async () => {
  svc = await startTarnwick();
  victim = path.join(svc.output, 'victim-project');
  fs.mkdirSync(victim, { recursive: true });
  fs.writeFileSync(path.join(victim, 'project.json'), '{"title": "keep me", "type": "video"}');
  const webDir = path.join(svc.root, 'workshop-web', '123456');
  fs.mkdirSync(webDir, { recursive: true });
  webPage = path.join(webDir, 'index.html');
  fs.writeFileSync(webPage, hostileWebPage(victim));

  foreign = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(attackPage(svc.url, victim, webPage));
  });
  await new Promise((r) => foreign.listen(0, '127.0.0.1', r));
  foreignPort = foreign.address().port;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await new Promise((r) => (foreign ? foreign.close(r) : r()));
  await svc?.stop();
});

function victimIsWhole() {
  return fs.existsSync(path.join(victim, 'project.json'));
}

// Every answer of the service that the browser saw, by URL.
function recordAnswers(page) {
  const seen = [];
  page.on('response', (r) => {
    if (r.url().startsWith(svc.url)) seen.push({ url: r.url(), status: r.status() });
  });
  return seen;
}

// The same port on another host name is another site; another port of 127.0.0.1 is the same
// site but another origin. Browsers mark both, and neither may reach the API.
for (const host of ['localhost', '127.0.0.1']) {
  test(`a page of ${host} on another port reaches nothing of the API`, async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    const seen = recordAnswers(page);
    await page.goto(`http://${host}:${foreignPort}/`);
    const results = await page.evaluate(() => window.attack());
    // Reads are refused or unreadable to the foreign page, and the deletes did not happen.
    assert.notEqual(results['read-settings'], 200, JSON.stringify(results));
    assert.notEqual(results['read-preview'], 200, JSON.stringify(results));
    assert.notEqual(results['delete-cors'], 200, JSON.stringify(results));
    assert.ok(victimIsWhole(), 'the victim folder was deleted');
    // The <img> of an HTML preview shows nothing, and the frame shows no page of ours.
    const loaded = await page.evaluate(() => document.getElementById('img-preview').naturalWidth);
    assert.equal(loaded, 0);
    const frame = page.frames().find((f) => f.url().startsWith(svc.url));
    if (frame) assert.equal(await frame.evaluate(() => document.querySelector('#app-bg') === null).catch(() => true), true);
    // Every API request that got an answer was refused.
    for (const { url, status } of seen.filter((s) => s.url.includes('/api/'))) {
      assert.equal(status, 403, url);
    }
    // Navigating the whole tab to the preview of the web page from there is refused too.
    const [nav] = await Promise.all([
      page.waitForNavigation(),
      page.evaluate((url) => { location.href = url; }, `${svc.url}/api/preview/${encodeURIComponent(webPage)}`),
    ]);
    assert.equal(nav.status(), 403);
    await page.waitForTimeout(300);
    assert.ok(victimIsWhole(), 'the victim folder was deleted by the previewed page');
    await context.close();
  });
}

test('a web page opened through the preview route runs in a sandbox, not as our page', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const seen = recordAnswers(page);
  // As if the user typed or pasted the address: the browser sends no foreign site.
  const nav = await page.goto(`${svc.url}/api/preview/${encodeURIComponent(webPage)}`);
  assert.equal(nav.status(), 200);
  assert.equal(nav.headers()['content-security-policy'], 'sandbox');
  await page.waitForTimeout(500);
  // The sandbox runs no script of the page at all.
  assert.equal(await page.title(), 'wallpaper');
  assert.ok(victimIsWhole(), 'the previewed page deleted the victim folder');
  const deletes = seen.filter((s) => s.url.endsWith('/api/output/delete'));
  for (const { status } of deletes) assert.equal(status, 403);
  await context.close();
});

test('our own pages work under their content security policy', async () => {
  for (const route of ['/', '/settings']) {
    const context = await browser.newContext();
    const page = await context.newPage();
    const violations = [];
    page.on('console', (m) => {
      if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
    });
    page.on('pageerror', (e) => violations.push(String(e)));
    const res = await page.goto(svc.url + route);
    assert.match(res.headers()['content-security-policy'], /frame-ancestors 'none'/);
    await page.waitForSelector('body[data-ready="true"]');
    await page.waitForTimeout(300);
    assert.deepEqual(violations, [], route);
    await context.close();
  }
  // The settings page shows the image picked for upload before it is sent.
  const settings = await openPage(browser, svc.url + '/settings');
  const violations = [];
  settings.on('console', (m) => {
    if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
  });
  await settings.setInputFiles('#bg-file', {
    name: 'picked.png', mimeType: 'image/png', buffer: makePng(40, 20, [10, 120, 10], [200, 200, 0]),
  });
  await settings.waitForSelector('#upload-preview:not([hidden])');
  const width = await settings.evaluate(async () => {
    const img = document.getElementById('upload-preview-img');
    await img.decode().catch(() => {});
    return img.naturalWidth;
  });
  assert.equal(width, 40);
  assert.deepEqual(violations, []);
  await settings.context().close();

  // The library still works from its page: a scan shows the fixture projects with their
  // previews, and nothing breaks the policy.
  const page = await openPage(browser, svc.url + '/');
  const libraryViolations = [];
  page.on('console', (m) => {
    if (/Content Security Policy/i.test(m.text())) libraryViolations.push(m.text());
  });
  await page.fill('#input-path', svc.workshop);
  await page.click('#btn-scan');
  await page.waitForSelector('#lib-grid .card');
  await page.waitForFunction(() => [...document.querySelectorAll('#lib-grid .card img')]
    .some((img) => img.complete && img.naturalWidth > 0), null, { timeout: 10000 });
  assert.deepEqual(libraryViolations, []);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
