// Settings page: the input folder check and the Steam detection with its "use this path"
// buttons.
//
// ui: { input, output, validateButton, validateResult, detectButton, detectResult }
// hooks: { onFieldFilled() }

import { api, withBusy } from './api.js';
import { el } from './dom.js';
import { toast } from './notify.js';
import { asText, isObject } from './values.js';

export class FolderChecks {
  #ui;
  #hooks;

  constructor(ui, hooks) {
    this.#ui = ui;
    this.#hooks = hooks;
    ui.validateButton.addEventListener('click', () => this.validateInput());
    ui.detectButton.addEventListener('click', () => this.detect());
  }

  async validateInput() {
    const ui = this.#ui;
    const path = ui.input.value.trim();
    const out = ui.validateResult;
    out.className = 'validation info';
    out.textContent = '';
    await withBusy(ui.validateButton, async () => {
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

  #detectRow(label, value, target) {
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
        const field = target === 'input' ? this.#ui.input : this.#ui.output;
        field.value = text;
        this.#hooks.onFieldFilled();
        toast(`已填入${target === 'input' ? '输入目录' : '输出目录'}，保存后生效`, 'info');
      });
      act.append(btn);
    }
    tr.append(act);
    return tr;
  }

  async detect() {
    const box = this.#ui.detectResult;
    await withBusy(this.#ui.detectButton, async () => {
      const res = await api('/api/steam/detect');
      const d = res.data || {};
      const info = isObject(d.wallpaper_info) ? d.wallpaper_info : null;
      const table = el('table', { className: 'detect' });
      const body = el('tbody');
      body.append(
        this.#detectRow('Steam 目录', d.steam_path, null),
        this.#detectRow('Wallpaper Engine', d.wallpaper_found ? (asText(info && info.name) || '已安装') + (info && info.path ? ` · ${asText(info.path)}` : '') : '', null),
        this.#detectRow('创意工坊目录', d.workshop_path, 'input'),
        this.#detectRow('项目目录', d.wallpaper_projects, 'output'),
        this.#detectRow('我的项目目录', d.wallpaper_projects_my, 'output'));
      table.append(body);
      box.replaceChildren(table);
      if (d.wallpaper_found) toast('已找到 Wallpaper Engine', 'success');
      else if (d.workshop_path) toast('找到了 Steam，但未找到 Wallpaper Engine 安装', 'warning');
      else toast('未检测到 Steam 安装', 'warning');
    });
  }
}
