// What extraction will give, on the library page with 3,000 projects: a badge per card
// with its details, fetched after the cards and for the cards in view first, the result
// filter, the selection's summary in the extraction panel, in both languages.
//
// The scene packages are made here from textures of the build's sample workshop, so
// Tarnwick's own unpacker (static/assets/RePKG.exe of the build) reads real textures.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startTarnwick, launchBrowser, openPage, buildDir, apiCall, screenshot, scanFolder } from './helpers.mjs';
import { strayTexts, layoutFaults } from './texts.mjs';

const COUNT = 3000;
const sampleDir = path.join(buildDir(), 'sample-workshop');
const shippedUnpacker = path.join(path.resolve(buildDir(), '..'), 'static', 'assets', 'RePKG.exe');
const ready = fs.existsSync(path.join(sampleDir, '3100000001', 'scene.pkg')) && fs.existsSync(shippedUnpacker);

// The entries of a PKG package.
function readPkg(file) {
  const b = fs.readFileSync(file);
  let at = 0;
  const i32 = () => { const v = b.readInt32LE(at); at += 4; return v; };
  const str = () => { const n = i32(); const s = b.subarray(at, at + n).toString('utf8'); at += n; return s; };
  str();
  const n = i32();
  const table = [];
  for (let i = 0; i < n; i++) table.push({ path: str(), offset: i32(), length: i32() });
  return new Map(table.map((e) => [e.path, b.subarray(at + e.offset, at + e.offset + e.length)]));
}

function writePkg(entries) {
  const parts = [];
  const int = (v) => { const x = Buffer.alloc(4); x.writeInt32LE(v); return x; };
  const text = (s) => { const x = Buffer.from(s, 'utf8'); return Buffer.concat([int(x.length), x]); };
  parts.push(text('PKGV0018'), int(entries.length));
  let offset = 0;
  for (const [p, data] of entries) {
    parts.push(text(p), int(offset), int(data.length));
    offset += data.length;
  }
  for (const [, data] of entries) parts.push(data);
  return Buffer.concat(parts);
}

// Packages of each kind, from the sample's textures: a still one, one with a GIF, one with
// a video, one with a texture of a pixel format no reader knows, and no package at all.
function packages() {
  const a = readPkg(path.join(sampleDir, '3100000001', 'scene.pkg'));
  const b = readPkg(path.join(sampleDir, '3100000002', 'scene.pkg'));
  const still = b.get('materials/mask v4.tex');
  const video = b.get('materials/video.tex');
  const gif = [...a.entries()].find(([p, d]) => p.endsWith('.tex') && d.includes(Buffer.from('TEXS0003')));
  assert.ok(still && video && gif, 'sample textures');
  const odd = Buffer.from(still);
  odd.writeInt32LE(5, 18); // the format field of the header
  const json = ['scene.json', Buffer.from('{}')];
  return {
    still: writePkg([json, ['materials/still.tex', still]]),
    gif: writePkg([json, ['materials/still.tex', still], ['materials/anim.tex', gif[1]]]),
    video: writePkg([json, ['materials/clip.tex', video]]),
    partial: writePkg([json, ['materials/still.tex', still], ['materials/odd.tex', odd]]),
    broken: Buffer.from('<html>this is no package</html>'),
  };
}

const SCENE_KINDS = ['still', 'gif', 'video', 'partial', 'broken'];
// Every third project is a video, web or application project; the others are scenes of
// each kind in turn.
function kindOf(i) {
  const r = i % 8;
  if (r === 5) return 'video-project';
  if (r === 6) return 'web';
  if (r === 7) return 'application';
  return SCENE_KINDS[(Math.floor(i / 8) * 5 + r) % 5];
}
const title = (i) => `作品 ${String(i).padStart(4, '0')} ${kindOf(i)}`;
const PROJECTS = Array.from({ length: COUNT }, (_, i) => {
  const k = kindOf(i);
  const type = k === 'video-project' ? 'video' : k === 'web' ? 'web' : k === 'application' ? 'application' : 'scene';
  return { id: String(70000 + i), type, title: title(i), tags: [k], colors: [[(i * 7) % 255, 60, 120], [200, (i * 13) % 255, 90]], video: 'clip.mp4', videoSize: 4096, pkgSize: 100 };
});
const expected = (kinds) => PROJECTS.filter((_, i) => kinds.includes(kindOf(i))).length;

