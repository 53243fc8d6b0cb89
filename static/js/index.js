// Library page: finds the page's elements and wires the views together: the library
// and output views, the extraction panel, the task drawer, the tabs and the keys.

import { api, errorText } from './api.js';
import { $, $$, inTextField, revealSettingControls } from './dom.js';
import { toast, initNotices } from './notify.js';
import { initBrowserNotice } from './instance.js';
import { tx, initTexts, adoptLanguage } from './i18n.js';
import { initLanguageSwitch } from './language_switch.js';
import { loadSettings, saveSettings } from './settings_store.js';
import { applyAppearance, initAppearanceLayer } from './appearance.js';
import { outputNote } from './report.js';
import { LibraryView } from './library_view.js';
import { OutputView } from './output_view.js';
import { ExtractPanel } from './extract_panel.js';
import { TaskDrawer } from './task_drawer.js';
import { buildFolderFields, initFolderPickers } from './folder_picker.js';
import { asText } from './values.js';
import { optionValue, outputNamesValue } from './settings_store.js';
import { showSelectionVerdicts } from './verdict_panel.js';

// The page's state: its views, what it shows and what it remembers.
const page = {
  user: null, // the whole stored user settings, sent back whole on every save
  view: 'library',
  outputIndex: new Map(), // the last report's items by output folder
  verdictFrame: 0, // the frame that shows the selection's verdicts, while one is asked for
  library: null,
  output: null,
  panel: null,
  drawer: null,
};

// The panel's starting values from the stored settings and the service's defaults; until
// they are in, the controls that show them stay hidden.
async function loadDefaults() {
  let settings;
  try {
    settings = await loadSettings();
  } catch (e) {
    page.panel.fillUnknown();
    revealSettingControls();
    toast(tx('settings.loadFailed', { error: errorText(e) }), 'error');
    return false;
  }
  page.user = settings.user;
  adoptLanguage(page.user.language);
  const input = page.panel.fill(settings.user, settings.steam, settings.defaults);
  // The expert options stay folded away unless the user has set them.
  const d = settings.defaults;
  $('#panel-advanced').open = (asText(page.user.repkgPath) !== '' && asText(page.user.repkgPath) !== asText(d.repkgPath)) ||
    optionValue(page.user.options, 'convertTex', d) !== optionValue({}, 'convertTex', d) ||
    optionValue(page.user.options, 'onlyChanged', d) !== optionValue({}, 'onlyChanged', d) ||
    outputNamesValue(page.user.options, d) !== outputNamesValue({}, d);
  revealSettingControls();
  applyAppearance(page.user.appearance, settings.defaults.appearance);
  page.output.updatePathLine();
  return Boolean(input);
}

// Remembers the last used folders in the settings store. A save replaces every
// user setting, so the whole stored object goes back with the changed paths.
async function rememberPaths(changes) {
  if (!page.user) return;
  let changed = false;
  for (const [k, v] of Object.entries(changes)) {
    if (v && page.user[k] !== v) changed = true;
  }
  if (!changed) return;
  const next = { ...page.user };
  for (const [k, v] of Object.entries(changes)) if (v) next[k] = v;
  try {
    await saveSettings(next);
    page.user = next;
  } catch (e) {
    toast(tx('settings.rememberFailed', { error: errorText(e) }), 'warning');
  }
}

async function startExtract(selectedOnly, button) {
  const body = page.panel.request(selectedOnly, page.library);
  if (!body) return;
  if (await page.drawer.start(button, body)) {
    rememberPaths({ inputPath: body.inputPath, outputPath: body.outputPath });
    page.output.updatePathLine();
  }
}

async function revealPath(path) {
  try {
    await api('/api/open_location', { method: 'POST', json: { path } });
    toast(tx('reveal.done'), 'success');
  } catch (e) {
    toast(tx('reveal.failed', { error: errorText(e) }), 'error');
  }
}

const reveal = (file) => revealPath(file.dir_path);

// The panel's summary of the selection's verdicts, at most once a frame.
function showSelectionSoon() {
  if (page.verdictFrame) return;
  page.verdictFrame = requestAnimationFrame(() => {
    page.verdictFrame = 0;
    showSelectionVerdicts($('#panel-verdicts'), page.library.grid.selectedFiles(), page.library.verdicts);
  });
}

// ---------- views and keys ----------

function setView(next) {
  page.view = next;
  const lib = page.view === 'library';
  $('#view-library').hidden = !lib;
  $('#view-output').hidden = lib;
  $('#tab-library').setAttribute('aria-selected', String(lib));
  $('#tab-output').setAttribute('aria-selected', String(!lib));
  $('#tab-library').tabIndex = lib ? 0 : -1;
  $('#tab-output').tabIndex = lib ? -1 : 0;
  $('#summary').hidden = !lib;
  $('#lib-seltools').hidden = !lib;
  if (!lib) page.output.refreshIfStale();
}

function currentGrid() {
  return page.view === 'library' ? page.library.grid : page.output.grid;
}

function onKey(e) {
  if (document.querySelector('dialog[open]')) return;
  const typing = inTextField(e.target);
  if (e.key === '/' && !typing && !e.ctrlKey && !e.metaKey && !e.altKey) {
    e.preventDefault();
    (page.view === 'library' ? $('#search') : $('#out-search')).focus();
  } else if ((e.key === 'a' || e.key === 'A') && (e.ctrlKey || e.metaKey) && !typing) {
    e.preventDefault();
    currentGrid().selectAllVisible();
  } else if (e.key === 'Escape') {
    if (typing && e.target.type === 'search' && e.target.value) return;
    currentGrid().clearSelection();
  }
}

