// The card of a project in the grid: its element, what the grid keeps of it, and its second
// badge. A card is a row of the grid: one cell shows the project, the other holds its action,
// so that no control sits inside another.

import { el } from './dom.js';
import { asText, asTags } from './values.js';
import { tx, size } from './i18n.js';
import { previewUrl } from './api.js';
import { typeName, displayTitle, projectType } from './project.js';

const TYPE_GLYPHS = { scene: '◈', video: '▶', web: '◎', application: '⬢' };

// What the grid keeps of each card element: its preview image and the URL still to load
// into it, its index in the list and the position it was placed at.
const cardState = new WeakMap();

export function cardInfo(card) {
  let info = cardState.get(card);
  if (!info) {
    info = { img: null, src: '', index: undefined, pos: '' };
    cardState.set(card, info);
  }
  return info;
}

// Numbers the cards' element ids, unique within the page.
let cardIds = 0;

// The second badge of a card whose elements have ids from `id`; badge(file) gives
// { text, title, cls } or null.
export function makeBadge(badge, f, id) {
  const b = badge && f ? badge(f) : null;
  if (!b) return null;
  return el('span', { className: `verdict ${b.cls || ''}`, id: `${id}-v`, textContent: b.text, title: b.title });
}

// The card of project f at index i. Its name is what it shows: title, type, size and ID, tags,
// and in the output view what the last task did (note(file): { text, outcome, title } or null).
export function makeCard(f, i, { selected, note, badge }) {
  const type = projectType(f);
  const title = displayTitle(f);
  const id = `card-${++cardIds}`;
  const card = el('div', {
    className: 'card',
    role: 'row',
    'aria-selected': selected ? 'true' : 'false',
    'data-index': i,
    tabIndex: -1,
    title: `${title}\n${asText(f.dir_path)}`,
    'data-value-attrs': 'title',
  });
  const named = [`${id}-t`, `${id}-b`, `${id}-s`];
  const thumb = el('div', { className: 'thumb' });
  const glyph = el('div', { className: 'placeholder', 'aria-hidden': 'true', textContent: TYPE_GLYPHS[type] || '◇' });
  if (f.preview) {
    const img = el('img', { alt: '', loading: 'lazy', decoding: 'async', draggable: false });
    img.addEventListener('error', () => img.replaceWith(glyph));
    cardInfo(card).img = img;
    cardInfo(card).src = previewUrl(f.preview);
    thumb.append(img);
  } else {
    thumb.append(glyph);
  }
  const reveal = el('button', {
    type: 'button',
    className: 'reveal small',
    tabIndex: -1,
    textContent: tx('card.reveal'),
    'aria-label': tx('card.revealLabel', { title }),
  });
  thumb.append(
    el('span', { className: `badge t-${type}`, id: `${id}-b`, textContent: typeName(type) }),
    el('span', { className: 'check', 'aria-hidden': 'true' }));
  const second = makeBadge(badge, f, id);
  if (second) {
    thumb.append(second);
    named.push(`${id}-v`);
  }
  const sub = el('div', { className: 'sub', id: `${id}-s` }, el('span', { className: 'size', textContent: tx('card.size', { size: size(f.size) }) }));
  const wid = asText(f.workshop_id);
  if (wid) sub.append(el('span', { className: 'wid', textContent: tx('card.id', { id: wid }) }));
  const out = asText(f.output && f.output.state);
  if (out === 'none' || out === 'outdated') sub.append(el('span', { className: `out-state s-${out}`, textContent: tx(`card.output.${out}`) }));
  const tags = el('div', { className: 'tags', id: `${id}-g` });
  for (const t of asTags(f.tags).slice(0, 4)) tags.append(el('span', { className: 'tag', textContent: t, 'data-value': '' }));
  if (tags.childElementCount) named.push(`${id}-g`);
  const body = el('div', { className: 'body' },
    el('div', { className: 'title', id: `${id}-t`, textContent: title, 'data-value': '' }),
    sub, tags);
  if (note) {
    // Always present, so that every card keeps the measured height.
    const n = note(f);
    if (n && n.outcome) card.dataset.outcome = n.outcome;
    if (n) named.push(`${id}-n`);
    body.append(el('div', {
      className: `result-note${n ? ` o-${n.outcome}` : ''}`,
      id: `${id}-n`,
      textContent: n ? n.text : '\u00a0',
      title: n && n.title ? n.title : undefined,
    }));
  }
  card.setAttribute('aria-labelledby', named.join(' '));
  card.append(
    el('div', { className: 'cell', role: 'gridcell' }, thumb, body),
    el('div', { className: 'actions', role: 'gridcell' }, reveal));
  return card;
}

// Draws the second badge of a card anew; the card's name holds the badge's text while there is one.
export function refreshCardBadge(card, badge, f) {
  // The card's ids all start with the id of its title ("card-7-t").
  const id = card.querySelector('.title').id.replace(/-t$/, '');
  const old = card.querySelector('.verdict');
  const next = makeBadge(badge, f, id);
  if (old && next) old.replaceWith(next);
  else if (old) old.remove();
  else if (next) card.querySelector('.thumb').append(next);
  const names = (card.getAttribute('aria-labelledby') || '').split(' ').filter((n) => n && n !== `${id}-v`);
  if (next) names.push(`${id}-v`);
  card.setAttribute('aria-labelledby', names.join(' '));
}
