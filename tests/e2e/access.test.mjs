// The pages as a new user meets them: the first start finds Steam and scans, folders are
// chosen with "浏览…" (and a leading "~"), every state of a walk through both pages passes
// axe-core in both languages, and the layout holds at both window sizes and at 200 % zoom.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startTarnwick, launchBrowser, openPage, screenshot, apiCall, writeProjects, fillRepkg, axeViolations,
  FIXTURE_PROJECTS,
} from './helpers.mjs';
import { layoutFaults } from './texts.mjs';

let svc;
let browser;

const LOCALES = { zh: 'zh-CN', en: 'en-US' };
// The window sizes, and what 200 % zoom leaves of them in CSS pixels.
const SIZES = [
  { width: 1400, height: 900, name: '1400' },
  { width: 1000, height: 700, name: '1000' },
  { width: 700, height: 450, name: '1400-zoom200' },
  { width: 500, height: 350, name: '1000-zoom200' },
];
const ITEM_WITHOUT_PROJECT = '3100000009';

// Steam as it lies on Linux: the client in ~/.steam/steam with a library list naming a second
// library, which holds Wallpaper Engine's manifest (after another game's) and its workshop.
function writeSteamLibraries(home, root) {
  const steam = path.join(home, '.steam', 'steam');
  const main = path.join(steam, 'steamapps');
  fs.mkdirSync(main, { recursive: true });
  fs.writeFileSync(path.join(steam, 'steam.sh'), '#!/bin/sh\n');
  const library = path.join(root, 'SteamLibrary');
  const apps = path.join(library, 'steamapps');
  fs.writeFileSync(path.join(main, 'libraryfolders.vdf'), [
    '"libraryfolders"', '{',
    '\t"0"', '\t{', `\t\t"path"\t\t"${steam}"`, '\t\t"label"\t\t""', '\t\t"contentid"\t\t"5419768916528296762"',
    '\t\t"totalsize"\t\t"0"', '\t\t"apps"', '\t\t{', '\t\t\t"228980"\t\t"190924450"', '\t\t}', '\t}',
    '\t"1"', '\t{', `\t\t"path"\t\t"${library}"`, '\t\t"label"\t\t"SSD"', '\t\t"apps"', '\t\t{', '\t\t\t"431960"\t\t"1240440"', '\t\t}', '\t}',
    '}', ''].join('\n'));
  fs.writeFileSync(path.join(main, 'appmanifest_228980.acf'),
    '"AppState"\n{\n\t"appid"\t\t"228980"\n\t"Universe"\t\t"1"\n\t"name"\t\t"Steamworks Common Redistributables"\n\t"installdir"\t\t"Steamworks Shared"\n}\n');
  fs.mkdirSync(path.join(apps, 'common', 'wallpaper_engine', 'projects', 'myprojects'), { recursive: true });
  fs.writeFileSync(path.join(apps, 'appmanifest_431960.acf'),
    '"AppState"\n{\n\t"appid"\t\t"431960"\n\t"Universe"\t\t"1"\n\t"name"\t\t"Wallpaper Engine"\n\t"StateFlags"\t\t"4"\n' +
    '\t"installdir"\t\t"wallpaper_engine"\n\t"SizeOnDisk"\t\t"1048576"\n\t"UserConfig"\n\t{\n\t\t"language"\t\t"schinese"\n\t}\n}\n');
  const workshop = path.join(apps, 'workshop', 'content', '431960');
  writeProjects(workshop, FIXTURE_PROJECTS.slice(3));
  // An item whose download stopped half-way: a package, no project.json.
  fs.mkdirSync(path.join(workshop, ITEM_WITHOUT_PROJECT));
  fs.writeFileSync(path.join(workshop, ITEM_WITHOUT_PROJECT, 'scene.pkg'), 'PKGV0001');
  return { steam, library, workshop, myprojects: path.join(apps, 'common', 'wallpaper_engine', 'projects', 'myprojects') };
}

before(async () => {
  svc = await startTarnwick({ steam: writeSteamLibraries, sleep: 3 });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await svc?.stop();
});

const readUser = () => {
  const file = path.join(svc.appDir, 'config.json');
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')).user : {};
};
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

