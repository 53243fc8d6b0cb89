// Shared helpers of both pages: API calls, toasts, dialogs, sizes, appearance.
// Every text that comes from the service is put into the page with textContent,
// never as HTML.

export class ApiError extends Error {
  constructor(message, { offline = false } = {}) {
    super(message);
    this.offline = offline;
  }
}

const OFFLINE_TEXT = '无法连接到 Tarnwick 服务，请确认程序仍在运行。';

// Calls one API route and returns the JSON envelope of a successful answer.
// Throws ApiError with the service's own Chinese text when "success" is false.
export async function api(path, { method = 'GET', json, form } = {}) {
  const init = { method, headers: {} };
  if (json !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(json);
  } else if (form !== undefined) {
    init.body = form;
  }
  let res;
  try {
    res = await fetch(path, init);
  } catch {
    setOffline(true);
    throw new ApiError(OFFLINE_TEXT, { offline: true });
  }
  setOffline(false);
  if (!res.ok) {
    throw new ApiError(`服务器出错（HTTP ${res.status}），请稍后重试`);
  }
  let body;
  try {
    body = await res.json();
  } catch {
    throw new ApiError('服务器返回了无法识别的数据');
  }
  if (!body || body.success !== true) {
    const err = body && typeof body.error === 'string' && body.error ? body.error : '操作失败';
    throw new ApiError(err);
  }
  return body;
}

// Runs an async action with a busy button and turns any failure into an error toast.
// Returns the action's result, or undefined when it failed.
export async function withBusy(button, action) {
  if (button) {
    button.disabled = true;
    button.classList.add('busy');
    button.setAttribute('aria-busy', 'true');
  }
  try {
    return await action();
  } catch (e) {
    toast(e instanceof Error ? e.message : String(e), 'error');
    return undefined;
  } finally {
    if (button) {
      button.disabled = false;
      button.classList.remove('busy');
      button.removeAttribute('aria-busy');
    }
  }
}

// ---------- elements ----------

// Creates an element; props go to properties (className, textContent, ...) or,
// for names with a dash and for aria/data, to attributes.
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (v === undefined || v === null || v === false) continue;
    if (k.includes('-') || k === 'role' || k === 'for') node.setAttribute(k, v === true ? '' : String(v));
    else node[k] = v;
  }
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    node.append(c instanceof Node ? c : String(c));
  }
  return node;
}

export const $ = (sel, root = document) => root.querySelector(sel);
export const $$ = (sel, root = document) => Array.from(root.querySelectorAll(sel));

// ---------- toasts ----------

function toastBox() {
  let box = document.getElementById('toasts');
  if (!box) {
    box = el('div', { id: 'toasts', className: 'toasts' });
    document.body.append(box);
  }
  return box;
}

// kind: 'info' | 'success' | 'warning' | 'error'. A message that is already shown is not
// shown twice: its notice counts the repeat ("×2") and stays for its full time again.
export function toast(message, kind = 'info') {
  const box = toastBox();
  const life = kind === 'error' ? 8000 : 3500;
  for (const old of box.children) {
    if (old._message === message && old._kind === kind) {
      old._count += 1;
      old.querySelector('.count').textContent = `×${old._count}`;
      clearTimeout(old._timer);
      old._timer = setTimeout(() => old.remove(), life);
      return old;
    }
  }
  const item = el('div', {
    className: `toast ${kind}`,
    role: kind === 'error' ? 'alert' : 'status',
  });
  item._message = message;
  item._kind = kind;
  item._count = 1;
  item.append(el('div', { className: 'text', textContent: message }), el('span', { className: 'count' }));
  const close = el('button', { type: 'button', 'aria-label': '关闭通知', textContent: '×' });
  close.addEventListener('click', () => item.remove());
  item.append(close);
  box.append(item);
  // Two at most: a third would reach down to the tool row's controls.
  while (box.children.length > 2) box.firstElementChild.remove();
  item._timer = setTimeout(() => item.remove(), life);
  return item;
}

export function setOffline(off) {
  const banner = document.getElementById('offline-banner');
  if (!banner) return;
  if (off) {
    banner.textContent = OFFLINE_TEXT;
    banner.hidden = false;
  } else {
    banner.hidden = true;
  }
}

// Shows the offline banner as soon as the service is gone, and hides it when it is back, by
// following the service's event stream (it sends an event at least once a second).
export function watchService() {
  if (typeof EventSource !== 'function') return null;
  const es = new EventSource('/api/logs');
  es.onopen = () => setOffline(false);
  es.onmessage = () => setOffline(false);
  es.onerror = () => {
    if (es.readyState === EventSource.OPEN) return;
    setOffline(true);
    // A closed stream is not retried by the browser: open a new one a little later.
    if (es.readyState === EventSource.CLOSED) setTimeout(watchService, 3000);
  };
  return es;
}

// ---------- dialogs ----------

// A modal confirmation; resolves to true when the user confirms.
export function confirmDialog({ title, message, items = [], confirmText = '确定', danger = false }) {
  return new Promise((resolve) => {
    const dlg = el('dialog', { 'aria-labelledby': 'dlg-title' });
    const body = el('div', { className: 'dlg-body' },
      el('h2', { id: 'dlg-title', textContent: title }),
      el('p', { textContent: message }));
    if (items.length) {
      const list = el('ul');
      for (const it of items.slice(0, 8)) list.append(el('li', { textContent: it }));
      if (items.length > 8) list.append(el('li', { className: 'muted', textContent: `…以及另外 ${items.length - 8} 个` }));
      body.append(list);
    }
    const cancel = el('button', { type: 'button', textContent: '取消', className: 'dlg-cancel' });
    const ok = el('button', {
      type: 'button',
      textContent: confirmText,
      className: danger ? 'danger solid dlg-confirm' : 'primary dlg-confirm',
    });
    dlg.append(body, el('div', { className: 'dlg-actions' }, cancel, ok));
    let result = false;
    cancel.addEventListener('click', () => dlg.close());
    ok.addEventListener('click', () => { result = true; dlg.close(); });
    dlg.addEventListener('close', () => { dlg.remove(); resolve(result); });
    document.body.append(dlg);
    dlg.showModal();
    cancel.focus();
  });
}

