// The output view: the projects in the output folder, what the last task did to each,
// and deleting folders after a confirmation.
//
// ui: { pathText, scanButton, cacheButton, search, scroller, grid, empty, summary, selectbar,
//   selcount, deleteButton, selAll, selNone, results }
// hooks: { outputPath() -> text, onReveal(file), note(file) -> card note or null }

import { api, withBusy, errorText } from './api.js';
import { toast, confirmDialog } from './notify.js';
import { el } from './dom.js';
import { asText } from './values.js';
import { tx, setText, onLanguageChange } from './i18n.js';
import { errorMessageText, noticeText } from './messages.js';
import { displayTitle } from './project.js';
import { CardGrid } from './grid.js';
import { ProjectList } from './project_list.js';
import { summaryLine, setEmpty } from './list_parts.js';

export class OutputView {
  #ui;
  #hooks;
  #list = new ProjectList();
  #summary = null;
  #query = '';
  #scanned = false;
  // The folder changed or a task wrote into it since the last scan.
  #stale = false;

  constructor(ui, hooks) {
    this.#ui = ui;
    this.#hooks = hooks;
    this.grid = new CardGrid({
      grid: ui.grid, scroller: ui.scroller, empty: ui.empty,
      onSelectionChange: (n) => this.#selectionChanged(n), onReveal: hooks.onReveal, note: hooks.note,
    });
    ui.scanButton.addEventListener('click', () => this.scan());
    ui.cacheButton.addEventListener('click', (e) => withBusy(e.currentTarget, async () => {
      const res = await api('/api/cache/clear', { method: 'POST', json: {} });
      toast(res.message ? noticeText(res) : tx('out.cacheCleared'), 'success');
    }));
    ui.search.addEventListener('input', (e) => { this.#query = e.target.value.trim(); this.render(); });
    ui.selAll.addEventListener('click', () => this.grid.selectAllVisible());
    ui.selNone.addEventListener('click', () => this.grid.clearSelection());
    ui.deleteButton.addEventListener('click', () => this.deleteSelected());
    this.#selectionChanged(0);
    onLanguageChange(() => this.grid.relayout());
  }

  markStale() {
    this.#stale = true;
  }

  // Scans when shown for the first time or when the folder may have changed.
  refreshIfStale() {
    this.updatePathLine();
    if ((!this.#scanned || this.#stale) && this.#hooks.outputPath()) this.scan();
  }

  updatePathLine() {
    const path = this.#hooks.outputPath();
    setText(this.#ui.pathText, path || tx('out.pathUnset'));
    this.#ui.pathText.toggleAttribute('data-value', Boolean(path));
  }

  render() {
    const ui = this.#ui;
    const { files } = this.#list;
    const visible = this.#list.filtered({ query: this.#query });
    if (this.#scanned && files.length === 0) {
      setEmpty(ui.empty, tx('out.emptyTitle'), tx('out.emptyText'));
    } else if (files.length > 0 && visible.length === 0) {
      setEmpty(ui.empty, tx('lib.noMatchTitle'), tx('out.noMatchText'));
    }
    this.grid.render(visible);
    if (this.#summary) setText(ui.summary, summaryLine(this.#summary, visible.length, files.length));
  }

  async scan() {
    const outputPath = this.#hooks.outputPath();
    this.updatePathLine();
    await withBusy(this.#ui.scanButton, async () => {
      let res;
      try {
        res = await api('/api/output/scan', { method: 'POST', json: { outputPath } });
      } catch (e) {
        // The old cards belong to a folder that is gone or another one: the view says why.
        if (!e.offline) this.#clear(e);
        throw e;
      }
      const data = res.data || {};
      const files = Array.isArray(data.files) ? data.files : [];
      await this.#list.set(files);
      this.#summary = data.summary || null;
      this.#scanned = true;
      this.#stale = false;
      this.grid.setItems(files);
      this.render();
    });
  }

  #clear(e) {
    const ui = this.#ui;
    this.#list.clear();
    this.#summary = null;
    this.#scanned = false;
    this.grid.setItems([]);
    this.grid.clearSelection();
    const missing = e.key === 'scan.output_missing';
    setEmpty(ui.empty, tx(missing ? 'out.missingTitle' : 'lib.scanFailedTitle'), missing ? tx('out.missingText') : errorText(e));
    this.grid.render([]);
    setText(ui.summary, tx('lib.scanFailed'));
  }

  #selectionChanged(n) {
    this.#ui.selectbar.hidden = n === 0;
    setText(this.#ui.selcount, tx('sel.count', { n }));
    setText(this.#ui.deleteButton, n ? tx('out.deleteCount', { n }) : tx('out.delete'));
  }

  async deleteSelected() {
    const files = this.grid.selectedFiles();
    if (!files.length) return;
    const ok = await confirmDialog({
      title: tx('out.confirmTitle', { n: files.length }),
      message: tx('out.confirmText', { n: files.length }),
      items: files.map((f) => tx('out.confirmItem', { title: displayTitle(f), dir: asText(f.dir) })),
      confirmText: tx('out.confirmButton', { n: files.length }),
      danger: true,
    });
    if (!ok) return;
    await withBusy(this.#ui.deleteButton, async () => {
      const res = await api('/api/output/delete', { method: 'POST', json: { dirPaths: files.map((f) => f.dir_path) } });
      this.#showDeleteResults(res.data || {}, files);
      this.grid.clearSelection();
    });
    await this.scan();
  }

  #showDeleteResults(data, files) {
    const names = new Map(files.map((f) => [f.dir_path, displayTitle(f)]));
    const box = this.#ui.results;
    const results = Array.isArray(data.results) ? data.results : [];
    const close = el('button', { type: 'button', className: 'ghost small', textContent: tx('out.resultsClose'), 'aria-label': tx('out.resultsCloseLabel') });
    close.addEventListener('click', () => { box.hidden = true; });
    const head = el('h2', {}, tx('out.results', { deleted: Number(data.deleted) || 0, failed: Number(data.failed) || 0 }), close);
    const list = el('ul');
    for (const r of results) {
      const ok = r.success === true;
      list.append(el('li', { className: ok ? 'result-ok' : 'result-bad' },
        el('span', { className: ok ? 'ok' : 'bad', textContent: tx(ok ? 'out.resultOk' : 'out.resultBad') }),
        el('span', { textContent: names.get(r.path) || asText(r.path), 'data-value': '' }),
        ok ? null : el('span', { className: 'err', textContent: errorMessageText({ ...r, error: asText(r.error) }) })));
    }
    box.replaceChildren(head, list);
    box.hidden = false;
    const failed = Number(data.failed) || 0;
    toast(failed ? tx('out.deletedSome', { n: failed }) : tx('out.deletedAll', { n: Number(data.deleted) || 0 }), failed ? 'warning' : 'success');
  }
}
