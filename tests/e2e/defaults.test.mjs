// The defaults of the user settings have one home, the service: both pages take their
// starting values, "restore default" and the RePKG hint from the member "defaults" of
// GET /api/settings, show no value before the settings are in, and leave what they could
// not read to the service's defaults.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startTarnwick, launchBrowser, openPage, apiCall, repoRoot, openAdvanced } from './helpers.mjs';
import { strayTexts } from './texts.mjs';

let svc;
let browser;
let served; // the real answer's data: { user, steam, defaults }

const LOCALES = { zh: 'zh-CN', en: 'en-US' };
const LIBRARY_SWITCHES = { convertTex: '#opt-convertTex', copyProject: '#opt-copyProject', overwrite: '#opt-overwrite', recursive: '#scan-recursive', copyPreview: '#opt-copyPreview', onlyChanged: '#opt-onlyChanged' };

before(async () => {
  svc = await startTarnwick();
  browser = await launchBrowser();
  served = (await apiCall(svc.url, '/api/settings')).data;
});

after(async () => {
  await browser?.close();
  await svc?.stop();
});

// Defaults unlike the service's own, in an answer whose user settings lack those members,
// so that only the member "defaults" can give the page its values.
const OTHER_DEFAULTS = {
  inputPath: '', outputPath: '', repkgPath: '/opt/其他 unpacker/repkg',
  options: { convertTex: false, copyProject: true, overwrite: true, recursive: false, copyPreview: false, onlyChanged: true, outputNames: 'title_id' },
  appearance: { backgroundImage: '', backgroundOpacity: 0.4, backgroundBlur: 7 },
};

async function withOtherDefaults(context) {
  await context.route('**/api/settings', async (route) => {
    if (route.request().method() !== 'GET') return route.continue();
    // A request still in flight when a test closes its page has nobody left to answer: its
    // failure is no failure of the test (a page that never got its settings fails its checks).
    try {
      const res = await route.fetch();
      const body = await res.json();
      const user = body.data.user;
      delete user.repkgPath;
      user.options = {};
      user.appearance = { backgroundImage: '' };
      body.data.defaults = OTHER_DEFAULTS;
      await route.fulfill({ response: res, json: body });
    } catch (e) {
      if (!/disposed|closed/i.test(String(e?.message))) throw e;
    }
  });
}

async function openWith(url, lang, setup) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, locale: LOCALES[lang] });
  if (setup) await setup(context);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e));
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]');
  return page;
}

async function libraryValues(page) {
  const options = {};
  for (const [key, sel] of Object.entries(LIBRARY_SWITCHES)) options[key] = await page.isChecked(sel);
  options.outputNames = await page.inputValue('#opt-outputNames');
  return { repkgPath: await page.inputValue('#repkg-path'), options };
}

async function settingsValues(page) {
  const options = {};
  for (const key of Object.keys(served.defaults.options)) {
    options[key] = key === 'outputNames' ? await page.inputValue('#set-outputNames') : await page.isChecked(`#set-${key}`);
  }
  return {
    repkgPath: await page.inputValue('#set-repkg'),
    options,
    opacity: Number(await page.inputValue('#set-opacity')),
    blur: Number(await page.inputValue('#set-blur')),
    hint: await page.textContent('#repkg-hint'),
  };
}

test('the service names the defaults: the user settings of an empty store', () => {
  assert.deepEqual(served.defaults, served.user);
  assert.deepEqual(Object.keys(served.defaults.options), [...Object.keys(LIBRARY_SWITCHES), 'outputNames']);
  assert.equal(typeof served.defaults.repkgPath, 'string');
  assert.ok(served.defaults.repkgPath);
});

