// Library grid with many projects: how long the page's main thread works for a
// scan, a sort, a filter and a search, and how scrolling behaves.
//
//   cmake --build build && (cd tests/e2e && npm ci)
//   node bench/grid_bench.mjs [COUNT]          (default 10000)
//
// The generated workshop folder is kept in $TMPDIR/tarnwick-bench-COUNT and reused.
// Uses the page-test helpers (and through them tests/e2e/node_modules/playwright-core
// and /usr/bin/chromium); TARNWICK_BUILD_DIR names the build folder as for the tests.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startTarnwick, launchBrowser, openPage, makePng, screenshot, outputDir } from '../tests/e2e/helpers.mjs';

const COUNT = Number(process.argv[2]) || 10000;
const TYPES = ['scene', 'video', 'web', 'application'];
const WORDS = ['星空', '城市', '海浪', 'Neon', 'Tokyo', '樱花', 'Rain', '森林', 'Cyber', '夜景', 'Ocean', '极光', 'Minimal', '猫', 'Clock', '雪山'];
const TAGS = ['Anime', 'Landscape', 'Nature', 'City', 'Cyberpunk', 'Sakura', 'Abstract', 'Game', 'Music', 'Relaxing'];

function generate(dir, count) {
  const done = path.join(dir, '.complete');
  if (fs.existsSync(done)) return dir;
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const pngs = Array.from({ length: 8 }, (_, i) => makePng(64, 36, [20 * i, 40, 200 - 20 * i], [240 - 25 * i, 20 * i, 120]));
  for (let i = 0; i < count; i++) {
    const id = String(3_000_000 + i);
    const type = TYPES[i % TYPES.length];
    const title = `${WORDS[i % WORDS.length]} ${WORDS[(i * 7 + 3) % WORDS.length]} ${i}`;
    const file = { scene: 'scene.json', video: 'clip.mp4', web: 'index.html', application: 'app.exe' }[type];
    const d = path.join(dir, id);
    fs.mkdirSync(d);
    fs.writeFileSync(path.join(d, 'project.json'), JSON.stringify({
      title, type, file, preview: 'preview.png', workshopid: id,
      tags: [TAGS[i % TAGS.length], TAGS[(i * 3 + 1) % TAGS.length]],
    }));
    fs.writeFileSync(path.join(d, 'preview.png'), pngs[i % pngs.length]);
    fs.writeFileSync(path.join(d, file), Buffer.alloc(500 + (i * 37) % 5000, 0x61));
  }
  fs.writeFileSync(done, '');
  return dir;
}

// Runs fn in the page, then waits two frames; reports the synchronous time of fn,
// the time until the next frame was painted, and the long tasks in between.
async function measure(page, fn, arg) {
  return page.evaluate(async ([src, a]) => {
    const tasks = [];
    const po = new PerformanceObserver((l) => { for (const e of l.getEntries()) tasks.push(e.duration); });
    po.observe({ type: 'longtask' });
    const action = new Function('a', `return (${src})(a)`);
    const t0 = performance.now();
    action(a);
    const sync = performance.now() - t0;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const frame = performance.now() - t0;
    await new Promise((r) => setTimeout(r, 50));
    po.disconnect();
    return { sync, frame, longTasks: tasks.length, longest: Math.max(0, ...tasks) };
  }, [fn.toString(), arg]);
}

async function scan(page, dir) {
  await page.evaluate(() => {
    window.benchTasks = [];
    window.benchPo = new PerformanceObserver((l) => { for (const e of l.getEntries()) window.benchTasks.push(e.duration); });
    window.benchPo.observe({ type: 'longtask' });
  });
  await page.fill('#input-path', dir);
  const t0 = Date.now();
  await page.click('#btn-scan');
  await page.waitForFunction(() => !document.querySelector('#btn-scan').classList.contains('busy'), null, { timeout: 120000 });
  const wall = Date.now() - t0;
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.waitForTimeout(100);
  const r = await page.evaluate(() => {
    window.benchPo.disconnect();
    const t = window.benchTasks;
    return {
      longTasks: t.length,
      longTaskTotal: t.reduce((a, b) => a + b, 0),
      longest: Math.max(0, ...t),
      cardsInDom: document.querySelectorAll('#lib-grid .card').length,
    };
  });
  return { wall, ...r };
}

