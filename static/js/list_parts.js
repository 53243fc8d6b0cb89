// Parts both project views share: the summary line over a list and its empty state.

import { asText } from './values.js';
import { tx, svc, size, setText } from './i18n.js';

// The summary's size in this page's form (whole bytes without decimals).
function summarySize(s) {
  const n = Number(s.total_size);
  return Number.isFinite(n) && s.total_size !== null && s.total_size !== undefined ? size(n) : svc(asText(s.total_size_formatted));
}

// "共 6 个项目 · 1.2 MB", with the number shown first when a filter hides some.
export function summaryLine(s, shown, all) {
  const total = tx('list.total', { n: Number(s.total_files) || 0, size: summarySize(s) });
  return shown === all ? total : tx('list.shown', { shown, total });
}

// box: the empty-state element with its h3 and p; title and text are texts (tx, svc).
export function setEmpty(box, title, text) {
  setText(box.querySelector('h2'), title);
  setText(box.querySelector('p'), text);
}
