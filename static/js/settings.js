// Settings page: the form of the user settings of the store, saved whole; wires in the
// folder checks and the background image library.

import { api, withBusy, errorText } from './api.js';
import { $, $$, revealSettingControls } from './dom.js';
import { toast, initNotices } from './notify.js';
import { followLogStream } from './log_stream.js';
import { tx, setText, initTexts, adoptLanguage } from './i18n.js';
import { initLanguageSwitch } from './language_switch.js';
import { asText, isObject } from './values.js';
import { optionKeys, optionValue, outputNamesValue, loadSettings, saveSettings } from './settings_store.js';
import { normAppearance, applyAppearance, broadcastAppearance, initAppearanceLayer } from './appearance.js';
import { FolderChecks } from './folder_checks.js';
import { BackgroundPicker } from './backgrounds.js';
import { buildFolderFields, initFolderPickers } from './folder_picker.js';
import { initBrowserNotice } from './instance.js';

// The page's state.
const page = {
  stored: null, // user settings as stored; unknown keys are kept and sent back
  defaults: {}, // the service's defaults of the user settings, once they are in
  appearanceKnown: false, // the form's appearance was filled or set by the user
  backgrounds: null, // the background image library
};

// ---------- form <-> settings ----------

// The page's option switches by option name.
function optionBoxes() {
  return $$('#settings-form .options .switch input').map((box) => [box.id.replace(/^set-/, ''), box]);
}

// The expert options stay folded away unless they hold a value of the user's own.
function openAdvanced(user) {
  const repkg = asText(user.repkgPath);
  $('#settings-advanced').open ||= (repkg !== '' && repkg !== asText(page.defaults.repkgPath)) ||
    optionValue(user.options, 'convertTex', page.defaults) !== optionValue({}, 'convertTex', page.defaults);
}

// Every setting of the form at the service's default, the folders kept; saved by "保存设置".
function restoreDefaults() {
  const current = formUser();
  fillForm({ ...page.defaults, inputPath: current.inputPath, outputPath: current.outputPath });
  broadcastAppearance(currentAppearance());
  updateDirty();
  toast(tx('settings.restoredAll'), 'info');
}

// The background in use was deleted: the stored settings lose it at once (the service keeps
// whatever name it is given), while the form's other changes wait for "保存设置".
async function backgroundDeleted(name) {
  if (!page.stored || !isObject(page.stored.appearance) || page.stored.appearance.backgroundImage !== name) return;
  const next = { ...page.stored, appearance: { ...page.stored.appearance, backgroundImage: '' } };
  try {
    await saveSettings(next);
    page.stored = next;
    toast(tx('bg.clearedInUse'), 'info');
  } catch (e) {
    toast(tx('settings.loadFailed', { error: errorText(e) }), 'error');
  }
  updateDirty();
}

// The top bar's link to a running extraction, from the service's event stream.
function showTask(data) {
  const running = Array.isArray(data.logs) && data.logs.length > 0;
  const link = $('#task-link');
  link.hidden = !running;
  if (!running) return;
  const p = Math.max(0, Math.min(100, Number(data.progress) || 0));
  link.querySelector('.ring').style.setProperty('--p', String(p));
  setText($('#task-link-text'), tx('task.running', { p }));
}

function fillForm(user) {
  $('#set-input').value = asText(user.inputPath);
  $('#set-output').value = asText(user.outputPath);
  $('#set-repkg').value = asText(user.repkgPath) || asText(page.defaults.repkgPath);
  for (const key of optionKeys(page.defaults)) {
    const box = $(`#set-${key}`);
    if (box) box.checked = optionValue(user.options, key, page.defaults);
  }
  $('#set-outputNames').value = outputNamesValue(user.options, page.defaults);
  const a = normAppearance(user.appearance, page.defaults.appearance);
  page.appearanceKnown = true;
  page.backgrounds.show(a.backgroundImage);
  $('#set-opacity').value = String(a.backgroundOpacity);
  $('#set-blur').value = String(a.backgroundBlur);
  showSliderValues();
  applyAppearance(currentAppearance());
}

function currentAppearance() {
  return {
    backgroundImage: page.backgrounds.chosen,
    backgroundOpacity: Number($('#set-opacity').value),
    backgroundBlur: Number($('#set-blur').value),
  };
}

