// Library page: scan, filter, sort and select projects, extract them, follow the
// task, and act on the output folder.

import {
  api, withBusy, toast, confirmDialog, $, $$, el, formatSize, asText, asTags,
  TYPE_ORDER, OPTION_KEYS, optionValue, loadSettings, saveSettings,
  applyAppearance, initAppearanceLayer, inTextField,
} from './common.js';
import { CardGrid, displayTitle, projectType } from './grid.js';
import { TaskMonitor, LogView } from './task.js';
import { renderReport, statsText, currentItemText, endedEarly, totalsOf, itemsOf, indexByOutput, outputNote } from './report.js';
import { titleOrder } from './order.js';
import { showSkipped } from './skipped.js';

const DEFAULT_REPKG = './static/assets/RePKG.exe';

const state = {
  user: null, // the whole stored user settings, sent back whole on every save
  view: 'library',
  lib: { files: [], prepared: emptyPrepared(), summary: null, path: '', recursive: true, type: 'all', query: '', sort: 'title', scanned: false },
  out: { files: [], prepared: emptyPrepared(), summary: null, path: '', query: '', scanned: false, stale: false },
  // The last report read, the task it belongs to (its start time), and whether this page
  // saw that task live (then its end is announced).
  task: { report: null, key: '', pending: false, seenLive: false, announced: false, outputIndex: new Map() },
};

let libGrid;
let outGrid;
let monitor;
let logView;

// ---------- settings ----------

async function loadDefaults() {
  let settings;
  try {
    settings = await loadSettings();
  } catch (e) {
    toast(`读取设置失败：${e.message}`, 'error');
    return false;
  }
  const { user, steam } = settings;
  state.user = user;
  const input = asText(user.inputPath) || asText(steam.inputPath);
  const output = asText(user.outputPath) || asText(steam.outputPath);
  $('#input-path').value = input;
  $('#output-path').value = output;
  $('#repkg-path').value = asText(user.repkgPath) || DEFAULT_REPKG;
  const opts = user.options;
  for (const key of OPTION_KEYS) {
    const box = key === 'recursive' ? $('#scan-recursive') : $(`#opt-${key}`);
    box.checked = optionValue(opts, key);
  }
  applyAppearance(user.appearance);
  updateOutputLine();
  return Boolean(input);
}

// Remembers the last used folders in the settings store. A save replaces every
// user setting, so the whole stored object goes back with the changed paths.
async function rememberPaths(changes) {
  if (!state.user) return;
  let changed = false;
  for (const [k, v] of Object.entries(changes)) {
    if (v && state.user[k] !== v) changed = true;
  }
  if (!changed) return;
  const next = { ...state.user };
  for (const [k, v] of Object.entries(changes)) if (v) next[k] = v;
  try {
    await saveSettings(next);
    state.user = next;
  } catch (e) {
    toast(`无法保存最近使用的目录：${e.message}`, 'warning');
  }
}

// ---------- library ----------

// What filtering and sorting need of each project, worked out once per scan: the
// display title, one lower-cased text of title, folder name and tags for the
// search, and the rank in title order, which also breaks ties of the other
// orders. Those are made from the ranks when first asked for.
function emptyPrepared() {
  return { entries: [], orders: { title: [] } };
}

async function prepare(files) {
  const n = files.length;
  const entries = new Array(n);
  const titles = new Array(n);
  for (let i = 0; i < n; i++) {
    const f = files[i];
    const title = displayTitle(f);
    const type = projectType(f);
    let text = `${title}\n${asText(f.dir)}`;
    for (const t of asTags(f.tags)) text += `\n${t}`;
    titles[i] = title;
    entries[i] = { file: f, type, typeRank: TYPE_ORDER.indexOf(type), size: Number(f.size) || 0, text: text.toLowerCase(), rank: 0 };
  }
  const order = await titleOrder(titles);
  const byTitle = new Array(n);
  for (let r = 0; r < n; r++) {
    const e = entries[order[r]];
    e.rank = r;
    byTitle[r] = e;
  }
  return { entries, orders: { title: byTitle } };
}

const SORTS = {
  'size-desc': (a, b) => b.size - a.size || a.rank - b.rank,
  'size-asc': (a, b) => a.size - b.size || a.rank - b.rank,
  type: (a, b) => a.typeRank - b.typeRank || a.rank - b.rank,
};

