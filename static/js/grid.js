// The card grid of both views: rendering, selection (click, Shift range, keyboard)
// and the reveal action. One instance per grid element.
//
// Libraries run to thousands of projects, so only the rows in and near the
// scrolled-to part of the grid exist as elements. The cards are placed
// absolutely in a container as tall as all rows together; columns and row
// height follow the width of the scroll area. Selection, focus and ranges work on
// the indexes of the filtered list, never on the elements.

import { el } from './dom.js';
import { asText, asTags } from './values.js';
import { tx, size } from './i18n.js';
import { previewUrl } from './api.js';
import { typeName, displayTitle, projectType } from './project.js';

const TYPE_GLYPHS = { scene: '◈', video: '▶', web: '◎', application: '⬢' };

// What the grid keeps of each card element: its preview image and the URL still to load
// into it, its index in the list and the position it was placed at.
const cardState = new WeakMap();

function cardInfo(card) {
  let info = cardState.get(card);
  if (!info) {
    info = { img: null, src: '', index: undefined, pos: '' };
    cardState.set(card, info);
  }
  return info;
}

// Numbers the cards' element ids, unique within the page.
let cardIds = 0;

// Rows kept above and below the visible ones, so a wheel turn finds them ready.
const OVERSCAN_ROWS = 3;
// Previews of cards that come in while the view scrolls load once it slows down
// (quiet for IMAGE_QUIET_MS, or IMAGE_MAX_WAIT_MS at most), so that a fling past
// thousands of cards does not queue thousands of image requests.
const IMAGE_QUIET_MS = 90;
const IMAGE_MAX_WAIT_MS = 300;
// Room left around a card scrolled into view by the keyboard (its focus ring).
const FOCUS_MARGIN = 6;

export class CardGrid {
  #lo;
  #hi;