async function assertAccessible(page, state) {
  assert.deepEqual(await axeViolations(page), [], state);
}

// The layout check at every size; in one column the grid still gets room for rows of cards.
async function assertLayout(page, state, { shots } = {}) {
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await frames(page);
    assert.deepEqual(await layoutFaults(page), [], `${state} ${size.name}`);
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth), false, `${state} ${size.name}`);
    // With the task drawer open (it can be folded) the grid has less room.
    const grid = await page.$('#view-library:not([hidden]) #lib-scroll');
    const drawer = await page.$('#drawer:not([hidden]):not(.collapsed)');
    if (grid) {
      const h = await grid.evaluate((g) => g.clientHeight);
      assert.ok(h >= (drawer ? 150 : 200), `${state} ${size.name}: grid height ${h}`);
    }
    // Beside the library the start buttons stay in view, the task drawer open or not.
    const start = await page.$('#btn-extract-all');
    if (start && size.width > 820) {
      const r = await start.evaluate((b) => b.getBoundingClientRect().bottom);
      assert.ok(r <= size.height, `${state} ${size.name}: 全部提取 at ${r}`);
    }
    const bar = await page.$('.savebar');
    if (bar) assert.ok((await bar.evaluate((b) => b.getBoundingClientRect().height)) <= Math.max(48, size.height * 0.14), `${state} ${size.name}: save bar`);
    if (shots) await screenshot(page, `${shots}-${size.name}`);
  }
  await page.setViewportSize(SIZES[0]);
  await frames(page);
}

test('the first start finds Steam, fills in the workshop folder and scans it, and says so', async () => {
  assert.equal(readUser().inputPath, undefined);
  const page = await openPage(browser, svc.url + '/');
  const s = svc.steamPaths;
  assert.equal(await page.inputValue('#input-path'), s.workshop);
  assert.equal(await page.inputValue('#output-path'), s.myprojects);
  assert.equal(await page.textContent('#lib-notice'), `已自动找到 Wallpaper Engine 的创意工坊目录并扫描：${s.workshop}`);
  assert.equal(await page.locator('#lib-grid .card').count(), FIXTURE_PROJECTS.length - 3);
  // The half-downloaded item is among the folders not listed, with its reason.
  await page.waitForSelector('#lib-skipped:not([hidden])');
  assert.equal(await page.textContent('#lib-skipped-count'), '1 个文件夹未列出');
  await page.click('#lib-skipped-count');
  assert.equal(await page.textContent('.skipped-list li .skipped-reason'), '有 .pkg 包文件，但没有 project.json');
  assert.equal(await page.textContent('.skipped-list li code'), path.join(s.workshop, ITEM_WITHOUT_PROJECT));
  await screenshot(page, 'first-start');
  assert.equal(readUser().inputPath, s.workshop);
  // The line speaks of that folder only: a scan of another one takes it away.
  await page.fill('#input-path', svc.workshop);
  await page.click('#btn-scan');
  await page.waitForFunction((n) => document.querySelectorAll('#lib-grid .card').length === n, FIXTURE_PROJECTS.length);
  assert.equal(await page.isVisible('#lib-notice'), false);
  await page.context().close();

  // Once a folder is saved the page starts on it without a word.
  const again = await openPage(browser, svc.url + '/');
  assert.equal(await again.inputValue('#input-path'), svc.workshop);
  assert.equal(await again.isVisible('#lib-notice'), false);
  assert.deepEqual(again.errors, []);
  await again.context().close();
});

test('Steam without a workshop folder leaves the input folder and the grid as they were', async () => {
  const page = await openPage(browser, svc.url + '/');
  const before = await page.locator('#lib-grid .card').count();
  const input = await page.inputValue('#input-path');
  assert.ok(before > 0);
  const missing = path.join(svc.steamPaths.steam, 'steamapps', 'workshop', 'content', '431960');
  await page.route('**/api/steam/detect', (route) => route.fulfill({
    json: {
      success: true,
      data: { steam_path: null, workshop_path: missing, wallpaper_projects: null, wallpaper_projects_my: null, wallpaper_found: false, wallpaper_info: null },
    },
  }));
  await page.click('#btn-detect');
  await page.locator('.toast.warning', { hasText: '找到了 Steam，但没有 Wallpaper Engine 的创意工坊目录' }).waitFor();
  assert.equal(await page.inputValue('#input-path'), input);
  assert.equal(await page.locator('#lib-grid .card').count(), before);
  await page.context().close();
});