function ordered(prepared, sort) {
  const { orders } = prepared;
  if (!orders[sort]) orders[sort] = SORTS[sort] ? orders.title.slice().sort(SORTS[sort]) : orders.title;
  return orders[sort];
}

// The projects of the given type (or all) whose title, folder name or a tag
// holds the query, in any letter case, in the given order.
function filterFiles(prepared, { type = 'all', query = '', sort = 'title' }) {
  const q = query.toLowerCase();
  const out = [];
  for (const e of ordered(prepared, sort)) {
    if ((type === 'all' || e.type === type) && (!q || e.text.includes(q))) out.push(e.file);
  }
  return out;
}

// The summary's size in this page's form (whole bytes without decimals).
function summarySize(s) {
  const n = Number(s.total_size);
  return Number.isFinite(n) && s.total_size !== null && s.total_size !== undefined ? formatSize(n) : asText(s.total_size_formatted);
}

function setEmpty(box, title, text) {
  box.querySelector('h3').textContent = title;
  box.querySelector('p').textContent = text;
}

function renderLibrary() {
  const { files, type, query, sort } = state.lib;
  const visible = filterFiles(state.lib.prepared, { type, query, sort });
  if (state.lib.scanned && files.length === 0) {
    setEmpty($('#lib-empty'), '没有找到项目', '此文件夹中没有 Wallpaper Engine 项目（含 project.json 的文件夹）。可尝试打开“包含子文件夹”。');
  } else if (files.length > 0 && visible.length === 0) {
    setEmpty($('#lib-empty'), '没有符合条件的项目', '请修改搜索文字或类型筛选。');
  }
  libGrid.render(visible);
  const s = state.lib.summary;
  if (s) {
    const total = `共 ${s.total_files} 个项目 · ${summarySize(s)}`;
    $('#summary').textContent = visible.length === files.length ? total : `显示 ${visible.length} 个 / ${total}`;
  }
}

async function scanLibrary() {
  const path = $('#input-path').value.trim();
  const recursive = $('#scan-recursive').checked;
  await withBusy($('#btn-scan'), async () => {
    let res;
    try {
      res = await api('/api/scan', { method: 'POST', json: { path, recursive } });
    } catch (e) {
      // The old cards belong to another folder: they go, and the summary says why.
      if (!e.offline) clearLibrary(path, recursive, e.message);
      throw e;
    }
    const data = res.data || {};
    const files = Array.isArray(data.files) ? data.files : [];
    state.lib.prepared = await prepare(files);
    state.lib.files = files;
    state.lib.summary = data.summary || { total_files: state.lib.files.length, total_size_formatted: formatSize(0) };
    state.lib.path = path;
    state.lib.recursive = recursive;
    state.lib.scanned = true;
    libGrid.setItems(state.lib.files);
    renderLibrary();
    showSkipped($('#lib-skipped'), data.skipped);
    rememberPaths({ inputPath: path });
  });
}

function clearLibrary(path, recursive, why) {
  state.lib.prepared = emptyPrepared();
  state.lib.files = [];
  state.lib.summary = null;
  state.lib.path = path;
  state.lib.recursive = recursive;
  state.lib.scanned = false;
  libGrid.setItems([]);
  libGrid.clearSelection();
  setEmpty($('#lib-empty'), '无法扫描此目录', why);
  libGrid.render([]);
  $('#summary').textContent = '扫描失败';
}

async function detectSteam() {
  const found = await withBusy($('#btn-detect'), async () => {
    const res = await api('/api/steam/detect');
    const d = res.data || {};
    if (!d.workshop_path) {
      toast('未检测到 Steam 安装，请手动填写输入目录', 'warning');
      return false;
    }
    $('#input-path').value = d.workshop_path;
    if (!$('#output-path').value.trim() && d.wallpaper_projects_my) {
      $('#output-path').value = d.wallpaper_projects_my;
      updateOutputLine();
    }
    if (d.wallpaper_found) toast('已找到 Wallpaper Engine 的创意工坊目录', 'success');
    else toast('找到了 Steam，但未找到 Wallpaper Engine 安装；已填入默认的创意工坊路径', 'warning');
    return Boolean(d.wallpaper_found);
  });
  if (found) await scanLibrary();
}

function updateLibSelection(n) {
  $('#lib-selectbar').hidden = n === 0;
  $('#lib-selcount').textContent = `已选择 ${n} 个`;
  const btn = $('#btn-extract-selected');
  btn.textContent = `提取所选（${n}）`;
  btn.disabled = n === 0 || Boolean(monitor && monitor.active);
}

