// The task drawer of the library page: starts and stops extraction tasks and shows the
// task as its report has it, live while it runs and its outcome once it ended, with the
// log, the report's failures and the ring in the top bar.
//
// ui: { drawer, state, progress, progressBar, progressText, current, stats, report, log,
//   toBottom, stop, collapse, close, viewOutput, indicator, indicatorText }
// hooks: { onActiveChange(active), onReveal(dirPath), onOutputIndex(index), onEnded(), onViewOutput() }

import { api, withBusy } from './api.js';
import { toast } from './notify.js';
import { TaskMonitor, LogView } from './task.js';
import { renderReport, statsText, currentItemText, endedEarly, totalsOf, itemsOf, indexByOutput } from './report.js';

// The report this tab's user closed the drawer on: it stays closed on a reload.
const DISMISSED_KEY = 'tarnwick-report-dismissed';

export class TaskDrawer {
  #ui;
  #hooks;
  #monitor;
  #log;
  // The last report read, the task it belongs to (its start time), and whether this page
  // saw that task live (then its end is announced).
  #task = { report: null, key: '', pending: false, seenLive: false, announced: false };

  constructor(ui, hooks) {
    this.#ui = ui;
    this.#hooks = hooks;
    this.#log = new LogView(ui.log, ui.toBottom);
    this.#monitor = new TaskMonitor({
      onReport: (report, how) => this.#onReport(report, how),
      onLiveLog: (s) => {
        this.#log.show(s.logs);
        const p = Math.max(0, Math.min(100, Number(s.progress) || 0));
        const report = this.#task.report;
        this.#setHead({ state: this.#monitor.stopping ? '正在停止' : '正在提取', cls: '', progress: p, current: report ? currentItemText(report) : '' });
      },
    });
    this.#bind();
  }

  get active() { return this.#monitor.active; }

  connect() { return this.#monitor.connect(); }

  #bind() {
    const ui = this.#ui;
    ui.stop.addEventListener('click', () => this.stop());
    ui.viewOutput.addEventListener('click', () => this.#hooks.onViewOutput());
    ui.collapse.addEventListener('click', (e) => {
      const collapsed = ui.drawer.classList.toggle('collapsed');
      document.body.classList.toggle('drawer-collapsed', collapsed);
      e.currentTarget.textContent = collapsed ? '展开' : '收起';
      e.currentTarget.setAttribute('aria-expanded', String(!collapsed));
    });
    ui.close.addEventListener('click', () => {
      this.#setOpen(false);
      if (this.#task.key) sessionStorage.setItem(DISMISSED_KEY, this.#task.key);
      if (!this.active) ui.indicator.hidden = true;
    });
    ui.indicator.addEventListener('click', () => {
      this.#setOpen(true);
      ui.drawer.classList.remove('collapsed');
      document.body.classList.remove('drawer-collapsed');
      ui.collapse.textContent = '收起';
    });
  }

  // Sends a start; once accepted the report already reads "running", so the drawer follows it
  // at once. Whether the task found its projects is told by the report, in one message.
  async start(button, body) {
    const ok = await withBusy(button, async () => {
      await api('/api/extract', { method: 'POST', json: body });
      return true;
    });
    if (ok) {
      this.#task.key = '';
      this.#task.pending = true;
      await this.#monitor.changed();
    }
    this.updateButtons();
    return Boolean(ok);
  }

  async stop() {
    const ok = await withBusy(this.#ui.stop, async () => {
      await api('/api/stop', { method: 'POST', json: {} });
      this.#log.note('已请求停止任务…');
      return true;
    });
    if (ok) await this.#monitor.changed();
    this.updateButtons();
  }

  // A new task with exactly the failed projects of the report, in its folders and options.
  #retryFailed(report, failed, button) {
    return this.start(button, {
      inputPath: report.input_dir,
      outputPath: report.output_dir,
      repkgPath: report.repkg_path,
      options: report.options,
      targets: failed.map((i) => i.dir_path),
    });
  }

  #setHead({ state: text, cls, progress, current }) {
    const ui = this.#ui;
    const p = Math.max(0, Math.min(100, Number(progress) || 0));
    ui.state.textContent = text;
    ui.state.className = `state ${cls || ''}`;
    ui.progressBar.style.width = `${p}%`;
    ui.progress.setAttribute('aria-valuenow', String(p));
    ui.progress.classList.toggle('done', cls === 'done');
    ui.progressText.textContent = `${p}%`;
    ui.current.textContent = current ? `当前：${current}` : '';
    ui.current.title = current || '';
    ui.indicator.querySelector('.ring').style.setProperty('--p', String(p));
    ui.indicator.classList.toggle('done', cls === 'done');
    ui.indicatorText.textContent = cls ? text : `提取中 ${p}%`;
  }

  #setOpen(open) {
    this.#ui.drawer.hidden = !open;
    document.body.classList.toggle('drawer-open', open);
  }

  #show() {
    this.#setOpen(true);
    this.#ui.indicator.hidden = false;
    this.updateButtons();
  }

  updateButtons() {
    const running = this.#monitor.active;
    this.#ui.stop.disabled = !running;
    this.#hooks.onActiveChange(running);
  }

  #onReport(report, { streaming }) {
    const t = this.#task;
    const key = String(report.started_at || '');
    if (report.state === 'idle' || !key) return;
    const fresh = key !== t.key;
    if (fresh) {
      t.key = key;
      // A task this page started counts as seen live even when it ended before the first read.
      t.seenLive = t.pending;
      t.pending = false;
      t.announced = false;
      this.#log.clear();
      if (t.seenLive) this.#show();
    }
    t.report = report;
    const live = report.state === 'running' || report.state === 'stopping';
    if (live) {
      if (!t.seenLive) {
        t.seenLive = true;
        this.#show();
      }
      if (!streaming) this.#log.show(Array.isArray(report.logs) ? report.logs : []);
      this.#setHead({ state: report.state === 'stopping' ? '正在停止' : '正在提取', cls: '', progress: report.progress, current: currentItemText(report) });
      const items = itemsOf(report);
      this.#ui.stats.textContent = items.length ? statsText(report) : '';
      if (items.length && !t.announced) {
        t.announced = true;
        toast(`已开始提取 ${items.length} 个项目`, 'success');
      }
      renderReport(this.#ui.report, null, {});
    } else {
      this.#showFinal(report, fresh && !t.seenLive);
    }
    this.updateButtons();
  }

  #showFinal(report, fromEarlier) {
    const t = this.#task;
    const ui = this.#ui;
    this.#log.show(Array.isArray(report.logs) ? report.logs : []);
    const totals = totalsOf(report);
    const early = endedEarly(report);
    if (early) {
      this.#setHead({ state: '未能开始', cls: 'failed', progress: report.progress, current: '' });
      ui.stats.textContent = '';
    } else if (report.state === 'stopped') {
      this.#setHead({ state: '已停止', cls: 'stopped', progress: report.progress, current: '' });
      ui.stats.textContent = statsText(report);
    } else {
      this.#setHead({ state: '已完成', cls: totals.failed > 0 ? 'failed' : 'done', progress: report.progress, current: '' });
      ui.stats.textContent = statsText(report);
    }
    renderReport(ui.report, report, {
      onReveal: this.#hooks.onReveal,
      onRetry: (r, failed, button) => this.#retryFailed(r, failed, button),
    });
    this.#hooks.onOutputIndex(indexByOutput(report));
    if (fromEarlier) {
      // The last task's report after a reload or from another window, as it stood.
      if (sessionStorage.getItem(DISMISSED_KEY) !== t.key) this.#show();
      return;
    }
    if (!t.seenLive) return;
    t.seenLive = false;
    if (early) toast(`提取任务未能开始：${report.end_reason}`, 'error');
    else if (report.state === 'stopped') toast('提取任务已停止', 'warning');
    else if (totals.failed > 0) toast(`提取完成，${totals.failed} 个项目失败`, 'warning');
    else toast('提取任务已完成', 'success');
    this.#hooks.onEnded();
  }
}
