// The service's own messages as an English page shows them. The service speaks Chinese;
// ./service_en.js knows its fixed messages in English and returns any other text as it is.
// Loaded on demand: a page without it shows the service's text unchanged.

import { language } from '../locale.js';

let toEnglish = (text) => text;

export const serviceTextReady = import('./service_en.js')
  .then((m) => { if (typeof m.serviceTextEn === 'function') toEnglish = m.serviceTextEn; })
  .catch(() => {});

// The text of a service message in the page's language.
export function serviceText(text) {
  const s = String(text ?? '');
  if (language() !== 'en') return s;
  try {
    const out = toEnglish(s);
    return typeof out === 'string' && out ? out : s;
  } catch {
    return s;
  }
}