  // note(file): { text, outcome, title } or null, a line under the card's title (output view).
  // badge(file): { text, title, cls } or null, a second badge on the preview, redrawn by
  // refreshBadges; onRange(files): the projects whose cards the grid now holds.
  constructor({ grid, scroller, empty, onSelectionChange, onReveal, note, badge, onRange }) {
    this.grid = grid;
    this.scroller = scroller || grid.parentElement;
    this.empty = empty;
    this.onSelectionChange = onSelectionChange || (() => {});
    this.onReveal = onReveal || (() => {});
    this.note = note || null;
    this.badge = badge || null;
    this.onRange = onRange || null;
    this.items = [];
    this.visible = [];
    this.selected = new Set();
    this.anchor = -1;
    this.focusIndex = 0;
    this.cards = new Map(); // dir_path -> card element now in the grid
    this.layout = null; // { cols, colWidth, cardHeight, pitch, rows, padLeft, gap, top }
    this.pendingImages = new Set(); // cards whose preview waits for the scrolling to calm
    this.pendingSince = 0;
    this.imageTimer = 0;
    grid.removeAttribute('tabindex');
    grid.addEventListener('click', (e) => this.#onClick(e));
    // Shift+click extends the card selection, not the page's text selection.
    grid.addEventListener('mousedown', (e) => {
      if (e.shiftKey && this.#cardIndex(e.target) >= 0) e.preventDefault();
    });
    grid.addEventListener('keydown', (e) => this.#onKey(e));
    this.scroller.addEventListener('scroll', () => this.#update(), { passive: true });
    if (typeof ResizeObserver === 'function') {
      new ResizeObserver(() => this.#relayout()).observe(this.scroller);
    } else {
      window.addEventListener('resize', () => this.#relayout());
    }
  }

  // New scan result: selection keeps only keys that still exist.
  setItems(items) {
    this.items = items;
    const keys = new Set(items.map((f) => f.dir_path));
    for (const k of Array.from(this.selected)) if (!keys.has(k)) this.selected.delete(k);
    this.visible = [];
    this.anchor = -1;
    this.focusIndex = 0;
  }

  // Shows a new filtered and sorted list. The focused card and the range anchor
  // stay on their projects when these are still in the list.
  render(visible) {
    const prev = this.visible;
    const focusKey = prev[this.focusIndex] ? prev[this.focusIndex].dir_path : undefined;
    const anchorKey = this.anchor >= 0 && prev[this.anchor] ? prev[this.anchor].dir_path : undefined;
    const hadFocus = this.grid.contains(document.activeElement);
    let focusIndex = -1;
    let anchor = -1;
    if (focusKey !== undefined || anchorKey !== undefined) {
      for (let i = 0; i < visible.length && (focusIndex < 0 || (anchorKey !== undefined && anchor < 0)); i++) {
        const k = visible[i].dir_path;
        if (k === focusKey && focusIndex < 0) focusIndex = i;
        if (k === anchorKey && anchor < 0) anchor = i;
      }
    }
    this.visible = visible;
    this.focusIndex = focusIndex >= 0 ? focusIndex : 0;
    this.anchor = anchor;
    this.empty.hidden = visible.length > 0;
    // Only the rows near the view exist: the grid names how many there are.
    this.grid.setAttribute('aria-rowcount', String(visible.length));
    this.#measure();
    this.#update(true);
    if (hadFocus && !this.grid.contains(document.activeElement)) {
      const card = this.#card(this.focusIndex);
      if (card) card.focus({ preventScroll: true });
    }
    this.#emit();
  }

  selectedFiles() {
    return this.items.filter((f) => this.selected.has(f.dir_path));
  }

  selectAllVisible() {
    for (const f of this.visible) this.selected.add(f.dir_path);
    this.#refreshMarks();
  }

  // Exactly the shown projects of one type, whatever was selected before.
  selectType(type) {
    this.selected.clear();
    this.anchor = -1;
    for (const f of this.visible) if (projectType(f) === type) this.selected.add(f.dir_path);
    this.#refreshMarks();
  }

  // Makes every card anew (their notes changed).
  redraw() {
    for (const card of this.cards.values()) card.remove();
    this.cards = new Map();
    this.#update(true);
  }

  // After a change that may alter the cards' height (the page's language).
  relayout() {
    this.#relayout();
  }

  // The badges of these projects' cards anew, where the cards exist.
  refreshBadges(keys) {
    if (!this.badge) return;
    for (const key of keys) {
      const card = this.cards.get(key);
      if (!card) continue;
      // The card's ids all start with the id of its title ("card-7-t").
      const id = card.querySelector('.title').id.replace(/-t$/, '');
      const old = card.querySelector('.verdict');
      const next = this.#makeBadge(this.visible[cardInfo(card).index], id);
      if (old && next) old.replaceWith(next);
      else if (old) old.remove();
      else if (next) card.querySelector('.thumb').append(next);
      // The card's name holds the badge's text while there is one.
      const names = (card.getAttribute('aria-labelledby') || '').split(' ').filter((n) => n && n !== `${id}-v`);
      if (next) names.push(`${id}-v`);
      card.setAttribute('aria-labelledby', names.join(' '));
    }
  }

  clearSelection() {
    this.selected.clear();
    this.anchor = -1;
    this.#refreshMarks();
  }

  // ---------- layout ----------

  // Columns as "repeat(auto-fill, minmax(--card-min, 1fr))" would make them, and
  // the height of a card at that width, measured once per width on a real card.
  // A full measure (after a size change) also rereads the style and checks that
  // the grid's new height did not bring or take away a scroll bar.
  #measure(full = false) {
    const grid = this.grid;
    const n = this.visible.length;
    if (full || !this.css) {
      const cs = getComputedStyle(grid);
      this.css = {
        padLeft: parseFloat(cs.paddingLeft) || 0,
        padRight: parseFloat(cs.paddingRight) || 0,
        min: parseFloat(cs.getPropertyValue('--card-min')) || 190,
        gap: parseFloat(cs.getPropertyValue('--card-gap')) || 12,
      };
      this.heights = new Map();
    }
    const { padLeft, padRight, min, gap } = this.css;
    for (let pass = 0; pass < 3; pass++) {
      const width = grid.clientWidth - padLeft - padRight;
      if (width <= 0) {
        // Hidden view: the old columns stand in until the resize observer reports
        // the view shown again.
        if (this.layout) {
          const rows = Math.ceil(n / this.layout.cols);
          this.layout = { ...this.layout, rows };
          grid.style.height = rows ? `${rows * this.layout.pitch - this.layout.gap}px` : '0px';
        }
        return;
      }
      const cols = Math.max(1, Math.floor((width + gap) / (min + gap)));
      const colWidth = (width - gap * (cols - 1)) / cols;
      let cardHeight = this.heights.get(colWidth);
      if (cardHeight === undefined && n) {
        cardHeight = this.#cardHeight(colWidth);
        this.heights.set(colWidth, cardHeight);
      }
      if (cardHeight === undefined) cardHeight = this.layout ? this.layout.cardHeight : 0;
      const pitch = cardHeight + gap;
      const rows = Math.ceil(n / cols);
      const top = full || !this.layout
        ? grid.getBoundingClientRect().top - this.scroller.getBoundingClientRect().top + this.scroller.scrollTop
        : this.layout.top;
      this.layout = { cols, colWidth, cardHeight, pitch, rows, padLeft, gap, top };
      grid.style.height = rows ? `${rows * pitch - gap}px` : '0px';
      // Otherwise the resize observer reports a scroll bar that came or went.
      if (!full || grid.clientWidth - padLeft - padRight === width) break;
    }
  }

  #cardHeight(colWidth) {
    const probe = this.#makeCard(this.visible[0], 0);
    probe.style.width = `${colWidth}px`;
    probe.style.visibility = 'hidden';
    probe.setAttribute('aria-hidden', 'true');
    this.grid.append(probe);
    const h = probe.getBoundingClientRect().height;
    probe.remove();
    return Math.ceil(h);
  }

  // After a size change: new columns and heights, with the first visible project
  // kept at the top of the view.
  #relayout() {
    const old = this.layout;
    const first = old && old.pitch ? Math.floor(Math.max(0, this.scroller.scrollTop - old.top) / old.pitch) * old.cols : 0;
    this.#measure(true);
    const L = this.layout;
    if (!L) return;
    if (old && first > 0 && (old.cols !== L.cols || old.pitch !== L.pitch)) {
      this.scroller.scrollTop = L.top + Math.floor(first / L.cols) * L.pitch;
    }
    this.#update(true);
  }

  // Index range of the cards in or near the view.
  #range() {
    const L = this.layout;
    const n = this.visible.length;
    if (!L || !n || !L.pitch) return [0, -1];
    const view = this.scroller.clientHeight || 0;
    const y = this.scroller.scrollTop - L.top;
    const r0 = Math.max(0, Math.floor(y / L.pitch) - OVERSCAN_ROWS);
    const r1 = Math.min(L.rows - 1, Math.floor((y + view) / L.pitch) + OVERSCAN_ROWS);
    if (r1 < r0) return [0, -1];
    return [r0 * L.cols, Math.min(n - 1, (r1 + 1) * L.cols - 1)];
  }

  // Makes the grid hold exactly the cards of the current range, plus the focused
  // card (the grid's Tab stop) and any card that holds the keyboard focus.
  #update(all = false) {
    const L = this.layout;
    const [lo, hi] = this.#range();
    if (!all && lo === this.#lo && hi === this.#hi) return;
    const moved = lo !== this.#lo || hi !== this.#hi;
    this.#lo = lo;
    this.#hi = hi;
    if (this.onRange && (moved || all) && hi >= lo) this.onRange(this.visible.slice(lo, hi + 1));
    const want = [];
    const n = this.visible.length;
    const extra = [];
    if (this.focusIndex < n && (this.focusIndex < lo || this.focusIndex > hi)) extra.push(this.focusIndex);
    const active = this.#cardIndex(document.activeElement);
    if (active >= 0 && active < n && (active < lo || active > hi) && active !== this.focusIndex) extra.push(active);
    extra.sort((a, b) => a - b);
    for (const i of extra) if (i < lo) want.push(i);
    for (let i = lo; i <= hi; i++) want.push(i);
    for (const i of extra) if (i > hi) want.push(i);

    const old = this.cards;
    const next = new Map();
    const list = [];
    for (const i of want) {
      const f = this.visible[i];
      const key = f.dir_path;
      let card = old.get(key);
      if (card) {
        old.delete(key);
      } else {
        card = this.#makeCard(f, i);
        if (cardInfo(card).src) {
          if (all) this.#loadImage(card);
          else this.#deferImage(card);
        }
      }
      next.set(key, card);
      list.push(card);
      this.#place(card, i, L);
    }
    for (const card of old.values()) {
      card.remove();
      this.pendingImages.delete(card);
    }
    this.cards = next;
    // Document order follows the list, for assistive technology and for ranges of
    // elements; already ordered cards are not touched.
    let ref = this.grid.firstElementChild;
    for (const card of list) {
      if (card === ref) {
        ref = ref.nextElementSibling;
        continue;
      }
      this.grid.insertBefore(card, ref);
    }
  }

  #place(card, i, L) {
    if (cardInfo(card).index !== i) {
      cardInfo(card).index = i;
      card.dataset.index = String(i);
      card.setAttribute('aria-rowindex', String(i + 1));
    }
    card.tabIndex = i === this.focusIndex ? 0 : -1;
    const on = this.selected.has(this.visible[i].dir_path) ? 'true' : 'false';
    if (card.getAttribute('aria-selected') !== on) card.setAttribute('aria-selected', on);
    if (!L) return;
    const x = L.padLeft + (i % L.cols) * (L.colWidth + L.gap);
    const y = Math.floor(i / L.cols) * L.pitch;
    const pos = `${x},${y},${L.colWidth},${L.cardHeight}`;
    if (cardInfo(card).pos === pos) return;
    cardInfo(card).pos = pos;
    const s = card.style;
    s.left = `${x}px`;
    s.top = `${y}px`;
    s.width = `${L.colWidth}px`;
    s.height = `${L.cardHeight}px`;
  }

  #loadImage(card) {
    if (!cardInfo(card).src) return;
    cardInfo(card).img.src = cardInfo(card).src;
    cardInfo(card).src = '';
  }