// ---------- extraction ----------

function extractOptions(recursive) {
  const o = {};
  for (const key of OPTION_KEYS) o[key] = key === 'recursive' ? recursive : $(`#opt-${key}`).checked;
  return o;
}

// An empty path field is named, focused and marked until it is filled.
function requireField(selector, name) {
  const field = $(selector);
  if (field.value.trim()) return true;
  field.setAttribute('aria-invalid', 'true');
  field.addEventListener('input', () => field.removeAttribute('aria-invalid'), { once: true });
  field.focus();
  toast(`请填写${name}`, 'error');
  return false;
}

async function startExtract(selectedOnly, button) {
  if (!requireField('#output-path', '输出目录')) return;
  if (!selectedOnly && !requireField('#input-path', '输入目录')) return;
  const outputPath = $('#output-path').value.trim();
  const repkgPath = $('#repkg-path').value.trim() || DEFAULT_REPKG;
  let inputPath;
  let recursive;
  let targets = null;
  if (selectedOnly) {
    // Targets are compared with the task's own scan by exact text, so they go
    // with the very path and mode that produced them.
    const files = libGrid.selectedFiles();
    if (!files.length) return;
    targets = files.map((f) => f.dir_path);
    inputPath = state.lib.path;
    recursive = state.lib.recursive;
  } else {
    inputPath = $('#input-path').value.trim();
    recursive = $('#scan-recursive').checked;
  }
  const started = await runTask(button, { inputPath, outputPath, repkgPath, options: extractOptions(recursive), targets });
  if (started) {
    rememberPaths({ inputPath, outputPath });
    updateOutputLine();
  }
}

// Sends a start; once accepted the report already reads "running", so the drawer follows it
// at once. Whether the task found its projects is told by the report, in one message.
async function runTask(button, body) {
  const ok = await withBusy(button, async () => {
    await api('/api/extract', { method: 'POST', json: body });
    return true;
  });
  if (ok) {
    state.task.key = '';
    state.task.pending = true;
    await monitor.changed();
  }
  updateTaskButtons();
  return Boolean(ok);
}

// A new task with exactly the failed projects of the report, in its folders and options.
function retryFailed(report, failed, button) {
  return runTask(button, {
    inputPath: report.input_dir,
    outputPath: report.output_dir,
    repkgPath: report.repkg_path,
    options: report.options,
    targets: failed.map((i) => i.dir_path),
  });
}

function setTaskHead({ state: text, cls, progress, current }) {
  const p = Math.max(0, Math.min(100, Number(progress) || 0));
  const st = $('#task-state');
  st.textContent = text;
  st.className = `state ${cls || ''}`;
  $('#progress-bar').style.width = `${p}%`;
  $('#progress').setAttribute('aria-valuenow', String(p));
  $('#progress').classList.toggle('done', cls === 'done');
  $('#progress-text').textContent = `${p}%`;
  $('#current-item').textContent = current ? `当前：${current}` : '';
  $('#current-item').title = current || '';
  const ind = $('#task-indicator');
  ind.querySelector('.ring').style.setProperty('--p', String(p));
  ind.classList.toggle('done', cls === 'done');
  $('#task-indicator-text').textContent = cls ? text : `提取中 ${p}%`;
}

function setDrawer(open) {
  $('#drawer').hidden = !open;
  document.body.classList.toggle('drawer-open', open);
}

function showDrawer() {
  setDrawer(true);
  $('#task-indicator').hidden = false;
  updateTaskButtons();
}

function updateTaskButtons() {
  const running = monitor.active;
  $('#btn-stop').disabled = !running;
  $('#btn-extract-all').disabled = running;
  $('#btn-extract-selected').disabled = running || libGrid.selected.size === 0;
}

const DISMISSED_KEY = 'tarnwick-report-dismissed';

