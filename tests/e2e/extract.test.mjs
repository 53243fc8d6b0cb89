// Extraction from the library page, stopping a run, and the output view.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startTarnwick, fillRepkg, scanWith, launchBrowser, openPage, screenshot, apiCall, FIXTURE_PROJECTS, writeProjects, tempDir } from './helpers.mjs';

let svc;
let browser;
let page;

before(async () => {
  svc = await startTarnwick();
  browser = await launchBrowser();
  page = await openPage(browser, svc.url + '/');
  await scanWith(page, { output: svc.output, repkg: svc.repkg, input: svc.workshop });
});

after(async () => {
  await browser?.close();
  await svc?.stop();
});

// Waits for a condition outside the page (files the service writes).
async function waitUntil(cond, ms = 10000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error('condition not reached');
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A stopped task finishes the item under way, and the service refuses new starts
// until then. Probe with a start that ends at once (no RePKG there) until one is taken.
async function waitForIdleService() {
  const probe = { inputPath: svc.root, outputPath: path.join(svc.root, 'probe'), repkgPath: path.join(svc.root, 'none') };
  await waitUntilAsync(async () => (await apiCall(svc.url, '/api/extract', probe)).success === true);
  await waitUntilAsync(async () => (await apiCall(svc.url, '/api/progress')).data.isRunning === false);
}

async function waitUntilAsync(cond, ms = 15000) {
  const end = Date.now() + ms;
  while (!(await cond())) {
    if (Date.now() > end) throw new Error('condition not reached');
    await new Promise((r) => setTimeout(r, 100));
  }
}

const card = (title) => page.locator('#lib-grid .card', { hasText: title });

async function waitForFinish() {
  await page.waitForFunction(() => ['已完成', '已停止', '未能开始'].includes(document.querySelector('#task-state').textContent));
}

test('extracting the selection reaches 100 % and shows the statistics in the log', async () => {
  await card('Neon Tokyo').click();
  await card('海浪 Ocean Waves').click();
  assert.equal(await page.textContent('#btn-extract-selected'), '提取所选（2）');
  await page.click('#btn-extract-selected');
  await page.waitForSelector('#drawer:not([hidden])');
  await waitForFinish();

  assert.equal(await page.textContent('#task-state'), '已完成');
  assert.equal(await page.textContent('#progress-text'), '100%');
  assert.equal(await page.getAttribute('#progress', 'aria-valuenow'), '100');
  const log = await page.textContent('#log');
  assert.match(log, /指定提取: 2 个项目/);
  assert.match(log, /任务完成统计/);
  assert.match(log, /成功: 2 个/);
  assert.match(log, /提取任务已完成/);
  assert.equal(await page.textContent('#task-stats'), '已提取 1 · 已复制 1 · 已跳过 0 · 失败 0');

  // Levels have their own colours.
  const colours = await page.evaluate(() => {
    const c = (lvl) => {
      const m = document.querySelector(`#log .lvl-${lvl} .msg`);
      return m ? getComputedStyle(m).color : null;
    };
    return { info: c('info'), success: c('success'), debug: c('debug') };
  });
  assert.equal(new Set(Object.values(colours)).size, 3, JSON.stringify(colours));

  await screenshot(page, 'index-extract-done');
  // Only the two selected projects were extracted.
  assert.deepEqual(fs.readdirSync(svc.output).sort(), ['2002', '2005']);
  assert.ok(fs.existsSync(path.join(svc.output, '2005', 'materials')));
  await page.click('#btn-sel-none');
});

test('a start while a task is still running shows the refusal', async () => {
  // The second start happens from the test itself while the page's task runs.
  const slow = tempDir('slow');
  writeProjects(slow, FIXTURE_PROJECTS.filter((p) => p.type === 'scene'), { sleep: 3 });
  await page.fill('#input-path', slow);
  await page.fill('#output-path', path.join(svc.root, 'out-slow'));
  await page.click('#btn-scan');
  await page.waitForFunction(() => document.querySelectorAll('#lib-grid .card').length === 3);
  await page.click('#btn-extract-all');
  // The projects run side by side; their lines reach the log only as each ends.
  await page.waitForFunction(() => document.querySelector('#task-state').textContent === '正在提取');
  assert.equal(await page.isDisabled('#btn-extract-all'), true);
  // The item under way is named by its number and title, not by its package file.
  // (The first or second: on a busy machine the first may be over before the page looks.)
  await page.waitForFunction(() => /^当前：[12]\/3 · (星空下的城市|Neon Tokyo|樱花小径)$/.test(document.querySelector('#current-item').textContent));
  const second = await apiCall(svc.url, '/api/extract', { inputPath: slow, outputPath: path.join(svc.root, 'other') });
  assert.deepEqual(second, { success: false, error: '已有提取任务正在运行', error_key: 'task.already_running', error_params: {} });

  // Stop the run: the page ends in the stopped state and not every project was done.
  await page.click('#btn-stop');
  await waitForFinish();
  assert.equal(await page.textContent('#task-state'), '已停止');
  assert.match(await page.textContent('#log'), /已请求停止任务/);
  assert.equal(await page.isDisabled('#btn-extract-all'), false);
  const done = (await apiCall(svc.url, '/api/task')).data.totals.extracted;
  assert.ok(done < 3, `extracted ${done}`);
  await screenshot(page, 'index-stopped');
  await waitForIdleService();
  fs.rmSync(slow, { recursive: true, force: true });
  await page.fill('#output-path', svc.output);
  await page.fill('#input-path', svc.workshop);
  await page.click('#btn-scan');
  await page.waitForFunction(() => document.querySelectorAll('#lib-grid .card').length === 6);
});

test('without an event stream the page follows the task by polling', async () => {
  // Chinese, like the other page tests: the checks read the Chinese texts.
  const ctx = await browser.newContext({ viewport: { width: 1400, height: 900 }, locale: 'zh-CN' });
  await ctx.addInitScript(() => { delete window.EventSource; });
  const p2 = await ctx.newPage();
  await p2.goto(svc.url + '/');
  await p2.waitForSelector('body[data-ready="true"]');
  await p2.fill('#input-path', svc.workshop);
  await p2.fill('#output-path', path.join(svc.root, 'out-poll'));
  await fillRepkg(p2, svc.repkg);
  await p2.click('#btn-scan');
  await p2.waitForSelector('#lib-grid .card');
  await p2.locator('#lib-grid .card', { hasText: '数字时钟' }).click();
  await p2.click('#btn-extract-selected');
  await p2.waitForFunction(() => document.querySelector('#task-state').textContent === '已完成');
  assert.equal(await p2.textContent('#progress-text'), '100%');
  assert.match(await p2.textContent('#log'), /任务完成统计/);
  assert.deepEqual(fs.readdirSync(path.join(svc.root, 'out-poll')), ['2003']);
  await ctx.close();
});

test('a failing start shows its Chinese error', async () => {
  // An empty output folder: the field is named, focused and marked, and nothing is sent.
  await page.fill('#output-path', '');
  await page.click('#btn-extract-all');
  const err = page.locator('.toast.error', { hasText: '请填写输出目录' });
  await err.waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'output-path');
  assert.equal(await page.getAttribute('#output-path', 'aria-invalid'), 'true');
  // The same message again is one notice that counts its repeats.
  await page.click('#btn-extract-all');
  assert.equal(await page.locator('.toast.error', { hasText: '请填写输出目录' }).count(), 1);
  assert.equal(await err.locator('.count').textContent(), '×2');
  // The notices, as many as are kept at once, cover neither the extraction buttons nor the
  // top bar's or the tool row's controls, in the largest and the smallest window.
  await page.evaluate(async () => {
    const { toast } = await import('/static/js/notify.js');
    for (const [text, kind] of [['通知一', 'info'], ['通知二', 'success'], ['通知三', 'warning']]) toast(text, kind);
  });
  for (const size of [{ width: 1000, height: 700 }, { width: 1400, height: 900 }]) {
    await page.setViewportSize(size);
    const overlaps = await page.evaluate(() => {
      const boxes = Array.from(document.querySelectorAll('.toast')).map((t) => t.getBoundingClientRect());
      const controls = ['#btn-extract-selected', '#btn-extract-all', '.places a', '#task-indicator', '#btn-scan', '#btn-detect', '#input-path', '.tabs [role="tab"]', '#search']
        .flatMap((sel) => Array.from(document.querySelectorAll(sel))).filter((c) => !c.hidden);
      const hit = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      return controls.filter((c) => boxes.some((b) => hit(b, c.getBoundingClientRect()))).map((c) => c.id || c.textContent);
    });
    assert.deepEqual(overlaps, [], JSON.stringify(size));
  }
  while (await page.locator('.toast button').count()) await page.locator('.toast button').first().click();
  await page.fill('#output-path', svc.output);
  assert.equal(await page.getAttribute('#output-path', 'aria-invalid'), null);

  // The service's own refusal shows as its Chinese text.
  const refused = await page.evaluate(async () => (await fetch('/api/extract', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ inputPath: 'x' }),
  })).json());
  assert.deepEqual(refused, { success: false, error: '路径不能为空', error_key: 'request.path_required', error_params: {} });
});

