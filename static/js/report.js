// The task report in the page: the drawer's statistics, the list of failed projects with
// their reasons, the skipped and not reached projects apart, and the notes on output cards.
// Everything here comes from the report of "/api/task", never from the log's text.

import { el } from './dom.js';
import { asText } from './values.js';
import { tx, render, size } from './i18n.js';
import { reasonText, warningText, endReasonText } from './messages.js';

export const OUTCOMES = ['extracted', 'copied', 'copied_with_warning', 'skipped', 'failed', 'not_reached'];

const outcomeName = (k) => tx(`outcome.${k}`);

export function totalsOf(report) {
  const t = report && report.totals && typeof report.totals === 'object' ? report.totals : {};
  const n = (k) => Number(t[k]) || 0;
  return Object.fromEntries(OUTCOMES.map((k) => [k, n(k)]));
}

export function itemsOf(report) {
  return report && Array.isArray(report.items) ? report.items : [];
}

// True for a report that ended before any project was taken up (no RePKG, nothing found, an
// output folder that cannot take the run).
export function endedEarly(report) {
  const untouched = itemsOf(report).every((i) => i.outcome === 'not_reached');
  return report.state === 'ended' && Boolean(asText(report.end_reason)) && untouched;
}

// How much of a stopped task was done: { done, total, p }.
export function shareOf(report) {
  const items = itemsOf(report);
  const done = Number.isInteger(report.processed) ? report.processed : items.filter((i) => i.outcome !== 'not_reached').length;
  const total = Number.isInteger(report.total) ? report.total : items.length;
  return { done, total, p: total ? Math.floor((done * 100) / total) : 0 };
}

// "已提取 1 · 已复制 2 · 已跳过 0 · 失败 1", with the projects not reached when there are any.
export function statsText(report) {
  const t = totalsOf(report);
  const part = (k) => tx('stats.part', { name: outcomeName(k), n: t[k] });
  const [a, b, c, d] = ['extracted', 'copied', 'skipped', 'failed'].map(part);
  if (t.copied_with_warning) {
    const parts = ['extracted', 'copied', 'copied_with_warning', 'skipped', 'failed'];
    if (t.not_reached) parts.push('not_reached');
    return joined(parts.map(part), 'note.line');
  }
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

// The block of text for a bug report of a failed scene: the workshop id, the package's magic
// and entries, the failing entry with its header fields, the tool and its version, the reason.
export function problemText(item) {
  const p = item.problem && typeof item.problem === 'object' ? item.problem : {};
  const lines = [tx('problem.title'), tx('problem.project', { title: asText(item.title) || asText(item.dir_path) })];
  if (asText(p.workshop_id)) lines.push(tx('problem.workshop', { id: asText(p.workshop_id) }));
  const pkg = p.package;
  if (!pkg) lines.push(tx('problem.noPackage'));
  else if (!asText(pkg.magic)) lines.push(tx('problem.packageUnread', { path: asText(pkg.path) }));
  else lines.push(tx('problem.package', { path: asText(pkg.path), magic: asText(pkg.magic), entries: Number(pkg.entries) || 0, size: size(pkg.size) }));
  const entry = p.entry;
  if (entry) {
    lines.push(tx('problem.entry', { name: asText(entry.name), offset: String(entry.offset), length: String(entry.length) }));
    if (entry.header && typeof entry.header === 'object') {
      const fields = Object.entries(entry.header).map(([k, v]) => `${k}=${v}`).join(' ');
      lines.push(tx('problem.header', { fields }));
    }
  } else if (pkg) {
    lines.push(tx('problem.noEntry'));
  }
  const tool = p.tool || {};
  lines.push(tx('problem.tool', { path: asText(tool.path), version: asText(tool.version) || tx('problem.noVersion') }));
  lines.push(tx('problem.reason', { reason: reasonText(item) }));
  if (asText(item.reason_detail)) lines.push(tx('problem.detail', { detail: asText(item.reason_detail) }));
  return lines.map(render).join('\n');
}

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // No clipboard permission (an insecure page, an old web view): the selection's copy.
    const area = el('textarea', { value: text, readOnly: true });
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.append(area);
    area.select();
    const ok = document.execCommand('copy');
    area.remove();
    return ok;
  }
}

