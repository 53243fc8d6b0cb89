// Outcomes that are true, in both languages: a tool that wrote nothing fails its project, a
// video without its video file is copied with a warning, reasons come from the page's own text
// table by their key, a failed scene offers its problem report, a stop shows the share really
// processed and offers the remaining projects, an output folder that cannot take the run ends
// it at once, and a start of more than 100 projects is confirmed first.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startTarnwick, launchBrowser, openPage, screenshot, apiCall, scanWith, setOverwrite, reportOwnText, FIXTURE_PROJECTS } from './helpers.mjs';

let svc;
let browser;
const pages = {};

const titleOf = (id) => FIXTURE_PROJECTS.find((p) => p.id === id).title;

// A package with one texture entry, as the unpacker's own writer lays it out.
function tinyPackage(entry) {
  const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return b; };
  const str = (s) => Buffer.concat([u32(Buffer.byteLength(s)), Buffer.from(s)]);
  const data = Buffer.concat([Buffer.from('TEXV0005\0TEXI0001\0'), u32(0), u32(2), u32(16), u32(16), u32(12), u32(10), u32(0), Buffer.from('TEXB0003\0'), u32(1)]);
  return Buffer.concat([str('PKGV0018'), u32(1), str(entry), u32(0), u32(data.length), data]);
}

before(async () => {
  svc = await startTarnwick();
  // 2001: the tool names a system error; 2005: it ends with status 0 and writes nothing;
  // 2006: a real package whose texture the tool rejects; 2002: the video file is gone.
  fs.writeFileSync(path.join(svc.workshop, '2001', 'fake-repkg.json'),
    JSON.stringify({ exit: 1, stderr: "条目 'scene.json' 无法写入: Read-only file system\n", write_files: false }));
  fs.writeFileSync(path.join(svc.workshop, '2005', 'fake-repkg.json'), JSON.stringify({ stdout: '', write_files: false }));
  fs.writeFileSync(path.join(svc.workshop, '2006', 'scene.pkg'), tinyPackage('materials/petal.tex'));
  fs.writeFileSync(path.join(svc.workshop, '2006', 'fake-repkg.json'),
    JSON.stringify({ exit: 1, stderr: 'Failed to read texture materials/petal.tex\n', write_files: false }));
  const video = FIXTURE_PROJECTS.find((p) => p.id === '2002').video;
  fs.rmSync(path.join(svc.workshop, '2002', video));
  browser = await launchBrowser();
  for (const [lang, locale] of [['zh', 'zh-CN'], ['en', 'en-US']]) {
    const page = await openPage(browser, svc.url + '/', { locale });
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: svc.url });
    pages[lang] = page;
  }
});

after(async () => {
  await browser?.close();
  await svc?.stop();
});

const ended = (page) => page.waitForFunction(() => document.querySelector('#task-indicator.done, #task-state.failed, #task-state.stopped, #task-state.done'));

async function startAll(page, input, output) {
  await scanWith(page, { output, repkg: svc.repkg, input });
  await page.click('#btn-extract-all');
}

function reasonsOf(page) {
  return page.$$eval('#task-report .failures .report-item', (lis) => Object.fromEntries(lis.map((li) =>
    [li.dataset.dir.split('/').pop(), li.querySelector('.reason').textContent])));
}

test('reasons, warnings and outcomes in Chinese and in English, by key', async () => {
  const page = pages.zh;
  await startAll(page, svc.workshop, svc.output);
  await page.waitForFunction(() => document.querySelector('#task-state').textContent === '已完成');
  const report = (await apiCall(svc.url, '/api/task')).data;
  const byId = Object.fromEntries(report.items.map((i) => [i.dir_path.split('/').pop(), i]));
  assert.equal(byId['2001'].reason_key, 'system.read_only');
  assert.equal(byId['2005'].reason_params.cause.key, 'scene.nothing_written');
  assert.equal(byId['2002'].outcome, 'copied_with_warning');

  const zh = await reasonsOf(page);
  assert.equal(zh['2001'], '文件系统为只读，无法写入');
  assert.equal(zh['2005'], '处理异常: RePKG 未写出任何文件');
  assert.equal(zh['2006'], 'Failed to read texture materials/petal.tex');
  assert.equal(await page.textContent('#task-report .report-list.o-copied_with_warning .reason'),
    '项目中没有视频文件: ' + path.join(svc.workshop, '2002'));
  assert.match(await page.textContent('#task-report .report-totals'), /1 已复制（有警告）/);
  await screenshot(page, 'outcomes-zh');

  // The English page draws the same report from its own table: no Chinese read back.
  const en = pages.en;
  await en.reload();
  await en.waitForSelector('#drawer:not([hidden]) #task-report:not([hidden])');
  const enReasons = await reasonsOf(en);
  assert.equal(enReasons['2001'], 'The file system is read-only, nothing can be written');
  assert.equal(enReasons['2005'], 'Extraction failed: RePKG wrote no files');
  assert.equal(enReasons['2006'], 'Failed to read texture materials/petal.tex');
  await en.locator('#task-report details.copied_with_warning summary').click();
  assert.equal(await en.textContent('#task-report .report-list.o-copied_with_warning .reason'),
    'The project has no video file: ' + path.join(svc.workshop, '2002'));
  assert.match(await en.textContent('#task-report .report-totals'), /1 Copied with a warning/);
  // Titles and paths are data; everything else on the English report is English.
  const own = await reportOwnText(en);
  assert.doesNotMatch(own, /[\u4e00-\u9fff]/u);
  await screenshot(en, 'outcomes-en');
  assert.deepEqual(page.errors, []);
  assert.deepEqual(en.errors, []);
});

