// The pages in Chinese and in English: the language follows the browser until the switch in
// the top bar overrides it; the choice is kept in the user settings and in the browser, and
// applies at once to both pages. The main paths run in both languages, and every text shown
// must come from the table of the page's language (or be data); the layout holds in both at
// 1000x700 and 1400x900 and at 200 % zoom of both.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startTarnwick, fillRepkg, launchBrowser, openPage, screenshot, makePng, apiCall, FIXTURE_PROJECTS } from './helpers.mjs';
import { strayTexts, layoutFaults } from './texts.mjs';

let svc;
let browser;

// The broken scene project: its unpacker fails, so an extraction has one failure.
const BROKEN = '2001';
const LOCALES = { zh: 'zh-CN', en: 'en-US' };

// A stand-in for the service's English messages, in this test's own application folder: a
// few fixed messages and one prefix, the rest unchanged.
const SERVICE_EN = `export function serviceTextEn(text) {
  const fixed = { '输入路径不存在': 'Input folder does not exist' };
  if (fixed[text]) return fixed[text];
  if (text.startsWith('错误: ')) return 'Error: ' + text.slice(4);
  return text;
}
`;

before(async () => {
  svc = await startTarnwick();
  fs.writeFileSync(path.join(svc.appDir, 'static', 'js', 'lang', 'service_en.js'), SERVICE_EN);
  fs.writeFileSync(path.join(svc.workshop, BROKEN, 'fake-repkg.json'),
    JSON.stringify({ exit: 1, stderr: `错误: 包文件已损坏 ${BROKEN}\n`, write_files: false }));
  // A preset of another item: the scan passes it over and says why.
  fs.mkdirSync(path.join(svc.workshop, '3002 预设'));
  fs.writeFileSync(path.join(svc.workshop, '3002 预设', 'project.json'), JSON.stringify({ title: 'Animated clock', dependency: '2003' }));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await svc?.stop();
});

const readUser = () => JSON.parse(fs.readFileSync(path.join(svc.appDir, 'config.json'), 'utf8')).user;
const titleOf = (id) => FIXTURE_PROJECTS.find((p) => p.id === id).title;

async function assertTablesOnly(page, where) {
  assert.deepEqual(await strayTexts(page), [], where);
}

// Expected texts of the main paths, per language.
const EXPECT = {
  zh: {
    nav: '库', summary: /^共 6 个项目 · [\d.]+ MB$/, selected: '已选择 2 个', extract: '提取所选（2）', finished: '已完成',
    stats: '已提取 0 · 已复制 1 · 已跳过 0 · 失败 1', failedToast: '提取完成，1 个项目失败', reason: `错误: 包文件已损坏 ${BROKEN}`,
    missing: '输入路径不存在', saved: '设置已保存', title: 'Tarnwick · 设置', badge: '场景', skipped: '1 个文件夹未列出',
    deleted: '删除结果：成功 1 个，失败 0 个',
  },
  en: {
    nav: 'Library', summary: /^6 projects · [\d.]+ MB$/, selected: '2 selected', extract: 'Extract selected (2)', finished: 'Finished',
    stats: 'Extracted 0 · Copied 1 · Skipped 0 · Failed 1', failedToast: 'Extraction finished, 1 project failed', reason: `Error: 包文件已损坏 ${BROKEN}`,
    missing: 'Input folder does not exist', saved: 'Settings saved', title: 'Tarnwick · Settings', badge: 'Scene', skipped: '1 folder not listed',
    deleted: 'Delete results: 1 deleted, 0 failed',
  },
};

