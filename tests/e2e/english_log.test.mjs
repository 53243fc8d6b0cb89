// The English page shows the task's log and the service's toasts in English: every line and
// every answer is drawn from the page's own table by its message key. A real run with
// extracted, copied, skipped and failed projects, a stop, and a refused request; the Chinese page
// shows the same log in Chinese.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startTarnwick, launchBrowser, openPage, screenshot, apiCall, scanWith, setOverwrite, reportOwnText, FIXTURE_PROJECTS } from './helpers.mjs';

const HAN = /[\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff]/u;

let svc;
let browser;
const pages = {};

before(async () => {
  svc = await startTarnwick();
  // 2001 fails with a system error the tool names; the others are extracted or copied.
  fs.writeFileSync(path.join(svc.workshop, '2001', 'fake-repkg.json'),
    JSON.stringify({ exit: 1, stderr: "条目 'scene.json' 无法写入: Read-only file system\n", write_files: false }));
  browser = await launchBrowser();
  for (const [lang, locale] of [['zh', 'zh-CN'], ['en', 'en-US']]) pages[lang] = await openPage(browser, svc.url + '/', { locale });
});

after(async () => {
  await browser?.close();
  await svc?.stop();
});

// The log's text without the data it names: the projects' titles (some are Chinese).
async function ownLogText(page) {
  let text = await page.textContent('#log');
  for (const p of FIXTURE_PROJECTS) text = text.split(p.title).join('');
  return text;
}

const stateIs = (page, text) => page.waitForFunction((t) => document.querySelector('#task-state').textContent === t, text);

test('the log of a run, a run that skips, a stop and a refused request are English on the English page', async () => {
  const en = pages.en;
  await scanWith(en, { output: svc.output, repkg: svc.repkg, input: svc.workshop });
  await setOverwrite(en, false);

  // A run with extracted, copied and failed projects.
  await en.click('#btn-extract-all');
  await stateIs(en, 'Finished');
  let log = await ownLogText(en);
  assert.match(log, /Task statistics/);
  assert.match(log, /✓ Done/);
  assert.match(log, /✗ Failed/);
  assert.match(log, /Took [\d.]+ s/);
  assert.doesNotMatch(log, HAN, log);
  // The report beside it, titles and paths left out as data.
  const report = await reportOwnText(en);
  assert.match(report, /read-only/);
  assert.doesNotMatch(report, HAN, report);

  // Again without overwriting: every project is skipped.
  await en.click('#btn-extract-all');
  await stateIs(en, 'Finished');
  log = await ownLogText(en);
  assert.match(log, /skipped/i);
  assert.doesNotMatch(log, HAN, log);

  // A stop while a scene is held by the tool.
  const held = path.join(svc.workshop, '2005', 'fake-repkg.json');
  fs.writeFileSync(held, JSON.stringify({ wait_for: path.join(svc.root, 'gate-2005') }));
  await setOverwrite(en, true);
  await en.click('#btn-extract-all');
  await en.waitForFunction(() => /Neon Tokyo/.test(document.querySelector('#current-item').textContent));
  await en.click('#btn-stop');
  await stateIs(en, 'Stopped');
  log = await ownLogText(en);
  assert.doesNotMatch(log, HAN, log);
  fs.writeFileSync(path.join(svc.root, 'gate-2005'), 'go');
  fs.rmSync(held);
  await screenshot(en, 'english-log-stopped');

  // A refused request: its toast is English too.
  await en.fill('#input-path', path.join(svc.root, 'no-such-folder'));
  await en.click('#btn-scan');
  const toast = en.locator('.toast.error').last();
  await toast.waitFor();
  assert.match(await toast.textContent(), /^Input folder does not exist/);
  assert.doesNotMatch(await en.textContent('.toasts'), HAN);
  assert.deepEqual(en.errors, []);

  // The Chinese page shows the same log in Chinese, indented as the service writes it.
  const zh = pages.zh;
  await zh.reload();
  await zh.waitForSelector('#log .log-line');
  const zhLog = await zh.textContent('#log');
  assert.match(zhLog, /任务被用户停止|正在停止任务/);
  assert.match(zhLog, / {2}输入目录: /);
  // Line by line the Chinese page shows what the service wrote, though it draws each by its key.
  const logs = (await apiCall(svc.url, '/api/task')).data.logs;
  const shown = await zh.$$eval('#log .log-line .msg', (ms) => ms.map((m) => m.textContent));
  assert.equal(shown.length, logs.length);
  logs.forEach((e, i) => assert.equal(shown[i], e.message.replace(/错误: (?:错误: )+/g, '错误: '), `${e.key}: ${e.message}`));
  assert.deepEqual(zh.errors, []);

  // Switched to English in place, the lines already drawn follow.
  await zh.click('#lang-switch [data-lang="en"]');
  await zh.waitForFunction(() => document.documentElement.lang === 'en');
  assert.doesNotMatch(await ownLogText(zh), HAN);
});
