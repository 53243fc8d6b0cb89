// Library grid with many projects: how long the page's main thread works for a
// scan, a sort, a filter and a search, and how scrolling behaves; then the same scan and
// scroll once more with the verdict badges (POST /api/project/info) arriving meanwhile,
// how soon the cards in view have theirs and how long the whole library takes.
//
//   cmake --build build && (cd tests/e2e && npm ci)
//   node bench/grid_bench.mjs [COUNT]          (default 10000)
//
// The generated workshop folder is kept in $TMPDIR/tarnwick-bench-pkg-COUNT and reused.
// Uses the page-test helpers (and through them tests/e2e/node_modules/playwright-core
// and /usr/bin/chromium); TARNWICK_BUILD_DIR names the build folder as for the tests.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startTarnwick, launchBrowser, openPage, makePng, screenshot, outputDir, buildDir } from '../tests/e2e/helpers.mjs';

const COUNT = Number(process.argv[2]) || 10000;
const TYPES = ['scene', 'video', 'web', 'application'];
const WORDS = ['星空', '城市', '海浪', 'Neon', 'Tokyo', '樱花', 'Rain', '森林', 'Cyber', '夜景', 'Ocean', '极光', 'Minimal', '猫', 'Clock', '雪山'];
const TAGS = ['Anime', 'Landscape', 'Nature', 'City', 'Cyberpunk', 'Sakura', 'Abstract', 'Game', 'Music', 'Relaxing'];