// Shows the task as its report has it: live while it runs, its outcome once it ended.
function onReport(report, { streaming }) {
  const t = state.task;
  const key = String(report.started_at || '');
  if (report.state === 'idle' || !key) return;
  const fresh = key !== t.key;
  if (fresh) {
    t.key = key;
    // A task this page started counts as seen live even when it ended before the first read.
    t.seenLive = t.pending;
    t.pending = false;
    t.announced = false;
    logView.clear();
    if (t.seenLive) showDrawer();
  }
  t.report = report;
  const live = report.state === 'running' || report.state === 'stopping';
  if (live) {
    if (!t.seenLive) {
      t.seenLive = true;
      showDrawer();
    }
    if (!streaming) logView.show(Array.isArray(report.logs) ? report.logs : []);
    setTaskHead({ state: report.state === 'stopping' ? '正在停止' : '正在提取', cls: '', progress: report.progress, current: currentItemText(report) });
    const items = itemsOf(report);
    $('#task-stats').textContent = items.length ? statsText(report) : '';
    if (items.length && !t.announced) {
      t.announced = true;
      toast(`已开始提取 ${items.length} 个项目`, 'success');
    }
    renderReport($('#task-report'), null, {});
  } else {
    showFinal(report, fresh && !t.seenLive);
  }
  updateTaskButtons();
}

function showFinal(report, fromEarlier) {
  const t = state.task;
  logView.show(Array.isArray(report.logs) ? report.logs : []);
  const totals = totalsOf(report);
  const early = endedEarly(report);
  if (early) {
    setTaskHead({ state: '未能开始', cls: 'failed', progress: report.progress, current: '' });
    $('#task-stats').textContent = '';
  } else if (report.state === 'stopped') {
    setTaskHead({ state: '已停止', cls: 'stopped', progress: report.progress, current: '' });
    $('#task-stats').textContent = statsText(report);
  } else {
    setTaskHead({ state: '已完成', cls: totals.failed > 0 ? 'failed' : 'done', progress: report.progress, current: '' });
    $('#task-stats').textContent = statsText(report);
  }
  renderReport($('#task-report'), report, { onReveal: revealPath, onRetry: retryFailed });
  state.task.outputIndex = indexByOutput(report);
  outGrid.redraw();
  if (fromEarlier) {
    // The last task's report after a reload or from another window, as it stood.
    if (sessionStorage.getItem(DISMISSED_KEY) !== t.key) showDrawer();
    return;
  }
  if (!t.seenLive) return;
  t.seenLive = false;
  if (early) toast(`提取任务未能开始：${report.end_reason}`, 'error');
  else if (report.state === 'stopped') toast('提取任务已停止', 'warning');
  else if (totals.failed > 0) toast(`提取完成，${totals.failed} 个项目失败`, 'warning');
  else toast('提取任务已完成', 'success');
  state.out.stale = true;
  if (state.view === 'output' && $('#output-path').value.trim()) scanOutput();
}

async function stopTask() {
  const ok = await withBusy($('#btn-stop'), async () => {
    await api('/api/stop', { method: 'POST', json: {} });
    logView.note('已请求停止任务…');
    return true;
  });
  if (ok) await monitor.changed();
  updateTaskButtons();
}

// ---------- output view ----------

function updateOutputLine() {
  const p = $('#output-path').value.trim();
  $('#out-path-text').textContent = p || '未设置（在右侧“输出目录”中填写）';
}

function renderOutput() {
  const visible = filterFiles(state.out.prepared, { query: state.out.query });
  if (state.out.scanned && state.out.files.length === 0) {
    setEmpty($('#out-empty'), '输出目录中还没有项目', '提取完成后点击“扫描输出目录”查看结果。');
  } else if (state.out.files.length > 0 && visible.length === 0) {
    setEmpty($('#out-empty'), '没有符合条件的项目', '请修改搜索文字。');
  }
  outGrid.render(visible);
  const s = state.out.summary;
  if (s) {
    const total = `共 ${s.total_files} 个项目 · ${summarySize(s)}`;
    $('#out-summary').textContent = visible.length === state.out.files.length ? total : `显示 ${visible.length} 个 / ${total}`;
  }
}

async function scanOutput() {
  const outputPath = $('#output-path').value.trim();
  updateOutputLine();
  await withBusy($('#btn-out-scan'), async () => {
    const res = await api('/api/output/scan', { method: 'POST', json: { outputPath } });
    const data = res.data || {};
    const files = Array.isArray(data.files) ? data.files : [];
    state.out.prepared = await prepare(files);
    state.out.files = files;
    state.out.summary = data.summary || null;
    state.out.path = outputPath;
    state.out.scanned = true;
    state.out.stale = false;
    outGrid.setItems(state.out.files);
    renderOutput();
  });
}

function updateOutSelection(n) {
  $('#out-selectbar').hidden = n === 0;
  $('#out-selcount').textContent = `已选择 ${n} 个`;
  $('#btn-out-delete').textContent = n ? `删除所选（${n}）` : '删除所选';
}

