// Library view: folders with a project.json that a scan did not list are counted
// beside the grid, and the list with each folder's reason opens on demand.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startTarnwick, launchBrowser, openPage, screenshot, scanFolder, writeProjects, FIXTURE_PROJECTS } from './helpers.mjs';

let svc;
let browser;
let page;

// Folders as real workshop libraries have them: a type with a capital letter (listed),
// a preset of another item, a cut-off project.json and a type the program does not know.
function writeOddFolders(dir) {
  writeProjects(dir, [{ id: '3001', type: 'scene', title: 'Date Countdown', tags: ['Clock'], colors: [[200, 80, 40], [30, 30, 60]], pkgSize: 5000 }]);
  const meta = path.join(dir, '3001', 'project.json');
  fs.writeFileSync(meta, fs.readFileSync(meta, 'utf8').replace('"type": "scene"', '"type": "Scene"'));
  const preset = path.join(dir, '3002 预设');
  fs.mkdirSync(preset);
  fs.writeFileSync(path.join(preset, 'project.json'), JSON.stringify({ title: 'Animated clock', dependency: '2003', preview: 'preview.gif' }));
  const broken = path.join(dir, '3003 Обои');
  fs.mkdirSync(broken);
  fs.writeFileSync(path.join(broken, 'project.json'), '{"type": "video", "title": "半');
  const odd = path.join(dir, '3004');
  fs.mkdirSync(odd);
  fs.writeFileSync(path.join(odd, 'project.json'), JSON.stringify({ type: 'preset', title: 'odd' }));
  return { preset, broken, odd };
}

before(async () => {
  svc = await startTarnwick();
  browser = await launchBrowser();
  page = await openPage(browser, svc.url + '/');
});

after(async () => {
  await browser?.close();
  await svc?.stop();
});

const scan = (dir) => scanFolder(page, dir);

test('a scan of plain projects shows no passed-over folders', async () => {
  await scan(svc.workshop);
  await page.waitForSelector('#lib-grid .card');
  assert.equal(await page.locator('#lib-grid .card').count(), FIXTURE_PROJECTS.length);
  assert.equal(await page.locator('#lib-skipped').isHidden(), true);
});

test('passed-over folders are counted and listed with their reasons on demand', async () => {
  const odd = writeOddFolders(svc.workshop);
  await scan(svc.workshop);
  await page.waitForFunction((n) => document.querySelectorAll('#lib-grid .card').length === n, FIXTURE_PROJECTS.length + 1);

  // The capital "Scene" project is listed as a scene.
  const countdown = page.locator('#lib-grid .card', { hasText: 'Date Countdown' });
  assert.equal(await countdown.locator('.badge').textContent(), '场景');

  const count = page.locator('#lib-skipped-count');
  await count.waitFor();
  assert.equal(await count.textContent(), '3 个文件夹未列出');
  const rows = page.locator('#lib-skipped .skipped-list li');
  assert.equal(await rows.first().isVisible(), false, 'the list stays closed until asked for');
  await screenshot(page, 'index-skipped-closed');

  await count.click();
  await rows.first().waitFor({ state: 'visible' });
  const listed = await rows.evaluateAll((items) => items.map((li) => ({
    path: li.querySelector('.skipped-path').textContent,
    reason: li.querySelector('.skipped-reason').textContent,
  })));
  const byPath = Object.fromEntries(listed.map((r) => [r.path, r.reason]));
  assert.deepEqual(Object.keys(byPath).sort(), [odd.preset, odd.broken, odd.odd].sort());
  assert.equal(byPath[odd.preset], '预设，属于创意工坊项目 2003');
  assert.equal(byPath[odd.broken], 'project.json 不是有效的 JSON 对象');
  assert.equal(byPath[odd.odd], '未知的项目类型「preset」');
  await screenshot(page, 'index-skipped-open');

  // Closing it again hides the list; the count stays.
  await count.click();
  await rows.first().waitFor({ state: 'hidden' });
  assert.equal(await count.isVisible(), true);
  assert.deepEqual(page.errors, []);
});

test('a later scan without passed-over folders hides the count again', async () => {
  await scan(path.join(svc.workshop, '2001'));
  await page.waitForFunction(() => document.querySelectorAll('#lib-grid .card').length === 1);
  assert.equal(await page.locator('#lib-skipped').isHidden(), true);
});