test('"复制问题报告" copies one block with the package, the failing entry, the tool and the reason', async () => {
  const page = pages.zh;
  const item = page.locator('#task-report .failures .report-item', { hasText: titleOf('2006') });
  await item.locator('button', { hasText: '复制问题报告' }).click();
  await page.locator('.toast.success', { hasText: '问题报告已复制到剪贴板' }).waitFor();
  const text = await page.evaluate(() => navigator.clipboard.readText());
  const lines = text.split('\n');
  assert.equal(lines[0], 'Tarnwick 问题报告');
  assert.ok(lines.includes(`项目: ${titleOf('2006')}`), text);
  assert.ok(lines.includes('创意工坊 ID: 2006'), text);
  assert.ok(lines.some((l) => l.startsWith(`包: ${path.join(svc.workshop, '2006', 'scene.pkg')}（PKGV0018，1 个条目，`)), text);
  assert.ok(lines.some((l) => /^出错的条目: materials\/petal\.tex（偏移 0，长度 \d+）$/.test(l)), text);
  assert.ok(lines.includes('条目头: magic=TEXV0005 info_magic=TEXI0001 format=0 flags=2 texture_width=16 texture_height=16 image_width=12 image_height=10 unknown=0 container_magic=TEXB0003 image_count=1'), text);
  assert.ok(lines.includes(`工具: ${svc.repkg}（版本未知）`), text);
  assert.ok(lines.includes('原因: Failed to read texture materials/petal.tex'), text);
  // Only scenes offer it: the copy of a video is not a bug of the unpacker.
  assert.equal(await page.locator('#task-report .failures .report-item', { hasText: titleOf('2001') }).locator('.copy-problem').count(), 1);

  const en = pages.en;
  await en.locator('#task-report .failures .report-item', { hasText: titleOf('2006') }).locator('button', { hasText: 'Copy problem report' }).click();
  await en.locator('.toast.success', { hasText: 'Problem report copied to the clipboard' }).waitFor();
  const enText = await en.evaluate(() => navigator.clipboard.readText());
  assert.ok(enText.startsWith('Tarnwick problem report\n'), enText);
  assert.match(enText, /\nFailing entry: materials\/petal\.tex \(offset 0, length \d+\)\n/);
  assert.match(enText, /\nReason: Failed to read texture materials\/petal\.tex\nDetail: /);
});

test('an output folder that cannot take the run ends it at once, with one reason', async () => {
  const blocker = path.join(svc.root, 'blocker');
  fs.writeFileSync(blocker, 'a file, not a folder');
  const output = path.join(blocker, 'out');
  const page = pages.en;
  await startAll(page, svc.workshop, output);
  await page.waitForFunction(() => document.querySelector('#task-state').textContent === 'Could not start');
  const shown = await page.textContent('#task-report .report-reason');
  assert.equal(shown, `The task could not start: Could not create the output folder ${output}: Part of the path is not a folder`);
  const report = (await apiCall(svc.url, '/api/task')).data;
  assert.equal(report.end_reason_key, 'output.failed');
  assert.equal(report.totals.not_reached, FIXTURE_PROJECTS.length);
  assert.equal(report.processed, 0);
  assert.equal(await page.locator('#btn-retry-failed').count(), 0);
});