async function deleteSelected() {
  const files = outGrid.selectedFiles();
  if (!files.length) return;
  const ok = await confirmDialog({
    title: `删除 ${files.length} 个项目文件夹？`,
    message: `将从磁盘永久删除以下 ${files.length} 个文件夹及其中的全部文件，此操作无法撤销。`,
    items: files.map((f) => `${displayTitle(f)}（${asText(f.dir)}）`),
    confirmText: `删除 ${files.length} 个`,
    danger: true,
  });
  if (!ok) return;
  await withBusy($('#btn-out-delete'), async () => {
    const res = await api('/api/output/delete', { method: 'POST', json: { dirPaths: files.map((f) => f.dir_path) } });
    showDeleteResults(res.data || {}, files);
    outGrid.clearSelection();
  });
  await scanOutput();
}

function showDeleteResults(data, files) {
  const names = new Map(files.map((f) => [f.dir_path, displayTitle(f)]));
  const box = $('#delete-results');
  const results = Array.isArray(data.results) ? data.results : [];
  const close = el('button', { type: 'button', className: 'ghost small', textContent: '关闭', 'aria-label': '关闭删除结果' });
  close.addEventListener('click', () => { box.hidden = true; });
  const head = el('h3', {}, `删除结果：成功 ${data.deleted ?? 0} 个，失败 ${data.failed ?? 0} 个`, close);
  const list = el('ul');
  for (const r of results) {
    const ok = r.success === true;
    list.append(el('li', { className: ok ? 'result-ok' : 'result-bad' },
      el('span', { className: ok ? 'ok' : 'bad', textContent: ok ? '✓ 已删除' : '✗ 失败' }),
      el('span', { textContent: names.get(r.path) || asText(r.path) }),
      ok ? null : el('span', { className: 'err', textContent: asText(r.error) })));
  }
  box.replaceChildren(head, list);
  box.hidden = false;
  const failed = Number(data.failed) || 0;
  toast(failed ? `删除完成，${failed} 个失败` : `已删除 ${data.deleted ?? 0} 个项目文件夹`, failed ? 'warning' : 'success');
}

async function revealPath(path) {
  try {
    await api('/api/open_location', { method: 'POST', json: { path } });
    toast('已在文件管理器中打开', 'success');
  } catch (e) {
    toast(`无法打开位置：${e.message}`, 'error');
  }
}

function reveal(file) {
  return revealPath(file.dir_path);
}

// ---------- views and keys ----------

function setView(view) {
  state.view = view;
  const lib = view === 'library';
  $('#view-library').hidden = !lib;
  $('#view-output').hidden = lib;
  $('#tab-library').setAttribute('aria-selected', String(lib));
  $('#tab-output').setAttribute('aria-selected', String(!lib));
  $('#tab-library').tabIndex = lib ? 0 : -1;
  $('#tab-output').tabIndex = lib ? -1 : 0;
  $('#summary').hidden = !lib;
  if (!lib) {
    updateOutputLine();
    if ((!state.out.scanned || state.out.stale) && $('#output-path').value.trim()) scanOutput();
  }
}

function currentGrid() {
  return state.view === 'library' ? libGrid : outGrid;
}

function onKey(e) {
  if (document.querySelector('dialog[open]')) return;
  const typing = inTextField(e.target);
  if (e.key === '/' && !typing && !e.ctrlKey && !e.metaKey && !e.altKey) {
    e.preventDefault();
    (state.view === 'library' ? $('#search') : $('#out-search')).focus();
  } else if ((e.key === 'a' || e.key === 'A') && (e.ctrlKey || e.metaKey) && !typing) {
    e.preventDefault();
    currentGrid().selectAllVisible();
  } else if (e.key === 'Escape') {
    if (typing && e.target.type === 'search' && e.target.value) return;
    currentGrid().clearSelection();
  }
}

