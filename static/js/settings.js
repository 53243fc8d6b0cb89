// Settings page: the form of the user settings of the store, saved whole; wires in the
// folder checks and the background image library.

import { withBusy, errorText } from './api.js';
import { $ } from './dom.js';
import { toast, watchService, initNotices } from './notify.js';
import { tx, setText, initTexts, adoptLanguage } from './i18n.js';
import { initLanguageSwitch } from './language_switch.js';
import { asText, isObject } from './values.js';
import { DEFAULT_REPKG, OPTION_KEYS } from './defaults.js';
import { optionValue, loadSettings, saveSettings } from './settings_store.js';
import { normAppearance, applyAppearance, broadcastAppearance, initAppearanceLayer } from './appearance.js';
import { FolderChecks } from './folder_checks.js';
import { BackgroundPicker } from './backgrounds.js';

let stored = null; // user settings as stored; unknown keys are kept and sent back
let backgrounds;

// ---------- form <-> settings ----------

function fillForm(user) {
  $('#set-input').value = asText(user.inputPath);
  $('#set-output').value = asText(user.outputPath);
  $('#set-repkg').value = asText(user.repkgPath) || DEFAULT_REPKG;
  for (const key of OPTION_KEYS) $(`#set-${key}`).checked = optionValue(user.options, key);
  const a = normAppearance(user.appearance);
  backgrounds.show(a.backgroundImage);
  $('#set-opacity').value = String(a.backgroundOpacity);
  $('#set-blur').value = String(a.backgroundBlur);
  showSliderValues();
  applyAppearance(currentAppearance());
}

function currentAppearance() {
  return {
    backgroundImage: backgrounds.chosen,
    backgroundOpacity: Number($('#set-opacity').value),
    backgroundBlur: Number($('#set-blur').value),
  };
}

// The whole user object to save: the stored one with every value of the form.
function formUser() {
  const saved = stored || {};
  const options = isObject(saved.options) ? { ...saved.options } : {};
  for (const key of OPTION_KEYS) options[key] = $(`#set-${key}`).checked;
  const appearance = isObject(saved.appearance) ? { ...saved.appearance } : {};
  Object.assign(appearance, currentAppearance());
  return {
    ...saved,
    inputPath: $('#set-input').value.trim(),
    outputPath: $('#set-output').value.trim(),
    repkgPath: $('#set-repkg').value.trim() || DEFAULT_REPKG,
    options,
    appearance,
  };
}

function updateDirty() {
  const dirty = stored !== null && JSON.stringify(formUser()) !== JSON.stringify(stored);
  $('#dirty-mark').hidden = !dirty;
  return dirty;
}

function showSliderValues() {
  setText($('#opacity-value'), tx('settings.opacityValue', { p: Math.round(Number($('#set-opacity').value) * 100) }));
  setText($('#blur-value'), tx('settings.blurValue', { n: Number($('#set-blur').value) }));
}

function appearanceChanged() {
  showSliderValues();
  const a = currentAppearance();
  applyAppearance(a);
  broadcastAppearance(a);
  updateDirty();
}

async function load() {
  try {
    const { user } = await loadSettings();
    stored = user;
    adoptLanguage(user.language);
    fillForm(user);
    updateDirty();
  } catch (e) {
    toast(tx('settings.loadFailed', { error: errorText(e) }), 'error');
  }
}

async function save() {
  await withBusy($('#btn-save'), async () => {
    const user = formUser();
    await saveSettings(user);
    stored = user;
    updateDirty();
    broadcastAppearance(user.appearance);
    toast(tx('settings.saved'), 'success');
  });
}

// ---------- start ----------

function bind() {
  $('#settings-form').addEventListener('submit', (e) => { e.preventDefault(); save(); });
  $('#settings-form').addEventListener('input', updateDirty);
  $('#settings-form').addEventListener('change', updateDirty);
  $('#btn-save').addEventListener('click', save);
  $('#btn-revert').addEventListener('click', () => {
    if (stored) fillForm(stored);
    broadcastAppearance(currentAppearance());
    updateDirty();
  });
  new FolderChecks({
    input: $('#set-input'), output: $('#set-output'), validateButton: $('#btn-validate'), validateResult: $('#validate-result'),
    detectButton: $('#btn-detect'), detectResult: $('#detect-result'),
  }, { onFieldFilled: updateDirty });
  $('#btn-repkg-default').addEventListener('click', () => { $('#set-repkg').value = DEFAULT_REPKG; updateDirty(); });
  $('#set-opacity').addEventListener('input', appearanceChanged);
  $('#set-blur').addEventListener('input', appearanceChanged);
  // Unsaved changes are not left behind without a question.
  window.addEventListener('beforeunload', (e) => {
    if (!updateDirty()) return;
    e.preventDefault();
    e.returnValue = '';
  });
  document.addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && (e.key === 's' || e.key === 'S')) {
      e.preventDefault();
      save();
    }
  });
}

async function main() {
  await initTexts();
  initNotices({ toasts: $('#toasts'), banner: $('#offline-banner') });
  // The choice is kept in the stored settings without counting as a change of the form.
  initLanguageSwitch($('#lang-switch'), { onSaved: (language) => { if (stored) stored = { ...stored, language }; updateDirty(); } });
  initAppearanceLayer($('#app-bg'));
  setText($('#repkg-hint'), tx('settings.repkgHint', { path: DEFAULT_REPKG }));
  backgrounds = new BackgroundPicker({
    strip: $('#bg-strip'), file: $('#bg-file'), preview: $('#upload-preview'), previewImg: $('#upload-preview-img'),
    previewName: $('#upload-name'), uploadButton: $('#btn-upload'), cancelButton: $('#btn-upload-cancel'),
  }, { onChoose: appearanceChanged });
  fillForm({});
  watchService();
  bind();
  await Promise.all([load(), backgrounds.load()]);
  document.body.dataset.ready = 'true';
}

main();
