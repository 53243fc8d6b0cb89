// Display texts of values: sizes, and the unconverted values of "project.json".

// Size text with two decimals, like the scan summary of the service; whole bytes have none.
export function formatSize(bytes) {
  let v = Number(bytes);
  if (!Number.isFinite(v) || v < 0) v = 0;
  if (v < 1024) return `${Math.round(v)} B`;
  for (const unit of ['B', 'KB', 'MB', 'GB']) {
    if (v < 1024) return `${v.toFixed(2)} ${unit}`;
    v /= 1024;
  }
  return `${v.toFixed(2)} TB`;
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
