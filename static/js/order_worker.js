// Puts project titles in collation order off the page's main thread: for thousands of
// titles the collator takes longer than a frame. A module worker, with the page's own order.
// In: { id, titles: string[] }. Out: { id, order: Uint32Array } of indexes into
// titles, equal titles in their original order.

import { orderOf } from './order.js';

self.onmessage = (e) => {
  const { id, titles } = e.data;
  const order = Uint32Array.from(orderOf(titles));
  self.postMessage({ id, order }, [order.buffer]);
};