function generate(dir, count) {
  const done = path.join(dir, '.complete');
  if (fs.existsSync(done)) return dir;
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  // Scene packages of real textures for Tarnwick's unpacker, when the build made its sample.
  const samplePkg = path.join(buildDir(), 'sample-workshop', '3100000002', 'scene.pkg');
  const pkg = fs.existsSync(samplePkg) ? fs.readFileSync(samplePkg) : null;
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
    if (type === 'scene' && pkg) fs.writeFileSync(path.join(d, 'scene.pkg'), pkg);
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

// One scan from the page's own button, with the page's main-thread work from the
// arrival of the answer's headers until the frame after the grid was rebuilt,
// read from a Chromium trace: the sum of the main thread's tasks and the longest
// one. (Receiving the answer's 4 MB and parsing its JSON fall inside that window.)
async function scan(browser, page, dir) {
  await page.fill('#input-path', dir);
  await browser.startTracing(page, { categories: ['toplevel', 'devtools.timeline', 'blink.user_timing', 'v8'] });
  const r = await page.evaluate(() => new Promise((resolve) => {
    const tasks = [];
    const po = new PerformanceObserver((l) => { for (const e of l.getEntries()) tasks.push(e); });
    po.observe({ type: 'longtask' });
    const realFetch = window.fetch;
    let tResponse = 0;
    window.fetch = async (...args) => {
      const res = await realFetch(...args);
      if (String(args[0]).includes('/api/scan')) {
        tResponse = performance.now();
        performance.mark('bench-scan-response');
      }
      return res;
    };
    const btn = document.querySelector('#btn-scan');
    const mo = new MutationObserver(() => {
      if (btn.classList.contains('busy')) return;
      mo.disconnect();
      requestAnimationFrame(() => setTimeout(() => {
        performance.mark('bench-scan-done');
        const tDone = performance.now();
        window.fetch = realFetch;
        po.disconnect();
        const after = tasks.filter((t) => t.startTime >= tResponse);
        resolve({
          toResponse: tResponse - t0,
          responseToGrid: tDone - tResponse,
          longTasks: after.length,
          longest: Math.max(0, ...after.map((t) => t.duration)),
          cardsInDom: document.querySelectorAll('#lib-grid .card').length,
        });
      }, 0));
    });
    mo.observe(btn, { attributes: true, attributeFilter: ['class'] });
    const t0 = performance.now();
    btn.click();
  }));
  const events = JSON.parse((await browser.stopTracing()).toString()).traceEvents || [];
  const mark = (name) => events.find((e) => e.name === name);
  const from = mark('bench-scan-response');
  const to = mark('bench-scan-done');
  const mains = new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  const key = from ? `${from.pid}:${from.tid}` : [...mains][0];
  const t = { mainBusy: 0, mainLongest: 0 };
  for (const e of events) {
    if (`${e.pid}:${e.tid}` !== key || e.ph !== 'X' || !e.dur) continue;
    if (from && (e.ts < from.ts || e.ts > to.ts)) continue;
    if (e.name !== 'ThreadControllerImpl::RunTask' && e.name !== 'RunTask') continue;
    t.mainBusy += e.dur / 1000;
    t.mainLongest = Math.max(t.mainLongest, e.dur / 1000);
  }
  if (process.env.BENCH_TRACE_NAMES) {
    const names = new Map();
    for (const e of events) {
      if (`${e.pid}:${e.tid}` !== key || e.ph !== 'X' || !e.dur || (from && (e.ts < from.ts || e.ts > to.ts))) continue;
      names.set(e.name, (names.get(e.name) || 0) + e.dur / 1000);
    }
    console.log([...names].sort((a, b) => b[1] - a[1]).slice(0, 20).map(([k, v]) => `  ${v.toFixed(1)} ${k}`).join('\n'));
  }
  return { ...r, ...t };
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

// After a scan: how soon every card in view has its verdict badge, and how long until
// every project of the library has its verdict (the result filter's progress line is gone).
async function badgesShown(page) {
  const t0 = Date.now();
  await page.waitForFunction(() => {
    const wrap = document.querySelector('#lib-scroll').getBoundingClientRect();
    return Array.from(document.querySelectorAll('#lib-grid .card')).every((c) => {
      const r = c.getBoundingClientRect();
      return r.bottom <= wrap.top || r.top >= wrap.bottom || c.querySelector('.verdict');
    });
  }, null, { timeout: 60000, polling: 20 });
  return { inViewMs: Date.now() - t0 };
}

async function allVerdicts(page) {
  const t0 = Date.now();
  await page.selectOption('#verdict-filter', 'failed');
  await page.waitForFunction(() => document.querySelector('#verdict-progress').hidden, null, { timeout: 600000, polling: 100 });
  const shown = await page.textContent('#summary');
  await page.selectOption('#verdict-filter', '');
  return { ms: Date.now() - t0, failedFilter: JSON.stringify(shown) };
}

// Time until every preview in the view has been decoded.
async function previewsShown(page) {
  const t0 = Date.now();
  await page.waitForFunction(() => {
    const wrap = document.querySelector('#lib-scroll').getBoundingClientRect();
    return Array.from(document.querySelectorAll('#lib-grid .card img')).every((img) => {
      const r = img.getBoundingClientRect();
      return r.bottom <= wrap.top || r.top >= wrap.bottom || (img.complete && img.naturalWidth > 0);
    });
  }, null, { timeout: 60000, polling: 20 });
  return { ms: Date.now() - t0 };
}

const fmt = (v) => (typeof v === 'number' ? (Number.isInteger(v) ? String(v) : v.toFixed(1)) : String(v));
const line = (name, r) => console.log(`${name.padEnd(28)} ${Object.entries(r).map(([k, v]) => `${k}=${fmt(v)}`).join('  ')}`);

async function main() {
  const dir = path.join(os.tmpdir(), `tarnwick-bench-pkg-${COUNT}`);
  console.log(`generating ${COUNT} projects in ${dir} …`);
  generate(dir, COUNT);
  const svc = await startTarnwick({ projects: [] });
  const browser = await launchBrowser();
  try {
    const page = await openPage(browser, svc.url + '/');
    // The first part measures the grid alone: no verdict requests get through.
    await page.route('**/api/project/info', (r) => r.abort());
    line('scan (cold cache)', await scan(browser, page, dir));
    line('scan (again)', await scan(browser, page, dir));
    line('scan (third)', await scan(browser, page, dir));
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
    line('previews after the scroll', await previewsShown(page));
    await page.evaluate(() => { document.querySelector('#lib-scroll').scrollTop = 2000; });
    line('previews after a jump', await previewsShown(page));
    // Warm, as the scrolls below are: the figures to hold those against.
    line('scroll again (no badges)', await scrollRun(page));
    await page.mouse.move(5, 5);
    await page.evaluate(() => Promise.all(Array.from(document.querySelectorAll('#lib-grid img[src]')).map((i) => i.decode().catch(() => {}))));
    await page.waitForTimeout(300);
    await screenshot(page, `bench-grid-${COUNT}`);
    console.log(`screenshot: ${path.join(outputDir, `bench-grid-${COUNT}.png`)}`);
    if (page.errors.length) console.log('page errors:', page.errors.map(String));

    // The same with the verdicts coming in while the grid is scanned and scrolled.
    const withBadges = await openPage(browser, svc.url + '/');
    await fetch(svc.url + '/api/cache/clear', { method: 'POST' });
    line('scan, badges coming', await scan(browser, withBadges, dir));
    line('badges in view', await badgesShown(withBadges));
    line('scroll, badges coming', await scrollRun(withBadges));
    line('badges after the scroll', await badgesShown(withBadges));
    line('every verdict', await allVerdicts(withBadges));
    line('scan, badges known', await scan(browser, withBadges, dir));
    line('scroll, badges known', await scrollRun(withBadges));
    if (withBadges.errors.length) console.log('page errors:', withBadges.errors.map(String));
  } finally {
    await browser.close();
    await svc.stop();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
