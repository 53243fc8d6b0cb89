// The pages' texts: one table per language (lang/zh.js, lang/en.js), texts that carry
// their key into the page so that a change of language re-renders them in place, and the
// language choice (browser, stored choice, switch).
//
// A text is tx(key, params) or svc(text) for a message of the service. Put into an
// element (setText, setAttr, or el() of dom.js) it leaves its key in data-i18n
// attributes; applyTexts() renders all of them again. Params are plain values (numbers are
// formatted for the language), texts, or size(bytes).

import zh from './lang/zh.js';
import en from './lang/en.js';
import { LANGUAGES, language, setCurrentLanguage, localeTag, browserLanguage } from './locale.js';
import { serviceText, serviceTextReady } from './lang/service_text.js';
import { formatSize, formatNumber } from './values.js';

export { language } from './locale.js';

export const TABLES = { zh, en };
// The attributes whose texts come from the tables.
export const TEXT_ATTRS = ['title', 'aria-label', 'placeholder', 'alt'];
const STORE_KEY = 'tarnwick-language';

export class Text {
  constructor(key, params, service) {
    this.key = key;
    this.params = params;
    this.service = service;
  }
}

export const tx = (key, params) => new Text(key, params, undefined);
export const svc = (text) => new Text('', undefined, String(text ?? ''));
export const size = (bytes) => ({ $size: Number(bytes) });

function paramText(v) {
  if (v instanceof Text) return render(v);
  if (v && typeof v === 'object' && '$size' in v) return formatSize(v.$size);
  if (typeof v === 'number') return formatNumber(v);
  return String(v ?? '');
}

// Keys asked for that no table has (the page tests read this).
export const missingKeys = new Set();

const plurals = new Map();

// A table entry is a text, or one text per plural category of {n} ({ one, other }).
function entryText(entry, params) {
  if (typeof entry === 'string') return entry;
  if (!entry || typeof entry !== 'object') return undefined;
  const tag = localeTag();
  if (!plurals.has(tag)) plurals.set(tag, new Intl.PluralRules(tag));
  return entry[plurals.get(tag).select(Number(params.n))] ?? entry.other;
}

// The table text of key with its params, in the page's language.
export function t(key, params = {}) {
  const table = TABLES[language()] || zh;
  const s = entryText(table[key], params);
  if (typeof s !== 'string') {
    missingKeys.add(key);
    return key;
  }
  return s.replace(/\{(\w+)\}/g, (m, name) => (name in params ? paramText(params[name]) : m));
}

export function render(x) {
  if (x instanceof Text) return x.service !== undefined ? serviceText(x.service) : t(x.key, x.params);
  return String(x ?? '');
}

// Params as JSON for an attribute, and back.
function encode(params) {
  const out = {};
  for (const [k, v] of Object.entries(params)) {
    out[k] = v instanceof Text ? (v.service !== undefined ? { $svc: v.service } : { $key: v.key, $params: v.params ? encode(v.params) : undefined }) : v;
  }
  return out;
}

function decode(params) {
  const out = {};
  for (const [k, v] of Object.entries(params || {})) {
    if (v && typeof v === 'object' && '$svc' in v) out[k] = svc(v.$svc);
    else if (v && typeof v === 'object' && '$key' in v) out[k] = tx(v.$key, decode(v.$params));
    else out[k] = v;
  }
  return out;
}

// The attribute names under which an element keeps the text of one of its attributes
// (null: its content).
function marks(attr) {
  const base = attr ? `data-i18n-${attr}` : 'data-i18n';
  return { key: base, params: `${base}-params`, service: `${base}-service` };
}

function remember(node, attr, x) {
  const m = marks(attr);
  node.removeAttribute(m.key);
  node.removeAttribute(m.params);
  node.removeAttribute(m.service);
  if (!(x instanceof Text)) return;
  if (x.service !== undefined) {
    node.setAttribute(m.service, x.service);
    return;
  }
  node.setAttribute(m.key, x.key);
  if (x.params && Object.keys(x.params).length) node.setAttribute(m.params, JSON.stringify(encode(x.params)));
}

// The text an element keeps for its content (attr null) or one of its attributes, or null.
export function keptText(node, attr = null) {
  return recalled(node, attr);
}

function recalled(node, attr) {
  const m = marks(attr);
  if (node.hasAttribute(m.service)) return svc(node.getAttribute(m.service));
  const key = node.getAttribute(m.key);
  if (key === null) return null;
  const p = node.getAttribute(m.params);
  return tx(key, p ? decode(JSON.parse(p)) : undefined);
}

// Sets an element's content to a text (a Text, or a plain string of data).
export function setText(node, x) {
  remember(node, null, x);
  node.textContent = render(x);
}

export function setAttr(node, attr, x) {
  remember(node, attr, x);
  node.setAttribute(attr, render(x));
}

// Renders every text of the tree again in the page's language.
export function applyTexts(root = document) {
  document.documentElement.lang = localeTag();
  const sel = ['[data-i18n]', '[data-i18n-service]'];
  for (const a of TEXT_ATTRS) sel.push(`[data-i18n-${a}]`, `[data-i18n-${a}-service]`);
  const nodes = root.querySelectorAll(sel.join(','));
  for (const node of nodes) {
    const own = recalled(node, null);
    if (own) node.textContent = render(own);
    for (const a of TEXT_ATTRS) {
      const x = recalled(node, a);
      if (x) node.setAttribute(a, render(x));
    }
  }
}

// ---------- the language choice ----------

const listeners = [];

export function onLanguageChange(fn) {
  listeners.push(fn);
}

export function storedLanguage() {
  try {
    const l = localStorage.getItem(STORE_KEY);
    return LANGUAGES.includes(l) ? l : '';
  } catch {
    return '';
  }
}

function storeLanguage(lang) {
  try {
    localStorage.setItem(STORE_KEY, lang);
  } catch {
    // No storage (a private window): the settings store still keeps the choice.
  }
}

// Shows the page in lang now; with store, also remembers it in this browser.
export function setLanguage(lang, { store = true } = {}) {
  if (!LANGUAGES.includes(lang)) return;
  if (store) storeLanguage(lang);
  if (lang === language() && document.documentElement.lang === localeTag(lang)) return;
  setCurrentLanguage(lang);
  applyTexts(document);
  for (const fn of listeners) fn(lang);
}

// The stored choice of the settings store, once they arrive: it wins over this browser's.
export function adoptLanguage(lang) {
  if (LANGUAGES.includes(lang)) setLanguage(lang);
}

// The language before anything else is known: this browser's last choice, else its
// preferred languages. The page is shown once its texts are in.
export async function initTexts() {
  setCurrentLanguage(storedLanguage() || browserLanguage(navigator.languages));
  await serviceTextReady;
  applyTexts(document);
  document.documentElement.classList.remove('i18n-pending');
  // A choice made in another page of this browser applies here at once.
  window.addEventListener('storage', (e) => {
    if (e.key === STORE_KEY && LANGUAGES.includes(e.newValue)) setLanguage(e.newValue, { store: false });
  });
}