// ---------- values ----------

// Size text with two decimals, like the scan summary of the service; whole bytes have none.
export function formatSize(bytes) {
  let v = Number(bytes);
  if (!Number.isFinite(v) || v < 0) v = 0;
  if (v < 1024) return `${Math.round(v)} B`;
  for (const unit of ['B', 'KB', 'MB', 'GB']) {
    if (v < 1024) return `${v.toFixed(2)} ${unit}`;
    v /= 1024;
  }
  return `${v.toFixed(2)} TB`;
}

// Values of "project.json" arrive unconverted: make display texts of them.
export function asText(v) {
  if (v === null || v === undefined) return '';
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return '';
}

export function asTags(v) {
  if (Array.isArray(v)) return v.map(asText).filter(Boolean);
  const t = asText(v);
  return t ? [t] : [];
}

export const TYPE_NAMES = { scene: '场景', video: '视频', web: '网页', application: '应用' };
export const TYPE_ORDER = ['scene', 'video', 'web', 'application'];

export const OPTION_KEYS = ['convertTex', 'copyProject', 'overwrite', 'recursive', 'copyPreview'];
export const DEFAULT_OPTIONS = {
  convertTex: true, copyProject: true, overwrite: false, recursive: true, copyPreview: true,
};
export const DEFAULT_APPEARANCE = { backgroundImage: '', backgroundOpacity: 0.15, backgroundBlur: 0 };

// Reads a boolean option from stored settings, which may hold any JSON value.
export function optionValue(options, key) {
  const v = options && typeof options === 'object' ? options[key] : undefined;
  return typeof v === 'boolean' ? v : DEFAULT_OPTIONS[key];
}

// ---------- settings ----------

export async function loadSettings() {
  const res = await api('/api/settings');
  const data = res.data || {};
  const user = data.user && typeof data.user === 'object' && !Array.isArray(data.user) ? data.user : {};
  const steam = data.steam && typeof data.steam === 'object' ? data.steam : {};
  return { user, steam };
}

// A save replaces every user setting, so always the whole user object goes out.
export async function saveSettings(user) {
  await api('/api/settings', { method: 'POST', json: { user } });
}

// ---------- appearance ----------

export function normAppearance(a) {
  const src = a && typeof a === 'object' ? a : {};
  const image = typeof src.backgroundImage === 'string' ? src.backgroundImage : '';
  let opacity = Number(src.backgroundOpacity);
  if (!Number.isFinite(opacity)) opacity = DEFAULT_APPEARANCE.backgroundOpacity;
  let blur = Number(src.backgroundBlur);
  if (!Number.isFinite(blur)) blur = DEFAULT_APPEARANCE.backgroundBlur;
  return {
    backgroundImage: image,
    backgroundOpacity: Math.min(1, Math.max(0, opacity)),
    backgroundBlur: Math.min(40, Math.max(0, blur)),
  };
}

// Percent-encodes a text for the path of a URL. The service writes each byte of a file name
// that is not UTF-8 as a lone \udc80-\udcff; such a character goes back as that byte.
export function encodePathText(value) {
  const text = String(value);
  let out = '';
  let last = 0;
  for (const m of text.matchAll(/(?<![\ud800-\udbff])[\udc80-\udcff]/g)) {
    out += encodeURIComponent(text.slice(last, m.index));
    out += '%' + (m[0].charCodeAt(0) - 0xdc00).toString(16).toUpperCase();
    last = m.index + 1;
  }
  return out + encodeURIComponent(text.slice(last));
}

export function backgroundUrl(filename) {
  return '/api/background/image/' + encodePathText(filename);
}

export function applyAppearance(appearance) {
  const a = normAppearance(appearance);
  const layer = document.getElementById('app-bg');
  if (!layer) return;
  const img = layer.querySelector('img');
  if (!a.backgroundImage) {
    img.removeAttribute('src');
    img.hidden = true;
    return;
  }
  const url = backgroundUrl(a.backgroundImage);
  if (img.getAttribute('src') !== url) img.src = url;
  img.hidden = false;
  img.style.opacity = String(a.backgroundOpacity);
  img.style.filter = a.backgroundBlur > 0 ? `blur(${a.backgroundBlur}px)` : 'none';
}

// Live appearance changes travel between open pages on this channel.
const channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel('tarnwick-appearance') : null;

export function broadcastAppearance(appearance) {
  if (channel) channel.postMessage({ appearance });
}

export function onAppearanceBroadcast(fn) {
  if (channel) channel.addEventListener('message', (e) => fn(e.data && e.data.appearance));
}

export function initAppearanceLayer() {
  const img = document.querySelector('#app-bg img');
  if (img) img.addEventListener('error', () => { img.hidden = true; });
  onAppearanceBroadcast(applyAppearance);
}

// True when the keyboard event happens inside a text control.
export function inTextField(target) {
  if (!target || !(target instanceof Element)) return false;
  if (target.isContentEditable) return true;
  const tag = target.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag === 'INPUT') {
    const t = (target.getAttribute('type') || 'text').toLowerCase();
    return !['checkbox', 'radio', 'button', 'submit', 'range', 'file'].includes(t);
  }
  return false;
}
