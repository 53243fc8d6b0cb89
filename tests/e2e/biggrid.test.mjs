// A library of a few hundred projects: the grid keeps only the cards near the
// view as elements, so scrolling, ranges, Ctrl+A, filters and the keyboard must
// work on the whole list all the same.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTarnwick, launchBrowser, openPage, screenshot, scanFolder } from './helpers.mjs';

const TYPES = ['scene', 'video', 'web', 'application'];
const COUNT = 300;
const title = (i) => `项目 ${String(i).padStart(3, '0')}`;
const PROJECTS = Array.from({ length: COUNT }, (_, i) => ({
  id: String(50000 + i),
  type: TYPES[i % 4],
  title: title(i),
  tags: [i % 2 ? 'Odd' : 'Even'],
  colors: [[(i * 7) % 255, 60, 120], [200, (i * 13) % 255, 90]],
  video: 'v.mp4',
  pkgSize: 200,
}));

let svc;
let browser;
let page;

before(async () => {
  svc = await startTarnwick({ projects: PROJECTS });
  browser = await launchBrowser();
  page = await openPage(browser, svc.url + '/');
  await scanFolder(page, svc.workshop);
  await page.waitForSelector('#lib-grid .card');
});

after(async () => {
  await browser?.close();
  await svc?.stop();
});

const card = (t) => page.locator('#lib-grid .card', { has: page.locator('.title', { hasText: t }) });
const selCount = () => page.textContent('#lib-selcount');

// Titles of the cards that can be seen in the scroll area, in order.
const seenTitles = () => page.evaluate(() => {
  const view = document.querySelector('#lib-scroll').getBoundingClientRect();
  return Array.from(document.querySelectorAll('#lib-grid .card'))
    .filter((c) => { const r = c.getBoundingClientRect(); return r.bottom > view.top + 1 && r.top < view.bottom - 1; })
    .map((c) => c.querySelector('.title').textContent);
});

