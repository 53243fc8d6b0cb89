// DOM helpers of both pages. Every text that comes from the service is put into the
// page with textContent, never as HTML.

import { Text, setText, setAttr } from './i18n.js';

// Creates an element; props go to properties (className, textContent, ...) or,
// for names with a dash and for aria/data, to attributes. A table text (tx, svc) as
// textContent, title, aria-label or placeholder keeps its key for a change of language;
// as a child it becomes a span of its own.
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (v === undefined || v === null || v === false) continue;
    if (v instanceof Text) {
      if (k === 'textContent') setText(node, v);
      else setAttr(node, k, v);
    } else if (k.includes('-') || k === 'role' || k === 'for') {
      node.setAttribute(k, v === true ? '' : String(v));
    } else {
      node[k] = v;
    }
  }
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    if (c instanceof Text) {
      const span = document.createElement('span');
      setText(span, c);
      node.append(span);
    } else {
      node.append(c instanceof Node ? c : String(c));
    }
  }
  return node;
}

export const $ = (sel, root = document) => root.querySelector(sel);
export const $$ = (sel, root = document) => Array.from(root.querySelectorAll(sel));

// True when the keyboard event happens inside a text control.
export function inTextField(target) {
  if (!target || !(target instanceof Element)) return false;
  if (target.isContentEditable) return true;
  const tag = target.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag === 'INPUT') {
    const t = (target.getAttribute('type') || 'text').toLowerCase();
    return !['checkbox', 'radio', 'button', 'submit', 'range', 'file'].includes(t);
  }
  return false;
}

// The controls that wait for the user settings (marked data-setting) are hidden, and their
// switches do not slide, until the page has filled them or knows it cannot.
export function revealSettingControls() {
  void document.body.offsetWidth; // the filled state is in place before transitions return
  // ... also for the switches of a folded section, which layout passes over.
  for (const box of document.querySelectorAll('[data-setting] .switch input, .switch input[data-setting]')) {
    void getComputedStyle(box).backgroundColor;
    void getComputedStyle(box, '::after').transform;
  }
  document.documentElement.classList.remove('settings-pending');
}