test('a stop shows the share really processed and offers the remaining projects', async () => {
  const slow = path.join(svc.root, 'slow');
  fs.mkdirSync(slow);
  const ids = ['2001', '2005', '2006'];
  // One project output folder "p" for the three, so that they run one after another, each
  // saying that it wrote its entries (the files of the one before are there already).
  for (const id of ids) {
    fs.cpSync(path.join(svc.workshop, id), path.join(slow, id, 'p'), { recursive: true });
    fs.writeFileSync(path.join(slow, id, 'p', 'fake-repkg.json'), JSON.stringify({
      wait_for: path.join(svc.root, `gate-${id}`),
      stdout: 'Extraction complete（解包完成）: 2 entries extracted（条目）, 0 skipped（跳过）\n',
    }));
  }
  const page = pages.zh;
  await startAll(page, slow, path.join(svc.root, 'out-slow'));
  // The first project is let through, the second is held when the stop comes.
  await page.waitForFunction(() => /^当前：1\/3 · /.test(document.querySelector('#current-item').textContent));
  let report = (await apiCall(svc.url, '/api/task')).data;
  fs.writeFileSync(path.join(svc.root, `gate-${report.items[0].dir_path.split('/').slice(-2)[0]}`), 'go');
  await page.waitForFunction(() => /^当前：2\/3 · /.test(document.querySelector('#current-item').textContent));
  await page.click('#btn-stop');
  await page.waitForFunction(() => document.querySelector('#task-state').textContent === '已停止');
  report = (await apiCall(svc.url, '/api/task')).data;
  assert.equal(report.state, 'stopped');
  assert.equal(report.processed, 2);
  assert.equal(report.progress, 66);
  assert.equal(await page.textContent('#progress-text'), '66%');
  assert.match(await page.textContent('#task-stats'), /^已处理 2 \/ 3 个项目（66%） · /);
  await screenshot(page, 'outcomes-stopped');

  // "提取剩余项目" starts the project not reached, and only it, in the same folders.
  const remaining = report.items.filter((i) => i.outcome === 'not_reached').map((i) => i.dir_path);
  assert.equal(remaining.length, 1);
  for (const id of ids) fs.writeFileSync(path.join(svc.root, `gate-${id}`), 'go');
  await page.click('#btn-extract-remaining');
  await page.waitForFunction(() => document.querySelector('#task-state').textContent === '已完成');
  const next = (await apiCall(svc.url, '/api/task')).data;
  assert.deepEqual(next.targets, remaining);
  assert.equal(next.output_dir, report.output_dir);
  assert.deepEqual(next.items.map((i) => i.outcome), ['extracted']);

  // The English page names the button in its language.
  const en = pages.en;
  // A stop of a whole run again, at its first project, for the English page.
  for (const id of ids) fs.rmSync(path.join(svc.root, `gate-${id}`));
  await setOverwrite(page, true);
  await page.click('#btn-extract-all');
  await page.waitForFunction(() => /^当前：1\/3 · /.test(document.querySelector('#current-item').textContent));
  await page.click('#btn-stop');
  await page.waitForFunction(() => document.querySelector('#task-state').textContent === '已停止');
  await en.reload();
  await en.waitForSelector('#btn-extract-remaining');
  assert.equal(await en.textContent('#btn-extract-remaining'), 'Extract the remaining projects');
  assert.match(await en.textContent('#task-stats'), /^Processed 1 of 3 projects \(33%\) · /);
  await setOverwrite(page, false);
});

test('a start of more than 100 projects asks first, with the count, the size and the free space', async () => {
  const many = path.join(svc.root, 'many');
  for (let i = 0; i < 101; i++) {
    const d = path.join(many, `p${i}`);
    fs.mkdirSync(d, { recursive: true });
    fs.writeFileSync(path.join(d, 'project.json'), JSON.stringify({ type: 'web', title: `网页 ${i}`, file: 'index.html' }));
    fs.writeFileSync(path.join(d, 'index.html'), '<html></html>');
  }
  const page = pages.zh;
  const before = (await apiCall(svc.url, '/api/task')).data.started_at;
  await startAll(page, many, path.join(svc.root, 'out-many'));
  const dialog = page.locator('dialog[open]');
  await dialog.waitFor();
  assert.equal(await dialog.locator('h2').textContent(), '开始提取 101 个项目？');
  assert.match(await dialog.locator('p').textContent(), /^将提取 101 个项目，预计写入约 \d[\d.,]* [KM]?B；输出目录可用空间 \d[\d.,]* [KMGT]?B。$/);
  await screenshot(page, 'outcomes-confirm');
  await dialog.locator('.dlg-cancel').click();
  assert.equal((await apiCall(svc.url, '/api/task')).data.started_at, before);

  await page.click('#btn-extract-all');
  await page.locator('dialog[open] .dlg-confirm').click();
  await page.waitForFunction(() => document.querySelector('#task-state').textContent === '已完成');
  const report = (await apiCall(svc.url, '/api/task')).data;
  assert.equal(report.totals.copied, 101);

  const en = pages.en;
  await startAll(en, many, path.join(svc.root, 'out-many-en'));
  const enDialog = en.locator('dialog[open]');
  await enDialog.waitFor();
  assert.equal(await enDialog.locator('h2').textContent(), 'Extract 101 projects?');
  assert.match(await enDialog.locator('p').textContent(), /^101 projects will be extracted, writing about .+; the output folder has .+ free\.$/);
  await enDialog.locator('.dlg-cancel').click();
  assert.deepEqual(page.errors, []);
  assert.deepEqual(en.errors, []);
});
