// What extracting each project will give (POST /api/project/info): fetched after the
// cards, those in view first, a batch at a time, and shown as a small badge per card,
// its tooltip and the library's result filter.

import { api } from './api.js';
import { tx, svc, size } from './i18n.js';
import { reasonText, errorMessageText, messageText } from './messages.js';
import { asText } from './values.js';

// Folders per request and requests at once: the service runs its unpacker on a few
// threads, so more would only wait there.
const BATCH = 40;
const PARALLEL = 2;

export class VerdictStore {
  #known = new Map(); // dir_path -> the answer's data, or { error }
  #queue = [];
  #queued = new Set(); // waiting in the queue
  #asked = new Set(); // in a request under way
  #busy = 0;
  #generation = 0;
  #listeners = [];

  // fn(dirs): answers for these folders came in.
  onChange(fn) {
    this.#listeners.push(fn);
  }

  get(dir) {
    return this.#known.get(dir);
  }

  // How many of the folders have an answer.
  countKnown(files) {
    let n = 0;
    for (const f of files) if (this.#known.has(f.dir_path)) n++;
    return n;
  }

  // A new scan: everything known belongs to the old one.
  reset() {
    this.#generation++;
    this.#known.clear();
    this.#queue = [];
    this.#queued.clear();
    this.#asked.clear();
  }

  // Asks for the folders that have no answer yet; first puts them before everything
  // already waiting (the cards now in view).
  want(dirs, { first = false } = {}) {
    const fresh = [];
    for (const d of dirs) {
      if (this.#known.has(d) || this.#asked.has(d)) continue;
      if (!this.#queued.has(d) || first) fresh.push(d);
      this.#queued.add(d);
    }
    if (!fresh.length) return;
    if (first) {
      const front = new Set(fresh);
      this.#queue = fresh.concat(this.#queue.filter((d) => !front.has(d)));
    } else {
      for (const d of fresh) this.#queue.push(d);
    }
    this.#pump();
  }

  #pump() {
    while (this.#busy < PARALLEL && this.#queue.length) {
      const dirs = this.#queue.splice(0, BATCH);
      for (const d of dirs) {
        this.#queued.delete(d);
        this.#asked.add(d);
      }
      this.#busy++;
      this.#fetch(dirs, this.#generation).finally(() => {
        this.#busy--;
        this.#pump();
      });
    }
  }

  async #fetch(dirs, generation) {
    let items = [];
    try {
      const res = await api('/api/project/info', { method: 'POST', json: { dirs } });
      items = (res.data && Array.isArray(res.data.items)) ? res.data.items : [];
    } catch {
      // Left unknown: a later scan or scroll asks again.
      if (generation === this.#generation) for (const d of dirs) this.#asked.delete(d);
      return;
    }
    if (generation !== this.#generation) return;
    const done = [];
    for (const item of items) {
      if (!item || typeof item.dir !== 'string') continue;
      this.#known.set(item.dir, item.success && item.data ? item.data : { error: asText(item.error) });
      done.push(item.dir);
    }
    for (const d of dirs) this.#asked.delete(d);
    for (const fn of this.#listeners) fn(done);
  }
}

// ---------- what the page shows of an answer ----------

// The result filters of the library: which answers each keeps.
export const VERDICT_FILTERS = {
  video: (v) => (v.kind === 'video' && Boolean(v.video_file)) || (v.kind === 'scene' && v.videos > 0),
  gif: (v) => v.kind === 'scene' && v.gifs > 0,
  failed: (v) => v.status === 'failed',
};

function extensionOf(path) {
  const name = asText(path).split(/[\\/]/).pop() || '';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toUpperCase() : '';
}

function nameOf(path) {
  return asText(path).split(/[\\/]/).pop() || '';
}

// The badge of a card: { text, cls } (texts of the tables), or null while unknown.
export function verdictBadge(v) {
  if (!v) return null;
  if (v.error !== undefined) return { text: tx('verdict.badgeUnknown'), cls: 'v-unknown' };
  if (v.kind === 'scene') {
    if (v.status === 'failed') return { text: tx('verdict.badgeFailed'), cls: 'v-failed' };
    if (v.status === 'partial') return { text: tx('verdict.badgePartial'), cls: 'v-partial' };
    if (v.status !== 'complete') return { text: tx('verdict.badgeUnknown'), cls: 'v-unknown' };
    if (v.videos > 0) return { text: tx(v.videos > 1 ? 'verdict.badgeMp4Count' : 'verdict.badgeMp4', { n: v.videos }), cls: 'v-video' };
    if (v.gifs > 0) return { text: tx('verdict.badgeGif', { n: v.gifs }), cls: 'v-gif' };
    return { text: tx('verdict.badgeStill'), cls: 'v-still' };
  }
  if (v.kind === 'video') {
    const ext = extensionOf(v.video_file);
    return ext ? { text: tx('verdict.badgeVideoFile', { ext }), cls: 'v-video' } : { text: tx('verdict.badgeNoVideo'), cls: 'v-partial' };
  }
  return { text: tx('verdict.badgeWhole'), cls: 'v-still' };
}

function lines(parts) {
  return parts.reduce((a, b) => (a ? tx('verdict.lines', { a, b }) : b), null);
}

// The formats a partial scene cannot convert, each drawn by its key where the answer gives one.
function formatsText(v) {
  const keyed = Array.isArray(v.unconvertible_format_messages) ? v.unconvertible_format_messages : null;
  if (!keyed) return Array.isArray(v.unconvertible_formats) ? v.unconvertible_formats.map(asText).join(', ') : '';
  const texts = keyed.map((m) => messageText(m?.key, m?.params, ''));
  return texts.reduce((a, b) => (a ? tx('verdict.listed', { a, b }) : b), '');
}

// The details of an answer, one Text of several lines (the badge's tooltip).
export function verdictDetails(v) {
  if (!v) return tx('verdict.pending');
  if (v.error !== undefined) return tx('verdict.tipError', { reason: errorMessageText(v) });
  if (v.kind === 'video') {
    return v.video_file
      ? tx('verdict.tipVideo', { file: nameOf(v.video_file), size: size(v.video_size) })
      : tx('verdict.tipNoVideo');
  }
  if (v.kind === 'web') return tx('verdict.tipWeb', { file: asText(v.file) || '—' });
  if (v.kind === 'application') return tx('verdict.tipApp', { file: asText(v.file) || '—' });
  const parts = [];
  if (v.status === 'failed') parts.push(tx('verdict.tipFailed', { reason: reasonText(v) }));
  else if (v.status === 'unknown') parts.push(tx('verdict.tipUnknown', { reason: reasonText(v) }));
  else if (v.status === 'partial') parts.push(tx('verdict.tipPartial', { n: v.unconvertible_count, formats: formatsText(v) }));
  else parts.push(tx('verdict.tipComplete'));
  if (v.status === 'complete' || v.status === 'partial') {
    parts.push(tx('verdict.tipCounts', { images: v.images, gifs: v.gifs, videos: v.videos }));
    const gaps = Array.isArray(v.unconvertible) ? v.unconvertible.slice(0, 3) : [];
    for (const g of gaps) parts.push(tx('verdict.tipGap', { path: asText(g.path), reason: svc(g.reason) }));
    if (v.unconvertible_count > gaps.length) parts.push(tx('verdict.tipMoreGaps', { n: v.unconvertible_count - gaps.length }));
    if (v.motion_from_effects) parts.push(tx('verdict.tipMotion'));
  }
  if (v.tool_note) parts.push(tx('verdict.tipOtherTool'));
  return lines(parts);
}
