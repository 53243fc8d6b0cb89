// Test helper: a temporary application folder with the pages of this source tree,
// fixture projects, a stand-in RePKG, the real service on an ephemeral port and
// headless Chromium.

import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
// Screenshots for people to look at; git ignores this folder.
export const outputDir = process.env.TARNWICK_E2E_OUTPUT || path.join(here, 'output');

export function buildDir() {
  const dir = process.env.TARNWICK_BUILD_DIR || 'build';
  return path.resolve(repoRoot, dir);
}

// ---------- small files ----------

const crcTable = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

// A PNG with a diagonal two-colour gradient, so previews are visibly different.
export function makePng(width, height, [r1, g1, b1], [r2, g2, b2]) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    raw[row] = 0;
    for (let x = 0; x < width; x++) {
      const t = (x / width + y / height) / 2;
      const o = row + 1 + x * 3;
      raw[o] = Math.round(r1 + (r2 - r1) * t);
      raw[o + 1] = Math.round(g1 + (g2 - g1) * t);
      raw[o + 2] = Math.round(b1 + (b2 - b1) * t);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // truecolour
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr),
    pngChunk('IDAT', zlib.deflateSync(raw)),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `tarnwick-${prefix}-`));
}

// ---------- fixture projects ----------

// Workshop items like the ones Wallpaper Engine keeps, one folder per item.
export const FIXTURE_PROJECTS = [
  { id: '2001', type: 'scene', title: '星空下的城市', tags: ['Anime', 'Landscape'], colors: [[20, 30, 90], [200, 120, 220]], pkgSize: 300_000 },
  { id: '2002', type: 'video', title: '海浪 Ocean Waves', tags: ['Nature'], colors: [[10, 90, 140], [160, 230, 250]], video: 'ocean.mp4', videoSize: 900_000 },
  { id: '2003', type: 'web', title: '数字时钟', tags: ['Clock', 'Minimal'], colors: [[20, 120, 100], [220, 240, 200]] },
  { id: '2004', type: 'application', title: 'Rain Desktop', tags: ['Rain'], colors: [[120, 60, 10], [250, 200, 120]] },
  { id: '2005', type: 'scene', title: 'Neon Tokyo', tags: ['Cyberpunk', 'City'], colors: [[90, 10, 70], [30, 220, 250]], pkgSize: 1_500_000 },
  { id: '2006', type: 'scene', title: '樱花小径', tags: ['Anime', 'Sakura'], colors: [[240, 170, 190], [120, 40, 80]], pkgSize: 120_000 },
];

// Writes the projects into dir; with sleep (seconds) the stand-in RePKG waits
// that long on each scene package.
export function writeProjects(dir, projects = FIXTURE_PROJECTS, { sleep } = {}) {
  fs.mkdirSync(dir, { recursive: true });
  for (const p of projects) {
    const d = path.join(dir, p.id);
    fs.mkdirSync(d, { recursive: true });
    const json = {
      contentrating: 'Everyone',
      description: `${p.title} 的测试项目`,
      file: p.type === 'video' ? p.video : p.type === 'web' ? 'index.html' : p.type === 'application' ? 'app.exe' : 'scene.json',
      general: { properties: { schemecolor: { order: 0, text: 'ui_browse_properties_scheme_color', type: 'color', value: '0.5 0.5 0.5' } } },
      preview: 'preview.png',
      tags: p.tags,
      title: p.title,
      type: p.type,
      version: 1,
      workshopid: p.id,
    };
    fs.writeFileSync(path.join(d, 'project.json'), JSON.stringify(json, null, '\t'));
    fs.writeFileSync(path.join(d, 'preview.png'), makePng(160, 90, p.colors[0], p.colors[1]));
    if (p.type === 'scene') {
      const head = `PKGV0001\n${sleep ? `sleep=${sleep}\n` : ''}`;
      // The built stand-in reads its delay in milliseconds from a file beside the package.
      if (sleep) fs.writeFileSync(path.join(d, 'fake-repkg.sleep'), String(Math.round(sleep * 1000)));
      const body = Buffer.alloc(Math.max(0, (p.pkgSize || 1000) - head.length), 0x61);
      fs.writeFileSync(path.join(d, 'scene.pkg'), Buffer.concat([Buffer.from(head), body]));
    } else if (p.type === 'video') {
      fs.writeFileSync(path.join(d, p.video), Buffer.alloc(p.videoSize || 1000, 0x30));
    } else if (p.type === 'web') {
      fs.writeFileSync(path.join(d, 'index.html'), '<!DOCTYPE html><title>clock</title>');
    } else {
      fs.writeFileSync(path.join(d, 'app.exe'), Buffer.alloc(4096, 0x4d));
    }
  }
  return dir;
}

