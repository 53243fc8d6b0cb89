// The card grid of both views: rendering, selection (click, Shift range, keyboard)
// and the reveal action. One instance per grid element.

import { el, formatSize, asText, asTags, TYPE_NAMES } from './common.js';

const TYPE_GLYPHS = { scene: '◈', video: '▶', web: '◎', application: '⬢' };

export function previewUrl(path) {
  return '/api/preview/' + encodeURIComponent(path);
}

export function displayTitle(file) {
  return asText(file.title) || asText(file.dir) || asText(file.name);
}

export function projectType(file) {
  if (TYPE_NAMES[file.type]) return file.type;
  if (file.is_scene) return 'scene';
  if (file.is_video) return 'video';
  if (file.is_web) return 'web';
  if (file.is_application) return 'application';
  return '';
}

export class CardGrid {
  constructor({ grid, empty, onSelectionChange, onReveal }) {
    this.grid = grid;
    this.empty = empty;
    this.onSelectionChange = onSelectionChange || (() => {});
    this.onReveal = onReveal || (() => {});
    this.items = [];
    this.visible = [];
    this.selected = new Set();
    this.anchor = -1;
    this.focusIndex = 0;
    this.cards = [];
    grid.removeAttribute('tabindex');
    grid.addEventListener('click', (e) => this._onClick(e));
    grid.addEventListener('keydown', (e) => this._onKey(e));
  }

  // New scan result: selection keeps only keys that still exist.
  setItems(items) {
    this.items = items;
    const keys = new Set(items.map((f) => f.dir_path));
    for (const k of Array.from(this.selected)) if (!keys.has(k)) this.selected.delete(k);
    this.anchor = -1;
    this.focusIndex = 0;
  }

  render(visible) {
    this.visible = visible;
    const frag = document.createDocumentFragment();
    this.cards = visible.map((f, i) => {
      const card = this._makeCard(f, i);
      frag.append(card);
      return card;
    });
    this.grid.replaceChildren(frag);
    if (this.focusIndex >= this.cards.length) this.focusIndex = 0;
    if (this.cards.length) this.cards[this.focusIndex].tabIndex = 0;
    this.empty.hidden = visible.length > 0;
    this._emit();
  }

  selectedFiles() {
    return this.items.filter((f) => this.selected.has(f.dir_path));
  }

  selectAllVisible() {
    for (const f of this.visible) this.selected.add(f.dir_path);
    this._refreshMarks();
  }

  selectType(type) {
    for (const f of this.visible) if (projectType(f) === type) this.selected.add(f.dir_path);
    this._refreshMarks();
  }

  clearSelection() {
    this.selected.clear();
    this.anchor = -1;
    this._refreshMarks();
  }

  _makeCard(f, i) {
    const type = projectType(f);
    const title = displayTitle(f);
    const card = el('div', {
      className: 'card',
      role: 'option',
      'aria-selected': this.selected.has(f.dir_path) ? 'true' : 'false',
      'data-index': i,
      tabIndex: -1,
      title: `${title}\n${asText(f.dir_path)}`,
    });
    const thumb = el('div', { className: 'thumb' });
    const glyph = el('div', { className: 'placeholder', 'aria-hidden': 'true', textContent: TYPE_GLYPHS[type] || '◇' });
    if (f.preview) {
      const img = el('img', { alt: '', loading: 'lazy', decoding: 'async', draggable: false });
      img.addEventListener('error', () => img.replaceWith(glyph));
      img.src = previewUrl(f.preview);
      thumb.append(img);
    } else {
      thumb.append(glyph);
    }
    const reveal = el('button', {
      type: 'button',
      className: 'reveal small',
      tabIndex: -1,
      textContent: '打开位置',
      'aria-label': `在文件管理器中显示 ${title}`,
    });
    thumb.append(
      el('span', { className: `badge t-${type}`, textContent: TYPE_NAMES[type] || '未知' }),
      el('span', { className: 'check', 'aria-hidden': 'true' }),
      reveal);
    const sub = el('div', { className: 'sub' }, el('span', { className: 'size', textContent: formatSize(f.size) }));
    const wid = asText(f.workshop_id);
    if (wid) sub.append(el('span', { className: 'wid', textContent: `ID ${wid}` }));
    const tags = el('div', { className: 'tags' });
    for (const t of asTags(f.tags).slice(0, 4)) tags.append(el('span', { className: 'tag', textContent: t }));
    const body = el('div', { className: 'body' },
      el('div', { className: 'title', textContent: title }),
      sub, tags);
    card.append(thumb, body);
    card.setAttribute('aria-label', `${title}，${TYPE_NAMES[type] || ''}，${formatSize(f.size)}`);
    return card;
  }

