// The background image behind both pages, and its live changes between open pages.

import { backgroundUrl } from './api.js';

let layer = null;

// A number of the stored appearance, else the default's; NaN when neither holds one.
function numberOr(value, fallback) {
  const n = Number(value);
  return Number.isFinite(n) ? n : Number(fallback);
}

// The appearance to show: values of another kind are the defaults' (the service's defaults
// of the user settings, or none when they are not known).
export function normAppearance(a, defaults = {}) {
  const src = a && typeof a === 'object' ? a : {};
  const d = defaults && typeof defaults === 'object' ? defaults : {};
  const image = typeof src.backgroundImage === 'string' ? src.backgroundImage : '';
  const opacity = numberOr(src.backgroundOpacity, d.backgroundOpacity);
  const blur = numberOr(src.backgroundBlur, d.backgroundBlur);
  return {
    backgroundImage: image,
    backgroundOpacity: Math.min(1, Math.max(0, opacity)),
    backgroundBlur: Math.min(40, Math.max(0, blur)),
  };
}

// An image without a known opacity is not shown.
export function applyAppearance(appearance, defaults) {
  if (!layer) return;
  const a = normAppearance(appearance, defaults);
  const img = layer.querySelector('img');
  if (!a.backgroundImage || Number.isNaN(a.backgroundOpacity)) {
    img.removeAttribute('src');
    img.hidden = true;
    return;
  }
  const url = backgroundUrl(a.backgroundImage);
  if (img.getAttribute('src') !== url) img.src = url;
  img.hidden = false;
  img.style.opacity = String(a.backgroundOpacity);
  img.style.filter = a.backgroundBlur > 0 ? `blur(${a.backgroundBlur}px)` : 'none';
}

// Live appearance changes travel between open pages on this channel.
const channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel('tarnwick-appearance') : null;

export function broadcastAppearance(appearance) {
  if (channel) channel.postMessage({ appearance });
}

// The page's background layer (an element holding one img) follows the other pages' changes.
export function initAppearanceLayer(element) {
  layer = element || null;
  const img = layer && layer.querySelector('img');
  if (img) img.addEventListener('error', () => { img.hidden = true; });
  if (channel) channel.addEventListener('message', (e) => applyAppearance(e.data && e.data.appearance));
}
