// Title order of a project list. Large lists are sorted in a worker (order_worker.js,
// which uses orderOf below) so that a scan of thousands of projects never holds up the
// page; small lists, and browsers where the worker cannot run, sort here.

const WORKER_MIN = 200;
export const collator = new Intl.Collator('zh-CN', { numeric: true, sensitivity: 'base' });

// The indexes of titles in collation order, equal titles in their original order.
export function orderOf(titles) {
  const idx = Array.from(titles, (_, i) => i);
  idx.sort((a, b) => collator.compare(titles[a], titles[b]) || a - b);
  return idx;
}

let worker = null;
let workerBroken = false;
let nextId = 1;
const waiting = new Map();

function failAll() {
  workerBroken = true;
  if (worker) worker.terminate();
  worker = null;
  for (const [, w] of waiting) w.resolve(orderOf(w.titles));
  waiting.clear();
}

function getWorker() {
  if (worker || workerBroken) return worker;
  try {
    worker = new Worker(new URL('./order_worker.js', import.meta.url), { type: 'module' });
  } catch {
    workerBroken = true;
    return null;
  }
  worker.onmessage = (e) => {
    const w = waiting.get(e.data.id);
    if (!w) return;
    waiting.delete(e.data.id);
    w.resolve(e.data.order);
  };
  worker.onerror = failAll;
  worker.onmessageerror = failAll;
  return worker;
}

// Resolves to the indexes of titles in collation order (equal titles keep their order).
export function titleOrder(titles) {
  const w = titles.length >= WORKER_MIN ? getWorker() : null;
  if (!w) return Promise.resolve(orderOf(titles));
  return new Promise((resolve) => {
    const id = nextId++;
    waiting.set(id, { resolve, titles });
    w.postMessage({ id, titles });
  });
}
