// The task report on the library page: failures with their reasons, skipped projects apart,
// "重试失败项" with exactly the failed projects, the report after a reload and after a stop,
// and what the output cards show of their extraction.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startTarnwick, fillRepkg, scanWith, launchBrowser, openPage, screenshot, apiCall, FIXTURE_PROJECTS } from './helpers.mjs';

let svc;
let browser;
let page;

// Two scene projects whose unpacker fails, a video project already in the output folder.
const BROKEN = ['2001', '2006'];
const PRESENT = '2002';

before(async () => {
  svc = await startTarnwick();
  for (const id of BROKEN) {
    fs.writeFileSync(path.join(svc.workshop, id, 'fake-repkg.json'),
      JSON.stringify({ exit: 1, stderr: `错误: 包文件已损坏 ${id}\n`, write_files: false }));
  }
  fs.mkdirSync(path.join(svc.output, PRESENT), { recursive: true });
  fs.writeFileSync(path.join(svc.output, PRESENT, 'keep.txt'), 'old');
  browser = await launchBrowser();
  page = await openPage(browser, svc.url + '/');
  await scanWith(page, { output: svc.output, repkg: svc.repkg, input: svc.workshop });
});

after(async () => {
  await browser?.close();
  await svc?.stop();
});

const finished = () => page.waitForFunction(() => ['已完成', '已停止', '未能开始'].includes(document.querySelector('#task-state').textContent));
const titleOf = (id) => FIXTURE_PROJECTS.find((p) => p.id === id).title;

async function reportOf(p) {
  return p.evaluate(() => ({
    state: document.querySelector('#task-state').textContent,
    stats: document.querySelector('#task-stats').textContent,
    totals: Array.from(document.querySelectorAll('#task-report .report-totals .total')).map((t) => t.textContent),
    failed: Array.from(document.querySelectorAll('#task-report .failures .report-item')).map((li) => ({
      title: li.querySelector('.title').textContent, reason: li.querySelector('.reason').textContent,
    })),
    skipped: Array.from(document.querySelectorAll('#task-report .report-list.o-skipped .title')).map((t) => t.textContent),
    notReached: Array.from(document.querySelectorAll('#task-report .report-list.o-not_reached .title')).map((t) => t.textContent),
  }));
}

test('a finished run lists its failures with reasons and its skipped projects apart', async () => {
  await page.click('#btn-extract-all');
  await finished();
  const r = await reportOf(page);
  assert.equal(r.state, '已完成');
  assert.equal(r.stats, '已提取 1 · 已复制 2 · 已跳过 1 · 失败 2');
  assert.deepEqual(r.totals, ['1 已提取', '2 已复制', '1 已跳过', '2 失败']);
  assert.deepEqual(r.failed.map((f) => f.title).sort(), BROKEN.map(titleOf).sort());
  for (const f of r.failed) {
    const id = BROKEN.find((b) => titleOf(b) === f.title);
    assert.equal(f.reason, `错误: 包文件已损坏 ${id}`);
  }
  assert.deepEqual(r.skipped, [titleOf(PRESENT)]);
  assert.equal(fs.readFileSync(path.join(svc.output, PRESENT, 'keep.txt'), 'utf8'), 'old');
  // The log shows the tool's own prefix once, while its text stays as the service wrote it.
  const shown = await page.locator('#log .lvl-error .msg', { hasText: '包文件已损坏 2001' }).first().textContent();
  assert.equal(shown, '    错误: 包文件已损坏 2001');
  // The framed headings are drawn at one width, whatever the characters; their text stays.
  const frames = await page.$$eval('#log .msg.frame', (ms) => ms.slice(-3).map((m) => ({
    text: m.textContent, title: m.dataset.title || '', width: Math.round(m.getBoundingClientRect().width),
  })));
  assert.deepEqual(frames.map((f) => f.text), [
    '╔' + '═'.repeat(48) + '╗', '║' + ' '.repeat(15) + '任务完成统计' + ' '.repeat(15) + '║', '╚' + '═'.repeat(48) + '╝']);
  assert.equal(frames[1].title, '任务完成统计');
  assert.equal(new Set(frames.map((f) => f.width)).size, 1, JSON.stringify(frames));
  await screenshot(page, 'report-failures-1400');
  await page.setViewportSize({ width: 1000, height: 700 });
  await screenshot(page, 'report-failures-1000');
  await page.setViewportSize({ width: 1400, height: 900 });

  // "打开位置" of a failure shows the project's own folder.
  const first = page.locator('#task-report .failures .report-item').first();
  const dir = await first.getAttribute('data-dir');
  await first.locator('button', { hasText: '打开位置' }).click();
  await page.waitForSelector('.toast.success >> text=已在文件管理器中打开');
  assert.ok(fs.readFileSync(svc.openLog, 'utf8').includes(dir));

  // An opener that fails (xdg-open without a handler ends with status 3) is reported as such.
  const opener = path.join(svc.root, 'bin', 'xdg-open');
  const working = fs.readFileSync(opener, 'utf8');
  fs.writeFileSync(opener, '#!/bin/sh\nexit 3\n');
  await first.locator('button', { hasText: '打开位置' }).click();
  await page.locator('.toast.error', { hasText: '无法打开位置：无法打开文件管理器（xdg-open 退出状态 3）' }).waitFor();
  fs.writeFileSync(opener, working);
  await page.locator('.toast.error button').first().click();
});