// The summary block under the drawer's head: totals, failures with reasons and actions,
// then the projects with a warning, the skipped and the not reached ones, each folded apart.
// actions: { onReveal(dirPath), onRetry(report, failedItems, button),
//   onRemaining(report, items, button), onCopied(ok) }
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
    nodes.push(el('p', { className: 'report-reason', textContent: tx('report.notStarted', { reason: endReasonText(report) }) }));
  }
  const totals = el('div', { className: 'report-totals', role: 'list', 'aria-label': tx('report.totalsLabel') });
  for (const k of OUTCOMES) {
    if ((k === 'not_reached' || k === 'copied_with_warning') && !t[k]) continue;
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
      const line = el('div', { className: 'line' },
        el('span', { className: 'title', textContent: asText(item.title) || asText(item.dir_path), title: asText(item.dir_path), 'data-value': '' }),
        open);
      if (item.type === 'scene') {
        const copy = el('button', { type: 'button', className: 'small copy-problem', textContent: tx('report.copyProblem'), 'aria-label': tx('report.copyProblemLabel', { title: asText(item.title) || asText(item.dir_path) }) });
        copy.addEventListener('click', async () => {
          const text = problemText(item);
          copy.dataset.copied = text;
          actions.onCopied(await copyText(text));
        });
        line.append(copy);
      }
      list.append(el('li', { className: 'report-item o-failed', 'data-dir': asText(item.dir_path) },
        line,
        el('div', { className: 'reason', textContent: reasonText(item) })));
    }
    nodes.push(el('div', { className: 'report-group' },
      el('h3', {}, el('span', { textContent: tx('report.failedHead', { n: failed.length }) }), retry), list));
  }
  const groups = [['copied_with_warning', 'report.warningHead'], ['skipped', 'report.skippedHead'], ['not_reached', 'report.notReachedHead']];
  for (const [outcome, heading] of groups) {
    const group = items.filter((i) => i.outcome === outcome);
    if (!group.length) continue;
    const list = el('ul', { className: `report-list o-${outcome}` });
    for (const item of group) {
      const li = el('li', { className: `report-item o-${outcome}`, 'data-dir': asText(item.dir_path) },
        el('span', { className: 'title', textContent: asText(item.title) || asText(item.dir_path), title: asText(item.dir_path), 'data-value': '' }));
      if (outcome === 'copied_with_warning') li.append(el('div', { className: 'reason', textContent: warningText(item) }));
      list.append(li);
    }
    const summary = el('summary', {}, el('span', { textContent: tx(heading, { n: group.length }) }));
    const box = el('details', { className: `report-group ${outcome}` }, summary, list);
    if (outcome === 'not_reached' && report.state === 'stopped') {
      // The projects a stop left out, in a new task of the same folders and options.
      const remaining = el('button', { type: 'button', id: 'btn-extract-remaining', className: 'primary small', textContent: tx('report.extractRemaining') });
      remaining.addEventListener('click', () => actions.onRemaining(report, group, remaining));
      nodes.push(el('div', { className: 'report-remaining' }, remaining));
      box.open = true;
    }
    nodes.push(box);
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
  if (item.outcome === 'failed' && item.reason) parts.push(reasonText(item));
  if (item.outcome === 'copied_with_warning') parts.push(warningText(item));
  const text = joined(parts.filter(Boolean), 'note.line') || '';
  return { text, outcome: item.outcome, title: item.reason ? reasonText(item) : null };
}

export function indexByOutput(report) {
  const map = new Map();
  for (const item of itemsOf(report)) if (item.outcome !== 'not_reached') map.set(pathKey(item.output_dir), item);
  return map;
}