// The whole user object to save: the stored one with every value the form knows. What it
// does not know (the settings could not be read) is left out, so the service's default applies.
function formUser() {
  const saved = page.stored || {};
  const options = isObject(saved.options) ? { ...saved.options } : {};
  for (const [key, box] of optionBoxes()) if (!box.indeterminate) options[key] = box.checked;
  if ($('#set-outputNames').value) options.outputNames = $('#set-outputNames').value;
  const appearance = isObject(saved.appearance) ? { ...saved.appearance } : {};
  if (page.appearanceKnown) Object.assign(appearance, currentAppearance());
  const user = {
    ...saved,
    inputPath: $('#set-input').value.trim(),
    outputPath: $('#set-output').value.trim(),
    repkgPath: $('#set-repkg').value.trim() || asText(page.defaults.repkgPath),
    options,
    appearance,
  };
  if (!user.repkgPath) delete user.repkgPath;
  return user;
}

function updateDirty() {
  const dirty = page.stored !== null && JSON.stringify(formUser()) !== JSON.stringify(page.stored);
  $('#dirty-mark').hidden = !dirty;
  return dirty;
}

function showSliderValues() {
  setText($('#opacity-value'), tx('settings.opacityValue', { p: Math.round(Number($('#set-opacity').value) * 100) }));
  setText($('#blur-value'), tx('settings.blurValue', { n: Number($('#set-blur').value) }));
}

function appearanceChanged() {
  page.appearanceKnown = true;
  showSliderValues();
  const a = currentAppearance();
  applyAppearance(a);
  broadcastAppearance(a);
  updateDirty();
}

// The form, "restore default" and the hint from the stored settings and the service's
// defaults; until they are in, the form stays hidden.
async function load() {
  try {
    const settings = await loadSettings();
    page.stored = settings.user;
    page.defaults = settings.defaults;
    adoptLanguage(page.stored.language);
    setText($('#repkg-hint'), tx('settings.repkgHint', { path: asText(page.defaults.repkgPath) }));
    fillForm(page.stored);
    openAdvanced(page.stored);
    updateDirty();
  } catch (e) {
    for (const [, box] of optionBoxes()) box.indeterminate = true;
    $('#set-outputNames').selectedIndex = -1;
    $('#btn-repkg-default').disabled = true;
    $('#btn-defaults').disabled = true;
    toast(tx('settings.loadFailed', { error: errorText(e) }), 'error');
  }
  revealSettingControls();
}

async function save() {
  await withBusy($('#btn-save'), async () => {
    const user = formUser();
    await saveSettings(user);
    page.stored = user;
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
    if (page.stored) fillForm(page.stored);
    broadcastAppearance(currentAppearance());
    updateDirty();
  });
  new FolderChecks({
    input: $('#set-input'), output: $('#set-output'), validateButton: $('#btn-validate'), validateResult: $('#validate-result'),
    detectButton: $('#btn-detect'), detectResult: $('#detect-result'),
  }, { onFieldFilled: updateDirty });
  $('#btn-repkg-default').addEventListener('click', () => { $('#set-repkg').value = asText(page.defaults.repkgPath); updateDirty(); });
  $('#btn-defaults').addEventListener('click', restoreDefaults);
  initFolderPickers();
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
  buildFolderFields();
  await initTexts();
  initNotices({ toasts: $('#toasts'), banner: $('#offline-banner') });
  // The choice is kept in the stored settings without counting as a change of the form.
  initLanguageSwitch($('#lang-switch'), { onSaved: (language) => { if (page.stored) page.stored = { ...page.stored, language }; updateDirty(); } });
  initAppearanceLayer($('#app-bg'));
  page.backgrounds = new BackgroundPicker({
    strip: $('#bg-strip'), file: $('#bg-file'), preview: $('#upload-preview'), previewImg: $('#upload-preview-img'),
    previewName: $('#upload-name'), uploadButton: $('#btn-upload'), cancelButton: $('#btn-upload-cancel'),
  }, { onChoose: appearanceChanged, onDeleted: backgroundDeleted });
  followLogStream({ onEvent: showTask });
  initBrowserNotice($('#offline-banner'));
  bind();
  $('#btn-log-folder').addEventListener('click', () =>
    withBusy($('#btn-log-folder'), () => api('/api/open_log_folder', { method: 'POST' })));
  await Promise.all([load(), page.backgrounds.load()]);
  document.body.dataset.ready = 'true';
}

main();
