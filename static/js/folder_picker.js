// The "浏览…" buttons beside the folder fields, and a leading "~" in a folder field.
//
// In the desktop window the service shows the system's own folder dialog (POST
// /api/folders/choose). In a browser the page draws a folder browser of its own from
// GET /api/folders (the folders inside one folder) and GET /api/folders/places (home, drives or
// mount points, Steam libraries). A field marked data-folder has a leading "~" replaced with
// the home folder that the service names, once the field is left.

import { api, errorText } from './api.js';
import { el, $ } from './dom.js';
import { toast } from './notify.js';
import { tx, setText } from './i18n.js';
import { asText } from './values.js';

let placesAnswer = null; // the promise of GET /api/folders/places, asked once per page

function places() {
  if (!placesAnswer) {
    placesAnswer = api('/api/folders/places').then((res) => res.data || {}).catch((e) => {
      placesAnswer = null;
      throw e;
    });
  }
  return placesAnswer;
}

// "~" alone or followed by a separator, with the home folder in its place.
export function expandHome(text, home) {
  if (!home || !/^~(?:[\\/]|$)/.test(text)) return text;
  const sep = home.includes('\\') && !home.includes('/') ? '\\' : '/';
  const rest = text.slice(1).replace(/^[\\/]+/, '');
  if (!rest) return home;
  return home.replace(/[\\/]+$/, '') + sep + rest;
}

// Replaces a leading "~" of the field's value; resolves when done. The field then tells its
// listeners of the change as if the user had typed it.
export async function expandField(field) {
  const value = field.value.trim();
  if (!value.startsWith('~')) return;
  let home;
  try {
    home = asText((await places()).home);
  } catch {
    return; // the service is not there: the field keeps what was typed
  }
  const next = expandHome(value, home);
  if (next === value || field.value.trim() !== value) return;
  setField(field, next);
}

function setField(field, value) {
  field.value = value;
  field.removeAttribute('aria-invalid');
  field.dispatchEvent(new Event('input', { bubbles: true }));
  field.dispatchEvent(new Event('change', { bubbles: true }));
}

// An element's attributes, each written as given ('' for one that is only there or not).
function withAttributes(tag, attributes) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  return node;
}

// Makes the folder fields of the page, the same on both pages: each holder
// <div data-folder-field="input|output" data-field-id data-label data-placeholder> gets its
// label, its text field and the field's "浏览…" button, put before the buttons of the holder's
// own .row (made when it has none). Runs before the page's texts are put in.
export function buildFolderFields(root = document) {
  for (const holder of root.querySelectorAll('[data-folder-field]')) {
    const { folderField: which, fieldId: id, label, placeholder } = holder.dataset;
    let row = holder.querySelector(':scope > .row');
    if (!row) {
      row = withAttributes('div', { class: 'row' });
      holder.prepend(row);
    }
    row.prepend(
      withAttributes('input', {
        type: 'text', id, class: 'mono', spellcheck: 'false', 'data-folder': '', 'data-i18n-placeholder': placeholder,
      }),
      withAttributes('button', {
        type: 'button', id: `btn-browse-${which}`, class: 'browse', 'data-browse': id,
        'data-i18n-aria-label': `browse.${which}Label`, 'data-i18n': 'browse.button',
      }));
    holder.prepend(withAttributes('label', { for: id, 'data-i18n': label }));
  }
}

// Wires every [data-browse] button (its value: the id of its field) and every [data-folder]
// field of the page.
export function initFolderPickers() {
  for (const field of document.querySelectorAll('input[data-folder]')) {
    field.addEventListener('change', () => expandField(field));
  }
  for (const button of document.querySelectorAll('button[data-browse]')) {
    const field = document.getElementById(button.dataset.browse);
    if (field) button.addEventListener('click', () => browseFor(field, button));
  }
}

async function browseFor(field, button) {
  await expandField(field);
  let info;
  try {
    info = await places();
  } catch (e) {
    toast(errorText(e), 'error');
    return;
  }
  const start = field.value.trim();
  if (info.native === true) {
    button.disabled = true;
    button.setAttribute('aria-busy', 'true');
    try {
      const res = await api('/api/folders/choose', { method: 'POST', json: { path: start } });
      const chosen = res.data && asText(res.data.path);
      if (chosen) setField(field, chosen);
      field.focus();
      return;
    } catch (e) {
      // Without the system's dialog the page's own browser serves.
      toast(tx('browse.nativeFailed', { error: errorText(e) }), 'warning');
    } finally {
      button.disabled = false;
      button.removeAttribute('aria-busy');
    }
  }
  const chosen = await new FolderBrowser(info).open(start);
  if (chosen) setField(field, chosen);
  field.focus();
}

const PLACE_LABELS = {
  home: 'browse.placeHome', root: 'browse.placeRoot', steam: 'browse.placeSteam', workshop: 'browse.placeWorkshop',
};

// The page's own folder browser: places on one side, the folders of the shown folder on the
// other; a folder opens with a click or Enter, "选择此文件夹" takes the folder shown.
class FolderBrowser {
  #info;
  #dialog;
  #path = '';
  #parent = null;
  #folders = [];
  #showHidden = false;
  #request = 0; // the newest listing asked for; older answers are dropped
  // The dialog's parts.
  #up;
  #pathField;
  #list;
  #status;
  #choose;