  #deferImage(card) {
    const now = performance.now();
    if (!this.pendingImages.size) this.pendingSince = now;
    this.pendingImages.add(card);
    clearTimeout(this.imageTimer);
    const wait = Math.max(0, Math.min(IMAGE_QUIET_MS, this.pendingSince + IMAGE_MAX_WAIT_MS - now));
    this.imageTimer = setTimeout(() => this.#flushImages(), wait);
  }

  #flushImages() {
    for (const card of this.pendingImages) this.#loadImage(card);
    this.pendingImages.clear();
  }

  #card(i) {
    const f = this.visible[i];
    return f ? this.cards.get(f.dir_path) : undefined;
  }

  // Scrolls the least distance that shows card i whole.
  #reveal(i) {
    const L = this.layout;
    if (!L) return;
    const sc = this.scroller;
    const top = L.top + Math.floor(i / L.cols) * L.pitch;
    const bottom = top + L.cardHeight;
    if (top - FOCUS_MARGIN < sc.scrollTop) sc.scrollTop = Math.max(0, top - FOCUS_MARGIN);
    else if (bottom + FOCUS_MARGIN > sc.scrollTop + sc.clientHeight) sc.scrollTop = bottom + FOCUS_MARGIN - sc.clientHeight;
  }

  // ---------- cards ----------

  // A card is a row of the grid: one cell shows the project, the other holds its action, so
  // that no control sits inside another. Its name is what it shows: title, type, size and ID,
  // tags, and in the output view what the last task did.
  #makeCard(f, i) {
    const type = projectType(f);
    const title = displayTitle(f);
    const id = `card-${++cardIds}`;
    const card = el('div', {
      className: 'card',
      role: 'row',
      'aria-selected': this.selected.has(f.dir_path) ? 'true' : 'false',
      'data-index': i,
      tabIndex: -1,
      title: `${title}\n${asText(f.dir_path)}`,
      'data-value-attrs': 'title',
    });
    const named = [`${id}-t`, `${id}-b`, `${id}-s`];
    const thumb = el('div', { className: 'thumb' });
    const glyph = el('div', { className: 'placeholder', 'aria-hidden': 'true', textContent: TYPE_GLYPHS[type] || '◇' });
    if (f.preview) {
      const img = el('img', { alt: '', loading: 'lazy', decoding: 'async', draggable: false });
      img.addEventListener('error', () => img.replaceWith(glyph));
      cardInfo(card).img = img;
      cardInfo(card).src = previewUrl(f.preview);
      thumb.append(img);
    } else {
      thumb.append(glyph);
    }
    const reveal = el('button', {
      type: 'button',
      className: 'reveal small',
      tabIndex: -1,
      textContent: tx('card.reveal'),
      'aria-label': tx('card.revealLabel', { title }),
    });
    thumb.append(
      el('span', { className: `badge t-${type}`, id: `${id}-b`, textContent: typeName(type) }),
      el('span', { className: 'check', 'aria-hidden': 'true' }));
    const badge = this.#makeBadge(f, id);
    if (badge) {
      thumb.append(badge);
      named.push(`${id}-v`);
    }
    const sub = el('div', { className: 'sub', id: `${id}-s` }, el('span', { className: 'size', textContent: tx('card.size', { size: size(f.size) }) }));
    const wid = asText(f.workshop_id);
    if (wid) sub.append(el('span', { className: 'wid', textContent: tx('card.id', { id: wid }) }));
    const out = asText(f.output && f.output.state);
    if (out === 'none' || out === 'outdated') sub.append(el('span', { className: `out-state s-${out}`, textContent: tx(`card.output.${out}`) }));
    const tags = el('div', { className: 'tags', id: `${id}-g` });
    for (const t of asTags(f.tags).slice(0, 4)) tags.append(el('span', { className: 'tag', textContent: t, 'data-value': '' }));
    if (tags.childElementCount) named.push(`${id}-g`);
    const body = el('div', { className: 'body' },
      el('div', { className: 'title', id: `${id}-t`, textContent: title, 'data-value': '' }),
      sub, tags);
    if (this.note) {
      // Always present, so that every card keeps the measured height.
      const n = this.note(f);
      if (n && n.outcome) card.dataset.outcome = n.outcome;
      if (n) named.push(`${id}-n`);
      body.append(el('div', {
        className: `result-note${n ? ` o-${n.outcome}` : ''}`,
        id: `${id}-n`,
        textContent: n ? n.text : '\u00a0',
        title: n && n.title ? n.title : undefined,
      }));
    }
    card.setAttribute('aria-labelledby', named.join(' '));
    card.append(
      el('div', { className: 'cell', role: 'gridcell' }, thumb, body),
      el('div', { className: 'actions', role: 'gridcell' }, reveal));
    return card;
  }

  // The second badge of a card whose elements have ids from `id`.
  #makeBadge(f, id) {
    const b = this.badge && f ? this.badge(f) : null;
    if (!b) return null;
    return el('span', { className: `verdict ${b.cls || ''}`, id: `${id}-v`, textContent: b.text, title: b.title });
  }

  #cardIndex(target) {
    if (!target || !(target instanceof Element)) return -1;
    const card = target.closest('.card');
    if (!card || card.parentElement !== this.grid || cardInfo(card).index === undefined) return -1;
    return cardInfo(card).index;
  }

  // ---------- input ----------

  #onClick(e) {
    const i = this.#cardIndex(e.target);
    if (i < 0) return;
    if (e.target.closest('.reveal')) {
      this.onReveal(this.visible[i]);
      return;
    }
    if (e.shiftKey && this.anchor >= 0) this.#selectRange(this.anchor, i);
    else this.#toggle(i);
    this.#focus(i, false);
  }

  #onKey(e) {
    const i = this.#cardIndex(e.target);
    if (i < 0) return;
    const n = this.visible.length;
    const cols = this.layout ? this.layout.cols : 1;
    const pageRows = this.layout && this.layout.pitch
      ? Math.max(1, Math.floor(this.scroller.clientHeight / this.layout.pitch)) : 1;
    let next = -1;
    switch (e.key) {
      case 'ArrowRight': next = i + 1; break;
      case 'ArrowLeft': next = i - 1; break;
      case 'ArrowDown': next = i + cols; break;
      case 'ArrowUp': next = i - cols; break;
      case 'PageDown': next = i + cols * pageRows; break;
      case 'PageUp': next = i - cols * pageRows; break;
      case 'Home': next = 0; break;
      case 'End': next = n - 1; break;
      case ' ':
        e.preventDefault();
        if (e.shiftKey && this.anchor >= 0) this.#selectRange(this.anchor, i);
        else this.#toggle(i);
        return;
      case 'Enter':
        e.preventDefault();
        this.onReveal(this.visible[i]);
        return;
      default:
        return;
    }
    e.preventDefault();
    next = Math.max(0, Math.min(n - 1, next));
    if (e.shiftKey) {
      if (this.anchor < 0) this.anchor = i;
      this.#selectRange(this.anchor, next);
    }
    this.#focus(next, true);
  }

  #focus(i, move) {
    if (i < 0 || i >= this.visible.length) return;
    const old = this.#card(this.focusIndex);
    if (old) old.tabIndex = -1;
    this.focusIndex = i;
    if (move) this.#reveal(i);
    this.#update(true);
    const card = this.#card(i);
    if (!card) return;
    card.tabIndex = 0;
    if (document.activeElement !== card) card.focus({ preventScroll: true });
  }

  #toggle(i) {
    const key = this.visible[i].dir_path;
    if (this.selected.has(key)) this.selected.delete(key);
    else this.selected.add(key);
    this.anchor = i;
    this.#mark(i);
    this.#emit();
  }

  #selectRange(a, b) {
    const [lo, hi] = a < b ? [a, b] : [b, a];
    for (let k = lo; k <= hi; k++) this.selected.add(this.visible[k].dir_path);
    this.#refreshMarks();
  }

  #mark(i) {
    const card = this.#card(i);
    if (!card) return;
    card.setAttribute('aria-selected', this.selected.has(this.visible[i].dir_path) ? 'true' : 'false');
  }

  #refreshMarks() {
    for (const [key, card] of this.cards) card.setAttribute('aria-selected', this.selected.has(key) ? 'true' : 'false');
    this.#emit();
  }

  #emit() {
    this.grid.classList.toggle('selecting', this.selected.size > 0);
    this.onSelectionChange(this.selected.size);
  }
}
