// Settings page: the user settings of the store, Steam detection, input folder
// check and the background image library.

import { api, withBusy, backgroundUrl } from './api.js';
import { $, el } from './dom.js';
import { toast, confirmDialog, watchService, initNotices } from './notify.js';
import { asText, formatSize, isObject } from './values.js';
import { DEFAULT_REPKG, OPTION_KEYS } from './defaults.js';
import { optionValue, loadSettings, saveSettings } from './settings_store.js';
import { normAppearance, applyAppearance, broadcastAppearance, initAppearanceLayer } from './appearance.js';

const state = {
  saved: null, // user settings as stored; unknown keys are kept and sent back
  background: '',
  images: [],
  uploadFile: null,
  uploadUrl: '',
};

// ---------- form <-> settings ----------

function fillForm(user) {
  $('#set-input').value = asText(user.inputPath);
  $('#set-output').value = asText(user.outputPath);
  $('#set-repkg').value = asText(user.repkgPath) || DEFAULT_REPKG;
  for (const key of OPTION_KEYS) $(`#set-${key}`).checked = optionValue(user.options, key);
  const a = normAppearance(user.appearance);
  state.background = a.backgroundImage;
  $('#set-opacity').value = String(a.backgroundOpacity);
  $('#set-blur').value = String(a.backgroundBlur);
  showSliderValues();
  renderBackgrounds();
  applyAppearance(currentAppearance());
}

function currentAppearance() {
  return {
    backgroundImage: state.background,
    backgroundOpacity: Number($('#set-opacity').value),
    backgroundBlur: Number($('#set-blur').value),
  };
}

// The whole user object to save: the stored one with every value of the form.
function formUser() {
  const saved = state.saved || {};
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
  const dirty = state.saved !== null && JSON.stringify(formUser()) !== JSON.stringify(state.saved);
  $('#dirty-mark').hidden = !dirty;
  return dirty;
}

function showSliderValues() {
  $('#opacity-value').textContent = `${Math.round(Number($('#set-opacity').value) * 100)}%`;
  $('#blur-value').textContent = `${Number($('#set-blur').value)} px`;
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
    state.saved = user;
    fillForm(user);
    updateDirty();
  } catch (e) {
    toast(`读取设置失败：${e.message}`, 'error');
  }
}

async function save() {
  await withBusy($('#btn-save'), async () => {
    const user = formUser();
    await saveSettings(user);
    state.saved = user;
    updateDirty();
    broadcastAppearance(user.appearance);
    toast('设置已保存', 'success');
  });
}

// ---------- input folder check ----------

async function validateInput() {
  const path = $('#set-input').value.trim();
  const out = $('#validate-result');
  out.className = 'validation info';
  out.textContent = '';
  await withBusy($('#btn-validate'), async () => {
    const folder = await api('/api/steam/validate', { method: 'POST', json: { path, type: 'folder' } });
    if (!folder.data || !folder.data.valid) {
      out.className = 'validation bad';
      out.textContent = '✗ 该文件夹不存在';
      return;
    }
    const [ws, sub] = await Promise.all([
      api('/api/steam/validate', { method: 'POST', json: { path, type: 'workshop' } }),
      api('/api/steam/subdirs', { method: 'POST', json: { path } }),
    ]);
    const subdirs = sub.data && Array.isArray(sub.data.subdirs) ? sub.data.subdirs : [];
    if (subdirs.length > 0) {
      out.className = 'validation ok';
      out.textContent = `✓ 有效的创意工坊目录：找到 ${subdirs.length} 个包含 .pkg 文件的项目文件夹`;
    } else if (ws.data && ws.data.valid) {
      out.className = 'validation ok';
      out.textContent = '✓ 该文件夹本身包含 .pkg 文件（单个场景项目）';
    } else {
      out.className = 'validation bad';
      out.textContent = '该文件夹存在，但没有包含 .pkg 文件的项目文件夹（视频和网页项目不含 .pkg，仍可扫描）';
    }
  });
}

// ---------- Steam detection ----------

function detectRow(label, value, target) {
  const tr = el('tr');
  tr.append(el('th', { scope: 'row', textContent: label }));
  const text = asText(value);
  tr.append(el('td', { className: text ? 'path' : 'path muted', textContent: text || '未找到' }));
  const act = el('td', { className: 'act' });
  if (text && target) {
    const btn = el('button', {
      type: 'button',
      className: 'small',
      textContent: '使用此路径',
      'aria-label': `将${label}用作${target === 'input' ? '输入目录' : '输出目录'}`,
    });
    btn.addEventListener('click', () => {
      const field = target === 'input' ? $('#set-input') : $('#set-output');
      field.value = text;
      updateDirty();
      toast(`已填入${target === 'input' ? '输入目录' : '输出目录'}，保存后生效`, 'info');
    });
    act.append(btn);
  }
  tr.append(act);
  return tr;
}

async function detect() {
  const box = $('#detect-result');
  await withBusy($('#btn-detect'), async () => {
    const res = await api('/api/steam/detect');
    const d = res.data || {};
    const info = isObject(d.wallpaper_info) ? d.wallpaper_info : null;
    const table = el('table', { className: 'detect' });
    const body = el('tbody');
    body.append(
      detectRow('Steam 目录', d.steam_path, null),
      detectRow('Wallpaper Engine', d.wallpaper_found ? (asText(info && info.name) || '已安装') + (info && info.path ? ` · ${asText(info.path)}` : '') : '', null),
      detectRow('创意工坊目录', d.workshop_path, 'input'),
      detectRow('项目目录', d.wallpaper_projects, 'output'),
      detectRow('我的项目目录', d.wallpaper_projects_my, 'output'));
    table.append(body);
    box.replaceChildren(table);
    if (d.wallpaper_found) toast('已找到 Wallpaper Engine', 'success');
    else if (d.workshop_path) toast('找到了 Steam，但未找到 Wallpaper Engine 安装', 'warning');
    else toast('未检测到 Steam 安装', 'warning');
  });
}

