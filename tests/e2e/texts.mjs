// Checks of the pages' texts for the page tests: every text a page shows, and every title,
// aria-label, placeholder and alt, comes from the text table of the page's language, unless
// it is data (marked data-value, data-value-attrs, or a service message).

// Runs in the page. Returns the texts that no table entry accounts for, with where they are.
async function findStrayTexts() {
  const i18n = await import('/static/js/i18n.js');
  const lang = i18n.language();
  const problems = [];
  const where = (node) => {
    const parts = [];
    for (let e = node; e && e.nodeType === 1 && parts.length < 4; e = e.parentElement) {
      parts.unshift(e.id ? `#${e.id}` : e.tagName.toLowerCase() + (e.classList.length ? `.${e.classList[0]}` : ''));
    }
    return parts.join(' > ');
  };
  if (document.documentElement.lang !== (lang === 'en' ? 'en' : 'zh-CN')) problems.push({ lang: document.documentElement.lang });
  // Table texts with their parameters as wildcards; texts made of parameters alone match
  // anything and are left out.
  const esc = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const forms = (v) => (typeof v === 'string' ? [v] : Object.values(v));
  const patterns = Object.values(i18n.TABLES[lang]).flatMap(forms)
    .filter((v) => /\p{L}/u.test(v.replace(/\{\w+\}/g, '')))
    .map((v) => new RegExp(`^${v.split(/\{\w+\}/).map((p) => esc(p.trim())).join('[\\s\\S]+?')}$`));
  const known = (text) => patterns.some((p) => p.test(text));
  const isData = (node) => Boolean(node.closest('[data-value], [data-i18n-service], script, style'));
  const hasLetters = (text) => /\p{L}/u.test(text);

  const walker = document.createTreeWalker(document.documentElement, NodeFilter.SHOW_TEXT);
  const checked = new Set();
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.nodeValue.trim();
    const parent = n.parentElement;
    if (!text || !hasLetters(text) || !parent || isData(parent)) continue;
    const owner = parent.closest('[data-i18n]');
    if (owner) {
      if (checked.has(owner)) continue;
      checked.add(owner);
      const want = i18n.render(i18n.keptText(owner));
      if (owner.textContent !== want) problems.push({ text: owner.textContent, want, at: where(owner) });
    } else if (!known(text)) {
      problems.push({ text, at: where(parent) });
    }
  }
  for (const e of document.querySelectorAll('*')) {
    if (isData(e)) continue;
    const dataAttrs = (e.getAttribute('data-value-attrs') || '').split(/\s+/);
    for (const a of i18n.TEXT_ATTRS) {
      const v = e.getAttribute(a);
      if (!v || !hasLetters(v) || dataAttrs.includes(a) || e.hasAttribute(`data-i18n-${a}-service`)) continue;
      const kept = i18n.keptText(e, a);
      if (kept) {
        const want = i18n.render(kept);
        if (v !== want) problems.push({ attr: a, text: v, want, at: where(e) });
      } else if (!known(v.trim())) {
        problems.push({ attr: a, text: v, at: where(e) });
      }
    }
  }
  for (const key of i18n.missingKeys) problems.push({ missingKey: key });
  return problems;
}

export async function strayTexts(page) {
  return page.evaluate(findStrayTexts);
}

// Runs in the page. Returns the visible controls and texts whose text is cut or that overlap
// one another. Data (project titles, paths) may be shortened on purpose and is left out.
function findLayoutFaults() {
  const sel = 'button, label, h1, h2, h3, summary, select, input[type="text"], input[type="search"], .summary, .hint, .count, .state, .stats, .pct, .places a, .brand, .note, .dirty, .badge, th, .field-label, output, .output-path-line > span';
  const shown = (e) => e.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) && e.getClientRects().length > 0;
  const skip = (e) => e.closest('[data-value], #log, .card .title, .toasts, dialog, .sr-only') || e.matches('#current-item');
  const els = Array.from(document.querySelectorAll(sel)).filter((e) => shown(e) && !skip(e));
  const faults = [];
  const name = (e) => e.id || `${e.tagName.toLowerCase()}.${e.className || ''} "${e.textContent.trim().slice(0, 30)}"`;
  for (const e of els) {
    const cs = getComputedStyle(e);
    if (cs.display === 'inline' || e.tagName === 'SELECT' || e.tagName === 'INPUT') continue;
    if (e.scrollWidth > e.clientWidth + 1 || (cs.overflowY !== 'visible' && e.scrollHeight > e.clientHeight + 1)) {
      faults.push({ cut: name(e), scroll: [e.scrollWidth, e.scrollHeight], box: [e.clientWidth, e.clientHeight] });
    }
  }
  // The hint of each field (as shown when it is empty), measured in the field's font.
  const ctx = document.createElement('canvas').getContext('2d');
  for (const e of els) {
    if (e.tagName !== 'INPUT' || !e.placeholder) continue;
    const cs = getComputedStyle(e);
    ctx.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    const room = e.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    if (ctx.measureText(e.placeholder).width > room + 1) faults.push({ cutHint: name(e), text: e.placeholder });
  }
  // Whether each control lies inside the window and inside the boxes that clip it.
  for (const e of els) {
    const r = e.getBoundingClientRect();
    for (let p = e.parentElement; p && p !== document.body; p = p.parentElement) {
      const cs = getComputedStyle(p);
      if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
      const b = p.getBoundingClientRect();
      const scrolls = (cs.overflowX !== 'hidden' && cs.overflowX !== 'clip') || (cs.overflowY !== 'hidden' && cs.overflowY !== 'clip');
      if (!scrolls && (r.left < b.left - 1 || r.right > b.right + 1 || r.top < b.top - 1 || r.bottom > b.bottom + 1)) {
        faults.push({ clipped: name(e), by: p.id || p.className });
      }
      break;
    }
  }
  // What can be seen of each: its box within the boxes that clip or scroll it.
  const seen = (e) => {
    const r = e.getBoundingClientRect();
    let { left, right, top, bottom } = r;
    for (let p = e.parentElement; p && p !== document.body; p = p.parentElement) {
      const cs = getComputedStyle(p);
      if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
      const b = p.getBoundingClientRect();
      left = Math.max(left, b.left); right = Math.min(right, b.right);
      top = Math.max(top, b.top); bottom = Math.min(bottom, b.bottom);
    }
    return { left, right, top, bottom };
  };
  const rects = els.map((e) => [e, seen(e)]).filter(([, r]) => r.right - r.left > 1 && r.bottom - r.top > 1);
  for (let i = 0; i < rects.length; i++) {
    for (let j = i + 1; j < rects.length; j++) {
      const [a, ra] = rects[i];
      const [b, rb] = rects[j];
      if (a.contains(b) || b.contains(a)) continue;
      // The task drawer lies over the page by design: only its own parts must not overlap.
      if (a.closest('.drawer') !== b.closest('.drawer')) continue;
      // A label and its own control, or a label's text, sit together by design.
      if ((a.tagName === 'LABEL' && a.control === b) || (b.tagName === 'LABEL' && b.control === a)) continue;
      const w = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
      const h = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
      if (w > 1 && h > 1) faults.push({ overlap: [name(a), name(b)] });
    }
  }
  return faults;
}

export async function layoutFaults(page) {
  return page.evaluate(findLayoutFaults);
}