let svc;
let browser;

before(async () => {
  if (!ready) return;
  svc = await startTarnwick({ projects: PROJECTS });
  const pkgs = packages();
  PROJECTS.forEach((p, i) => {
    if (p.type === 'scene') fs.writeFileSync(path.join(svc.workshop, p.id, 'scene.pkg'), pkgs[kindOf(i)]);
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await svc?.stop();
});

// Opens the library, scans, and records the folders of each verdict request. The last
// scanned folder is forgotten first: the page would scan it by itself before the records
// begin.
async function scanned(locale) {
  const settings = await apiCall(svc.url, '/api/settings');
  await apiCall(svc.url, '/api/settings', { user: { ...settings.data.user, inputPath: '' } });
  const page = await openPage(browser, svc.url + '/', { locale });
  const asked = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/api/project/info') && r.method() === 'POST') asked.push(JSON.parse(r.postData()).dirs);
  });
  await scanFolder(page, svc.workshop);
  await page.waitForSelector('#lib-grid .card .verdict');
  return { page, asked };
}

const badgeOf = (page, t) => page.evaluate((t) => {
  const card = Array.from(document.querySelectorAll('#lib-grid .card')).find((c) => c.querySelector('.title').textContent === t);
  const b = card && card.querySelector('.verdict');
  return b ? { text: b.textContent, title: b.title } : null;
}, t);

// Waits until every project has its verdict (the progress line of a result filter is gone).
async function allJudged(page) {
  await page.waitForFunction(() => document.querySelector('#verdict-progress').hidden, null, { timeout: 120000 });
}

async function shownTitles(page) {
  return page.evaluate(async () => {
    // Every project the filtered list holds, not only the cards in the page.
    const w = document.querySelector('#lib-scroll');
    const seen = new Set();
    for (let y = 0; ; y += w.clientHeight) {
      w.scrollTop = y;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      for (const t of document.querySelectorAll('#lib-grid .card .title')) seen.add(t.textContent);
      if (y >= w.scrollHeight) break;
    }
    w.scrollTop = 0;
    return Array.from(seen);
  });
}

const CASES = [
  {
    locale: 'zh-CN',
    badges: { still: '仅静态图', gif: 'GIF ×1', video: 'MP4', partial: '部分', broken: '无法提取', 'video-project': 'MP4', web: '整体复制', application: '整体复制' },
    motion: '动态来自场景特效', partialTip: '部分：1 个纹理无法转换（未知(5)）', filters: { video: '会得到视频', gif: '会得到 GIF', failed: '无法提取' },
    panel: /所选 2 个项目将得到/,
  },
  {
    locale: 'en-US',
    badges: { still: 'Stills only', gif: 'GIF ×1', video: 'MP4', partial: 'Partial', broken: 'Cannot extract', 'video-project': 'MP4', web: 'Copied whole', application: 'Copied whole' },
    motion: 'the motion comes from the scene’s effects', partialTip: 'Partial: 1 texture cannot be converted (未知(5))', filters: { video: 'Gives a video', gif: 'Gives a GIF', failed: 'Cannot extract' },
    panel: /The 2 selected projects give/,
  },
];

