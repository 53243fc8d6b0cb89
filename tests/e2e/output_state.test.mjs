// The library against an output folder: which projects have no output yet or an outdated one,
// marked on their cards and filtered, in both languages.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startTarnwick, launchBrowser, openAdvanced, apiCall } from './helpers.mjs';

let svc;
let browser;

before(async () => {
  svc = await startTarnwick();
  browser = await launchBrowser();
  // Four of the six projects extracted by title; then one of them changes.
  const targets = ['2001', '2002', '2003', '2005'].map((id) => path.join(svc.workshop, id));
  const started = await apiCall(svc.url, '/api/extract', {
    inputPath: svc.workshop, outputPath: svc.output, repkgPath: svc.repkg,
    options: { outputNames: 'title', onlyChanged: true }, targets,
  });
  assert.equal(started.success, true, JSON.stringify(started));
  for (let i = 0; i < 600; i++) {
    const report = (await apiCall(svc.url, '/api/task')).data;
    if (report.state === 'ended') break;
    await new Promise((r) => setTimeout(r, 50));
  }
  const changed = path.join(svc.workshop, '2003', 'index.html');
  fs.writeFileSync(changed, '<!DOCTYPE html><title>a new clock</title>');
});

after(async () => {
  await browser?.close();
  await svc?.stop();
});

// The library page once the scan it makes of its own at start (of the remembered or the
// detected workshop) has been answered, so that it cannot overtake a test's own scan.
async function openPage(b, url, options) {
  const context = await b.newContext({ viewport: { width: 1400, height: 900 }, locale: options?.locale || 'zh-CN' });
  const page = await context.newPage();
  const first = page.waitForResponse((r) => r.url().endsWith('/api/scan'), { timeout: 10000 }).catch(() => null);
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]');
  await first;
  return page;
}

const scanIdle = (page) => page.waitForFunction(() => !document.querySelector('#btn-scan').classList.contains('busy'));

// A scan of the workshop against this output folder, after the scan the page may make of its
// own at start has ended.
async function scanWithOutput(page, output = svc.output) {
  await page.waitForSelector('body[data-ready="true"]');
  await scanIdle(page);
  await page.fill('#output-path', output);
  await page.fill('#input-path', svc.workshop);
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/scan') && r.request().postDataJSON()?.outputPath === output);
  await page.click('#btn-scan');
  await answered;
  await scanIdle(page);
  await page.waitForSelector('#lib-grid .card');
}

const cardStates = (page) => page.$$eval('#lib-grid .card', (cards) => cards.map((c) => [
  c.querySelector('.title').textContent, c.querySelector('.out-state')?.textContent ?? '',
]).sort());

for (const [locale, none, outdated] of [['zh-CN', '未提取', '已过时'], ['en-US', 'Not extracted', 'Outdated']]) {
  test(`${locale}: cards say which projects have no output or an outdated one, and filter by it`, async () => {
    const page = await openPage(browser, svc.url + '/', { locale });
    await scanWithOutput(page);
    assert.equal(await page.isVisible('#output-filter'), true);
    assert.deepEqual(await cardStates(page), [
      ['Neon Tokyo', ''], ['Rain Desktop', none], ['数字时钟', outdated], ['星空下的城市', ''],
      ['樱花小径', none], ['海浪 Ocean Waves', ''],
    ].sort());
    const shown = async (value) => {
      await page.selectOption('#output-filter', value);
      return (await cardStates(page)).map(([title]) => title);
    };
    assert.deepEqual(await shown('outdated'), ['数字时钟']);
    assert.deepEqual(await shown('none'), ['Rain Desktop', '樱花小径'].sort());
    assert.deepEqual(await shown('pending'), ['Rain Desktop', '数字时钟', '樱花小径'].sort());
    assert.deepEqual(await shown('current'), ['Neon Tokyo', '星空下的城市', '海浪 Ocean Waves'].sort());
    assert.equal((await shown('all')).length, 6);
    await page.context().close();
  });
}

test('without an output folder there is nothing to compare and no output filter', async () => {
  const page = await openPage(browser, svc.url + '/');
  await scanWithOutput(page, path.join(svc.root, 'not-made-yet'));
  assert.equal(await page.isVisible('#output-filter'), false);
  assert.equal(await page.locator('#lib-grid .card .out-state').count(), 0);
  await page.context().close();
});

test('the output folders carry the titles, and the extraction panel sends the chosen naming', async () => {
  const names = fs.readdirSync(svc.output).sort();
  assert.deepEqual(names, ['Neon Tokyo', '数字时钟', '星空下的城市', '海浪 Ocean Waves'].sort());
  const page = await openPage(browser, svc.url + '/');
  await openAdvanced(page);
  await page.selectOption('#opt-outputNames', 'title_id');
  await page.click('label:has(#opt-onlyChanged)');
  await page.fill('#input-path', svc.workshop);
  await page.fill('#output-path', svc.output);
  await page.route('**/api/extract', (route) => route.fulfill({ json: { success: false, error: '已有提取任务正在运行' } }));
  const sent = page.waitForRequest((r) => r.url().endsWith('/api/extract'));
  await page.click('#btn-extract-all');
  const options = (await sent).postDataJSON().options;
  assert.equal(options.outputNames, 'title_id');
  assert.equal(options.onlyChanged, true);
  await page.context().close();
});