test('a run that cannot begin says so and shows why', async () => {
  await fillRepkg(page, path.join(svc.root, 'no-such-repkg'));
  await page.click('#btn-extract-all');
  await page.waitForFunction(() => document.querySelector('#task-state').textContent === '未能开始');
  assert.match(await page.textContent('#log'), /RePKG\.exe 未找到/);
  assert.equal(await page.locator('#log .lvl-error').count() >= 1, true);
  await fillRepkg(page, svc.repkg);
});

test('the output view lists the projects there and deletes after a confirmation', async () => {
  // An output folder of its own, so this test does not hang on the extraction tests.
  const out = path.join(svc.root, 'out-view');
  writeProjects(out, FIXTURE_PROJECTS.filter((p) => ['2002', '2005'].includes(p.id)));
  await page.fill('#output-path', out);
  await page.dispatchEvent('#output-path', 'change');
  await page.click('#tab-output');
  await page.waitForFunction(() => document.querySelectorAll('#out-grid .card').length === 2);
  assert.match(await page.textContent('#out-summary'), /共 2 个项目/);
  assert.equal(await page.textContent('#out-path-text'), out);
  await screenshot(page, 'index-output');

  // Reveal asks the file manager to show the folder.
  await page.locator('#out-grid .card', { hasText: 'Neon Tokyo' }).hover();
  await page.locator('#out-grid .card', { hasText: 'Neon Tokyo' }).locator('.reveal').click();
  await page.waitForSelector('.toast.success >> text=已在文件管理器中打开');
  await waitUntil(() => fs.existsSync(svc.openLog) && fs.readFileSync(svc.openLog, 'utf8').includes(path.join(out, '2005')));

  await page.locator('#out-grid .card').nth(0).click();
  await page.locator('#out-grid .card').nth(1).click({ modifiers: ['Shift'] });
  await page.click('#btn-out-delete');
  const dialog = page.locator('dialog[open]');
  assert.match(await dialog.locator('h2').textContent(), /删除 2 个项目文件夹/);
  await screenshot(page, 'index-delete-confirm');

  // Cancel keeps everything.
  await dialog.locator('.dlg-cancel').click();
  assert.equal(fs.readdirSync(out).length, 2);

  await page.click('#btn-out-delete');
  await page.locator('dialog[open] .dlg-confirm').click();
  await page.waitForSelector('#delete-results:not([hidden])');
  assert.match(await page.textContent('#delete-results'), /成功 2 个，失败 0 个/);
  assert.equal(await page.locator('#delete-results li.result-ok').count(), 2);
  await page.waitForFunction(() => document.querySelectorAll('#out-grid .card').length === 0);
  assert.deepEqual(fs.readdirSync(out), []);
  await screenshot(page, 'index-delete-results');

  await page.click('#btn-cache-clear');
  await page.waitForSelector('.toast.success >> text=缓存已清除');
  assert.deepEqual(page.errors, []);
});
