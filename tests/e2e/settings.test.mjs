// Settings page: save and reload, Steam detection, input folder check, and the
// background image library with the live appearance.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startTarnwick, launchBrowser, openPage, screenshot, makePng, writeProjects, FIXTURE_PROJECTS, openAdvanced } from './helpers.mjs';

const STEAM_ITEMS = FIXTURE_PROJECTS.filter((p) => p.type === 'scene' || p.type === 'video');

let svc;
let browser;
let page;

before(async () => {
  svc = await startTarnwick();
  // Workshop items inside the fake Steam install, for detection and the folder check:
  // fewer than in the other input folder, so a page can tell the two scans apart.
  writeProjects(svc.steamPaths.workshop, STEAM_ITEMS);
  browser = await launchBrowser();
  page = await openPage(browser, svc.url + '/settings');
});

after(async () => {
  await browser?.close();
  await svc?.stop();
});

const readConfig = () => JSON.parse(fs.readFileSync(path.join(svc.appDir, 'config.json'), 'utf8'));

test('settings are saved whole and come back after a reload', async () => {
  assert.equal(await page.inputValue('#set-repkg'), './static/assets/RePKG.exe');
  assert.equal(await page.isChecked('#set-overwrite'), false);
  await page.fill('#set-input', svc.workshop);
  await page.fill('#set-output', svc.output);
  await openAdvanced(page);
  await page.fill('#set-repkg', svc.repkg);
  await page.check('#set-overwrite');
  await page.uncheck('#set-copyPreview');
  assert.equal(await page.isVisible('#dirty-mark'), true);
  assert.match(await page.textContent('#save-note'), /替换全部设置/);
  await page.click('#btn-save');
  await page.waitForSelector('.toast.success >> text=设置已保存');
  assert.equal(await page.isVisible('#dirty-mark'), false);

  const user = readConfig().user;
  assert.equal(user.inputPath, svc.workshop);
  assert.equal(user.outputPath, svc.output);
  assert.deepEqual(user.options, { convertTex: true, copyProject: true, overwrite: true, recursive: true, copyPreview: false, onlyChanged: false, outputNames: 'id' });
  assert.deepEqual(user.appearance, { backgroundImage: '', backgroundOpacity: 0.15, backgroundBlur: 0 });

  await page.reload();
  await page.waitForSelector('body[data-ready="true"]');
  assert.equal(await page.inputValue('#set-input'), svc.workshop);
  assert.equal(await page.inputValue('#set-output'), svc.output);
  assert.equal(await page.inputValue('#set-repkg'), svc.repkg);
  // A RePKG path of the user's own keeps the expert options unfolded.
  assert.equal(await page.$eval('#settings-advanced', (d) => d.open), true);
  assert.equal(await page.isChecked('#set-overwrite'), true);
  assert.equal(await page.isChecked('#set-copyPreview'), false);

  // The library page takes its defaults from the same settings and scans at once.
  const lib = await openPage(browser, svc.url + '/');
  assert.equal(await lib.inputValue('#input-path'), svc.workshop);
  assert.equal(await lib.inputValue('#output-path'), svc.output);
  assert.equal(await lib.isChecked('#opt-overwrite'), true);
  assert.equal(await lib.isChecked('#opt-copyPreview'), false);
  assert.equal(await lib.locator('#lib-grid .card').count(), FIXTURE_PROJECTS.length);
  await lib.context().close();
});

test('Steam detection lists the folders and fills them in on request', async () => {
  await page.click('#btn-detect');
  await page.waitForSelector('#detect-result table');
  const text = await page.textContent('#detect-result');
  assert.ok(text.includes(svc.steamPaths.workshop), text);
  assert.ok(text.includes(svc.steamPaths.myprojects), text);
  assert.match(text, /Wallpaper Engine/);
  const row = page.locator('#detect-result tr', { hasText: '创意工坊目录' });
  await row.locator('button', { hasText: '使用此路径' }).click();
  assert.equal(await page.inputValue('#set-input'), svc.steamPaths.workshop);
  assert.equal(await page.isVisible('#dirty-mark'), true);
  await page.$eval('.settings-scroll', (s) => { s.scrollTop = 0; });
  await screenshot(page, 'settings-steam');
});

