// Settings page: the background image library (choose, upload with a preview, delete).
// The chosen image is part of the form's appearance; the settings page saves it.
//
// ui: { strip, file, preview, previewImg, previewName, uploadButton, cancelButton }
// hooks: { onChoose() }: the chosen image changed

import { api, withBusy, backgroundUrl } from './api.js';
import { el } from './dom.js';
import { toast, confirmDialog } from './notify.js';
import { asText, formatSize } from './values.js';

export class BackgroundPicker {
  #ui;
  #hooks;
  #images = [];
  #chosen = '';
  #uploadFile = null;
  #uploadUrl = '';

  constructor(ui, hooks) {
    this.#ui = ui;
    this.#hooks = hooks;
    ui.file.addEventListener('change', (e) => this.#pickUpload(e.target.files && e.target.files[0]));
    ui.uploadButton.addEventListener('click', () => this.#upload());
    ui.cancelButton.addEventListener('click', () => this.#pickUpload(null));
  }

  get chosen() { return this.#chosen; }

  // Shows filename as the chosen image without telling (the form was filled).
  show(filename) {
    this.#chosen = filename;
    this.#render();
  }

  async load() {
    try {
      const res = await api('/api/backgrounds');
      this.#images = Array.isArray(res.data) ? res.data : [];
    } catch (e) {
      this.#images = [];
      toast(`读取背景图片失败：${e.message}`, 'error');
    }
    this.#render();
  }

  #choose(filename) {
    this.#chosen = filename;
    this.#render();
    this.#hooks.onChoose();
  }

  #button(filename, label, child) {
    const btn = el('button', {
      type: 'button',
      className: 'bg-item',
      'aria-pressed': String(this.#chosen === filename),
      'data-filename': filename,
      title: label,
    });
    btn.append(el('span', { className: 'img' }, child), el('span', { className: 'name', textContent: label }));
    btn.addEventListener('click', () => this.#choose(filename));
    return btn;
  }

  #render() {
    const items = [el('div', { className: 'bg-wrap' }, this.#button('', '无背景', el('span', { textContent: '无' })))];
    const names = new Set();
    for (const img of this.#images) {
      const name = asText(img.filename);
      if (!name) continue;
      names.add(name);
      const pic = el('img', { alt: '', loading: 'lazy', src: backgroundUrl(name) });
      const wrap = el('div', { className: 'bg-wrap' }, this.#button(name, `${name}（${formatSize(img.size)}）`, pic));
      const del = el('button', { type: 'button', className: 'del small', textContent: '删除', 'aria-label': `删除背景图片 ${name}` });
      del.addEventListener('click', () => this.#delete(name));
      wrap.append(del);
      items.push(wrap);
    }
    if (this.#chosen && !names.has(this.#chosen) && this.#images.length) {
      items.push(el('span', { className: 'hint', textContent: `当前背景“${this.#chosen}”已不在图片库中` }));
    }
    this.#ui.strip.replaceChildren(...items);
  }

  async #delete(name) {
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
      if (this.#chosen === name) {
        this.#chosen = '';
        this.#hooks.onChoose();
      }
    } catch (e) {
      toast(`删除失败：${e.message}`, 'error');
    }
    await this.load();
  }

  #pickUpload(file) {
    const ui = this.#ui;
    if (this.#uploadUrl) URL.revokeObjectURL(this.#uploadUrl);
    this.#uploadFile = file || null;
    this.#uploadUrl = file ? URL.createObjectURL(file) : '';
    ui.preview.hidden = !file;
    if (file) {
      ui.previewImg.src = this.#uploadUrl;
      ui.previewName.textContent = `${file.name}（${formatSize(file.size)}）`;
    } else {
      ui.previewImg.removeAttribute('src');
      ui.file.value = '';
    }
  }

  async #upload() {
    const file = this.#uploadFile;
    if (!file) return;
    await withBusy(this.#ui.uploadButton, async () => {
      const form = new FormData();
      form.append('file', file, file.name);
      const res = await api('/api/backgrounds/upload', { method: 'POST', form });
      const stored = res.data && asText(res.data.filename);
      toast(`已上传背景图片“${stored}”，保存设置后生效`, 'success');
      this.#pickUpload(null);
      await this.load();
      if (stored) this.#choose(stored);
    });
  }
}
