// The task report in the page: the drawer's statistics, the list of failed projects with
// their reasons, the skipped and not reached projects apart, and the notes on output cards.
// Everything here comes from the report of "/api/task", never from the log's text.

import { el } from './dom.js';
import { asText } from './values.js';

export const OUTCOME_NAMES = {
  extracted: '已提取', copied: '已复制', skipped: '已跳过', failed: '失败', not_reached: '未处理',
};

export function totalsOf(report) {
  const t = report && report.totals && typeof report.totals === 'object' ? report.totals : {};
  const n = (k) => Number(t[k]) || 0;
  return { extracted: n('extracted'), copied: n('copied'), skipped: n('skipped'), failed: n('failed'), not_reached: n('not_reached') };
}

export function itemsOf(report) {
  return report && Array.isArray(report.items) ? report.items : [];
}

// True for a report that ended before any project was taken up (no RePKG, nothing found).
export function endedEarly(report) {
  return report.state === 'ended' && Boolean(asText(report.end_reason)) && itemsOf(report).length === 0;
}

// "已提取 1 · 已复制 2 · 已跳过 0 · 失败 1", with the projects not reached when there are any.
export function statsText(report) {
  const t = totalsOf(report);
  const parts = ['extracted', 'copied', 'skipped', 'failed'].map((k) => `${OUTCOME_NAMES[k]} ${t[k]}`);
  if (t.not_reached) parts.push(`${OUTCOME_NAMES.not_reached} ${t.not_reached}`);
  return parts.join(' · ');
}

// The item under way as people know it: "3/120 · title".
export function currentItemText(report) {
  const items = itemsOf(report);
  const i = report ? report.current_item : null;
  if (!Number.isInteger(i) || !items[i]) return '';
  return `${i + 1}/${items.length} · ${asText(items[i].title) || asText(items[i].dir_path)}`;
}

function countsText(item) {
  const parts = [];
  if (Number.isFinite(item.entries_written)) parts.push(`${item.entries_written} 个文件`);
  if (Number.isFinite(item.entries_skipped) && item.entries_skipped > 0) parts.push(`跳过 ${item.entries_skipped} 个`);
  if (Number.isFinite(item.textures_converted)) parts.push(`纹理 ${item.textures_converted} 个`);
  if (Number.isFinite(item.textures_failed) && item.textures_failed > 0) parts.push(`纹理失败 ${item.textures_failed} 个`);
  return parts.join('，');
}

// The summary block under the drawer's head: totals, failures with reasons and actions,
// then the skipped and not reached projects, each folded apart.
// actions: { onReveal(dirPath), onRetry(report, failedItems) }
export function renderReport(box, report, actions) {
  const items = itemsOf(report);
  if (!report || (report.state !== 'ended' && report.state !== 'stopped') || (!items.length && !report.end_reason)) {
    box.replaceChildren();
    box.hidden = true;
    return;
  }
  const t = totalsOf(report);
  const nodes = [];
  if (endedEarly(report)) {
    nodes.push(el('p', { className: 'report-reason', textContent: `任务未能开始：${asText(report.end_reason)}` }));
  }
  const totals = el('div', { className: 'report-totals', role: 'list', 'aria-label': '提取结果统计' });
  for (const k of ['extracted', 'copied', 'skipped', 'failed', 'not_reached']) {
    if (k === 'not_reached' && !t[k]) continue;
    totals.append(el('span', { className: `total o-${k}`, role: 'listitem', 'data-outcome': k },
      el('b', { textContent: String(t[k]) }), ` ${OUTCOME_NAMES[k]}`));
  }
  nodes.push(totals);

  const failed = items.filter((i) => i.outcome === 'failed');
  if (failed.length) {
    const retry = el('button', { type: 'button', id: 'btn-retry-failed', className: 'primary small', textContent: `重试失败项（${failed.length}）` });
    retry.addEventListener('click', () => actions.onRetry(report, failed, retry));
    const list = el('ul', { className: 'report-list failures', 'aria-label': '失败的项目' });
    for (const item of failed) {
      const open = el('button', { type: 'button', className: 'small', textContent: '打开位置', 'aria-label': `打开 ${asText(item.title)} 的项目文件夹` });
      open.addEventListener('click', () => actions.onReveal(item.dir_path));
      list.append(el('li', { className: 'report-item o-failed', 'data-dir': asText(item.dir_path) },
        el('div', { className: 'line' },
          el('span', { className: 'title', textContent: asText(item.title) || asText(item.dir_path), title: asText(item.dir_path) }),
          open),
        el('div', { className: 'reason', textContent: asText(item.reason) })));
    }
    nodes.push(el('div', { className: 'report-group' },
      el('h3', {}, el('span', { textContent: `失败 ${failed.length} 个` }), retry), list));
  }
  for (const [outcome, heading] of [['skipped', '已跳过（输出已存在）'], ['not_reached', '未处理（任务已停止）']]) {
    const group = items.filter((i) => i.outcome === outcome);
    if (!group.length) continue;
    const list = el('ul', { className: `report-list o-${outcome}` });
    for (const item of group) {
      list.append(el('li', { className: `report-item o-${outcome}`, 'data-dir': asText(item.dir_path) },
        el('span', { className: 'title', textContent: asText(item.title) || asText(item.dir_path), title: asText(item.dir_path) })));
    }
    nodes.push(el('details', { className: `report-group ${outcome}` },
      el('summary', { textContent: `${heading} ${group.length} 个` }), list));
  }
  box.replaceChildren(...nodes);
  box.hidden = false;
}

// Paths compared as the service may write them: one separator kind, none at the end.
export function pathKey(p) {
  return asText(p).replace(/[\\/]+/g, '/').replace(/\/$/, '');
}

// What the last task did to an output folder, for its card: { text, outcome } or null.
export function outputNote(reportIndex, dirPath) {
  const item = reportIndex.get(pathKey(dirPath));
  if (!item) return null;
  const counts = countsText(item);
  let text = OUTCOME_NAMES[item.outcome] || '';
  if (counts) text += ` · ${counts}`;
  if (item.outcome === 'failed' && item.reason) text += ` · ${asText(item.reason).split('\n')[0]}`;
  return { text, outcome: item.outcome, title: asText(item.reason) };
}

export function indexByOutput(report) {
  const map = new Map();
  for (const item of itemsOf(report)) if (item.outcome !== 'not_reached') map.set(pathKey(item.output_dir), item);
  return map;
}
