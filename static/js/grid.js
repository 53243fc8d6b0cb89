// The card grid of both views: the cards near the view, placed and kept in step with the
// scrolling, the input (click, Shift range, keyboard) and the reveal action. One instance per
// grid element. The cards themselves are made by grid_card.js; what is selected is kept by
// grid_selection.js.
//
// Libraries run to thousands of projects, so only the rows in and near the
// scrolled-to part of the grid exist as elements. The cards are placed
// absolutely in a container as tall as all rows together; columns and row
// height follow the width of the scroll area. Selection, focus and ranges work on
// the indexes of the filtered list, never on the elements.

import { cardInfo, makeCard, refreshCardBadge } from './grid_card.js';
import { GridSelection, keyTarget } from './grid_selection.js';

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
    this.selection = new GridSelection();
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

  // The selected projects' folders.
  get selected() { return this.selection.keys; }

  // New scan result: selection keeps only keys that still exist.
  setItems(items) {
    this.items = items;
    this.selection.keepIn(items);
    this.visible = [];
    this.focusIndex = 0;
  }

  // Shows a new filtered and sorted list. The focused card and the range anchor
  // stay on their projects when these are still in the list.
  render(visible) {
    const prev = this.visible;
    const focusKey = prev[this.focusIndex] ? prev[this.focusIndex].dir_path : undefined;
    const sel = this.selection;
    const anchorKey = sel.anchor >= 0 && prev[sel.anchor] ? prev[sel.anchor].dir_path : undefined;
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
    sel.anchor = anchor;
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
    return this.selection.filesOf(this.items);
  }

  selectAllVisible() {
    this.selection.addAll(this.visible);
    this.#refreshMarks();
  }

  // Exactly the shown projects of one type, whatever was selected before.
  selectType(type) {
    this.selection.onlyType(this.visible, type);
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
      if (card) refreshCardBadge(card, this.badge, this.visible[cardInfo(card).index]);
    }
  }

  clearSelection() {
    this.selection.clear();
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
    const on = this.selection.has(this.visible[i].dir_path) ? 'true' : 'false';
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

  #makeCard(f, i) {
    return makeCard(f, i, { selected: this.selection.has(f.dir_path), note: this.note, badge: this.badge });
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
    if (e.shiftKey && this.selection.anchor >= 0) this.#selectRange(this.selection.anchor, i);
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
    const sel = this.selection;
    if (e.key === ' ') {
      e.preventDefault();
      if (e.shiftKey && sel.anchor >= 0) this.#selectRange(sel.anchor, i);
      else this.#toggle(i);
      return;
    }
    if (e.key === 'Enter') {
      e.preventDefault();
      this.onReveal(this.visible[i]);
      return;
    }
    const next = keyTarget(e.key, i, n, cols, pageRows);
    if (next < 0) return;
    e.preventDefault();
    if (e.shiftKey) {
      if (sel.anchor < 0) sel.anchor = i;
      this.#selectRange(sel.anchor, next);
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
    this.selection.toggle(this.visible, i);
    this.#mark(i);
    this.#emit();
  }

  #selectRange(a, b) {
    this.selection.addRange(this.visible, a, b);
    this.#refreshMarks();
  }

  #mark(i) {
    const card = this.#card(i);
    if (!card) return;
    card.setAttribute('aria-selected', this.selection.has(this.visible[i].dir_path) ? 'true' : 'false');
  }

  #refreshMarks() {
    for (const [key, card] of this.cards) card.setAttribute('aria-selected', this.selection.has(key) ? 'true' : 'false');
    this.#emit();
  }

  #emit() {
    this.grid.classList.toggle('selecting', this.selection.size > 0);
    this.onSelectionChange(this.selection.size);
  }
}