test('the folder browser walks a real tree and fills the field; "~" becomes the home folder', async () => {
  const tree = path.join(svc.root, 'tree');
  for (const d of ['Alpha', 'beta/inner', '.hidden', '壁纸 收藏']) fs.mkdirSync(path.join(tree, d), { recursive: true });
  fs.writeFileSync(path.join(tree, 'notes.txt'), 'not a folder');
  const page = await openPage(browser, svc.url + '/');
  const listed = () => page.$$eval('dialog[open] .fb-folder', (bs) => bs.map((b) => b.textContent));
  const shownPath = () => page.inputValue('#fb-path');

  await page.fill('#output-path', tree);
  await page.click('#btn-browse-output');
  await page.waitForSelector('dialog.folder-browser[open] .fb-folder');
  assert.equal(await shownPath(), tree);
  assert.deepEqual(await listed(), ['Alpha', 'beta', '壁纸 收藏']);
  await page.check('#fb-hidden');
  assert.deepEqual(await listed(), ['.hidden', 'Alpha', 'beta', '壁纸 收藏']);
  await assertAccessible(page, 'folder browser');
  await screenshot(page, 'folder-browser');

  await page.locator('dialog[open] .fb-folder', { hasText: 'beta' }).click();
  await page.waitForFunction((p) => document.querySelector('#fb-path').value === p, path.join(tree, 'beta'));
  assert.deepEqual(await listed(), ['inner']);
  await page.locator('dialog[open] .fb-pathrow button').first().click(); // 上一级
  await page.waitForFunction((p) => document.querySelector('#fb-path').value === p, tree);

  // The places: the home folder, the file system root, both Steam libraries, the workshop.
  const places = await page.$$eval('dialog[open] .fb-place', (bs) => bs.map((b) => [b.querySelector('.fb-place-kind').textContent, b.querySelector('.fb-place-path').textContent]));
  assert.deepEqual(places.slice(0, 2), [['主文件夹', svc.home], ['磁盘', '/']]);
  for (const p of [['Steam 库', svc.steamPaths.steam], ['Steam 库', svc.steamPaths.library], ['创意工坊', svc.steamPaths.workshop]]) {
    assert.ok(places.some((q) => q[0] === p[0] && q[1] === p[1]), JSON.stringify(places));
  }
  await page.locator('dialog[open] .fb-place', { hasText: '主文件夹' }).click();
  await page.waitForFunction((p) => document.querySelector('#fb-path').value === p, svc.home);

  // A typed folder, a missing one (the reason shows, the dialog stays), then the choice.
  await page.fill('#fb-path', path.join(tree, 'missing'));
  await page.press('#fb-path', 'Enter');
  await page.locator('dialog[open] .fb-status.bad', { hasText: '文件夹不存在' }).waitFor();
  await page.fill('#fb-path', path.join(tree, '壁纸 收藏'));
  await page.press('#fb-path', 'Enter');
  await page.locator('dialog[open] .fb-status', { hasText: '此文件夹中没有子文件夹' }).waitFor();
  await page.click('dialog[open] .dlg-confirm');
  await page.waitForSelector('dialog.folder-browser', { state: 'detached' });
  assert.equal(await page.inputValue('#output-path'), path.join(tree, '壁纸 收藏'));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'output-path');

  // Cancel changes nothing; a field naming no folder opens the browser at the home folder.
  await page.fill('#input-path', path.join(tree, 'notes.txt'));
  await page.click('#btn-browse-input');
  await page.waitForFunction((p) => document.querySelector('dialog[open] #fb-path')?.value === p, svc.home);
  await page.click('dialog[open] .dlg-cancel');
  assert.equal(await page.inputValue('#input-path'), path.join(tree, 'notes.txt'));

  // "~" at the start of a folder field, once the field is left.
  for (const [typed, want] of [['~', svc.home], ['~/wp', path.join(svc.home, 'wp')], ['~user/wp', '~user/wp'], ['a~/b', 'a~/b']]) {
    await page.fill('#input-path', typed);
    await page.press('#input-path', 'Tab');
    await page.waitForFunction(([w]) => document.querySelector('#input-path').value === w, [want]);
  }
  // ... and before a scan started with Enter.
  fs.mkdirSync(path.join(svc.home, 'wallpapers'), { recursive: true });
  await page.fill('#input-path', '~/wallpapers');
  const scan = page.waitForRequest((r) => r.url().endsWith('/api/scan'));
  await page.press('#input-path', 'Enter');
  assert.equal((await scan).postDataJSON().path, path.join(svc.home, 'wallpapers'));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('in the desktop window "浏览…" asks the service for the system folder dialog', async () => {
  const page = await openPage(browser, svc.url + '/settings');
  await page.route('**/api/folders/places', (route) => route.fulfill({ json: { success: true, data: { home: svc.home, places: [], native: true } } }));
  const chosen = path.join(svc.root, '选中的文件夹');
  const asked = [];
  await page.route('**/api/folders/choose', (route) => {
    asked.push(route.request().postDataJSON());
    route.fulfill({ json: { success: true, data: { path: asked.length === 1 ? chosen : null } } });
  });
  await page.fill('#set-output', '~/out');
  await page.click('#btn-browse-output');
  await page.waitForFunction((p) => document.querySelector('#set-output').value === p, chosen);
  assert.deepEqual(asked, [{ path: path.join(svc.home, 'out') }]);
  assert.equal(await page.isVisible('#dirty-mark'), true);
  // Cancelled: the field keeps its folder, and no page dialog opens.
  await page.click('#btn-browse-output');
  await page.waitForFunction(() => !document.querySelector('#btn-browse-output').disabled);
  assert.equal(await page.inputValue('#set-output'), chosen);
  assert.equal(await page.$('dialog[open]'), null);
  assert.equal(asked.length, 2);
  await page.context().close();
});

for (const lang of ['zh', 'en']) {
  test(`${lang}: every state of a walk through both pages passes axe-core, and the layout holds at every size and zoom`, async () => {
    const page = await openPage(browser, svc.url + '/', { locale: LOCALES[lang] });
    await assertAccessible(page, 'after the start');
    await page.fill('#input-path', svc.workshop);
    await page.fill('#output-path', path.join(svc.root, `out-${lang}`));
    await fillRepkg(page, svc.repkg);
    await page.click('#btn-scan');
    await page.waitForFunction((n) => document.querySelectorAll('#lib-grid .card').length === n, FIXTURE_PROJECTS.length);
    await assertAccessible(page, 'scanned');
    // The dark theme (the default where the system asks for none) has the contrast too.
    await page.emulateMedia({ colorScheme: 'dark' });
    await assertAccessible(page, 'scanned, dark');
    await screenshot(page, `walk-${lang}-scanned-dark`);
    await page.emulateMedia({ colorScheme: 'light' });
    await assertLayout(page, 'scanned', { shots: `walk-${lang}-scanned` });

    // The cards say what they show.
    const first = page.locator('#lib-grid .card').first();
    const name = await first.evaluate((c) => c.getAttribute('aria-labelledby').split(' ').map((id) => document.getElementById(id).textContent).join(' '));
    const shown = [await first.locator('.title').textContent(), await first.locator('.badge').textContent(), await first.locator('.size').textContent(),
      ...await first.locator('.tag').allTextContents()];
    assert.ok(shown.length > 3);
    for (const part of shown) {
      assert.ok(name.includes(part), `${name} / ${part}`);
    }

    await page.locator('#lib-grid .card', { hasText: '星空下的城市' }).click();
    await page.locator('#lib-grid .card', { hasText: '数字时钟' }).click();
    await assertAccessible(page, 'selection');
    await assertLayout(page, 'selection');

    // A settings page open beside it shows the task while it runs, with a way back to it.
    const beside = await page.context().newPage();
    await beside.goto(svc.url + '/settings');
    await beside.waitForSelector('body[data-ready="true"]');
    assert.equal(await beside.isVisible('#task-link'), false);
    await page.click('#btn-extract-selected');
    await page.waitForFunction(() => /^(正在提取|Extracting)$/.test(document.querySelector('#task-state').textContent));
    await beside.waitForSelector('#task-link:not([hidden])');
    assert.match(await beside.textContent('#task-link'), lang === 'zh' ? /^\s*提取中 \d+%\s*$/ : /^\s*Extracting \d+%\s*$/);
    assert.equal(await beside.getAttribute('#task-link', 'href'), '/');
    await assertAccessible(page, 'task running');
    await screenshot(page, `walk-${lang}-running`);
    await page.waitForFunction(() => /^(已完成|Finished)$/.test(document.querySelector('#task-state').textContent), null, { timeout: 20000 });
    await beside.waitForSelector('#task-link', { state: 'hidden' });
    await beside.close();
    await assertAccessible(page, 'report');
    await assertLayout(page, 'report', { shots: `walk-${lang}-report` });

    await page.click('#tab-output');
    await page.waitForFunction(() => document.querySelectorAll('#out-grid .card').length === 2);
    await assertAccessible(page, 'output view');
    await assertLayout(page, 'output view');
    await page.click('#tab-library');

    await page.fill('#search', 'zzzz 没有这个');
    await page.waitForFunction(() => !document.querySelector('#lib-empty').hidden);
    await assertAccessible(page, 'empty search');
    await page.fill('#search', '');
    assert.deepEqual(page.errors, []);
    await page.context().close();

    const settings = await openPage(browser, svc.url + '/settings', { locale: LOCALES[lang] });
    await assertAccessible(settings, 'settings');
    await settings.click('#btn-detect');
    await settings.waitForSelector('#detect-result table');
    await settings.fill('#set-input', path.join(svc.root, 'missing'));
    await settings.click('#btn-validate');
    await settings.waitForSelector('#validate-result.bad');
    await assertAccessible(settings, 'settings after detection and a failed check');
    await assertLayout(settings, 'settings', { shots: `walk-${lang}-settings` });
    await settings.click('#btn-revert');
    assert.deepEqual(settings.errors, []);
    await settings.context().close();
  });
}

test('the smaller things: a missing output folder, restoring every default, a success after an error', async () => {
  const page = await openPage(browser, svc.url + '/');
  await page.fill('#output-path', path.join(svc.root, 'no-output-yet'));
  await page.click('#tab-output');
  await page.locator('#out-empty h2', { hasText: '输出目录不存在' }).waitFor();
  assert.equal(await page.textContent('#out-summary'), '扫描失败');
  assert.equal(await page.locator('#out-grid .card').count(), 0);
  await page.click('#tab-library');

  // A newer success takes the place of an older failure.
  await page.evaluate(async () => {
    const { toast } = await import('/static/js/notify.js');
    const { svc: s } = await import('/static/js/i18n.js');
    toast(s('输入路径不存在'), 'error');
    toast(s('缓存已清除'), 'success');
  });
  assert.deepEqual(await page.$$eval('#toasts .toast', (ts) => ts.map((t) => t.className)), ['toast success']);
  await page.context().close();

  const settings = await openPage(browser, svc.url + '/settings');
  const defaults = (await apiCall(svc.url, '/api/settings')).data.defaults;
  await settings.fill('#set-output', path.join(svc.root, 'kept'));
  await settings.check('#set-overwrite');
  await settings.uncheck('#set-copyPreview');
  await settings.fill('#set-opacity', '0.6');
  await settings.click('#btn-defaults');
  const shown = await settings.evaluate(() => ({
    output: document.querySelector('#set-output').value,
    repkg: document.querySelector('#set-repkg').value,
    options: Object.fromEntries(Array.from(document.querySelectorAll('#settings-form .options .switch input')).map((b) => [b.id.slice(4), b.checked])),
    opacity: Number(document.querySelector('#set-opacity').value),
  }));
  assert.deepEqual(shown, {
    output: path.join(svc.root, 'kept'), repkg: defaults.repkgPath, options: (({ outputNames, ...switches }) => switches)(defaults.options), opacity: defaults.appearance.backgroundOpacity,
  });
  assert.equal(await settings.inputValue('#set-outputNames'), defaults.options.outputNames);
  assert.equal(await settings.isVisible('#dirty-mark'), true);
  await settings.click('#btn-revert');
  await settings.context().close();
});

test('at 200 % zoom the pages are one column and every control can be reached and seen', async () => {
  const context = await browser.newContext({ viewport: { width: 700, height: 450 }, deviceScaleFactor: 2, locale: 'zh-CN' });
  const page = await context.newPage();
  await page.goto(svc.url + '/');
  await page.waitForSelector('body[data-ready="true"]');
  await page.fill('#input-path', svc.workshop);
  await page.click('#btn-scan');
  await page.waitForFunction(() => document.querySelectorAll('#lib-grid .card').length > 0);
  const box = (sel) => page.$eval(sel, (e) => { const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width }; });
  // The extraction panel is below the library, as wide as it.
  const lib = await box('.library');
  const aside = await box('.aside');
  assert.ok(aside.top >= lib.top + 200, JSON.stringify({ lib, aside }));
  assert.ok(Math.abs(aside.width - lib.width) < 2);
  await screenshot(page, 'zoom200-index');
  // Tab to the last start button scrolls it into view.
  await page.focus('#btn-extract-all');
  const r = await page.$eval('#btn-extract-all', (e) => { const b = e.getBoundingClientRect(); return [b.top, b.bottom]; });
  assert.ok(r[0] >= 0 && r[1] <= 450, JSON.stringify(r));
  await page.goto(svc.url + '/settings');
  await page.waitForSelector('body[data-ready="true"]');
  // Tabbing to the image file button scrolls the settings, never the window.
  await page.focus('#bg-file');
  assert.equal(await page.evaluate(() => [window.scrollY, document.scrollingElement.scrollTop, document.querySelector('.app').scrollTop].join()), '0,0,0');
  const saveBar = await page.$eval('.savebar', (b) => b.getBoundingClientRect().height);
  assert.ok(saveBar <= 48, String(saveBar));
  await screenshot(page, 'zoom200-settings');
  await context.close();
});

