// The task drawer of the library page: starts and stops extraction tasks and shows the
// task as its report has it, live while it runs and its outcome once it ended, with the
// log, the report's failures and the ring in the top bar.
//
// ui: { drawer, state, progress, progressBar, progressText, current, stats, report, log,
//   toBottom, stop, collapse, close, viewOutput, indicator, indicatorText }
// hooks: { onActiveChange(active), onReveal(dirPath), onOutputIndex(index), onEnded(), onViewOutput() }

import { api, withBusy } from './api.js';
import { toast, confirmDialog } from './notify.js';
import { tx, setText, setAttr, size } from './i18n.js';
import { TaskMonitor, LogView } from './task.js';
import { renderReport, statsText, currentItemText, endedEarly, totalsOf, itemsOf, indexByOutput, shareOf } from './report.js';
import { endReasonText } from './messages.js';

// A start above either of these is confirmed first, with its count, size and the free space.
export const CONFIRM_COUNT = 100;
export const CONFIRM_BYTES = 10 * 1024 ** 3;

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
        this.#setHead({ state: tx(this.#monitor.stopping ? 'task.stopping' : 'task.extracting'), cls: '', progress: p, current: report ? currentItemText(report) : null });
      },
    });
    this.#bind();
    this.#setHead({ state: tx('task.preparing'), cls: '', progress: 0, current: null });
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
      setText(e.currentTarget, tx(collapsed ? 'task.expand' : 'task.collapse'));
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
      setText(ui.collapse, tx('task.collapse'));
    });
  }

  // Whether a large start is wanted: more than CONFIRM_COUNT projects or CONFIRM_BYTES is asked
  // about first. An estimate that cannot be had lets the start go: the task checks its output
  // folder itself before the first project.
  async #confirmed(body) {
    let e;
    try {
      e = (await api('/api/extract/estimate', { method: 'POST', json: body })).data;
    } catch {
      return true;
    }
    const count = Number(e && e.count) || 0;
    const bytes = Number(e && e.bytes) || 0;
    if (count <= CONFIRM_COUNT && bytes <= CONFIRM_BYTES) return true;
    const free = Number.isFinite(e.available) && e.available !== null ? size(e.available) : tx('confirm.freeUnknown');
    return confirmDialog({
      title: tx('confirm.bigTitle', { n: count }),
      message: tx('confirm.bigText', { n: count, size: size(bytes), free }),
      confirmText: tx('confirm.bigButton'),
    });
  }

  // Sends a start; once accepted the report already reads "running", so the drawer follows it
  // at once. Whether the task found its projects is told by the report, in one message.
  async start(button, body) {
    // The last task's end stays no longer in the head once a new start is asked for; a start
    // that is cancelled or refused brings it back.
    const previous = this.#task.report;
    if (previous && !this.active) this.#setHead({ state: tx('task.preparing'), cls: '', progress: 0, current: null });
    const ok = await withBusy(button, async () => {
      if (!(await this.#confirmed(body))) return false;
      await api('/api/extract', { method: 'POST', json: body });
      return true;
    });
    if (ok) {
      this.#task.key = '';
      this.#task.pending = true;
      await this.#monitor.changed();
    } else if (previous && !this.active) {
      this.#onReport(previous, { streaming: false });
    }
    this.updateButtons();
    return Boolean(ok);
  }

  async stop() {
    const ok = await withBusy(this.#ui.stop, async () => {
      await api('/api/stop', { method: 'POST', json: {} });
      this.#log.note(tx('task.stopRequested'));
      return true;
    });
    if (ok) await this.#monitor.changed();
    this.updateButtons();
  }

  // A new task with exactly these projects of the report (its failed ones, or those a stop
  // left out), in its folders and options.
  #startWith(report, items, button) {
    return this.start(button, {
      inputPath: report.input_dir,
      outputPath: report.output_dir,
      repkgPath: report.repkg_path,
      options: report.options,
      targets: items.map((i) => i.dir_path),
    });
  }

  #setHead({ state: text, cls, progress, current }) {
    const ui = this.#ui;
    const p = Math.max(0, Math.min(100, Number(progress) || 0));
    setText(ui.state, text);
    ui.state.className = `state ${cls || ''}`;
    ui.progressBar.style.width = `${p}%`;
    ui.progress.setAttribute('aria-valuenow', String(p));
    ui.progress.classList.toggle('done', cls === 'done');
    setText(ui.progressText, tx('task.percent', { p }));
    setText(ui.current, current ? tx('task.current', { item: current }) : '');
    // A tooltip for a title cut short.
    setAttr(ui.current, 'title', current || '');
    ui.indicator.querySelector('.ring').style.setProperty('--p', String(p));
    ui.indicator.classList.toggle('done', cls === 'done');
    setText(ui.indicatorText, cls ? text : tx('task.running', { p }));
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
      this.#setHead({ state: tx(report.state === 'stopping' ? 'task.stopping' : 'task.extracting'), cls: '', progress: report.progress, current: currentItemText(report) });
      const items = itemsOf(report);
      setText(this.#ui.stats, items.length ? statsText(report) : '');
      if (items.length && !t.announced) {
        t.announced = true;
        toast(tx('task.started', { n: items.length }), 'success');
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
      this.#setHead({ state: tx('task.notStarted'), cls: 'failed', progress: report.progress, current: null });
      setText(ui.stats, '');
    } else if (report.state === 'stopped') {
      // The share really processed, not the percentage of the last project begun.
      const share = shareOf(report);
      this.#setHead({ state: tx('task.stopped'), cls: 'stopped', progress: share.p, current: null });
      setText(ui.stats, tx('note.line', { a: tx('report.stoppedShare', share), b: statsText(report) }));
    } else {
      this.#setHead({ state: tx('task.finished'), cls: totals.failed > 0 ? 'failed' : 'done', progress: report.progress, current: null });
      setText(ui.stats, statsText(report));
    }
    renderReport(ui.report, report, {
      onReveal: this.#hooks.onReveal,
      onRetry: (r, failed, button) => this.#startWith(r, failed, button),
      onRemaining: (r, items, button) => this.#startWith(r, items, button),
      onCopied: (ok) => toast(tx(ok ? 'report.problemCopied' : 'report.problemCopyFailed'), ok ? 'success' : 'error'),
    });
    this.#hooks.onOutputIndex(indexByOutput(report));
    if (fromEarlier) {
      // The last task's report after a reload or from another window, as it stood.
      if (sessionStorage.getItem(DISMISSED_KEY) !== t.key) this.#show();
      return;
    }
    if (!t.seenLive) return;
    t.seenLive = false;
    if (early) toast(tx('task.notStartedToast', { reason: endReasonText(report) }), 'error');
    else if (report.state === 'stopped') toast(tx('task.stoppedToast'), 'warning');
    else if (totals.failed > 0) toast(tx('task.failedToast', { n: totals.failed }), 'warning');
    else toast(tx('task.doneToast'), 'success');
    this.#hooks.onEnded();
  }
}
