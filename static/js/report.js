// The task report in the page: the drawer's statistics, the list of failed projects with
// their reasons, the skipped and not reached projects apart, and the notes on output cards.
// Everything here comes from the report of "/api/task", never from the log's text.

import { el } from './dom.js';
import { asText } from './values.js';
import { tx, svc } from './i18n.js';

export const OUTCOMES = ['extracted', 'copied', 'skipped', 'failed', 'not_reached'];

const outcomeName = (k) => tx(`outcome.${k}`);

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
  const part = (k) => tx('stats.part', { name: outcomeName(k), n: t[k] });
  const [a, b, c, d] = ['extracted', 'copied', 'skipped', 'failed'].map(part);
  if (t.not_reached) return tx('stats.five', { a, b, c, d, e: part('not_reached') });
  return tx('stats.four', { a, b, c, d });
}

// The item under way as people know it: "3/120 · title".
export function currentItemText(report) {
  const items = itemsOf(report);
  const i = report ? report.current_item : null;
  if (!Number.isInteger(i) || !items[i]) return null;
  return tx('task.currentItem', { i: i + 1, n: items.length, title: asText(items[i].title) || asText(items[i].dir_path) });
}

// Joins texts with sep (a table key with {a} and {b}), or null for none.
function joined(parts, sep) {
  return parts.reduce((a, b) => (a ? tx(sep, { a, b }) : b), null);
}

function countsText(item) {
  const parts = [];
  if (Number.isFinite(item.entries_written)) parts.push(tx('note.files', { n: item.entries_written }));
  if (Number.isFinite(item.entries_skipped) && item.entries_skipped > 0) parts.push(tx('note.skipped', { n: item.entries_skipped }));
  if (Number.isFinite(item.textures_converted)) parts.push(tx('note.textures', { n: item.textures_converted }));
  if (Number.isFinite(item.textures_failed) && item.textures_failed > 0) parts.push(tx('note.texturesFailed', { n: item.textures_failed }));
  return joined(parts, 'note.join2');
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
    nodes.push(el('p', { className: 'report-reason', textContent: tx('report.notStarted', { reason: svc(asText(report.end_reason)) }) }));
  }
  const totals = el('div', { className: 'report-totals', role: 'list', 'aria-label': tx('report.totalsLabel') });
  for (const k of ['extracted', 'copied', 'skipped', 'failed', 'not_reached']) {
    if (k === 'not_reached' && !t[k]) continue;
    totals.append(el('span', { className: `total o-${k}`, role: 'listitem', 'data-outcome': k },
      el('b', { textContent: tx('report.count', { n: t[k] }) }), ' ', outcomeName(k)));
  }
  nodes.push(totals);

  const failed = items.filter((i) => i.outcome === 'failed');
  if (failed.length) {
    const retry = el('button', { type: 'button', id: 'btn-retry-failed', className: 'primary small', textContent: tx('report.retry', { n: failed.length }) });
    retry.addEventListener('click', () => actions.onRetry(report, failed, retry));
    const list = el('ul', { className: 'report-list failures', 'aria-label': tx('report.failedLabel') });
    for (const item of failed) {
      const open = el('button', { type: 'button', className: 'small', textContent: tx('report.open'), 'aria-label': tx('report.openLabel', { title: asText(item.title) || asText(item.dir_path) }) });
      open.addEventListener('click', () => actions.onReveal(item.dir_path));
      list.append(el('li', { className: 'report-item o-failed', 'data-dir': asText(item.dir_path) },
        el('div', { className: 'line' },
          el('span', { className: 'title', textContent: asText(item.title) || asText(item.dir_path), title: asText(item.dir_path), 'data-value': '' }),
          open),
        el('div', { className: 'reason', textContent: svc(asText(item.reason)) })));
    }
    nodes.push(el('div', { className: 'report-group' },
      el('h3', {}, el('span', { textContent: tx('report.failedHead', { n: failed.length }) }), retry), list));
  }
  for (const [outcome, heading] of [['skipped', 'report.skippedHead'], ['not_reached', 'report.notReachedHead']]) {
    const group = items.filter((i) => i.outcome === outcome);
    if (!group.length) continue;
    const list = el('ul', { className: `report-list o-${outcome}` });
    for (const item of group) {
      list.append(el('li', { className: `report-item o-${outcome}`, 'data-dir': asText(item.dir_path) },
        el('span', { className: 'title', textContent: asText(item.title) || asText(item.dir_path), title: asText(item.dir_path), 'data-value': '' })));
    }
    nodes.push(el('details', { className: `report-group ${outcome}` },
      el('summary', { textContent: tx(heading, { n: group.length }) }), list));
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
  const parts = [OUTCOMES.includes(item.outcome) ? outcomeName(item.outcome) : null, counts];
  if (item.outcome === 'failed' && item.reason) parts.push(svc(asText(item.reason).split('\n')[0]));
  const text = joined(parts.filter(Boolean), 'note.line') || '';
  return { text, outcome: item.outcome, title: item.reason ? svc(asText(item.reason)) : null };
}

export function indexByOutput(report) {
  const map = new Map();
  for (const item of itemsOf(report)) if (item.outcome !== 'not_reached') map.set(pathKey(item.output_dir), item);
  return map;
}
