// The program on the pages: the notice of browser mode (Windows without Edge) with its "退出",
// in both languages and on both pages, none in the other modes; and "打开日志文件夹" on the
// settings page.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startTarnwick, launchBrowser, openPage, apiCall } from './helpers.mjs';

let browser;
const services = [];

before(async () => { browser = await launchBrowser(); });
after(async () => {
  await browser?.close();
  for (const svc of services) await svc.stop();
});

async function start(options) {
  const svc = await startTarnwick(options);
  services.push(svc);
  return svc;
}

test('browser mode: a notice on both pages, and 退出 ends the program', async () => {
  const svc = await start({ mode: 'browser' });
  for (const [locale, notice, quit] of [
    ['zh-CN', '未找到 Microsoft Edge WebView2，Tarnwick 的页面在默认浏览器中打开。关闭全部 Tarnwick 页面 30 秒后，Tarnwick 会自动退出。', '退出'],
    ['en-US', 'Microsoft Edge WebView2 was not found, so Tarnwick’s pages open in your default browser. Tarnwick quits by itself 30 seconds after its last page is closed.', 'Quit'],
  ]) {
    for (const route of ['/', '/settings']) {
      const page = await openPage(browser, svc.url + route, { locale });
      await page.waitForSelector('#browser-notice');
      assert.equal(await page.textContent('#browser-notice span'), notice, `${locale} ${route}`);
      assert.equal(await page.textContent('#btn-quit'), quit, `${locale} ${route}`);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    }
  }
  const page = await openPage(browser, svc.url + '/settings');
  await page.click('#btn-quit');
  await page.waitForFunction(() => !document.querySelector('#btn-quit'));
  assert.equal(await page.textContent('#browser-notice span'), 'Tarnwick 已退出，可以关闭此页面。');
  await page.context().close();
});

test('desktop and web mode: no notice, and the quit route refuses', async () => {
  for (const mode of ['desktop', 'web']) {
    const svc = await start({ mode });
    const page = await openPage(browser, svc.url + '/');
    // The page asked the service and chose not to show it.
    await page.waitForLoadState('networkidle');
    assert.equal(await page.$('#browser-notice'), null, mode);
    await page.context().close();
    const answer = await apiCall(svc.url, '/api/quit', {});
    assert.deepEqual(answer, { success: false, error: '只有在浏览器中打开页面时才能从页面退出 Tarnwick', error_key: 'program.quit_browser_only', error_params: {} }, mode);
    const info = await apiCall(svc.url, '/api/instance');
    assert.equal(info.data.mode, mode);
    assert.equal(info.data.app, 'Tarnwick');
  }
});

test('打开日志文件夹 opens the folder of the log file', async () => {
  const svc = await start({ logDir: '日志' });
  const page = await openPage(browser, svc.url + '/settings');
  assert.equal(await page.textContent('#btn-log-folder'), '打开日志文件夹');
  await page.click('#btn-log-folder');
  const folder = path.join(svc.root, '日志');
  for (let i = 0; i < 50 && !fs.existsSync(svc.openLog); i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(fs.readFileSync(svc.openLog, 'utf8').trim(), folder);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('without a log folder the button says so', async () => {
  const svc = await start();
  const page = await openPage(browser, svc.url + '/settings', { locale: 'en-US' });
  await page.click('#btn-log-folder');
  await page.waitForSelector('.toast');
  assert.match(await page.textContent('.toast'), /There is no log folder/);
  await page.context().close();
});