function bind() {
  $('#btn-sel-extract').addEventListener('click', (e) => startExtract(true, e.currentTarget));
  $('#btn-extract-selected').addEventListener('click', (e) => startExtract(true, e.currentTarget));
  $('#btn-extract-all').addEventListener('click', (e) => startExtract(false, e.currentTarget));
  $('#tab-library').addEventListener('click', () => setView('library'));
  $('#tab-output').addEventListener('click', () => setView('output'));
  for (const tab of $$('.tabs [role="tab"]')) {
    tab.addEventListener('keydown', (e) => {
      if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
        const next = page.view === 'library' ? 'output' : 'library';
        setView(next);
        $(next === 'library' ? '#tab-library' : '#tab-output').focus();
      }
    });
  }
  $('#output-path').addEventListener('change', () => { page.output.updatePathLine(); page.output.markStale(); });
  document.addEventListener('keydown', onKey);
}

function create() {
  page.panel = new ExtractPanel({
    inputPath: $('#input-path'), outputPath: $('#output-path'), repkgPath: $('#repkg-path'), recursive: $('#scan-recursive'),
    options: { convertTex: $('#opt-convertTex'), copyProject: $('#opt-copyProject'), overwrite: $('#opt-overwrite'), copyPreview: $('#opt-copyPreview'), onlyChanged: $('#opt-onlyChanged') },
    outputNames: $('#opt-outputNames'),
    extractSelected: $('#btn-extract-selected'), extractAll: $('#btn-extract-all'),
  });
  page.library = new LibraryView({
    inputPath: $('#input-path'), recursive: $('#scan-recursive'), scanForm: $('#scan-form'), scanButton: $('#btn-scan'),
    detectButton: $('#btn-detect'), search: $('#search'), sort: $('#sort'), chips: $$('#type-chips .chip'),
    scroller: $('#lib-scroll'), grid: $('#lib-grid'), empty: $('#lib-empty'), summary: $('#summary'), skipped: $('#lib-skipped'),
    selectbar: $('#lib-selectbar'), selcount: $('#lib-selcount'), selAll: $('#btn-sel-all'), selNone: $('#btn-sel-none'), selType: $('#sel-type'),
    verdictFilter: $('#verdict-filter'), verdictProgress: $('#verdict-progress'),
    notice: $('#lib-notice'), outputFilter: $('#output-filter'), outputFilterLabel: $('#output-filter-label'),
  }, {
    outputPath: () => page.panel.outputPath,
    onReveal: reveal,
    onSelectionChange: (n) => {
      page.panel.showSelected(n);
      page.panel.setRunning(Boolean(page.drawer && page.drawer.active), n);
      if (!page.library) return;
      // The selection's verdicts before the rest, for the panel.
      if (n) page.library.verdicts.want(page.library.grid.selectedFiles().map((f) => f.dir_path), { first: true });
      showSelectionSoon();
    },
    onVerdicts: () => { if (page.library.grid.selected.size) showSelectionSoon(); },
    onScanned: (path) => rememberPaths({ inputPath: path }),
    onSteamFolders: (d) => {
      if (!page.panel.outputPath && d.wallpaper_projects_my) {
        $('#output-path').value = d.wallpaper_projects_my;
        page.output.updatePathLine();
      }
    },
  });
  page.output = new OutputView({
    pathText: $('#out-path-text'), scanButton: $('#btn-out-scan'), cacheButton: $('#btn-cache-clear'), search: $('#out-search'),
    scroller: $('#out-scroll'), grid: $('#out-grid'), empty: $('#out-empty'), summary: $('#out-summary'),
    selectbar: $('#out-selectbar'), selcount: $('#out-selcount'), deleteButton: $('#btn-out-delete'),
    selAll: $('#btn-out-all'), selNone: $('#btn-out-none'), results: $('#delete-results'),
  }, {
    outputPath: () => page.panel.outputPath,
    onReveal: reveal,
    note: (f) => outputNote(page.outputIndex, f.dir_path),
  });
  page.drawer = new TaskDrawer({
    drawer: $('#drawer'), state: $('#task-state'), progress: $('#progress'), progressBar: $('#progress-bar'),
    progressText: $('#progress-text'), current: $('#current-item'), stats: $('#task-stats'), report: $('#task-report'),
    log: $('#log'), toBottom: $('#btn-to-bottom'), stop: $('#btn-stop'), collapse: $('#btn-collapse'),
    close: $('#btn-close-drawer'), viewOutput: $('#btn-view-output'), indicator: $('#task-indicator'), indicatorText: $('#task-indicator-text'),
  }, {
    onActiveChange: (active) => page.panel.setRunning(active, page.library.grid.selected.size),
    onReveal: revealPath,
    onOutputIndex: (index) => { page.outputIndex = index; page.output.grid.redraw(); },
    onEnded: () => {
      page.output.markStale();
      if (page.view === 'output' && page.panel.outputPath) page.output.scan();
    },
    onViewOutput: () => { setView('output'); $('#tab-output').focus(); },
  });
}

async function main() {
  buildFolderFields();
  await initTexts();
  initNotices({ toasts: $('#toasts'), banner: $('#offline-banner') });
  initBrowserNotice($('#offline-banner'));
  initLanguageSwitch($('#lang-switch'), { onSaved: (language) => { if (page.user) page.user = { ...page.user, language }; } });
  initAppearanceLayer($('#app-bg'));
  create();
  bind();
  initFolderPickers();
  page.drawer.updateButtons();
  document.body.dataset.ready = 'loading';
  const hasInput = await loadDefaults();
  await page.drawer.connect();
  if (hasInput) await page.library.scan();
  else if (page.user) await page.library.firstStart();
  document.body.dataset.ready = 'true';
}

main();
