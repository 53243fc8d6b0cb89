// The library view: scans the input folder, filters, sorts and selects its projects,
// and lists the folders the scan passed over.
//
// ui: { inputPath, recursive, scanForm, scanButton, detectButton, search, sort, chips: [],
//   scroller, grid, empty, summary, skipped, selectbar, selcount, selAll, selNone, selType,
//   notice (a line under the tool row), verdictFilter, verdictProgress, outputFilter,
//   outputFilterLabel }
// hooks: { onSelectionChange(n), onReveal(file), onScanned(path), onSteamFolders(detected),
//   onVerdicts(dirs), outputPath() -> the output folder, whose outputs the scan compares with
//   the projects }

import { toast } from './notify.js';
import { api, withBusy, errorText } from './api.js';
import { tx, setText, onLanguageChange } from './i18n.js';
import { asText } from './values.js';
import { CardGrid } from './grid.js';
import { ProjectList } from './project_list.js';
import { showSkipped } from './skipped.js';
import { summaryLine, setEmpty } from './list_parts.js';
import { expandField } from './folder_picker.js';
import { VerdictStore, VERDICT_FILTERS, verdictBadge, verdictDetails } from './verdicts.js';

// How long verdicts that come in may wait before a result filter shows them.
const VERDICT_RENDER_MS = 250;

export class LibraryView {
  #ui;
  #hooks;
  #list = new ProjectList();
  #summary = null;
  #filter = { type: 'all', query: '', sort: 'title', output: 'all', result: '' };
  #scanned = false;
  #outputs = false; // the last scan's projects carry output states
  #renderTimer = 0;
  // What extracting each project will give, fetched after the cards.
  verdicts = new VerdictStore();
  // The path and mode of the last scan: a selection is extracted with exactly these.
  // An undefined mode is the service's default one.
  path = '';
  recursive = undefined;

