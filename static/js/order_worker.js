// Puts project titles in Chinese collation order off the page's main thread:
// for thousands of titles the collator takes longer than a frame.
// In: { id, titles: string[] }. Out: { id, order: Uint32Array } of indexes into
// titles, equal titles in their original order.

const collator = new Intl.Collator('zh-CN', { numeric: true, sensitivity: 'base' });

self.onmessage = (e) => {
  const { id, titles } = e.data;
  const idx = Array.from(titles, (_, i) => i);
  idx.sort((a, b) => collator.compare(titles[a], titles[b]) || a - b);
  const order = Uint32Array.from(idx);
  self.postMessage({ id, order }, [order.buffer]);
};