test('the library page\'s Steam shortcut fills in the folders and scans', async () => {
  const lib = await openPage(browser, svc.url + '/');
  await lib.fill('#input-path', '');
  await lib.fill('#output-path', '');
  await lib.click('#btn-detect');
  await lib.waitForFunction((n) => document.querySelectorAll('#lib-grid .card').length === n, STEAM_ITEMS.length);
  assert.equal(await lib.inputValue('#input-path'), svc.steamPaths.workshop);
  assert.equal(await lib.inputValue('#output-path'), svc.steamPaths.myprojects);
  await lib.context().close();
});

test('the input folder check counts the item folders', async () => {
  const cases = [
    { path: svc.steamPaths.workshop, cls: 'ok', text: /找到 3 个包含 \.pkg 文件的项目文件夹/ },
    { path: path.join(svc.workshop, '2005'), cls: 'ok', text: /本身包含 \.pkg 文件/ },
    { path: path.join(svc.root, 'missing'), cls: 'bad', text: /不存在/ },
  ];
  for (const c of cases) {
    await page.fill('#set-input', c.path);
    await page.click('#btn-validate');
    await page.waitForFunction((cls) => document.querySelector('#validate-result').classList.contains(cls), c.cls);
    assert.match(await page.textContent('#validate-result'), c.text);
  }
  await page.fill('#set-input', '');
  await page.click('#btn-validate');
  await page.waitForSelector('.toast.error >> text=路径不能为空');
  await page.click('#btn-revert');
  assert.equal(await page.inputValue('#set-input'), svc.workshop);
});