async function scrollGrid(to) {
  await page.evaluate((y) => {
    const w = document.querySelector('#lib-scroll');
    w.scrollTop = y === 'end' ? w.scrollHeight : y;
  }, to);
  // The scroll event rebuilds the rows before the next frame.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

async function clearAll() {
  await page.evaluate(() => document.querySelector('#btn-sel-none').click());
  await page.fill('#search', '');
  await page.click('#type-chips [data-type="all"]');
  await page.selectOption('#sort', 'title');
  await scrollGrid(0);
}

test('only the cards near the view exist, and scrolling to the bottom shows the last one', async () => {
  await clearAll();
  assert.match(await page.textContent('#summary'), new RegExp(`^共 ${COUNT} 个项目`));
  const inDom = await page.locator('#lib-grid .card').count();
  assert.ok(inDom > 0 && inDom < COUNT, `${inDom} cards in the page`);
  assert.equal((await seenTitles())[0], title(0));

  await scrollGrid('end');
  const seen = await seenTitles();
  assert.equal(seen[seen.length - 1], title(COUNT - 1));
  // Cards far above are gone, except the first: it is the grid's Tab stop.
  assert.equal(await card(title(1)).count(), 0);
  assert.equal(await card(title(0)).getAttribute('tabindex'), '0');
  // The last card has its preview (asked for once the scrolling stopped) and its
  // check mark like any other.
  const last = card(title(COUNT - 1));
  await last.locator('img[src^="/api/preview/"]').waitFor();
  assert.equal(await last.locator('img').evaluate((img) => img.complete ? img.naturalWidth : new Promise((r) => { img.onload = () => r(img.naturalWidth); })), 160);
  assert.equal(await last.locator('img').getAttribute('loading'), 'lazy');
  await last.click();
  assert.equal(await last.getAttribute('aria-selected'), 'true');
  // The mark fades in (a short transition): wait until it is fully shown.
  await last.locator('.check').evaluate((c) => new Promise((resolve) => {
    const shown = () => (getComputedStyle(c).opacity === '1' ? resolve() : requestAnimationFrame(shown));
    shown();
  }));
  await screenshot(page, 'index-library-many');

  await scrollGrid(0);
  assert.equal((await seenTitles())[0], title(0));
  assert.equal(await selCount(), '已选择 1 个');
  await clearAll();
});

test('Shift+click selects a range across a scroll, the cards out of view included', async () => {
  await clearAll();
  await card(title(2)).click();
  // Scroll until card 200 is in view; cards 2 .. 200 lie far apart.
  assert.equal(await card(title(200)).count(), 0);
  for (let y = 0; !(await seenTitles()).includes(title(200)); y += 400) await scrollGrid(y);
  await card(title(200)).click({ modifiers: ['Shift'] });
  assert.equal(await selCount(), '已选择 199 个');
  // The cards are selected, not the page's text between them.
  assert.equal(await page.evaluate(() => window.getSelection().toString()), '');
  assert.equal(await page.textContent('#btn-extract-selected'), '提取所选（199）');

  await scrollGrid(0);
  const marks = await page.$$eval('#lib-grid .card', (cs) => cs.slice(0, 6).map((c) => c.getAttribute('aria-selected')));
  assert.deepEqual(marks, ['false', 'false', 'true', 'true', 'true', 'true']);
  await scrollGrid('end');
  assert.equal(await card(title(COUNT - 1)).getAttribute('aria-selected'), 'false');
  await clearAll();
});

test('Ctrl+A selects every filtered project, not only the cards in view; the selection outlives filter changes', async () => {
  await clearAll();
  await page.click('#type-chips [data-type="video"]');
  assert.match(await page.textContent('#summary'), new RegExp(`^显示 ${COUNT / 4} 个`));
  await page.locator('body').press('Control+a');
  assert.equal(await selCount(), `已选择 ${COUNT / 4} 个`);

  // Back to all types: the same projects stay selected, and only those are marked.
  await page.click('#type-chips [data-type="all"]');
  assert.equal(await selCount(), `已选择 ${COUNT / 4} 个`);
  for (const y of [0, 'end']) {
    await scrollGrid(y);
    const cards = await page.$$eval('#lib-grid .card', (cs) => cs.map((c) => [c.querySelector('.badge').textContent, c.getAttribute('aria-selected')]));
    assert.ok(cards.length > 0);
    for (const [badge, sel] of cards) assert.equal(sel, badge === '视频' ? 'true' : 'false', badge);
  }

  // A search that hides some of them keeps them selected as well.
  await page.fill('#search', 'odd');
  assert.equal(await selCount(), `已选择 ${COUNT / 4} 个`);
  await page.fill('#search', '');

  // Esc clears it.
  await page.keyboard.press('Escape');
  assert.equal(await selCount(), '已选择 0 个');
  await clearAll();
});

test('a selection made by clicks survives a search and a sort', async () => {
  await clearAll();
  await card(title(1)).click();
  await card(title(4)).click();
  await page.fill('#search', '项目 00');
  assert.equal(await selCount(), '已选择 2 个');
  await page.fill('#search', '项目 004');
  assert.deepEqual(await seenTitles(), [title(4)]);
  assert.equal(await card(title(4)).getAttribute('aria-selected'), 'true');
  await page.fill('#search', '');
  await page.selectOption('#sort', 'type');
  await page.selectOption('#sort', 'title');
  assert.equal(await card(title(1)).getAttribute('aria-selected'), 'true');
  assert.equal(await card(title(4)).getAttribute('aria-selected'), 'true');
  assert.equal(await card(title(2)).getAttribute('aria-selected'), 'false');
  assert.equal(await selCount(), '已选择 2 个');
  await clearAll();
});

test('the keyboard walks the whole list, and the focused card stays when scrolled away', async () => {
  await clearAll();
  await card(title(0)).focus();
  await page.keyboard.press('End');
  assert.equal(await page.evaluate(() => document.activeElement.querySelector('.title').textContent), title(COUNT - 1));
  assert.ok((await seenTitles()).includes(title(COUNT - 1)));
  await page.keyboard.press('Home');
  assert.equal(await page.evaluate(() => document.activeElement.querySelector('.title').textContent), title(0));

  // Down moves one row: as many cards as there are columns.
  const cols = await page.$$eval('#lib-grid .card', (cs) => cs.filter((c) => c.offsetTop === cs[0].offsetTop).length);
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.querySelector('.title').textContent), title(cols));
  await page.keyboard.press('Space');
  assert.equal(await selCount(), '已选择 1 个');

  // Scrolled far away, the focused card is still there and still takes keys.
  await scrollGrid('end');
  assert.equal(await page.evaluate(() => document.activeElement.querySelector('.title')?.textContent), title(cols));
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => document.activeElement.querySelector('.title').textContent), title(cols + 1));
  assert.ok((await seenTitles()).includes(title(cols + 1)));

  // Tab from the sort menu lands on that card even when it is out of view.
  await page.evaluate(() => document.querySelector('#btn-sel-none').click());
  await scrollGrid('end');
  await page.focus('#sort');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.querySelector('.title')?.textContent), title(cols + 1));

  // Enter asks the file manager for the focused project.
  await page.keyboard.press('Enter');
  await page.waitForSelector('.toast.success >> text=已在文件管理器中打开');
  await clearAll();
});