for (const c of CASES) {
  test(`badges, details, filters and the panel (${c.locale})`, { skip: !ready && 'the build has no sample workshop or shipped unpacker' }, async () => {
    const { page, asked } = await scanned(c.locale);
    // The first request asks for the cards in view (the grid's first rows), nothing else.
    const first = new Set(asked[0]);
    const inPage = await page.evaluate(() => document.querySelectorAll('#lib-grid .card').length);
    assert.ok(first.size > 0 && first.size <= Math.max(inPage, 40), `${first.size} folders first, ${inPage} cards`);
    assert.ok(first.has(path.join(svc.workshop, PROJECTS[0].id)), 'the first card is asked for first');
    for (const d of first) {
      const i = Number(path.basename(d)) - 70000;
      assert.ok(i < inPage + 40, `asked early for project ${i}, far from the view`);
    }

    // Each kind has its badge and its details.
    for (let i = 0; i < 8; i++) {
      await page.waitForFunction((t) => Array.from(document.querySelectorAll('#lib-grid .card')).some((card) => card.querySelector('.title').textContent === t && card.querySelector('.verdict')), title(i));
      const b = await badgeOf(page, title(i));
      assert.equal(b.text, c.badges[kindOf(i)], `${title(i)}: ${JSON.stringify(b)}`);
      if (kindOf(i) === 'still') assert.ok(b.title.includes(c.motion), b.title);
      if (kindOf(i) === 'partial') assert.ok(b.title.includes(c.partialTip), b.title);
      if (kindOf(i) === 'gif' || kindOf(i) === 'video') assert.ok(!b.title.includes(c.motion), b.title);
    }
    await screenshot(page, `verdicts-${c.locale}`);
    assert.deepEqual(await strayTexts(page), []);

    // The result filters, once every project is judged.
    await page.selectOption('#verdict-filter', 'gif');
    await allJudged(page);
    for (const [value, kinds] of [['gif', ['gif']], ['failed', ['broken']], ['video', ['video', 'video-project']]]) {
      await page.selectOption('#verdict-filter', value);
      await page.waitForTimeout(50);
      const titles = await shownTitles(page);
      assert.equal(titles.length, expected(kinds), `${value}: ${titles.length}`);
      for (const t of titles) assert.ok(kinds.some((k) => t.endsWith(` ${k}`)), `${value}: ${t}`);
      assert.match(await page.textContent('#summary'), new RegExp(String(expected(kinds))));
    }
    assert.equal(await page.textContent('#verdict-filter option:checked'), c.filters.video);
    // Each project was asked for once, however the view moved meanwhile.
    const all = asked.flat();
    assert.equal(new Set(all).size, COUNT);
    assert.equal(all.length, COUNT);

    // The selection's summary in the extraction panel names what will not come out whole.
    await page.selectOption('#verdict-filter', '');
    // (on the titles: the middle of a card may be its reveal button)
    const cardTitle = (n) => page.locator('#lib-grid .card').nth(n).locator('.title');
    await cardTitle(0).click();
    await cardTitle(3).click({ modifiers: ['Shift'] });
    await cardTitle(1).click();
    await cardTitle(2).click();
    // The panel follows the selection at the next frame.
    await page.waitForFunction((re) => new RegExp(re).test(document.querySelector('#panel-verdicts').textContent), c.panel.source);
    const panel = await page.textContent('#panel-verdicts');
    assert.ok(panel.includes(title(3)) && panel.includes(c.badges.partial), panel);
    assert.deepEqual(await strayTexts(page), []);
    assert.deepEqual(await layoutFaults(page), []);
    assert.deepEqual(page.errors.map(String), []);
    await page.context().close();
  });
}

test('another configured RePKG: the details say they describe Tarnwick’s unpacker', { skip: !ready && 'no sample workshop' }, async () => {
  const settings = await apiCall(svc.url, '/api/settings');
  const user = { ...settings.data.user, repkgPath: svc.repkg };
  assert.equal((await apiCall(svc.url, '/api/settings', { user })).success, true);
  await apiCall(svc.url, '/api/cache/clear', {});
  const { page } = await scanned('zh-CN');
  await page.waitForFunction((t) => Array.from(document.querySelectorAll('#lib-grid .card')).some((card) => card.querySelector('.title').textContent === t && card.querySelector('.verdict')), title(1));
  const b = await badgeOf(page, title(1));
  assert.equal(b.text, 'GIF ×1');
  assert.ok(b.title.includes('此结论描述的是 Tarnwick 自带的解包程序'), b.title);
  await page.context().close();
});
