// Browser mode (Windows without Edge WebView2): the pages open in the default browser, and a
// notice says so, with "退出" to end Tarnwick at once. Otherwise Tarnwick ends by itself once
// none of its pages has been open for 30 s (each page holds the log stream open).

import { api, withBusy } from './api.js';
import { el } from './dom.js';
import { tx, setText } from './i18n.js';

export async function initBrowserNotice(after) {
  let info;
  try {
    info = (await api('/api/instance')).data;
  } catch {
    return null;
  }
  if (!info || info.mode !== 'browser' || !after) return null;
  const text = el('span');
  setText(text, tx('browser.notice'));
  const quit = el('button', { type: 'button', id: 'btn-quit' });
  setText(quit, tx('browser.quit'));
  const notice = el('div', { className: 'banner notice', id: 'browser-notice', role: 'status' }, text, quit);
  quit.addEventListener('click', () => withBusy(quit, async () => {
    await api('/api/quit', { method: 'POST' });
    setText(text, tx('browser.quitted'));
    quit.remove();
  }));
  after.after(notice);
  return notice;
}
