// Parts both project views share: the summary line over a list and its empty state.

import { formatSize, asText } from './values.js';

// The summary's size in this page's form (whole bytes without decimals).
function summarySize(s) {
  const n = Number(s.total_size);
  return Number.isFinite(n) && s.total_size !== null && s.total_size !== undefined ? formatSize(n) : asText(s.total_size_formatted);
}

// "共 6 个项目 · 1.2 MB", with the number shown first when a filter hides some.
export function summaryLine(s, shown, all) {
  const total = `共 ${s.total_files} 个项目 · ${summarySize(s)}`;
  return shown === all ? total : `显示 ${shown} 个 / ${total}`;
}

// box: the empty-state element with its h3 and p.
export function setEmpty(box, title, text) {
  box.querySelector('h3').textContent = title;
  box.querySelector('p').textContent = text;
}