for (const lang of ['zh', 'en']) {
  test(`${lang}: both pages start at the service's defaults, with the hint and "restore default"`, async () => {
    const d = served.defaults;
    const lib = await openPage(browser, svc.url + '/', { locale: LOCALES[lang] });
    assert.deepEqual(await libraryValues(lib), { repkgPath: d.repkgPath, options: d.options });
    assert.deepEqual(await strayTexts(lib), []);
    await lib.context().close();

    const page = await openPage(browser, svc.url + '/settings', { locale: LOCALES[lang] });
    const shown = await settingsValues(page);
    assert.deepEqual({ ...shown, hint: undefined }, {
      repkgPath: d.repkgPath, options: d.options, opacity: d.appearance.backgroundOpacity, blur: d.appearance.backgroundBlur, hint: undefined,
    });
    assert.ok(shown.hint.includes(d.repkgPath), shown.hint);
    await openAdvanced(page);
    await page.fill('#set-repkg', '/somewhere/else');
    await page.click('#btn-repkg-default');
    assert.equal(await page.inputValue('#set-repkg'), d.repkgPath);
    assert.deepEqual(await strayTexts(page), []);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test(`${lang}: other defaults in the answer are what the pages show, restore and save`, async () => {
    const d = OTHER_DEFAULTS;
    const lib = await openWith(svc.url + '/', lang, withOtherDefaults);
    assert.deepEqual(await libraryValues(lib), { repkgPath: d.repkgPath, options: d.options });
    await lib.context().close();

    const page = await openWith(svc.url + '/settings', lang, withOtherDefaults);
    const shown = await settingsValues(page);
    assert.deepEqual({ ...shown, hint: undefined }, {
      repkgPath: d.repkgPath, options: d.options, opacity: d.appearance.backgroundOpacity, blur: d.appearance.backgroundBlur, hint: undefined,
    });
    assert.ok(shown.hint.includes(d.repkgPath), shown.hint);
    // Switching the language keeps the hint's path.
    await page.click(`#lang-switch [data-lang="${lang === 'zh' ? 'en' : 'zh'}"]`);
    assert.ok((await page.textContent('#repkg-hint')).includes(d.repkgPath));
    await page.click(`#lang-switch [data-lang="${lang}"]`);
    await openAdvanced(page);
    await page.fill('#set-repkg', '');
    await page.click('#btn-repkg-default');
    assert.equal(await page.inputValue('#set-repkg'), d.repkgPath);
    // An emptied field saves the default path, as it shows after a reload.
    await page.fill('#set-repkg', '');
    const sent = page.waitForRequest((r) => r.url().endsWith('/api/settings') && r.method() === 'POST');
    await page.click('#btn-save');
    assert.equal((await sent).postDataJSON().user.repkgPath, d.repkgPath);
    assert.deepEqual(page.errors, []);
    await page.context().close();
    assert.equal((await apiCall(svc.url, '/api/settings', { user: served.user })).success, true);
  });
}

test('before the settings are in, the controls they fill are hidden and do not slide in', async () => {
  for (const [url, sel] of [['/', '#opt-convertTex'], ['/settings', '#set-convertTex']]) {
    const context = await browser.newContext({ locale: 'zh-CN' });
    let release;
    const held = new Promise((r) => { release = r; });
    await context.route('**/api/settings', async (route) => { await held; await route.continue(); });
    const page = await context.newPage();
    await page.goto(svc.url + url);
    await page.waitForFunction(() => !document.documentElement.classList.contains('i18n-pending'));
    const early = await page.$eval(sel, (box) => ({ visibility: getComputedStyle(box).visibility, pending: document.documentElement.classList.contains('settings-pending') }));
    assert.deepEqual(early, { visibility: 'hidden', pending: true }, url);
    release();
    await page.waitForSelector('body[data-ready="true"]');
    const late = await page.$eval(sel, (box) => ({
      visibility: getComputedStyle(box).visibility,
      checked: box.checked,
      sliding: document.getAnimations().filter((a) => a instanceof CSSTransition && a.effect.target.closest('[data-setting]')).map((a) => a.transitionProperty),
    }));
    assert.deepEqual(late, { visibility: 'visible', checked: served.defaults.options.convertTex, sliding: [] }, url);
    await context.close();
  }
});

test('settings that cannot be read: the page says so, and leaves the unknown to the service', async () => {
  const aborted = (context) => context.route('**/api/settings', (route) => (route.request().method() === 'GET' ? route.abort() : route.continue()));
  const lib = await openWith(svc.url + '/', 'zh', aborted);
  await lib.locator('.toast.error', { hasText: '读取设置失败' }).waitFor();
  const state = await lib.$$eval('[data-setting]', (els) => els.map((e) => ({ id: e.id, visibility: getComputedStyle(e).visibility, unknown: e.type === 'checkbox' ? e.indeterminate : null })));
  assert.ok(state.every((s) => s.visibility === 'visible'), JSON.stringify(state));
  assert.deepEqual(state.filter((s) => s.unknown !== null).map((s) => [s.id, s.unknown]).sort(),
    Object.values(LIBRARY_SWITCHES).map((sel) => [sel.slice(1), true]).sort());
  // A switch set by hand is known; an empty RePKG path and the other switches are left out.
  await lib.click('label:has(#opt-overwrite)');
  assert.equal(await lib.isChecked('#opt-overwrite'), true);
  await lib.fill('#input-path', svc.workshop);
  await lib.fill('#output-path', path.join(svc.root, 'out-unknown'));
  await lib.route('**/api/extract', (route) => route.fulfill({ json: { success: false, error: '已有提取任务正在运行' } }));
  const sent = lib.waitForRequest((r) => r.url().endsWith('/api/extract'));
  await lib.click('#btn-extract-all');
  assert.deepEqual((await sent).postDataJSON(), { inputPath: svc.workshop, outputPath: path.join(svc.root, 'out-unknown'), options: { overwrite: true }, targets: null });
  assert.deepEqual(await strayTexts(lib), []);
  await lib.context().close();

  const page = await openWith(svc.url + '/settings', 'zh', aborted);
  await page.locator('.toast.error', { hasText: '读取设置失败' }).waitFor();
  assert.equal(await page.isVisible('#settings-form'), true);
  assert.equal(await page.isDisabled('#btn-repkg-default'), true);
  assert.deepEqual((await page.$$eval('#settings-form .options .switch input', (els) => els.map((e) => [e.id, e.indeterminate]))).sort(),
    Object.keys(served.defaults.options).filter((key) => key !== 'outputNames').map((key) => [`set-${key}`, true]).sort());
  await page.click('label:has(#set-overwrite)');
  await page.fill('#set-input', svc.workshop);
  const saved = page.waitForRequest((r) => r.url().endsWith('/api/settings') && r.method() === 'POST');
  await page.click('#btn-save');
  const user = (await saved).postDataJSON().user;
  assert.deepEqual(user, { inputPath: svc.workshop, outputPath: '', options: { overwrite: true }, appearance: {} });
  await page.waitForSelector('.toast.success');
  // The service fills in its defaults for what was left out.
  const after = (await apiCall(svc.url, '/api/settings')).data;
  assert.deepEqual(after.user, { ...served.defaults, inputPath: svc.workshop, options: { ...served.defaults.options, overwrite: true } });
  assert.deepEqual(page.errors, []);
  await page.context().close();
  assert.equal((await apiCall(svc.url, '/api/settings', { user: served.user })).success, true);
});

// The defaults are written only in the service: no page source holds the RePKG path, an
// option's or an appearance value's default, or a switch or slider preset in the markup.
test('no page source keeps a copy of the defaults', () => {
  const files = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (/\.(m?js|html|css)$/.test(e.name)) files.push(p);
    }
  };
  walk(path.join(repoRoot, 'static'));
  walk(path.join(repoRoot, 'templates'));
  const d = served.defaults;
  const repkgFile = d.repkgPath.replace(/^\.\//, '');
  const keys = [...Object.keys(d.options), ...Object.keys(d.appearance)].join('|');
  const rules = [
    { what: 'RePKG path', re: new RegExp(repkgFile.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')) },
    { what: 'option or appearance value', re: new RegExp(`\\b(${keys})['"]?\\s*[:=]\\s*(true|false|-?[\\d.]+\\b)`) },
    { what: 'preset control', re: /<input\b[^>]*\b(checked|value=)/ },
  ];
  const found = [];
  for (const file of files) {
    const text = fs.readFileSync(file, 'utf8');
    for (const r of rules) if (r.re.test(text)) found.push(`${path.relative(repoRoot, file)}: ${r.what}`);
  }
  assert.deepEqual(found, []);
});