// ---------- stand-in programs ----------

const FAKE_REPKG = `#!/bin/sh
# Stand-in for RePKG: extract [-t] [-c] [--overwrite] -o OUT PKG
out=""; pkg=""
while [ $# -gt 0 ]; do
  case "$1" in
    extract|-t|-c|--overwrite) ;;
    -o) shift; out="$1" ;;
    *) pkg="$1" ;;
  esac
  shift
done
if [ -z "$out" ] || [ ! -f "$pkg" ]; then
  echo "cannot read package: $pkg" >&2
  exit 1
fi
delay=$(sed -n 's/^sleep=//p' "$pkg" | head -n 1)
if [ -n "$delay" ]; then sleep "$delay"; fi
mkdir -p "$out/materials"
echo "Extracting $(basename "$pkg")"
printf 'texture' > "$out/materials/texture.png"
echo "Writing materials/texture.png"
echo "Extraction complete"
`;

// The stand-in RePKG of the build when it exists, else a small shell script.
export function writeFakeRepkg(dir) {
  const built = path.join(buildDir(), 'tests', 'fake-repkg');
  if (fs.existsSync(built)) return built;
  const file = path.join(dir, 'repkg-standin.sh');
  fs.writeFileSync(file, FAKE_REPKG);
  fs.chmodSync(file, 0o755);
  return file;
}

