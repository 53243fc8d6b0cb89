// The selection of a grid: the projects chosen, by their folder (so that a new filter or
// sort keeps them), and the anchor of a Shift range, an index of the shown list. Also the
// card the keyboard moves to.

import { projectType } from './project.js';

export class GridSelection {
  constructor() {
    this.keys = new Set();
    this.anchor = -1;
  }

  get size() { return this.keys.size; }

  has(key) { return this.keys.has(key); }

  // Keeps only the keys that are still in the items.
  keepIn(items) {
    const keys = new Set(items.map((f) => f.dir_path));
    for (const k of Array.from(this.keys)) if (!keys.has(k)) this.keys.delete(k);
    this.anchor = -1;
  }

  filesOf(items) {
    return items.filter((f) => this.keys.has(f.dir_path));
  }

  addAll(visible) {
    for (const f of visible) this.keys.add(f.dir_path);
  }

  // Exactly the shown projects of one type, whatever was selected before.
  onlyType(visible, type) {
    this.keys.clear();
    this.anchor = -1;
    for (const f of visible) if (projectType(f) === type) this.keys.add(f.dir_path);
  }

  clear() {
    this.keys.clear();
    this.anchor = -1;
  }

  // Toggles the project at index i, which becomes the anchor.
  toggle(visible, i) {
    const key = visible[i].dir_path;
    if (this.keys.has(key)) this.keys.delete(key);
    else this.keys.add(key);
    this.anchor = i;
  }

  // Adds the projects from index a to index b, both included.
  addRange(visible, a, b) {
    const [lo, hi] = a < b ? [a, b] : [b, a];
    for (let k = lo; k <= hi; k++) this.keys.add(visible[k].dir_path);
  }
}

// The index a key moves the focus to from index i among n cards in rows of cols, pageRows rows
// a page; -1 for a key that moves nothing.
export function keyTarget(key, i, n, cols, pageRows) {
  let next;
  switch (key) {
    case 'ArrowRight': next = i + 1; break;
    case 'ArrowLeft': next = i - 1; break;
    case 'ArrowDown': next = i + cols; break;
    case 'ArrowUp': next = i - cols; break;
    case 'PageDown': next = i + cols * pageRows; break;
    case 'PageUp': next = i - cols * pageRows; break;
    case 'Home': next = 0; break;
    case 'End': next = n - 1; break;
    default: return -1;
  }
  return Math.max(0, Math.min(n - 1, next));
}
