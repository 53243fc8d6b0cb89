// Display texts of values: numbers and sizes in the page's language, and the unconverted
// values of "project.json".

import { localeTag } from './locale.js';

const formats = new Map();

function numberFormat(options) {
  const key = `${localeTag()} ${JSON.stringify(options)}`;
  let f = formats.get(key);
  if (!f) {
    f = new Intl.NumberFormat(localeTag(), options);
    formats.set(key, f);
  }
  return f;
}

export function formatNumber(n) {
  return numberFormat({ maximumFractionDigits: 2 }).format(n);
}

// Size text with two decimals, like the scan summary of the service; whole bytes have none.
// Each unit holds less than 1024 of it, so no digit groups.
export function formatSize(bytes) {
  let v = Number(bytes);
  if (!Number.isFinite(v) || v < 0) v = 0;
  const whole = numberFormat({ maximumFractionDigits: 0, useGrouping: false });
  const two = numberFormat({ minimumFractionDigits: 2, maximumFractionDigits: 2, useGrouping: false });
  if (v < 1024) return `${whole.format(Math.round(v))} B`;
  for (const unit of ['B', 'KB', 'MB', 'GB']) {
    if (v < 1024) return `${two.format(v)} ${unit}`;
    v /= 1024;
  }
  return `${two.format(v)} TB`;
}

// A clock time of the page's own (hours, minutes, seconds, 24 hours).
export function formatTime(date) {
  return new Intl.DateTimeFormat(localeTag(), { hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' }).format(date);
}

// Values of "project.json" arrive unconverted: make display texts of them.
export function asText(v) {
  if (v === null || v === undefined) return '';
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return '';
}

export function asTags(v) {
  if (Array.isArray(v)) return v.map(asText).filter(Boolean);
  const t = asText(v);
  return t ? [t] : [];
}

export function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}
