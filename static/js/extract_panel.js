// The extraction panel of the library page: output folder, RePKG path, options and the
// two start buttons. It makes the start request; the task drawer sends it.
//
// ui: { inputPath, outputPath, repkgPath, recursive, options: { key: checkbox }, outputNames: select,
//       extractSelected, extractAll }

import { toast } from './notify.js';
import { tx, setText } from './i18n.js';
import { asText } from './values.js';
import { optionKeys, optionValue, outputNamesValue } from './settings_store.js';

export class ExtractPanel {
  #ui;

  constructor(ui) {
    this.#ui = ui;
    this.showSelected(0);
  }

  get outputPath() { return this.#ui.outputPath.value.trim(); }

  // The stored settings (or the service's Steam folders) as the panel's starting values;
  // defaults: the service's defaults of the user settings.
  fill(user, steam, defaults) {
    const ui = this.#ui;
    const input = asText(user.inputPath) || asText(steam.inputPath);
    ui.inputPath.value = input;
    ui.outputPath.value = asText(user.outputPath) || asText(steam.outputPath);
    ui.repkgPath.value = asText(user.repkgPath) || asText(defaults.repkgPath);
    for (const key of optionKeys(defaults)) {
      const box = this.#box(key);
      if (box) box.checked = optionValue(user.options, key, defaults);
    }
    if (ui.outputNames) ui.outputNames.value = outputNamesValue(user.options, defaults);
    return input;
  }

  // The settings could not be read: the switches show neither state until they are set,
  // and a start leaves what is unknown to the service's defaults.
  fillUnknown() {
    for (const box of [this.#ui.recursive, ...Object.values(this.#ui.options)]) box.indeterminate = true;
    // No choice shown: the naming is left to the service until one is made.
    if (this.#ui.outputNames) this.#ui.outputNames.selectedIndex = -1;
  }

  #box(key) {
    return key === 'recursive' ? this.#ui.recursive : this.#ui.options[key];
  }

  // The panel's options that are known; recursive is the scan's.
  #options(recursive) {
    const o = {};
    if (typeof recursive === 'boolean') o.recursive = recursive;
    for (const [key, box] of Object.entries(this.#ui.options)) if (!box.indeterminate) o[key] = box.checked;
    if (this.#ui.outputNames && this.#ui.outputNames.value) o.outputNames = this.#ui.outputNames.value;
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
    // An empty path is left out: the task then takes the service's default unpacker.
    const repkgPath = ui.repkgPath.value.trim() || undefined;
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
      options: this.#options(ui.recursive.indeterminate ? undefined : ui.recursive.checked), targets: null,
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
