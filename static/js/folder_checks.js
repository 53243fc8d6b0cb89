// Settings page: the input folder check and the Steam detection with its "use this path"
// buttons.
//
// ui: { input, output, validateButton, validateResult, detectButton, detectResult }
// hooks: { onFieldFilled() }

import { api, withBusy } from './api.js';
import { el } from './dom.js';
import { toast } from './notify.js';
import { asText, isObject } from './values.js';
import { Text, tx, setText } from './i18n.js';

const fieldName = (target) => tx(target === 'input' ? 'panel.fieldInput' : 'panel.fieldOutput');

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
    setText(out, '');
    await withBusy(ui.validateButton, async () => {
      const folder = await api('/api/steam/validate', { method: 'POST', json: { path, type: 'folder' } });
      if (!folder.data || !folder.data.valid) {
        out.className = 'validation bad';
        setText(out, tx('check.missing'));
        return;
      }
      const [ws, sub] = await Promise.all([
        api('/api/steam/validate', { method: 'POST', json: { path, type: 'workshop' } }),
        api('/api/steam/subdirs', { method: 'POST', json: { path } }),
      ]);
      const subdirs = sub.data && Array.isArray(sub.data.subdirs) ? sub.data.subdirs : [];
      if (subdirs.length > 0) {
        out.className = 'validation ok';
        setText(out, tx('check.workshop', { n: subdirs.length }));
      } else if (ws.data && ws.data.valid) {
        out.className = 'validation ok';
        setText(out, tx('check.single'));
      } else {
        out.className = 'validation bad';
        setText(out, tx('check.none'));
      }
    });
  }

  // label: a table text; value: the path or name found (data), a table text, or empty.
  #detectRow(label, value, target) {
    const tr = el('tr');
    tr.append(el('th', { scope: 'row', textContent: label }));
    if (value instanceof Text) {
      tr.append(el('td', { className: 'path', textContent: value }), el('td', { className: 'act' }));
      return tr;
    }
    const text = asText(value);
    tr.append(el('td', { className: text ? 'path' : 'path muted', textContent: text || tx('detect.notFound'), 'data-value': text ? '' : undefined }));
    const act = el('td', { className: 'act' });
    if (text && target) {
      const btn = el('button', {
        type: 'button',
        className: 'small',
        textContent: tx('detect.use'),
        'aria-label': tx('detect.useLabel', { label, target: fieldName(target) }),
      });
      btn.addEventListener('click', () => {
        const field = target === 'input' ? this.#ui.input : this.#ui.output;
        field.value = text;
        this.#hooks.onFieldFilled();
        toast(tx('detect.filled', { target: fieldName(target) }), 'info');
      });
      act.append(btn);
    }
    tr.append(act);
    return tr;
  }

  // The Wallpaper Engine row: its name and folder as Steam knows them.
  #detectWallpaper(found, info) {
    if (!found) return this.#detectRow(tx('detect.wallpaper'), '', null);
    const name = asText(info && info.name) || tx('detect.installed');
    const path = info && info.path ? asText(info.path) : '';
    return this.#detectRow(tx('detect.wallpaper'), path ? tx('detect.installedAt', { name, path }) : name, null);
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
        this.#detectRow(tx('detect.steamPath'), d.steam_path, null),
        this.#detectWallpaper(d.wallpaper_found, info),
        this.#detectRow(tx('detect.workshop'), d.workshop_path, 'input'),
        this.#detectRow(tx('detect.projects'), d.wallpaper_projects, 'output'),
        this.#detectRow(tx('detect.myProjects'), d.wallpaper_projects_my, 'output'));
      table.append(body);
      box.replaceChildren(table);
      if (d.wallpaper_found) toast(tx('detect.found'), 'success');
      else if (d.workshop_path) toast(tx('detect.noWallpaper'), 'warning');
      else toast(tx('detect.noSteam'), 'warning');
    });
  }
}