test('searching folds letter forms and case: 𝐊𝐈𝐓𝐄𝐓𝐒𝐔 is found as "kitetsu"', async () => {
  const dir = path.join(svc.root, 'styled');
  writeProjects(dir, [
    { id: '4001', type: 'video', title: '𝐊𝐈𝐓𝐄𝐓𝐒𝐔 ｜ Ｎｅｏｎ', tags: ['Ａｎｉｍｅ'], colors: [[1, 2, 3], [200, 100, 50]], video: 'a.mp4' },
    { id: '4002', type: 'video', title: 'Straße', tags: [], colors: [[1, 2, 3], [200, 100, 50]], video: 'b.mp4' },
    { id: '4003', type: 'video', title: 'Ⅻ ﬁnal', tags: [], colors: [[1, 2, 3], [200, 100, 50]], video: 'c.mp4' },
  ]);
  const page = await openPage(browser, svc.url + '/');
  await page.fill('#input-path', dir);
  await page.click('#btn-scan');
  await page.waitForFunction(() => document.querySelectorAll('#lib-grid .card').length === 3);
  const cases = [['kitetsu', ['4001']], ['KITETSU', ['4001']], ['𝐤𝐢𝐭', ['4001']], ['neon', ['4001']], ['anime', ['4001']],
    ['straße', ['4002']], ['STRASSE', []], ['xii', ['4003']], ['final', ['4003']], ['ＦＩＮＡＬ', ['4003']]];
  for (const [query, want] of cases) {
    await page.fill('#search', query);
    const got = await page.$$eval('#lib-grid .card', (cs) => cs.map((c) => c.title.split('\n')[1].split('/').pop()).sort());
    assert.deepEqual(got, want, query);
  }
  await page.context().close();
});

test('the service\'s answers for the folder routes, from outside', async () => {
  const places = await apiCall(svc.url, '/api/folders/places');
  assert.equal(places.success, true);
  assert.equal(places.data.home, svc.home);
  assert.equal(places.data.native, false);
  const listing = await apiCall(svc.url, `/api/folders?path=${encodeURIComponent(svc.steamPaths.library)}`);
  assert.deepEqual(listing.data, {
    path: svc.steamPaths.library, parent: svc.root,
    folders: [{ name: 'steamapps', path: path.join(svc.steamPaths.library, 'steamapps'), hidden: false }],
  });
  const choose = await apiCall(svc.url, '/api/folders/choose', {});
  assert.equal(choose.success, false);
});
