// The output view: the projects in the output folder, what the last task did to each,
// and deleting folders after a confirmation.
//
// ui: { pathText, scanButton, cacheButton, search, scroller, grid, empty, summary, selectbar,
//   selcount, deleteButton, selAll, selNone, results }
// hooks: { outputPath() -> text, onReveal(file), note(file) -> card note or null }

import { api, withBusy } from './api.js';
import { toast, confirmDialog } from './notify.js';
import { el } from './dom.js';
import { asText } from './values.js';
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
      toast(res.message || '缓存已清除', 'success');
    }));
    ui.search.addEventListener('input', (e) => { this.#query = e.target.value.trim(); this.render(); });
    ui.selAll.addEventListener('click', () => this.grid.selectAllVisible());
    ui.selNone.addEventListener('click', () => this.grid.clearSelection());
    ui.deleteButton.addEventListener('click', () => this.deleteSelected());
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
    this.#ui.pathText.textContent = this.#hooks.outputPath() || '未设置（在右侧“输出目录”中填写）';
  }

  render() {
    const ui = this.#ui;
    const { files } = this.#list;
    const visible = this.#list.filtered({ query: this.#query });
    if (this.#scanned && files.length === 0) {
      setEmpty(ui.empty, '输出目录中还没有项目', '提取完成后点击“扫描输出目录”查看结果。');
    } else if (files.length > 0 && visible.length === 0) {
      setEmpty(ui.empty, '没有符合条件的项目', '请修改搜索文字。');
    }
    this.grid.render(visible);
    if (this.#summary) ui.summary.textContent = summaryLine(this.#summary, visible.length, files.length);
  }

  async scan() {
    const outputPath = this.#hooks.outputPath();
    this.updatePathLine();
    await withBusy(this.#ui.scanButton, async () => {
      const res = await api('/api/output/scan', { method: 'POST', json: { outputPath } });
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

  #selectionChanged(n) {
    this.#ui.selectbar.hidden = n === 0;
    this.#ui.selcount.textContent = `已选择 ${n} 个`;
    this.#ui.deleteButton.textContent = n ? `删除所选（${n}）` : '删除所选';
  }

  async deleteSelected() {
    const files = this.grid.selectedFiles();
    if (!files.length) return;
    const ok = await confirmDialog({
      title: `删除 ${files.length} 个项目文件夹？`,
      message: `将从磁盘永久删除以下 ${files.length} 个文件夹及其中的全部文件，此操作无法撤销。`,
      items: files.map((f) => `${displayTitle(f)}（${asText(f.dir)}）`),
      confirmText: `删除 ${files.length} 个`,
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
}
