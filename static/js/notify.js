// What the pages tell the user outside their own panels: toasts, the confirmation
// dialog and the banner shown while the service cannot be reached.

import { el } from './dom.js';
import { tx, render, setText } from './i18n.js';

export const OFFLINE_TEXT = tx('notify.offline');

let toastBox = null;
let offlineBanner = null;

// The page's toast container and offline banner; a page without them gets a toast
// container of its own on the first toast.
export function initNotices({ toasts, banner }) {
  toastBox = toasts || null;
  offlineBanner = banner || null;
}

function toastContainer() {
  if (!toastBox || !toastBox.isConnected) {
    toastBox = el('div', { className: 'toasts' });
    document.body.append(toastBox);
  }
  return toastBox;
}

// Message, kind, repeat count and timer of each toast shown.
const shown = new WeakMap();

// message: a table text or a service message (tx, svc).
// kind: 'info' | 'success' | 'warning' | 'error'. A message that is already shown is not
// shown twice: its notice counts the repeat ("×2") and stays for its full time again.
export function toast(message, kind = 'info') {
  const box = toastContainer();
  const text = render(message);
  const life = kind === 'error' ? 8000 : 3500;
  for (const old of box.children) {
    const s = shown.get(old);
    if (s && s.text === text && s.kind === kind) {
      s.count += 1;
      old.querySelector('.count').textContent = `×${s.count}`;
      clearTimeout(s.timer);
      s.timer = setTimeout(() => old.remove(), life);
      return old;
    }
  }
  const item = el('div', {
    className: `toast ${kind}`,
    role: kind === 'error' ? 'alert' : 'status',
  });
  const s = { text, kind, count: 1, timer: 0 };
  shown.set(item, s);
  item.append(el('div', { className: 'text', textContent: message }), el('span', { className: 'count', 'data-value': '' }));
  const close = el('button', { type: 'button', 'aria-label': tx('notify.close'), textContent: '×' });
  close.addEventListener('click', () => item.remove());
  item.append(close);
  // A success tells the outcome of what was tried last: older failures no longer stand above it.
  if (kind === 'success') {
    for (const old of Array.from(box.children)) if (shown.get(old)?.kind === 'error') old.remove();
  }
  box.append(item);
  // Two at most: a third would reach down to the tool row's controls.
  while (box.children.length > 2) box.firstElementChild.remove();
  s.timer = setTimeout(() => item.remove(), life);
  return item;
}

export function setOffline(off) {
  if (!offlineBanner) return;
  if (off) {
    setText(offlineBanner, OFFLINE_TEXT);
    offlineBanner.hidden = false;
  } else {
    offlineBanner.hidden = true;
  }
}

// A modal confirmation; resolves to true when the user confirms. title, message and
// confirmText are table texts; items are data (names, paths).
export function confirmDialog({ title, message, items = [], confirmText = tx('dialog.ok'), danger = false }) {
  return new Promise((resolve) => {
    const dlg = el('dialog', { 'aria-labelledby': 'dlg-title' });
    const body = el('div', { className: 'dlg-body' },
      el('h2', { id: 'dlg-title', textContent: title }),
      el('p', { textContent: message }));
    if (items.length) {
      const list = el('ul');
      for (const it of items.slice(0, 8)) list.append(el('li', { textContent: it, 'data-value': '' }));
      if (items.length > 8) list.append(el('li', { className: 'muted', textContent: tx('dialog.more', { n: items.length - 8 }) }));
      body.append(list);
    }
    const cancel = el('button', { type: 'button', textContent: tx('dialog.cancel'), className: 'dlg-cancel' });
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