test('backgrounds: upload with a preview, choose, apply live, save, delete', async () => {
  const file = path.join(svc.root, '晚霞.png');
  fs.writeFileSync(file, makePng(320, 180, [250, 120, 40], [40, 20, 120]));
  await page.setInputFiles('#bg-file', file);
  await page.waitForSelector('#upload-preview:not([hidden])');
  assert.ok(await page.$eval('#upload-preview-img', (i) => i.src.startsWith('blob:')));
  await page.click('#btn-upload');
  await page.waitForSelector('.bg-item[data-filename="晚霞.png"][aria-pressed="true"]');
  assert.ok(fs.existsSync(path.join(svc.appDir, 'static', 'assets', 'images', 'background', '晚霞.png')));

  // The chosen image sits behind the page at once, with the slider values.
  await page.waitForFunction(() => {
    const img = document.querySelector('#app-bg img');
    return !img.hidden && img.complete && img.naturalWidth === 320;
  });
  // A library page open beside it follows the sliders live, before any save.
  const beside = await page.context().newPage();
  await beside.goto(svc.url + '/');
  await beside.waitForSelector('body[data-ready="true"]');
  await page.fill('#set-opacity', '0.5');
  await page.fill('#set-blur', '6');
  const style = await page.$eval('#app-bg img', (i) => ({ o: i.style.opacity, f: i.style.filter }));
  assert.deepEqual(style, { o: '0.5', f: 'blur(6px)' });
  await beside.waitForFunction(() => {
    const img = document.querySelector('#app-bg img');
    return !img.hidden && img.style.opacity === '0.5' && img.style.filter === 'blur(6px)' && img.getAttribute('src').endsWith(encodeURIComponent('晚霞.png'));
  });
  await beside.close();
  assert.equal(await page.textContent('#opacity-value'), '50%');
  await page.click('#btn-save');
  await page.waitForSelector('.toast.success >> text=设置已保存');
  assert.deepEqual(readConfig().user.appearance, { backgroundImage: '晚霞.png', backgroundOpacity: 0.5, backgroundBlur: 6 });
  await screenshot(page, 'settings');

  // The library page shows the same background.
  const lib = await openPage(browser, svc.url + '/');
  await lib.waitForFunction(() => {
    const img = document.querySelector('#app-bg img');
    return !img.hidden && img.complete && img.naturalWidth === 320;
  });
  assert.equal(await lib.$eval('#app-bg img', (i) => i.style.filter), 'blur(6px)');
  await screenshot(lib, 'index-with-background');
  await lib.context().close();

  // A file that is no image is refused by the page, whatever its name: nothing is uploaded.
  for (const [name, bytes] of [['notes.txt', 'text'], ['假的.png', 'not a picture at all'], ['empty.gif', '']]) {
    const bad = path.join(svc.root, name);
    fs.writeFileSync(bad, bytes);
    await page.setInputFiles('#bg-file', bad);
    await page.locator('.toast.error', { hasText: `“${name}”不是图片文件，未上传` }).waitFor();
    assert.equal(await page.isVisible('#upload-preview'), false, name);
    assert.equal(await page.inputValue('#bg-file'), '', name);
  }
  // An image under a name of another format is refused with the service's message.
  const tiff = path.join(svc.root, 'scan.tiff');
  fs.writeFileSync(tiff, makePng(16, 9, [0, 0, 0], [255, 255, 255]));
  await page.setInputFiles('#bg-file', tiff);
  await page.click('#btn-upload');
  await page.waitForSelector('.toast.error >> text=不支持的图片格式');
  await page.click('#btn-upload-cancel');
  assert.deepEqual(fs.readdirSync(path.join(svc.appDir, 'static', 'assets', 'images', 'background')), ['晚霞.png']);

  await page.locator('.bg-wrap', { hasText: '晚霞.png' }).locator('.del').click();
  await page.locator('dialog[open] .dlg-confirm').click();
  await page.waitForSelector('.toast.success >> text=背景图片已删除');
  await page.locator('.bg-item[data-filename="晚霞.png"]').waitFor({ state: 'detached' });
  assert.ok(!fs.existsSync(path.join(svc.appDir, 'static', 'assets', 'images', 'background', '晚霞.png')));
  assert.equal(await page.$eval('#app-bg img', (i) => i.hidden), true);
  assert.equal(await page.getAttribute('.bg-item[data-filename=""]', 'aria-pressed'), 'true');
  // The stored settings lose the deleted image at once, so no page asks for it again.
  await page.locator('.toast', { hasText: '已删除正在使用的背景图片' }).waitFor();
  assert.equal(readConfig().user.appearance.backgroundImage, '');
  assert.equal(readConfig().user.appearance.backgroundOpacity, 0.5);
  assert.equal(await page.isVisible('#dirty-mark'), false);
  assert.deepEqual(page.errors, []);
});

test('settings page at 1000 by 700 in the dark theme', async () => {
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.emulateMedia({ colorScheme: 'dark' });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
  assert.equal(overflow, false);
  assert.ok(await page.isVisible('#btn-save'));
  await screenshot(page, 'settings-dark-1000x700');
});

test('leaving with unsaved changes asks first', async () => {
  await page.click('#set-input');
  await page.fill('#set-input', path.join(svc.root, 'changed'));
  assert.equal(await page.isVisible('#dirty-mark'), true);
  const question = page.waitForEvent('dialog');
  await page.close({ runBeforeUnload: true });
  const dialog = await question;
  assert.equal(dialog.type(), 'beforeunload');
  // Staying keeps the page with its changes.
  await dialog.dismiss();
  assert.equal(new URL(page.url()).pathname, '/settings');
  assert.equal(await page.inputValue('#set-input'), path.join(svc.root, 'changed'));
});

test('the banner shows as soon as the service is gone, before any save', async () => {
  assert.equal(await page.isHidden('#offline-banner'), true);
  await svc.stop();
  await page.waitForSelector('#offline-banner:not([hidden])');
  assert.match(await page.textContent('#offline-banner'), /无法连接到 Tarnwick 服务/);
});