for (const lang of ['zh', 'en']) {
  test(`${lang}: a scan, a selection and an extraction with one failure, every text from the table`, async () => {
    const x = EXPECT[lang];
    const page = await openPage(browser, svc.url + '/', { locale: LOCALES[lang] });
    assert.equal(await page.getAttribute('html', 'lang'), lang === 'en' ? 'en' : 'zh-CN');
    assert.equal(await page.textContent('.places a[href="/"]'), x.nav);
    assert.equal(await page.getAttribute(`#lang-switch [data-lang="${lang}"]`, 'aria-pressed'), 'true');
    await assertTablesOnly(page, 'empty library');

    // A scan of a missing folder: the service's message, in the page's language.
    await page.fill('#input-path', path.join(svc.workshop, 'missing'));
    await page.click('#btn-scan');
    await page.locator('.toast.error', { hasText: x.missing }).waitFor();
    assert.equal(await page.textContent('#lib-empty p'), x.missing);
    await assertTablesOnly(page, 'failed scan');
    await page.locator('.toast.error button').first().click();

    await page.fill('#output-path', path.join(svc.root, `out-${lang}`));
    await fillRepkg(page, svc.repkg);
    await page.fill('#input-path', svc.workshop);
    await page.click('#btn-scan');
    await page.waitForFunction((n) => document.querySelectorAll('#lib-grid .card').length === n, FIXTURE_PROJECTS.length);
    assert.match(await page.textContent('#summary'), x.summary);
    assert.equal(await page.locator('#lib-grid .card', { hasText: 'Neon Tokyo' }).locator('.badge').textContent(), x.badge);
    assert.equal(await page.textContent('#lib-skipped-count'), x.skipped);
    await page.click('#lib-skipped-count');
    await assertTablesOnly(page, 'skipped folders');
    await page.click('#lib-skipped-count');

    await page.locator('#lib-grid .card', { hasText: titleOf(BROKEN) }).click();
    await page.locator('#lib-grid .card', { hasText: titleOf('2002') }).click();
    assert.equal(await page.textContent('#lib-selcount'), x.selected);
    assert.equal(await page.textContent('#btn-extract-selected'), x.extract);
    await assertTablesOnly(page, 'selection');
    await screenshot(page, `lang-${lang}-index-1400`);

    await page.click('#btn-extract-selected');
    await page.waitForFunction((t) => document.querySelector('#task-state').textContent === t, x.finished);
    assert.equal(await page.textContent('#task-stats'), x.stats);
    await page.locator('.toast.warning', { hasText: x.failedToast }).waitFor();
    assert.equal(await page.textContent('#task-report .failures .reason'), x.reason);
    // The log in the page's language, the tool's own line as the tool wrote it.
    assert.match(await page.textContent('#log'), new RegExp(`${lang === 'en' ? 'Error' : '错误'}: 包文件已损坏 ${BROKEN}`));
    await assertTablesOnly(page, 'report');
    await screenshot(page, `lang-${lang}-report-1400`);
    await page.setViewportSize({ width: 1000, height: 700 });
    await screenshot(page, `lang-${lang}-report-1000`);
    await page.setViewportSize({ width: 1400, height: 900 });

    // The output view and the delete dialog.
    await page.click('#tab-output');
    await page.waitForFunction(() => document.querySelectorAll('#out-grid .card').length === 1);
    await page.locator('#out-grid .card').first().click();
    await page.click('#btn-out-delete');
    await page.locator('dialog[open]').waitFor();
    await assertTablesOnly(page, 'delete dialog');
    await page.locator('dialog[open] .dlg-confirm').click();
    await page.waitForSelector('#delete-results:not([hidden])');
    assert.match(await page.textContent('#delete-results h2'), new RegExp(`^${x.deleted}`));
    await assertTablesOnly(page, 'delete results');
    await page.click('#tab-library');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test(`${lang}: the settings page saves, checks and detects, every text from the table`, async () => {
    const x = EXPECT[lang];
    const page = await openPage(browser, svc.url + '/settings', { locale: LOCALES[lang] });
    assert.equal(await page.title(), x.title);
    await assertTablesOnly(page, 'settings');
    await page.fill('#set-input', svc.workshop);
    await page.click('#btn-validate');
    await page.waitForFunction(() => document.querySelector('#validate-result').classList.contains('ok'));
    await page.click('#btn-detect');
    await page.waitForSelector('#detect-result table');
    // The background library with an image in it, and the file about to be uploaded.
    const file = path.join(svc.root, `晚霞-${lang}.png`);
    fs.writeFileSync(file, makePng(64, 36, [250, 120, 40], [40, 20, 120]));
    await page.setInputFiles('#bg-file', file);
    await page.waitForSelector('#upload-preview:not([hidden])');
    await assertTablesOnly(page, 'upload preview');
    await page.click('#btn-upload');
    await page.waitForSelector(`.bg-item[data-filename="晚霞-${lang}.png"][aria-pressed="true"]`);
    await assertTablesOnly(page, 'background library');
    await page.click('.bg-item[data-filename=""]');
    await page.check('#set-overwrite');
    await page.click('#btn-save');
    await page.locator('.toast.success', { hasText: x.saved }).waitFor();
    assert.equal(readUser().options.overwrite, true);
    await assertTablesOnly(page, 'settings after save');
    await page.$eval('.settings-scroll', (s) => { s.scrollTop = 0; });
    await screenshot(page, `lang-${lang}-settings-1400`);
    await page.setViewportSize({ width: 1000, height: 700 });
    await screenshot(page, `lang-${lang}-settings-1000`);
    await page.uncheck('#set-overwrite');
    await page.click('#btn-save');
    await page.locator('.toast.success', { hasText: x.saved }).last().waitFor();
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
}

test('the text check finds a forgotten text, an attribute and a text of the other language', async () => {
  const page = await openPage(browser, svc.url + '/', { locale: 'en-US' });
  assert.deepEqual(await strayTexts(page), []);
  await page.evaluate(async () => {
    const { tx, setText } = await import('/static/js/i18n.js');
    const box = document.createElement('div');
    box.id = 'probe';
    box.innerHTML = '<span>Forgotten words</span><button title="提取"></button><b data-value>星空</b><i></i>';
    setText(box.querySelector('i'), tx('lib.scan'));
    box.querySelector('i').textContent = '扫描';
    document.body.append(box);
  });
  const found = await strayTexts(page);
  assert.deepEqual(found.map((p) => p.text), ['Forgotten words', '扫描', '提取']);
  await page.context().close();
});

test('the browser\'s languages choose until the switch does; the choice is kept and applies to both pages', async () => {
  const cases = [
    { languages: 'zh-TW', lang: 'zh' }, { languages: 'de-DE', lang: 'en' }, { languages: 'en-GB', lang: 'en' },
  ];
  for (const c of cases) {
    const p = await openPage(browser, svc.url + '/', { locale: c.languages });
    assert.equal(await p.evaluate(async () => (await import('/static/js/i18n.js')).language()), c.lang, c.languages);
    await p.context().close();
  }
  const pick = await (await openPage(browser, svc.url + '/')).evaluate(async () => {
    const { browserLanguage } = await import('/static/js/locale.js');
    return [['fr', 'zh-CN', 'en'], ['fr', 'en-US', 'zh'], ['zh'], [], ['ZH-hk']].map(browserLanguage);
  });
  assert.deepEqual(pick, ['zh', 'en', 'zh', 'en', 'zh']);

  // Chinese browser; the switch makes both pages English at once.
  const lib = await openPage(browser, svc.url + '/', { locale: 'zh-CN' });
  const context = lib.context();
  const settings = await context.newPage();
  settings.errors = [];
  settings.on('pageerror', (e) => settings.errors.push(e));
  await settings.goto(svc.url + '/settings');
  await settings.waitForSelector('body[data-ready="true"]');
  assert.equal(await settings.textContent('h1'), '设置');
  const before = readUser();
  await lib.click('#lang-switch [data-lang="en"]');
  assert.equal(await lib.getAttribute('html', 'lang'), 'en');
  assert.equal(await lib.textContent('#btn-scan'), 'Scan');
  assert.equal(await lib.getAttribute('#search', 'placeholder'), 'Search projects');
  await settings.waitForFunction(() => document.documentElement.lang === 'en' && document.querySelector('h1').textContent === 'Settings');
  assert.equal(await settings.title(), 'Tarnwick · Settings');
  // Kept in the settings store, every other setting as it was, and in the browser.
  await waitFor(() => readUser().language === 'en');
  assert.deepEqual({ ...readUser(), language: undefined }, { ...before, language: undefined });
  assert.equal(await lib.evaluate(() => localStorage.getItem('tarnwick-language')), 'en');
  // The switch counts as no change of the settings form.
  assert.equal(await settings.isVisible('#dirty-mark'), false);

  // After a reload, in a Chinese browser.
  await lib.reload();
  await lib.waitForSelector('body[data-ready="true"]');
  assert.equal(await lib.textContent('#btn-scan'), 'Scan');
  assert.equal(await lib.getAttribute('#lang-switch [data-lang="en"]', 'aria-pressed'), 'true');

  // Another browser (nothing stored there) takes the choice from the settings store.
  const other = await openPage(browser, svc.url + '/settings', { locale: 'zh-CN' });
  assert.equal(await other.textContent('h1'), 'Settings');
  assert.equal(await other.evaluate(() => localStorage.getItem('tarnwick-language')), 'en');
  // A save of the settings form keeps the choice.
  await other.check('#set-overwrite');
  await other.click('#btn-save');
  await other.locator('.toast.success', { hasText: 'Settings saved' }).waitFor();
  assert.equal(readUser().language, 'en');
  await other.uncheck('#set-overwrite');
  await other.click('#btn-save');
  await other.context().close();

  // Back to Chinese from the settings page: the library page follows, texts made since included.
  await lib.fill('#input-path', svc.workshop);
  await lib.click('#btn-scan');
  await lib.waitForFunction(() => document.querySelectorAll('#lib-grid .card').length > 0);
  assert.match(await lib.textContent('#summary'), /^6 projects/);
  await settings.click('#lang-switch [data-lang="zh"]');
  await lib.waitForFunction(() => document.documentElement.lang === 'zh-CN');
  assert.match(await lib.textContent('#summary'), /^共 6 个项目/);
  assert.equal(await lib.locator('#lib-grid .card .badge').first().evaluate((b) => /[场视网应]/.test(b.textContent)), true);
  await waitFor(() => readUser().language === 'zh');
  await assertTablesOnly(lib, 'after the switch back');
  assert.deepEqual(lib.errors, []);
  assert.deepEqual(settings.errors, []);
  await context.close();
});

test('layout holds in both languages at 1000x700 and 1400x900, and at 200 % zoom of both, on both pages', async () => {
  for (const lang of ['zh', 'en']) {
    for (const route of ['/', '/settings']) {
      const page = await openPage(browser, svc.url + route, { locale: LOCALES[lang] });
      await page.evaluate(async (l) => (await import('/static/js/i18n.js')).setLanguage(l, { store: false }), lang);
      if (route === '/') {
        await page.fill('#input-path', svc.workshop);
        await page.click('#btn-scan');
        await page.waitForFunction(() => document.querySelectorAll('#lib-grid .card').length > 0);
        await page.locator('#lib-grid .card').nth(1).click();
      }
      // 200 % zoom leaves half the window's width and height in CSS pixels.
      for (const size of [{ width: 1000, height: 700 }, { width: 1400, height: 900 }, { width: 500, height: 350 }, { width: 700, height: 450 }]) {
        await page.setViewportSize(size);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        assert.deepEqual(await layoutFaults(page), [], `${lang} ${route} ${size.width}x${size.height}`);
        assert.equal(await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth), false);
        const name = route === '/' ? 'index' : 'settings';
        await screenshot(page, `lang-${lang}-${name}-${size.width}x${size.height}`);
      }
      await page.context().close();
    }
  }
});

test('the layout check finds a cut text and an overlap', async () => {
  // The language is the stored choice of the test before.
  const page = await openPage(browser, svc.url + '/', { width: 1000, height: 700 });
  assert.deepEqual(await layoutFaults(page), []);
  await page.evaluate(() => {
    document.querySelector('#btn-detect').textContent = 'Detect Steam '.repeat(12);
    document.querySelector('.places a[href="/settings"]').style.marginLeft = '-60px';
    const search = document.querySelector('#search');
    search.value = '';
    search.placeholder = 'A hint far longer than the search field can show at this width';
  });
  const faults = await layoutFaults(page);
  assert.ok(faults.some((f) => f.cut === 'btn-detect' || (f.overlap && f.overlap.includes('btn-detect'))), JSON.stringify(faults));
  assert.ok(faults.some((f) => f.overlap && f.overlap.some((n) => n.includes('设置'))), JSON.stringify(faults));
  assert.ok(faults.some((f) => f.cutHint === 'search'), JSON.stringify(faults));
  await page.context().close();
});

test('numbers, sizes and times are written for the page\'s language', async () => {
  const page = await openPage(browser, svc.url + '/');
  const out = await page.evaluate(async () => {
    const i18n = await import('/static/js/i18n.js');
    const v = await import('/static/js/values.js');
    const res = {};
    for (const lang of ['zh', 'en']) {
      i18n.setLanguage(lang, { store: false });
      res[lang] = {
        count: i18n.t('list.total', { n: 12345, size: i18n.size(1536) }),
        one: i18n.t('task.started', { n: 1 }),
        sizes: [0, 1023, 1536, 5 * 1024 ** 4 * 1024].map(v.formatSize),
        time: v.formatTime(new Date(2026, 0, 2, 9, 5, 7)),
      };
    }
    return res;
  });
  assert.deepEqual(out, {
    zh: { count: '共 12,345 个项目 · 1.50 KB', one: '已开始提取 1 个项目', sizes: ['0 B', '1023 B', '1.50 KB', '5120.00 TB'], time: '09:05:07' },
    en: { count: '12,345 projects · 1.50 KB', one: 'Started extracting 1 project', sizes: ['0 B', '1023 B', '1.50 KB', '5120.00 TB'], time: '09:05:07' },
  });
  await page.context().close();
});

test('both tables hold the same keys with the same parameters', async () => {
  const zh = (await import('../../static/js/lang/zh.js')).default;
  const en = (await import('../../static/js/lang/en.js')).default;
  assert.deepEqual(Object.keys(en).sort(), Object.keys(zh).sort());
  const params = (v) => new Set((typeof v === 'string' ? [v] : Object.values(v)).flatMap((s) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1])));
  for (const key of Object.keys(zh)) {
    const z = params(zh[key]);
    for (const form of typeof en[key] === 'string' ? [en[key]] : Object.values(en[key])) {
      for (const p of params(form)) assert.ok(z.has(p), `${key}: {${p}}`);
    }
    if (typeof en[key] === 'string') assert.deepEqual([...params(en[key])].sort(), [...z].sort(), key);
    else assert.ok(typeof en[key].other === 'string', key);
  }
});

test('the page shows nothing until its texts are in the chosen language', async () => {
  await apiCall(svc.url, '/api/settings', { user: { ...readUser(), language: 'en' } });
  const context = await browser.newContext({ locale: 'zh-CN' });
  await context.addInitScript(() => localStorage.setItem('tarnwick-language', 'en'));
  const page = await context.newPage();
  // The texts' module arrives late: meanwhile the page is there but shows nothing.
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route('**/static/js/i18n.js', async (route) => { await held; await route.continue(); });
  // The module scripts hold up DOMContentLoaded: wait for the page's last element instead.
  await page.goto(svc.url + '/', { waitUntil: 'commit' });
  await page.waitForSelector('#toasts', { state: 'attached' });
  const early = await page.evaluate(() => ({
    visibility: getComputedStyle(document.body).visibility,
    text: document.body.innerText.trim(),
  }));
  assert.deepEqual(early, { visibility: 'hidden', text: '' });
  release();
  await page.waitForSelector('body[data-ready="true"]');
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).visibility), 'visible');
  assert.equal(await page.textContent('#btn-scan'), 'Scan');
  await context.close();
});