// A file-manager stand-in: "xdg-open" that records what it was asked to open.
function writeFakeOpener(binDir, logFile) {
  fs.mkdirSync(binDir, { recursive: true });
  const file = path.join(binDir, 'xdg-open');
  fs.writeFileSync(file, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${logFile}'\n`);
  fs.chmodSync(file, 0o755);
}

// A home folder with a Steam install that holds Wallpaper Engine.
export function writeFakeSteam(home) {
  const steam = path.join(home, '.steam', 'steam');
  const apps = path.join(steam, 'steamapps');
  fs.mkdirSync(path.join(apps, 'common', 'wallpaper_engine', 'projects', 'myprojects'), { recursive: true });
  fs.writeFileSync(path.join(steam, 'steam.sh'), '#!/bin/sh\n');
  fs.writeFileSync(path.join(apps, 'appmanifest_431960.acf'),
    '"AppState"\n{\n\t"appid"\t\t"431960"\n\t"name"\t\t"Wallpaper Engine"\n\t"installdir"\t\t"wallpaper_engine"\n}\n');
  const workshop = path.join(apps, 'workshop', 'content', '431960');
  fs.mkdirSync(workshop, { recursive: true });
  return { steam, workshop, myprojects: path.join(apps, 'common', 'wallpaper_engine', 'projects', 'myprojects') };
}

// ---------- the service ----------

// Creates an application folder (copies of templates/ and static/), fixture
// projects and the stand-ins, then starts the service on it.
// steam(home, root): writes the Steam install of the home folder (default writeFakeSteam).
// mode: how the pages are shown (as GET /api/instance tells them); logDir: the log file's folder
// below the test's folder.
export async function startTarnwick({ sleep, projects, steam = writeFakeSteam, mode, logDir } = {}) {
  const root = tempDir('e2e');
  const appDir = path.join(root, 'app');
  fs.mkdirSync(appDir);
  fs.cpSync(path.join(repoRoot, 'templates'), path.join(appDir, 'templates'), { recursive: true });
  fs.cpSync(path.join(repoRoot, 'static'), path.join(appDir, 'static'), {
    recursive: true,
    filter: (src) => src !== path.join(repoRoot, 'static', 'assets', 'images', 'background'),
  });
  const home = path.join(root, 'home');
  fs.mkdirSync(home);
  const steamPaths = steam(home, root);
  const workshop = writeProjects(path.join(root, 'workshop'), projects, { sleep });
  const output = path.join(root, 'output');
  const repkg = writeFakeRepkg(root);
  const openLog = path.join(root, 'opened.txt');
  const binDir = path.join(root, 'bin');
  writeFakeOpener(binDir, openLog);

  const exe = path.join(buildDir(), 'tarnwick-serve');
  if (!fs.existsSync(exe)) throw new Error(`service harness not built: ${exe}`);
  const args = ['--app-dir', appDir];
  if (mode) args.push('--mode', mode);
  if (logDir) args.push('--log-dir', path.join(root, logDir));
  const child = spawn(exe, args, {
    cwd: root,
    env: {
      ...process.env,
      HOME: home,
      PATH: `${binDir}:${process.env.PATH}`,
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(root, 'no-bus')}`,
      XDG_CURRENT_DESKTOP: '',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`service did not start:\n${out}\n${stderr}`)), 15000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /启动 Web 模式: (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`service exited with ${code}:\n${out}\n${stderr}`)); });
  });
  child.stdout.resume();
  return {
    url, root, appDir, home, steamPaths, workshop, output, repkg, openLog,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null) {
        const ended = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await Promise.race([ended, new Promise((r) => setTimeout(r, 3000))]);
        if (child.exitCode === null) child.kill('SIGKILL');
      }
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// ---------- the browser ----------

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const p of ['/usr/bin/chromium', '/usr/bin/chromium-browser']) if (fs.existsSync(p)) return p;
  try {
    return execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' }).trim();
  } catch {
    throw new Error('chromium not found');
  }
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: chromiumPath(), headless: true });
}

// Opens a page of the service and waits until its script has loaded its data. The
// browser's language is Chinese unless locale says otherwise (the pages follow it).
export async function openPage(browser, url, { width = 1400, height = 900, locale = 'zh-CN' } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, locale });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  page.errors = errors;
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]');
  return page;
}

// Opens the page's folded "高级" section (the RePKG path and the TEX conversion).
export async function openAdvanced(page) {
  const sel = (await page.$('#panel-advanced')) ? '#panel-advanced' : '#settings-advanced';
  if (!(await page.$eval(sel, (d) => d.open))) await page.click(`${sel} > summary`);
}

// The RePKG path of the library page.
export async function fillRepkg(page, value) {
  await openAdvanced(page);
  await page.fill('#repkg-path', value);
}

// Fills the library page's output folder, RePKG path and input folder as a user does, scans,
// and waits for the first card.
export async function scanWith(page, { output, repkg, input }) {
  await page.fill('#output-path', output);
  await fillRepkg(page, repkg);
  await page.fill('#input-path', input);
  await page.click('#btn-scan');
  await page.waitForSelector('#lib-grid .card');
}

// Scans the folder from the library page and waits for the scan to end, whatever it found.
export async function scanFolder(page, dir) {
  await page.fill('#input-path', dir);
  await page.click('#btn-scan');
  await page.waitForFunction(() => !document.querySelector('#btn-scan').classList.contains('busy'));
}

// The overwrite switch of the library page, through its label as a user does.
export async function setOverwrite(page, on) {
  if ((await page.isChecked('#opt-overwrite')) !== on) await page.click('label:has(#opt-overwrite)');
}

// The task report's own text: the titles and paths it names (marked data-value) left out.
export function reportOwnText(page) {
  return page.$eval('#task-report', (box) => {
    const copy = box.cloneNode(true);
    for (const e of copy.querySelectorAll('[data-value]')) e.remove();
    return copy.textContent;
  });
}

const axeSource = path.join(here, 'node_modules', 'axe-core', 'axe.min.js');

// axe-core's violations on the page as it is now, every rule on (the experimental check that
// a control's name holds its visible text included), each as { id, impact, targets }.
export async function axeViolations(page) {
  // Evaluated by the browser's debugger interface: the pages' own policy allows no script but theirs.
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(fs.readFileSync(axeSource, 'utf8'));
  return page.evaluate(async () => {
    // Colours are measured as they end, not half-way through a notice's entrance.
    const ending = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
    await Promise.all(ending.map((a) => a.finished.catch(() => {})));
    const result = await window.axe.run(document, {
      rules: { 'label-content-name-mismatch': { enabled: true } },
      resultTypes: ['violations'],
    });
    return result.violations.map((v) => ({
      id: v.id, impact: v.impact, targets: v.nodes.slice(0, 5).map((n) => n.target.join(' ')),
      summary: v.nodes[0]?.failureSummary,
    }));
  });
}

export async function screenshot(page, name) {
  fs.mkdirSync(outputDir, { recursive: true });
  await page.screenshot({ path: path.join(outputDir, `${name}.png`) });
}

// JSON call of the service from the test itself (for set-up and checks).
export async function apiCall(base, route, body) {
  const res = await fetch(base + route, body === undefined ? {} : {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  return res.json();
}