  constructor(ui, hooks) {
    this.#ui = ui;
    this.#hooks = hooks;
    this.grid = new CardGrid({
      grid: ui.grid, scroller: ui.scroller, empty: ui.empty,
      onSelectionChange: (n) => this.#selectionChanged(n), onReveal: hooks.onReveal,
      badge: (f) => {
        const v = this.verdicts.get(f.dir_path);
        const b = verdictBadge(v);
        return b && { ...b, title: verdictDetails(v) };
      },
      onRange: (files) => this.verdicts.want(files.map((f) => f.dir_path), { first: true }),
    });
    this.verdicts.onChange((dirs) => this.#verdictsIn(dirs));
    this.#bind();
    this.#selectionChanged(0);
    onLanguageChange(() => this.grid.relayout());
  }

  #bind() {
    const ui = this.#ui;
    ui.scanForm.addEventListener('submit', (e) => { e.preventDefault(); this.scan(); });
    ui.detectButton.addEventListener('click', () => this.detectSteam());
    ui.search.addEventListener('input', (e) => { this.#filter.query = e.target.value.trim(); this.render(); });
    ui.sort.addEventListener('change', (e) => { this.#filter.sort = e.target.value; ui.scroller.scrollTop = 0; this.render(); });
    for (const chip of ui.chips) {
      chip.addEventListener('click', () => {
        this.#filter.type = chip.dataset.type;
        for (const c of ui.chips) c.setAttribute('aria-pressed', String(c === chip));
        ui.scroller.scrollTop = 0;
        this.render();
      });
    }
    if (ui.outputFilter) {
      ui.outputFilter.addEventListener('change', (e) => { this.#filter.output = e.target.value; ui.scroller.scrollTop = 0; this.render(); });
    }
    if (ui.verdictFilter) {
      ui.verdictFilter.addEventListener('change', (e) => {
        this.#filter.result = VERDICT_FILTERS[e.target.value] ? e.target.value : '';
        ui.scroller.scrollTop = 0;
        this.render();
      });
    }
    ui.selAll.addEventListener('click', () => this.grid.selectAllVisible());
    ui.selNone.addEventListener('click', () => this.grid.clearSelection());
    ui.selType.addEventListener('change', (e) => {
      if (e.target.value) this.grid.selectType(e.target.value);
      e.target.value = '';
    });
  }

  render() {
    const ui = this.#ui;
    const { files } = this.#list;
    const result = VERDICT_FILTERS[this.#filter.result];
    const keep = result ? (f) => {
      const v = this.verdicts.get(f.dir_path);
      return Boolean(v) && v.error === undefined && result(v);
    } : null;
    const visible = this.#list.filtered({ ...this.#filter, keep });
    if (this.#scanned && files.length === 0) {
      // The advice to include subfolders only where they were left out.
      setEmpty(ui.empty, tx('lib.noneFoundTitle'), tx(this.recursive === false ? 'lib.noneFoundText' : 'lib.noneFoundTextRecursive'));
    } else if (files.length > 0 && visible.length === 0) {
      setEmpty(ui.empty, tx('lib.noMatchTitle'), tx('lib.noMatchText'));
    }
    this.grid.render(visible);
    if (this.#summary) setText(ui.summary, summaryLine(this.#summary, visible.length, files.length));
    this.#showVerdictProgress();
  }

  // Verdicts came in: their badges, and the list again when a result filter waits for them.
  #verdictsIn(dirs) {
    this.grid.refreshBadges(dirs);
    if (this.#filter.result && !this.#renderTimer) {
      this.#renderTimer = setTimeout(() => {
        this.#renderTimer = 0;
        this.render();
      }, VERDICT_RENDER_MS);
    } else {
      this.#showVerdictProgress();
    }
    if (this.#hooks.onVerdicts) this.#hooks.onVerdicts(dirs);
  }

  // While a result filter shows only the projects judged so far, how far that is.
  #showVerdictProgress() {
    const box = this.#ui.verdictProgress;
    if (!box) return;
    const { files } = this.#list;
    const done = this.#filter.result ? this.verdicts.countKnown(files) : files.length;
    box.hidden = done >= files.length;
    if (!box.hidden) setText(box, tx('verdict.progress', { done, total: files.length }));
  }

  async scan() {
    const ui = this.#ui;
    await expandField(ui.inputPath);
    const path = ui.inputPath.value.trim();
    // Unknown (the settings could not be read): the service's default mode.
    const recursive = ui.recursive.indeterminate ? undefined : ui.recursive.checked;
    await withBusy(ui.scanButton, async () => {
      let res;
      try {
        // With an output folder, each project says whether its output is there and current.
        const outputPath = this.#hooks.outputPath ? this.#hooks.outputPath() : '';
        res = await api('/api/scan', { method: 'POST', json: { path, recursive, outputPath: outputPath || undefined } });
      } catch (e) {
        // The old cards belong to another folder: they go, and the summary says why.
        if (!e.offline) this.#clear(path, recursive, errorText(e));
        throw e;
      }
      const data = res.data || {};
      const files = Array.isArray(data.files) ? data.files : [];
      await this.#list.set(files);
      this.verdicts.reset();
      this.#summary = data.summary || { total_files: files.length, total_size: 0 };
      this.path = path;
      this.recursive = recursive;
      this.#scanned = true;
      // The first start's line speaks of its own folder only.
      if (ui.notice && path !== ui.notice.dataset.path) ui.notice.hidden = true;
      const outputs = files.some((f) => f.output);
      this.#showOutputFilter(outputs);
      this.grid.setItems(files);
      this.render();
      // Cards are kept by folder from scan to scan: the output states on them are made anew.
      if (outputs || this.#outputs) this.grid.redraw();
      this.#outputs = outputs;
      // The cards in view asked for theirs while rendering; the rest follow in list order.
      this.verdicts.want(this.#list.filtered({ sort: this.#filter.sort }).map((f) => f.dir_path));
      showSkipped(ui.skipped, data.skipped);
      this.#hooks.onScanned(path);
      if (recursive !== false) this.#addPackagesWithoutProject(path, files, data.skipped);
    });
  }

  // Item folders that hold a package but no project.json are no projects for the scan, which
  // does not name them: they join the list of folders not listed, so that none goes unseen.
  async #addPackagesWithoutProject(path, files, skipped) {
    let res;
    try {
      res = await api('/api/steam/subdirs', { method: 'POST', json: { path } });
    } catch {
      return; // the folders not listed stay as the scan named them
    }
    if (this.path !== path) return;
    const subdirs = res.data && Array.isArray(res.data.subdirs) ? res.data.subdirs : [];
    const known = new Set(files.map((f) => f.dir_path));
    const folders = Array.isArray(skipped?.folders) ? skipped.folders : [];
    for (const f of folders) known.add(f.dir_path);
    const extra = subdirs.filter((d) => !known.has(d)).map((d) => ({ dir_path: d, text: tx('lib.noProjectJson') }));
    if (!extra.length) return;
    showSkipped(this.#ui.skipped, { total: (Number(skipped?.total) || 0) + extra.length, folders: [...folders, ...extra] });
  }

  // The output filter is offered only when the scan compared the projects with an output folder.
  #showOutputFilter(known) {
    const ui = this.#ui;
    if (!ui.outputFilter) return;
    ui.outputFilterLabel.hidden = !known;
    if (!known) {
      ui.outputFilter.value = 'all';
      this.#filter.output = 'all';
    }
  }

  #clear(path, recursive, why) {
    this.#list.clear();
    this.verdicts.reset();
    this.#summary = null;
    this.path = path;
    this.recursive = recursive;
    this.#scanned = false;
    this.grid.setItems([]);
    this.grid.clearSelection();
    setEmpty(this.#ui.empty, tx('lib.scanFailedTitle'), why);
    this.grid.render([]);
    setText(this.#ui.summary, tx('lib.scanFailed'));
  }

  // Steam's workshop folder of Wallpaper Engine when it exists, else null; the detection's
  // other folders go to onSteamFolders. Without Wallpaper Engine detection still names a
  // workshop folder under Steam, which then does not exist.
  async #detectWorkshop() {
    const res = await api('/api/steam/detect');
    const d = res.data || {};
    if (!d.workshop_path) return { steam: false, workshop: null };
    const check = await api('/api/steam/validate', { method: 'POST', json: { path: d.workshop_path, type: 'folder' } });
    if (!check.data || check.data.valid !== true) return { steam: true, workshop: null };
    this.#hooks.onSteamFolders(d);
    return { steam: true, workshop: asText(d.workshop_path) };
  }

  async detectSteam() {
    const found = await withBusy(this.#ui.detectButton, async () => {
      const { steam, workshop } = await this.#detectWorkshop();
      if (!workshop) {
        toast(tx(steam ? 'lib.steamNoWorkshop' : 'lib.noSteam'), 'warning');
        return null;
      }
      this.#ui.inputPath.value = workshop;
      toast(tx('lib.steamFound'), 'success');
      return workshop;
    });
    if (found) await this.scan();
  }

  // The first start (no input folder saved): a workshop folder that Steam names is filled
  // in and scanned, and a line says so. Nothing is said when none is found.
  async firstStart() {
    let workshop = null;
    try {
      ({ workshop } = await this.#detectWorkshop());
    } catch {
      return false;
    }
    if (!workshop || this.#ui.inputPath.value.trim()) return false;
    this.#ui.inputPath.value = workshop;
    const notice = this.#ui.notice;
    setText(notice, tx('lib.autoDetected', { path: workshop }));
    notice.dataset.path = workshop;
    notice.hidden = false;
    await this.scan();
    return true;
  }

  #selectionChanged(n) {
    this.#ui.selectbar.hidden = n === 0;
    setText(this.#ui.selcount, tx('sel.count', { n }));
    this.#hooks.onSelectionChange(n);
  }
}