test('changing the sort or the type filter goes back to the top of the list', async () => {
  for (const change of [
    () => page.selectOption('#sort', 'size-desc'),
    () => page.click('#type-chips .chip[data-type="scene"]'),
    () => page.click('#type-chips .chip[data-type="all"]'),
    () => page.selectOption('#sort', 'title'),
  ]) {
    await scrollGrid(3000);
    assert.ok(await page.$eval('#lib-scroll', (e) => e.scrollTop) > 0);
    await change();
    assert.equal(await page.$eval('#lib-scroll', (e) => e.scrollTop), 0);
  }
});

test('a narrower window gets fewer columns without overlap or sideways scrolling', async () => {
  await clearAll();
  const layout = () => page.$$eval('#lib-grid .card', (cs) => {
    const rs = cs.map((c) => c.getBoundingClientRect());
    const cols = rs.filter((r) => Math.abs(r.top - rs[0].top) < 1).length;
    let overlap = false;
    for (let i = 1; i < rs.length; i++) {
      const a = rs[i - 1];
      const b = rs[i];
      if (Math.abs(a.top - b.top) < 1 && b.left < a.right) overlap = true;
      if (b.top > a.top + 1 && b.top < a.bottom) overlap = true;
    }
    const grid = document.querySelector('#lib-grid').getBoundingClientRect();
    const inside = rs.every((r) => r.left >= grid.left - 0.5 && r.right <= grid.right + 0.5);
    return { cols, overlap, inside };
  });
  const wide = await layout();
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const narrow = await layout();
  assert.ok(narrow.cols < wide.cols, `${wide.cols} -> ${narrow.cols}`);
  for (const l of [wide, narrow]) {
    assert.equal(l.overlap, false);
    assert.equal(l.inside, true);
  }
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth), false);
  await scrollGrid('end');
  const seen = await seenTitles();
  assert.equal(seen[seen.length - 1], title(COUNT - 1));
  await page.setViewportSize({ width: 1400, height: 900 });
  assert.deepEqual(page.errors, []);
});

test('the title order worker runs as a module with the page\'s own order', async () => {
  const order = await page.evaluate(() => new Promise((resolve, reject) => {
    const w = new Worker('/static/js/order_worker.js', { type: 'module' });
    w.onmessage = (e) => { w.terminate(); resolve(Array.from(e.data.order)); };
    w.onerror = (e) => reject(new Error(e.message || 'worker failed'));
    w.postMessage({ id: 1, titles: ['项目 10', 'b', '项目 2', 'B', 'a'] });
  }));
  const local = await page.evaluate(async () => (await import('/static/js/order.js')).orderOf(['项目 10', 'b', '项目 2', 'B', 'a']));
  assert.deepEqual(order, local);
  // Numbers inside titles by value; letter case alike, equal titles in their order.
  assert.deepEqual(order, [2, 0, 4, 1, 3]);
});