  constructor(info) {
    this.#info = info;
  }

  open(start) {
    return new Promise((resolve) => {
      this.#build();
      let result = null;
      this.#dialog.addEventListener('close', () => {
        this.#dialog.remove();
        resolve(result);
      });
      this.#choose.addEventListener('click', () => {
        result = this.#path || null;
        this.#dialog.close();
      });
      document.body.append(this.#dialog);
      this.#dialog.showModal();
      this.#go(start, true);
    });
  }

  #build() {
    const placeList = el('ul', { className: 'fb-places' });
    for (const p of Array.isArray(this.#info.places) ? this.#info.places : []) {
      const path = asText(p.path);
      if (!path) continue;
      const b = el('button', { type: 'button', className: 'fb-place', title: path, 'data-value-attrs': 'title' },
        el('span', { className: 'fb-place-kind', textContent: tx(PLACE_LABELS[p.kind] || 'browse.placeRoot') }),
        el('span', { className: 'fb-place-path', textContent: path, 'data-value': '' }));
      b.addEventListener('click', () => this.#go(path));
      placeList.append(el('li', {}, b));
    }
    this.#up = el('button', { type: 'button', className: 'small', textContent: tx('browse.up') });
    this.#up.addEventListener('click', () => { if (this.#parent) this.#go(this.#parent); });
    this.#pathField = el('input', {
      type: 'text', className: 'mono', id: 'fb-path', spellcheck: false, 'aria-label': tx('browse.pathLabel'),
    });
    const go = el('button', { type: 'button', className: 'small', textContent: tx('browse.go') });
    const goTyped = () => this.#go(expandHome(this.#pathField.value.trim(), asText(this.#info.home)));
    go.addEventListener('click', goTyped);
    this.#pathField.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); goTyped(); }
    });
    const hidden = el('input', { type: 'checkbox', id: 'fb-hidden' });
    hidden.addEventListener('change', () => { this.#showHidden = hidden.checked; this.#renderList(); });
    this.#list = el('ul', { className: 'fb-list', 'aria-label': tx('browse.listLabel') });
    this.#status = el('p', { className: 'fb-status', role: 'status' });
    const cancel = el('button', { type: 'button', className: 'dlg-cancel', textContent: tx('dialog.cancel') });
    this.#choose = el('button', { type: 'button', className: 'primary dlg-confirm', textContent: tx('browse.choose') });
    cancel.addEventListener('click', () => this.#dialog.close());
    this.#dialog = el('dialog', { className: 'folder-browser', 'aria-labelledby': 'fb-title' },
      el('div', { className: 'dlg-body' },
        el('h2', { id: 'fb-title', textContent: tx('browse.title') }),
        el('div', { className: 'fb-pathrow' }, this.#up, this.#pathField, go),
        el('div', { className: 'fb-main' },
          el('nav', { className: 'fb-side', 'aria-label': tx('browse.places') }, placeList),
          el('div', { className: 'fb-folders' }, this.#list, this.#status)),
        el('label', { className: 'fb-hidden-switch switch' }, hidden, el('span', { textContent: tx('browse.hidden') }))),
      el('div', { className: 'dlg-actions' }, cancel, this.#choose));
  }

  // Shows the folders of path. The first try (the field's own value) falls back to the
  // home folder when the field names no folder.
  async #go(path, first = false) {
    const request = ++this.#request;
    let res;
    try {
      res = await api('/api/folders' + (path ? `?path=${encodeURIComponent(path)}` : ''));
    } catch (e) {
      if (request !== this.#request) return;
      if (first && path) {
        this.#go('', false);
        return;
      }
      this.#status.className = 'fb-status bad';
      setText(this.#status, errorText(e));
      return;
    }
    if (request !== this.#request) return;
    const d = res.data || {};
    this.#path = asText(d.path);
    this.#parent = d.parent ? asText(d.parent) : null;
    this.#folders = Array.isArray(d.folders) ? d.folders : [];
    this.#pathField.value = this.#path;
    this.#up.disabled = !this.#parent;
    this.#choose.disabled = !this.#path;
    this.#renderList();
    const firstFolder = this.#list.querySelector('button');
    if (firstFolder && !first) firstFolder.focus();
    else if (first) (firstFolder || this.#choose).focus();
  }

  #renderList() {
    const items = [];
    for (const f of this.#folders) {
      if (f.hidden === true && !this.#showHidden) continue;
      const path = asText(f.path);
      const b = el('button', { type: 'button', className: 'fb-folder', textContent: asText(f.name), 'data-value': '' });
      b.addEventListener('click', () => this.#go(path));
      items.push(el('li', {}, b));
    }
    this.#list.replaceChildren(...items);
    this.#status.className = 'fb-status';
    setText(this.#status, items.length ? '' : tx('browse.empty'));
  }
}

// For the tests: the dialog of the page's folder browser, when open.
export const folderBrowserDialog = () => $('dialog.folder-browser[open]');