  _cardIndex(target) {
    const card = target.closest('.card');
    if (!card || !this.grid.contains(card)) return -1;
    return Number(card.dataset.index);
  }

  _onClick(e) {
    const i = this._cardIndex(e.target);
    if (i < 0) return;
    if (e.target.closest('.reveal')) {
      this.onReveal(this.visible[i]);
      return;
    }
    if (e.shiftKey && this.anchor >= 0) this._selectRange(this.anchor, i);
    else this._toggle(i);
    this._focus(i, false);
  }

  _onKey(e) {
    const i = this._cardIndex(e.target);
    if (i < 0) return;
    const cols = this._columns();
    let next = -1;
    switch (e.key) {
      case 'ArrowRight': next = i + 1; break;
      case 'ArrowLeft': next = i - 1; break;
      case 'ArrowDown': next = i + cols; break;
      case 'ArrowUp': next = i - cols; break;
      case 'Home': next = 0; break;
      case 'End': next = this.cards.length - 1; break;
      case ' ':
        e.preventDefault();
        if (e.shiftKey && this.anchor >= 0) this._selectRange(this.anchor, i);
        else this._toggle(i);
        return;
      case 'Enter':
        e.preventDefault();
        this.onReveal(this.visible[i]);
        return;
      default:
        return;
    }
    e.preventDefault();
    next = Math.max(0, Math.min(this.cards.length - 1, next));
    if (e.shiftKey) {
      if (this.anchor < 0) this.anchor = i;
      this._selectRange(this.anchor, next);
    }
    this._focus(next, true);
  }

  _columns() {
    if (this.cards.length < 2) return 1;
    const top = this.cards[0].offsetTop;
    let n = 1;
    while (n < this.cards.length && this.cards[n].offsetTop === top) n++;
    return n;
  }

  _focus(i, move) {
    if (!this.cards[i]) return;
    const old = this.cards[this.focusIndex];
    if (old) old.tabIndex = -1;
    this.focusIndex = i;
    this.cards[i].tabIndex = 0;
    if (move) {
      this.cards[i].focus();
      this.cards[i].scrollIntoView({ block: 'nearest' });
    } else if (document.activeElement !== this.cards[i]) {
      this.cards[i].focus({ preventScroll: true });
    }
  }

  _toggle(i) {
    const key = this.visible[i].dir_path;
    if (this.selected.has(key)) this.selected.delete(key);
    else this.selected.add(key);
    this.anchor = i;
    this._mark(i);
    this._emit();
  }

  _selectRange(a, b) {
    const [lo, hi] = a < b ? [a, b] : [b, a];
    for (let k = lo; k <= hi; k++) {
      this.selected.add(this.visible[k].dir_path);
      this._mark(k);
    }
    this._emit();
  }

  _mark(i) {
    const on = this.selected.has(this.visible[i].dir_path);
    this.cards[i].setAttribute('aria-selected', on ? 'true' : 'false');
  }

  _refreshMarks() {
    for (let i = 0; i < this.cards.length; i++) this._mark(i);
    this._emit();
  }

  _emit() {
    this.grid.classList.toggle('selecting', this.selected.size > 0);
    this.onSelectionChange(this.selected.size);
  }
}
