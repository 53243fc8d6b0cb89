// The background image behind both pages, and its live changes between open pages.

import { backgroundUrl } from './api.js';
import { DEFAULT_APPEARANCE } from './defaults.js';

let layer = null;

export function normAppearance(a) {
  const src = a && typeof a === 'object' ? a : {};
  const image = typeof src.backgroundImage === 'string' ? src.backgroundImage : '';
  let opacity = Number(src.backgroundOpacity);
  if (!Number.isFinite(opacity)) opacity = DEFAULT_APPEARANCE.backgroundOpacity;
  let blur = Number(src.backgroundBlur);
  if (!Number.isFinite(blur)) blur = DEFAULT_APPEARANCE.backgroundBlur;
  return {
    backgroundImage: image,
    backgroundOpacity: Math.min(1, Math.max(0, opacity)),
    backgroundBlur: Math.min(40, Math.max(0, blur)),
  };
}

export function applyAppearance(appearance) {
  if (!layer) return;
  const a = normAppearance(appearance);
  const img = layer.querySelector('img');
  if (!a.backgroundImage) {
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