// Scrolls the library grid from top to bottom with the mouse wheel and records
// the gaps between frames.
async function scrollRun(page) {
  await page.evaluate(() => {
    const wrap = document.querySelector('#lib-scroll');
    wrap.scrollTop = 0;
    window.benchFrames = [];
    window.benchTasks = [];
    window.benchPo = new PerformanceObserver((l) => { for (const e of l.getEntries()) window.benchTasks.push(e.duration); });
    window.benchPo.observe({ type: 'longtask' });
    let last = performance.now();
    window.benchRun = true;
    const tick = (t) => {
      window.benchFrames.push(t - last);
      last = t;
      if (window.benchRun) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const box = await page.locator('#lib-scroll').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 120; i++) {
    await page.mouse.wheel(0, 600);
    await page.waitForTimeout(16);
  }
  // A jump to the end, as with the scroll bar.
  await page.evaluate(() => { const w = document.querySelector('#lib-scroll'); w.scrollTop = w.scrollHeight; });
  await page.waitForTimeout(300);
  return page.evaluate(() => {
    window.benchRun = false;
    window.benchPo.disconnect();
    const f = window.benchFrames.slice(1).sort((a, b) => a - b);
    const wrap = document.querySelector('#lib-scroll');
    const rect = wrap.getBoundingClientRect();
    const lastCards = Array.from(document.querySelectorAll('#lib-grid .card')).filter((c) => {
      const r = c.getBoundingClientRect();
      return r.bottom > rect.top && r.top < rect.bottom;
    }).length;
    return {
      frames: f.length,
      p50: f[Math.floor(f.length * 0.5)],
      p95: f[Math.floor(f.length * 0.95)],
      worst: f[f.length - 1],
      longTasks: window.benchTasks.length,
      longest: Math.max(0, ...window.benchTasks),
      scrolledTo: Math.round(wrap.scrollTop),
      cardsSeenAtEnd: lastCards,
    };
  });
}

const fmt = (v) => (typeof v === 'number' ? (Number.isInteger(v) ? String(v) : v.toFixed(1)) : String(v));
const line = (name, r) => console.log(`${name.padEnd(28)} ${Object.entries(r).map(([k, v]) => `${k}=${fmt(v)}`).join('  ')}`);

async function main() {
  const dir = path.join(os.tmpdir(), `tarnwick-bench-${COUNT}`);
  console.log(`generating ${COUNT} projects in ${dir} …`);
  generate(dir, COUNT);
  const svc = await startTarnwick({ projects: [] });
  const browser = await launchBrowser();
  try {
    const page = await openPage(browser, svc.url + '/');
    line('scan (cold cache)', await scan(page, dir));
    line('scan (again)', await scan(page, dir));
    line('sort by size', await measure(page, () => {
      const s = document.querySelector('#sort'); s.value = 'size-desc'; s.dispatchEvent(new Event('change'));
    }));
    line('sort by title', await measure(page, () => {
      const s = document.querySelector('#sort'); s.value = 'title'; s.dispatchEvent(new Event('change'));
    }));
    line('type chip 视频', await measure(page, () => document.querySelector('#type-chips [data-type="video"]').click()));
    line('type chip 全部', await measure(page, () => document.querySelector('#type-chips [data-type="all"]').click()));
    for (const q of ['n', 'ne', 'neo', '星空', '']) {
      line(`search "${q}"`, await measure(page, (v) => {
        const s = document.querySelector('#search'); s.value = v; s.dispatchEvent(new Event('input'));
      }, q));
    }
    line('Ctrl+A', await measure(page, () => {
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true }));
    }));
    line('Esc', await measure(page, () => {
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    }));
    line('scroll top to bottom', await scrollRun(page));
    await page.evaluate(() => { document.querySelector('#lib-scroll').scrollTop = 2000; });
    await page.waitForTimeout(500);
    await screenshot(page, `bench-grid-${COUNT}`);
    console.log(`screenshot: ${path.join(outputDir, `bench-grid-${COUNT}.png`)}`);
    if (page.errors.length) console.log('page errors:', page.errors.map(String));
  } finally {
    await browser.close();
    await svc.stop();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
