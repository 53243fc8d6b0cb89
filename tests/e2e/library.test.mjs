// Library view: scanning, cards with previews, filter, sort, selection, errors.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTarnwick, launchBrowser, openPage, screenshot, FIXTURE_PROJECTS } from './helpers.mjs';

let svc;
let browser;
let page;

before(async () => {
  svc = await startTarnwick();
  browser = await launchBrowser();
  page = await openPage(browser, svc.url + '/');
});

after(async () => {
  await browser?.close();
  await svc?.stop();
});

async function scan(path) {
  await page.fill('#input-path', path);
  await page.click('#btn-scan');
  await page.waitForFunction(() => !document.querySelector('#btn-scan').classList.contains('busy'));
}

const cardTitles = () => page.$$eval('#lib-grid .card .title', (n) => n.map((x) => x.textContent));

test('a failed scan shows the service\'s Chinese error and keeps the old grid', async () => {
  await scan(svc.workshop + '/does-not-exist');
  const err = page.locator('.toast.error', { hasText: '输入路径不存在' });
  await err.waitFor();
  assert.equal(await page.locator('#lib-grid .card').count(), 0);
  await err.locator('button').click();
});

test('scanning shows one card per project with preview, badge, size, id and tags', async () => {
  await scan(svc.workshop);
  await page.waitForSelector('#lib-grid .card');
  assert.equal(await page.locator('#lib-grid .card').count(), FIXTURE_PROJECTS.length);
  assert.match(await page.textContent('#summary'), new RegExp(`共 ${FIXTURE_PROJECTS.length} 个项目 · [\\d.]+ MB`));

  const neon = page.locator('#lib-grid .card', { hasText: 'Neon Tokyo' });
  assert.equal(await neon.locator('.badge').textContent(), '场景');
  assert.match(await neon.locator('.sub').textContent(), /1\.43 MB.*ID 2005/);
  assert.deepEqual(await neon.locator('.tag').allTextContents(), ['Cyberpunk', 'City']);

  // Every preview went through /api/preview/ and decoded to a real image.
  await page.evaluate(() => Promise.all(Array.from(document.querySelectorAll('#lib-grid img')).map((img) => {
    img.loading = 'eager';
    return img.complete ? null : new Promise((r) => { img.onload = r; img.onerror = r; });
  })));
  const previews = await page.$$eval('#lib-grid .thumb img', (imgs) => imgs.map((i) => ({ src: i.getAttribute('src'), w: i.naturalWidth })));
  assert.equal(previews.length, FIXTURE_PROJECTS.length);
  for (const p of previews) {
    assert.ok(p.src.startsWith('/api/preview/'), p.src);
    assert.equal(p.w, 160);
  }
  await screenshot(page, 'index-library');
  await page.emulateMedia({ colorScheme: 'dark' });
  await screenshot(page, 'index-library-dark');
  await page.emulateMedia({ colorScheme: 'light' });
});

test('a scan of a missing folder clears the cards and the summary of the folder before', async () => {
  assert.equal(await page.locator('#lib-grid .card').count(), FIXTURE_PROJECTS.length);
  await scan(svc.workshop + '/does-not-exist');
  await page.locator('.toast.error', { hasText: '输入路径不存在' }).first().waitFor();
  assert.equal(await page.locator('#lib-grid .card').count(), 0);
  assert.equal(await page.textContent('#summary'), '扫描失败');
  assert.equal(await page.textContent('#lib-empty h2'), '无法扫描此目录');
  await page.locator('.toast.error button').first().click();
  await scan(svc.workshop);
  await page.waitForFunction((n) => document.querySelectorAll('#lib-grid .card').length === n, FIXTURE_PROJECTS.length);
});

test('sizes in bytes are whole numbers; larger units keep two decimals', async () => {
  const sizes = await page.evaluate(async () => {
    const { formatSize } = await import('/static/js/values.js');
    return [0, 674, 1023, 1536, 1024 * 1024].map(formatSize);
  });
  assert.deepEqual(sizes, ['0 B', '674 B', '1023 B', '1.50 KB', '1.00 MB']);
});

test('type chips and the search field filter the cards', async () => {
  const cases = [
    { type: 'scene', query: '', titles: ['Neon Tokyo', '星空下的城市', '樱花小径'] },
    { type: 'video', query: '', titles: ['海浪 Ocean Waves'] },
    { type: 'all', query: 'anime', titles: ['星空下的城市', '樱花小径'] }, // tag, any letter case
    { type: 'all', query: '时钟', titles: ['数字时钟'] }, // title
    { type: 'all', query: '2004', titles: ['Rain Desktop'] }, // folder name
    { type: 'web', query: 'neon', titles: [] },
  ];
  await page.selectOption('#sort', 'title');
  for (const c of cases) {
    await page.click(`#type-chips [data-type="${c.type}"]`);
    await page.fill('#search', c.query);
    assert.deepEqual((await cardTitles()).sort(), c.titles.slice().sort(), JSON.stringify(c));
  }
  assert.equal(await page.isVisible('#lib-empty'), true);
  await page.fill('#search', '');
  await page.click('#type-chips [data-type="all"]');
  assert.match(await page.textContent('#summary'), /^共 6 个项目/);
});

test('sorting by size and by type', async () => {
  await page.selectOption('#sort', 'size-desc');
  const bySize = await cardTitles();
  assert.equal(bySize[0], 'Neon Tokyo');
  await page.selectOption('#sort', 'type');
  const byType = await page.$$eval('#lib-grid .badge', (n) => n.map((x) => x.textContent));
  assert.deepEqual(byType, ['场景', '场景', '场景', '视频', '网页', '应用']);
});