function bind() {
  $('#scan-form').addEventListener('submit', (e) => { e.preventDefault(); scanLibrary(); });
  $('#btn-detect').addEventListener('click', detectSteam);
  $('#search').addEventListener('input', (e) => { state.lib.query = e.target.value.trim(); renderLibrary(); });
  $('#sort').addEventListener('change', (e) => { state.lib.sort = e.target.value; $('#lib-scroll').scrollTop = 0; renderLibrary(); });
  for (const chip of $$('#type-chips .chip')) {
    chip.addEventListener('click', () => {
      state.lib.type = chip.dataset.type;
      for (const c of $$('#type-chips .chip')) c.setAttribute('aria-pressed', String(c === chip));
      $('#lib-scroll').scrollTop = 0;
      renderLibrary();
    });
  }
  $('#btn-sel-all').addEventListener('click', () => libGrid.selectAllVisible());
  $('#btn-sel-none').addEventListener('click', () => libGrid.clearSelection());
  $('#sel-type').addEventListener('change', (e) => {
    if (e.target.value) libGrid.selectType(e.target.value);
    e.target.value = '';
  });
  $('#btn-sel-extract').addEventListener('click', (e) => startExtract(true, e.currentTarget));
  $('#btn-extract-selected').addEventListener('click', (e) => startExtract(true, e.currentTarget));
  $('#btn-extract-all').addEventListener('click', (e) => startExtract(false, e.currentTarget));
  $('#btn-stop').addEventListener('click', stopTask);
  $('#btn-view-output').addEventListener('click', () => { setView('output'); $('#tab-output').focus(); });
  $('#btn-collapse').addEventListener('click', (e) => {
    const collapsed = $('#drawer').classList.toggle('collapsed');
    document.body.classList.toggle('drawer-collapsed', collapsed);
    e.currentTarget.textContent = collapsed ? '展开' : '收起';
    e.currentTarget.setAttribute('aria-expanded', String(!collapsed));
  });
  $('#btn-close-drawer').addEventListener('click', () => {
    setDrawer(false);
    if (state.task.key) sessionStorage.setItem(DISMISSED_KEY, state.task.key);
    if (!monitor.active) $('#task-indicator').hidden = true;
  });
  $('#task-indicator').addEventListener('click', () => {
    setDrawer(true);
    $('#drawer').classList.remove('collapsed');
    document.body.classList.remove('drawer-collapsed');
    $('#btn-collapse').textContent = '收起';
  });
  $('#tab-library').addEventListener('click', () => setView('library'));
  $('#tab-output').addEventListener('click', () => setView('output'));
  for (const tab of $$('.tabs [role="tab"]')) {
    tab.addEventListener('keydown', (e) => {
      if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
        const next = state.view === 'library' ? 'output' : 'library';
        setView(next);
        $(next === 'library' ? '#tab-library' : '#tab-output').focus();
      }
    });
  }
  $('#btn-out-scan').addEventListener('click', scanOutput);
  $('#btn-cache-clear').addEventListener('click', (e) => withBusy(e.currentTarget, async () => {
    const res = await api('/api/cache/clear', { method: 'POST', json: {} });
    toast(res.message || '缓存已清除', 'success');
  }));
  $('#out-search').addEventListener('input', (e) => { state.out.query = e.target.value.trim(); renderOutput(); });
  $('#btn-out-all').addEventListener('click', () => outGrid.selectAllVisible());
  $('#btn-out-none').addEventListener('click', () => outGrid.clearSelection());
  $('#btn-out-delete').addEventListener('click', deleteSelected);
  $('#output-path').addEventListener('change', () => { updateOutputLine(); state.out.stale = true; });
  document.addEventListener('keydown', onKey);
}

async function main() {
  initAppearanceLayer();
  libGrid = new CardGrid({ grid: $('#lib-grid'), scroller: $('#lib-scroll'), empty: $('#lib-empty'), onSelectionChange: updateLibSelection, onReveal: reveal });
  outGrid = new CardGrid({
    grid: $('#out-grid'), scroller: $('#out-scroll'), empty: $('#out-empty'), onSelectionChange: updateOutSelection, onReveal: reveal,
    note: (f) => outputNote(state.task.outputIndex, f.dir_path),
  });
  logView = new LogView($('#log'), $('#btn-to-bottom'));
  monitor = new TaskMonitor({
    onReport,
    onLiveLog: (s) => {
      logView.show(s.logs);
      const p = Math.max(0, Math.min(100, Number(s.progress) || 0));
      setTaskHead({ state: monitor.stopping ? '正在停止' : '正在提取', cls: '', progress: p, current: state.task.report ? currentItemText(state.task.report) : '' });
    },
  });
  bind();
  updateTaskButtons();
  document.body.dataset.ready = 'loading';
  const hasInput = await loadDefaults();
  await monitor.connect();
  if (hasInput) await scanLibrary();
  document.body.dataset.ready = 'true';
}

main();
