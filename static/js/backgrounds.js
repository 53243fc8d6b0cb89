// Settings page: the background image library (choose, upload with a preview, delete).
// The chosen image is part of the form's appearance; the settings page saves it.
//
// ui: { strip, file, preview, previewImg, previewName, uploadButton, cancelButton }
// hooks: { onChoose(): the chosen image changed, onDeleted(name): an image was deleted }

import { el } from './dom.js';
import { toast, confirmDialog } from './notify.js';
import { asText } from './values.js';
import { tx, size, setText } from './i18n.js';
import { api, withBusy, backgroundUrl, errorText } from './api.js';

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
    ui.file.addEventListener('change', (e) => this.#checkAndPick(e.target.files && e.target.files[0]));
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
      toast(tx('bg.loadFailed', { error: errorText(e) }), 'error');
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
    btn.append(el('span', { className: 'img' }, child), el('span', { className: 'name', textContent: label, 'data-value': filename ? '' : undefined }));
    btn.addEventListener('click', () => this.#choose(filename));
    return btn;
  }

  #render() {
    const items = [el('div', { className: 'bg-wrap' }, this.#button('', tx('bg.none'), el('span', { textContent: tx('bg.noneShort') })))];
    const names = new Set();
    for (const img of this.#images) {
      const name = asText(img.filename);
      if (!name) continue;
      names.add(name);
      const pic = el('img', { alt: '', loading: 'lazy', src: backgroundUrl(name) });
      const wrap = el('div', { className: 'bg-wrap' }, this.#button(name, tx('bg.item', { name, size: size(img.size) }), pic));
      const del = el('button', { type: 'button', className: 'del small', textContent: tx('bg.delete'), 'aria-label': tx('bg.deleteLabel', { name }) });
      del.addEventListener('click', () => this.#delete(name));
      wrap.append(del);
      items.push(wrap);
    }
    if (this.#chosen && !names.has(this.#chosen) && this.#images.length) {
      items.push(el('span', { className: 'hint', textContent: tx('bg.missing', { name: this.#chosen }) }));
    }
    this.#ui.strip.replaceChildren(...items);
  }

  async #delete(name) {
    const ok = await confirmDialog({
      title: tx('bg.confirmTitle'),
      message: tx('bg.confirmText', { name }),
      confirmText: tx('bg.delete'),
      danger: true,
    });
    if (!ok) return;
    try {
      await api('/api/backgrounds/delete', { method: 'POST', json: { filename: name } });
      toast(tx('bg.deleted'), 'success');
      if (this.#chosen === name) {
        this.#chosen = '';
        this.#hooks.onChoose();
      }
      if (this.#hooks.onDeleted) await this.#hooks.onDeleted(name);
    } catch (e) {
      toast(tx('bg.deleteFailed', { error: errorText(e) }), 'error');
    }
    await this.load();
  }

  // Only a file whose first bytes are those of one of the six image formats is offered for
  // upload: the service goes by the name alone.
  async #checkAndPick(file) {
    if (file && !(await looksLikeImage(file))) {
      toast(tx('upload.notImage', { name: file.name }), 'error');
      this.#pickUpload(null);
      return;
    }
    this.#pickUpload(file);
  }

  #pickUpload(file) {
    const ui = this.#ui;
    if (this.#uploadUrl) URL.revokeObjectURL(this.#uploadUrl);
    this.#uploadFile = file || null;
    this.#uploadUrl = file ? URL.createObjectURL(file) : '';
    ui.preview.hidden = !file;
    if (file) {
      ui.previewImg.src = this.#uploadUrl;
      setText(ui.previewName, tx('bg.item', { name: file.name, size: size(file.size) }));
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
      toast(tx('bg.uploaded', { name: stored }), 'success');
      this.#pickUpload(null);
      await this.load();
      if (stored) this.#choose(stored);
    });
  }
}

// PNG, JPEG, GIF, WebP and BMP by their signatures.
async function looksLikeImage(file) {
  let b;
  try {
    b = new Uint8Array(await file.slice(0, 12).arrayBuffer());
  } catch {
    return false;
  }
  const ascii = (from, to) => String.fromCharCode(...b.slice(from, to));
  return (b.length >= 8 && [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a].every((v, i) => b[i] === v)) ||
    (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) ||
    ['GIF87a', 'GIF89a'].includes(ascii(0, 6)) ||
    (ascii(0, 4) === 'RIFF' && ascii(8, 12) === 'WEBP') ||
    ascii(0, 2) === 'BM';
}