test('the report stays after a reload', async () => {
  await page.reload();
  await page.waitForSelector('body[data-ready="true"]');
  await page.waitForSelector('#drawer:not([hidden]) #task-report:not([hidden])');
  const r = await reportOf(page);
  assert.equal(r.state, '已完成');
  assert.equal(r.failed.length, 2);
  assert.deepEqual(r.skipped, [titleOf(PRESENT)]);
  assert.match(await page.textContent('#log'), /任务完成统计/);
});

test('"重试失败项" starts a task with exactly the failed projects', async () => {
  const before = (await apiCall(svc.url, '/api/task')).data;
  const failedDirs = before.items.filter((i) => i.outcome === 'failed').map((i) => i.dir_path);
  assert.equal(failedDirs.length, 2);
  // Mended meanwhile: the retry extracts them.
  for (const id of BROKEN) fs.rmSync(path.join(svc.workshop, id, 'fake-repkg.json'));
  // The totals before the click: a retry may end before a read after the click.
  const totalsBefore = await page.textContent('#task-stats');
  await page.click('#btn-retry-failed');
  await page.waitForFunction((old) => document.querySelector('#task-state').textContent === '已完成' &&
    document.querySelector('#task-stats').textContent !== old, totalsBefore);
  const after = (await apiCall(svc.url, '/api/task')).data;
  assert.deepEqual(after.targets, failedDirs);
  assert.deepEqual(after.items.map((i) => i.dir_path).sort(), [...failedDirs].sort());
  assert.deepEqual(after.items.map((i) => i.outcome), ['extracted', 'extracted']);
  assert.equal(after.input_dir, before.input_dir);
  assert.equal(after.output_dir, before.output_dir);
  assert.deepEqual(after.options, before.options);
  assert.equal(await page.textContent('#task-stats'), '已提取 2 · 已复制 0 · 已跳过 0 · 失败 0');
  assert.equal(await page.locator('#btn-retry-failed').count(), 0);
});

test('output cards show what their extraction produced', async () => {
  await page.click('#tab-output');
  await page.waitForFunction(() => document.querySelectorAll('#out-grid .card').length >= 2);
  const note = page.locator('#out-grid .card', { hasText: titleOf(BROKEN[0]) }).locator('.result-note');
  assert.equal(await note.textContent(), '已提取');
  assert.match(await note.getAttribute('class'), /o-extracted/);
  await screenshot(page, 'report-output-cards');
  await page.click('#tab-library');
});

test('a stop keeps the report with the projects not reached, also after a reload', async () => {
  const slow = path.join(svc.root, 'slow');
  fs.mkdirSync(slow);
  // One project output folder "p" for the three: they run one after another.
  for (const id of ['2001', '2005', '2006']) {
    fs.cpSync(path.join(svc.workshop, id), path.join(slow, id, 'p'), { recursive: true });
    fs.writeFileSync(path.join(slow, id, 'p', 'fake-repkg.json'), JSON.stringify({ wait_for: path.join(svc.root, `gate-${id}`), write_files: false }));
  }
  await page.fill('#input-path', slow);
  await page.fill('#output-path', path.join(svc.root, 'out-slow'));
  await fillRepkg(page, svc.repkg); // the reload brought back the stored setting
  await page.click('#btn-scan');
  await page.waitForFunction(() => document.querySelectorAll('#lib-grid .card').length === 3);
  await page.click('#btn-extract-all');
  await page.waitForFunction(() => /^当前：1\/3 · /.test(document.querySelector('#current-item').textContent));
  // The stop ends the held tool at once: that project fails for the stop, two are not reached.
  await page.click('#btn-stop');
  await finished();
  let r = await reportOf(page);
  assert.equal(r.state, '已停止');
  assert.equal(r.notReached.length, 2);
  assert.deepEqual(r.failed.map((f) => f.reason), ['任务被用户停止，处理已中断']);
  assert.match(r.stats, /未处理 2$/);
  await screenshot(page, 'report-stopped');

  await page.reload();
  await page.waitForSelector('body[data-ready="true"]');
  await page.waitForSelector('#drawer:not([hidden]) #task-report:not([hidden])');
  r = await reportOf(page);
  assert.equal(r.state, '已停止');
  assert.equal(r.notReached.length, 2);
  assert.match(await page.textContent('#log'), /任务被用户停止/);
  // Closed, the drawer stays closed on the next reload of the same report.
  await page.click('#btn-close-drawer');
  await page.reload();
  await page.waitForSelector('body[data-ready="true"]');
  assert.equal(await page.isHidden('#drawer'), true);
  assert.deepEqual(page.errors, []);
});

test('a start whose input folder is missing shows one message, the failure', async () => {
  await fillRepkg(page, svc.repkg);
  await page.fill('#input-path', path.join(svc.root, 'no-such-folder'));
  await page.click('#btn-extract-all');
  await page.waitForFunction(() => document.querySelector('#task-state').textContent === '未能开始');
  await page.locator('.toast.error', { hasText: '未找到任何项目文件' }).waitFor();
  assert.equal(await page.locator('.toast.success').count(), 0);
  await page.locator('.toast.error button').first().click();
  await page.fill('#input-path', svc.workshop);
});