// ---------- backgrounds ----------

async function loadBackgrounds() {
  try {
    const res = await api('/api/backgrounds');
    state.images = Array.isArray(res.data) ? res.data : [];
  } catch (e) {
    state.images = [];
    toast(`读取背景图片失败：${e.message}`, 'error');
  }
  renderBackgrounds();
}

function bgButton(filename, label, child) {
  const btn = el('button', {
    type: 'button',
    className: 'bg-item',
    'aria-pressed': String(state.background === filename),
    'data-filename': filename,
    title: label,
  });
  btn.append(el('span', { className: 'img' }, child), el('span', { className: 'name', textContent: label }));
  btn.addEventListener('click', () => chooseBackground(filename));
  return btn;
}

function renderBackgrounds() {
  const strip = $('#bg-strip');
  const items = [el('div', { className: 'bg-wrap' }, bgButton('', '无背景', el('span', { textContent: '无' })))];
  const names = new Set();
  for (const img of state.images) {
    const name = asText(img.filename);
    if (!name) continue;
    names.add(name);
    const pic = el('img', { alt: '', loading: 'lazy', src: backgroundUrl(name) });
    const wrap = el('div', { className: 'bg-wrap' }, bgButton(name, `${name}（${formatSize(img.size)}）`, pic));
    const del = el('button', { type: 'button', className: 'del small', textContent: '删除', 'aria-label': `删除背景图片 ${name}` });
    del.addEventListener('click', () => deleteBackground(name));
    wrap.append(del);
    items.push(wrap);
  }
  if (state.background && !names.has(state.background) && state.images.length) {
    items.push(el('span', { className: 'hint', textContent: `当前背景“${state.background}”已不在图片库中` }));
  }
  strip.replaceChildren(...items);
}

function chooseBackground(filename) {
  state.background = filename;
  renderBackgrounds();
  appearanceChanged();
}

async function deleteBackground(name) {
  const ok = await confirmDialog({
    title: '删除背景图片？',
    message: `将从图片库中删除“${name}”。`,
    confirmText: '删除',
    danger: true,
  });
  if (!ok) return;
  try {
    await api('/api/backgrounds/delete', { method: 'POST', json: { filename: name } });
    toast('背景图片已删除', 'success');
    if (state.background === name) {
      state.background = '';
      appearanceChanged();
    }
  } catch (e) {
    toast(`删除失败：${e.message}`, 'error');
  }
  await loadBackgrounds();
}

function pickUpload(file) {
  if (state.uploadUrl) URL.revokeObjectURL(state.uploadUrl);
  state.uploadFile = file || null;
  state.uploadUrl = file ? URL.createObjectURL(file) : '';
  $('#upload-preview').hidden = !file;
  if (file) {
    $('#upload-preview-img').src = state.uploadUrl;
    $('#upload-name').textContent = `${file.name}（${formatSize(file.size)}）`;
  } else {
    $('#upload-preview-img').removeAttribute('src');
    $('#bg-file').value = '';
  }
}

async function upload() {
  const file = state.uploadFile;
  if (!file) return;
  await withBusy($('#btn-upload'), async () => {
    const form = new FormData();
    form.append('file', file, file.name);
    const res = await api('/api/backgrounds/upload', { method: 'POST', form });
    const stored = res.data && asText(res.data.filename);
    toast(`已上传背景图片“${stored}”，保存设置后生效`, 'success');
    pickUpload(null);
    await loadBackgrounds();
    if (stored) chooseBackground(stored);
  });
}

// ---------- start ----------

function bind() {
  $('#settings-form').addEventListener('submit', (e) => { e.preventDefault(); save(); });
  $('#settings-form').addEventListener('input', updateDirty);
  $('#settings-form').addEventListener('change', updateDirty);
  $('#btn-save').addEventListener('click', save);
  $('#btn-revert').addEventListener('click', () => {
    if (state.saved) fillForm(state.saved);
    broadcastAppearance(currentAppearance());
    updateDirty();
  });
  $('#btn-validate').addEventListener('click', validateInput);
  $('#btn-detect').addEventListener('click', detect);
  $('#btn-repkg-default').addEventListener('click', () => { $('#set-repkg').value = DEFAULT_REPKG; updateDirty(); });
  $('#set-opacity').addEventListener('input', appearanceChanged);
  $('#set-blur').addEventListener('input', appearanceChanged);
  $('#bg-file').addEventListener('change', (e) => pickUpload(e.target.files && e.target.files[0]));
  $('#btn-upload').addEventListener('click', upload);
  $('#btn-upload-cancel').addEventListener('click', () => pickUpload(null));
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
  initNotices({ toasts: $('#toasts'), banner: $('#offline-banner') });
  initAppearanceLayer($('#app-bg'));
  $('#repkg-default').textContent = DEFAULT_REPKG;
  fillForm({});
  watchService();
  bind();
  await Promise.all([load(), loadBackgrounds()]);
  document.body.dataset.ready = 'true';
}

main();