test('a stored choice that is no language of the pages is passed over', async () => {
  const cases = [
    { stored: 42, local: null, locale: 'en-US', lang: 'en' },
    { stored: 'fr', local: 'xx', locale: 'zh-CN', lang: 'zh' },
    { stored: '<b>en</b>', local: null, locale: 'zh-CN', lang: 'zh' },
    { stored: null, local: 'en', locale: 'zh-CN', lang: 'en' },
  ];
  for (const c of cases) {
    const user = readUser();
    assert.equal((await apiCall(svc.url, '/api/settings', { user: { ...user, language: c.stored } })).success, true);
    const context = await browser.newContext({ locale: c.locale });
    if (c.local) await context.addInitScript((v) => localStorage.setItem('tarnwick-language', v), c.local);
    const page = await context.newPage();
    await page.goto(svc.url + '/');
    await page.waitForSelector('body[data-ready="true"]');
    assert.equal(await page.getAttribute('html', 'lang'), c.lang === 'en' ? 'en' : 'zh-CN', JSON.stringify(c));
    assert.equal(await page.textContent('#btn-scan'), c.lang === 'en' ? 'Scan' : '扫描');
    await context.close();
  }
});

async function waitFor(cond, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      if (cond()) return;
    } catch {
      // The file is being replaced: read it again.
    }
    if (Date.now() > end) throw new Error('condition not reached');
    await new Promise((r) => setTimeout(r, 50));
  }
}