test('selection: one, a Shift range, all, none and all of a type', async () => {
  await page.selectOption('#sort', 'type');
  const cards = page.locator('#lib-grid .card');
  const selected = async () => page.$$eval('#lib-grid .card[aria-selected="true"] .title', (n) => n.map((x) => x.textContent));

  await cards.nth(0).click();
  assert.equal((await selected()).length, 1);
  assert.equal(await page.textContent('#lib-selcount'), '已选择 1 个');
  await cards.nth(3).click({ modifiers: ['Shift'] });
  assert.equal((await selected()).length, 4);
  assert.equal(await page.textContent('#btn-extract-selected'), '提取所选（4）');

  await page.click('#btn-sel-none');
  assert.equal((await selected()).length, 0);
  assert.equal(await page.isVisible('#lib-selectbar'), false);

  await page.locator('body').press('Control+a');
  assert.equal((await selected()).length, 6);
  await page.keyboard.press('Escape');
  assert.equal((await selected()).length, 0);

  const first = await cards.nth(0).locator('.title').textContent();
  await cards.nth(0).click();
  // "全部视频" selects exactly the video projects, whatever was selected before.
  assert.notEqual(first, '海浪 Ocean Waves');
  await page.selectOption('#sel-type', 'video');
  assert.deepEqual(await selected(), ['海浪 Ocean Waves']);

  // Keyboard: Space toggles the focused card, arrows move.
  await page.click('#btn-sel-none');
  await cards.nth(0).focus();
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Space');
  assert.equal((await selected()).length, 1);
  assert.equal(await cards.nth(1).getAttribute('aria-selected'), 'true');
  await page.click('#btn-sel-none');
});

test('Tab reaches every control of the library view, one card included', async () => {
  // The expert options are folded away until opened; then Tab reaches them too.
  await page.click('#panel-advanced > summary');
  await page.focus('#input-path');
  const seen = new Set();
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    seen.add(await page.evaluate(() => {
      const a = document.activeElement;
      if (a.classList.contains('card')) return 'card';
      if (a.classList.contains('chip')) return `chip-${a.dataset.type}`;
      return a.id || a.tagName;
    }));
  }
  for (const id of ['btn-browse-input', 'btn-detect', 'scan-recursive', 'btn-scan', 'search', 'chip-all', 'chip-application', 'sort',
    'btn-sel-all', 'sel-type', 'card', 'output-path', 'btn-browse-output', 'repkg-path', 'opt-convertTex', 'opt-copyProject',
    'opt-overwrite', 'opt-copyPreview', 'btn-extract-all']) {
    assert.ok(seen.has(id), `${id} not reached: ${[...seen].join(' ')}`);
  }
  await page.click('#panel-advanced > summary');
});

test('the slash key focuses the search field', async () => {
  await page.evaluate(() => document.activeElement?.blur());
  await page.locator('body').press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
  await page.locator('#search').press('Escape');
});

test('the log follows new lines until the user scrolls up; 回到底部 brings it back', async () => {
  await page.evaluate(() => { document.querySelector('#drawer').hidden = false; });
  const entries = (n) => Array.from({ length: n }, (_, i) => ({ level: i % 5 ? 'info' : 'debug', message: `第 ${i} 行`, detail: '', timestamp: '10:00:00' }));
  const atBottom = () => page.$eval('#log', (b) => b.scrollTop + b.clientHeight >= b.scrollHeight - 2);
  await page.evaluate(async (list) => {
    const { LogView } = await import('/static/js/task.js');
    window.testLog = new LogView(document.querySelector('#log'), document.querySelector('#btn-to-bottom'));
    window.testLog.show(list);
  }, entries(100));
  assert.equal(await atBottom(), true);
  await page.$eval('#log', (b) => { b.scrollTop = 0; b.dispatchEvent(new Event('scroll')); });
  await page.evaluate((list) => window.testLog.show(list), entries(150));
  assert.equal(await atBottom(), false);
  assert.equal(await page.locator('#log .log-line').count(), 150);
  await page.click('#btn-to-bottom');
  assert.equal(await atBottom(), true);
  assert.equal(await page.isVisible('#btn-to-bottom'), false);
  // A page's own line keeps its place when the task's lines are drawn anew (a report whose
  // lines do not continue the ones shown).
  const texts = () => page.$$eval('#log .log-line .msg', (l) => l.map((x) => x.textContent));
  await page.evaluate((list) => { window.testLog.show(list); window.testLog.note('已请求停止任务…'); }, entries(2));
  await page.evaluate((list) => window.testLog.show([{ ...list[0], timestamp: '10:00:01' }, ...list.slice(1)]), entries(3));
  assert.deepEqual(await texts(), ['第 0 行', '第 1 行', '已请求停止任务…', '第 2 行']);
  await page.evaluate(() => { window.testLog.clear(); document.querySelector('#drawer').hidden = true; });
});

test('works at 1000 by 700 without horizontal overflow', async () => {
  await page.setViewportSize({ width: 1000, height: 700 });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
  assert.equal(overflow, false);
  assert.ok(await page.isVisible('#btn-scan'));
  assert.ok(await page.isVisible('#btn-extract-all'));
  await screenshot(page, 'index-1000x700');
  await page.setViewportSize({ width: 1400, height: 900 });
  assert.deepEqual(page.errors, []);
});

test('when the service is gone the page says so without blocking', async () => {
  await svc.stop();
  await page.click('#btn-scan');
  await page.waitForSelector('#offline-banner:not([hidden])');
  assert.match(await page.textContent('#offline-banner'), /无法连接到 Tarnwick 服务/);
  // The old grid stays.
  assert.equal(await page.locator('#lib-grid .card').count(), FIXTURE_PROJECTS.length);
});
