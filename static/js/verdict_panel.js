// The extraction panel's summary of what the selected projects will give: totals of
// their verdicts, the notes, and the projects that will not come out whole.

import { el } from './dom.js';
import { tx, setText, setAttr } from './i18n.js';
import { displayTitle } from './project.js';
import { verdictBadge, verdictDetails } from './verdicts.js';

// Projects named one by one at most; the rest are counted.
const LISTED = 5;

function tally(files, store) {
  const t = { images: 0, gifs: 0, videos: 0, copies: 0, complete: 0, partial: 0, failed: 0, pending: 0, motion: 0, otherTool: false, problems: [] };
  for (const f of files) {
    const v = store.get(f.dir_path);
    if (!v) {
      t.pending++;
      continue;
    }
    if (v.error !== undefined || v.status === 'unknown' || v.status === 'failed' || v.status === 'partial') t.problems.push([f, v]);
    if (v.error !== undefined) continue;
    if (v.status === 'complete') t.complete++;
    else if (v.status === 'partial') t.partial++;
    else if (v.status === 'failed') t.failed++;
    if (v.kind === 'scene') {
      t.images += Number(v.images) || 0;
      t.gifs += Number(v.gifs) || 0;
      t.videos += Number(v.videos) || 0;
      if (v.motion_from_effects && v.status !== 'failed' && v.status !== 'unknown') t.motion++;
      if (v.tool_note) t.otherTool = true;
    } else if (v.kind === 'video' && v.video_file) {
      t.videos++;
    } else {
      t.copies++;
    }
  }
  return t;
}

// Shows the summary for the selected files in box (hidden when nothing is selected).
export function showSelectionVerdicts(box, files, store) {
  box.hidden = files.length === 0;
  box.replaceChildren();
  if (!files.length) return;
  const t = tally(files, store);
  box.append(
    el('div', { className: 'verdict-head', textContent: tx('verdict.panelHead', { n: files.length }) }),
    el('div', { textContent: tx('verdict.panelCounts', { images: t.images, gifs: t.gifs, videos: t.videos, copies: t.copies }) }),
    el('div', { textContent: tx('verdict.panelStates', { complete: t.complete, partial: t.partial, failed: t.failed }) }));
  if (t.pending) box.append(el('div', { className: 'hint', textContent: tx('verdict.panelPending', { n: t.pending }) }));
  if (t.motion) box.append(el('div', { className: 'hint', textContent: tx('verdict.panelMotion', { n: t.motion }) }));
  if (t.otherTool) box.append(el('div', { className: 'hint', textContent: tx('verdict.tipOtherTool') }));
  if (!t.problems.length) return;
  const list = el('ul', { className: 'verdict-list' });
  for (const [f, v] of t.problems.slice(0, LISTED)) {
    const item = el('li');
    setText(item, tx('verdict.panelItem', { title: displayTitle(f), badge: verdictBadge(v).text }));
    setAttr(item, 'title', verdictDetails(v));
    list.append(item);
  }
  box.append(list);
  if (t.problems.length > LISTED) box.append(el('div', { className: 'hint', textContent: tx('verdict.panelMore', { n: t.problems.length - LISTED }) }));
}
