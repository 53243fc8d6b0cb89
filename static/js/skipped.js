// Library page: the folders that hold a project.json but were not listed by the
// last scan, each with the reason, so a user knows where a project went. The
// count is always in view; the list opens on demand.

import { el } from './dom.js';
import { Text, tx } from './i18n.js';
import { messageText } from './messages.js';

// Shows the "skipped" member of a scan answer ({ total, folders: [{ dir_path, message }] },
// where the page may give a table text as `text` instead of the message) in the container;
// hides the container when nothing was passed over.
export function showSkipped(container, skipped) {
  if (!container) return;
  const total = Number(skipped?.total) || 0;
  const folders = Array.isArray(skipped?.folders) ? skipped.folders : [];
  container.replaceChildren();
  container.hidden = total === 0;
  if (total === 0) return;

  const list = el('ul', { className: 'skipped-list' });
  for (const f of folders) {
    list.append(el('li', {},
      el('code', { className: 'skipped-path', title: String(f.dir_path ?? ''), 'data-value': '' }, String(f.dir_path ?? '')),
      el('span', { className: 'skipped-reason', textContent: f.text instanceof Text ? f.text : messageText(f.message_key, f.message_params, String(f.message ?? f.reason ?? '')) })));
  }
  const box = el('details', { className: 'skipped-box' },
    el('summary', { id: 'lib-skipped-count', textContent: tx('skipped.count', { n: total }) }),
    el('p', { className: 'skipped-hint', textContent: tx('skipped.hint') }),
    list);
  if (total > folders.length) {
    box.append(el('p', { className: 'skipped-hint', textContent: tx('skipped.more', { n: total - folders.length }) }));
  }
  container.append(box);
}
