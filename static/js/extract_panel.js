// The extraction panel of the library page: output folder, RePKG path, options and the
// two start buttons. It makes the start request; the task drawer sends it.
//
// ui: { inputPath, outputPath, repkgPath, recursive, options: { key: checkbox }, extractSelected, extractAll }

import { toast } from './notify.js';
import { tx, setText } from './i18n.js';
import { asText } from './values.js';
import { DEFAULT_REPKG, OPTION_KEYS } from './defaults.js';
import { optionValue } from './settings_store.js';

export class ExtractPanel {
  #ui;

  constructor(ui) {
    this.#ui = ui;
    this.showSelected(0);
  }

  get outputPath() { return this.#ui.outputPath.value.trim(); }

  // The stored settings (or the service's Steam folders) as the panel's starting values.
  fill(user, steam = {}) {
    const ui = this.#ui;
    const input = asText(user.inputPath) || asText(steam.inputPath);
    ui.inputPath.value = input;
    ui.outputPath.value = asText(user.outputPath) || asText(steam.outputPath);
    ui.repkgPath.value = asText(user.repkgPath) || DEFAULT_REPKG;
    for (const key of OPTION_KEYS) this.#box(key).checked = optionValue(user.options, key);
    return input;
  }

  #box(key) {
    return key === 'recursive' ? this.#ui.recursive : this.#ui.options[key];
  }

  #options(recursive) {
    const o = {};
    for (const key of OPTION_KEYS) o[key] = key === 'recursive' ? recursive : this.#box(key).checked;
    return o;
  }

  // An empty path field is named, focused and marked until it is filled.
  #require(field, name) {
    if (field.value.trim()) return true;
    field.setAttribute('aria-invalid', 'true');
    field.addEventListener('input', () => field.removeAttribute('aria-invalid'), { once: true });
    field.focus();
    toast(tx('panel.fillIn', { field: name }), 'error');
    return false;
  }

  // The start request for the selection of the library (or all of its input folder), or
  // null when a field is missing or nothing is selected.
  request(selectedOnly, library) {
    const ui = this.#ui;
    if (!this.#require(ui.outputPath, tx('panel.fieldOutput'))) return null;
    if (!selectedOnly && !this.#require(ui.inputPath, tx('panel.fieldInput'))) return null;
    const outputPath = ui.outputPath.value.trim();
    const repkgPath = ui.repkgPath.value.trim() || DEFAULT_REPKG;
    if (selectedOnly) {
      // Targets are compared with the task's own scan by exact text, so they go
      // with the very path and mode that produced them.
      const files = library.grid.selectedFiles();
      if (!files.length) return null;
      return {
        inputPath: library.path, outputPath, repkgPath,
        options: this.#options(library.recursive), targets: files.map((f) => f.dir_path),
      };
    }
    return {
      inputPath: ui.inputPath.value.trim(), outputPath, repkgPath,
      options: this.#options(ui.recursive.checked), targets: null,
    };
  }

  setRunning(running, selected) {
    this.#ui.extractAll.disabled = running;
    this.#ui.extractSelected.disabled = running || selected === 0;
  }

  showSelected(n) {
    setText(this.#ui.extractSelected, tx('panel.extractSelected', { n }));
  }
}
