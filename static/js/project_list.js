// A scanned project list with what filtering and sorting need of each project, worked
// out once per scan: the display title, one lower-cased text of title, folder name and
// tags for the search, and the rank in title order, which also breaks ties of the other
// orders. Those are made from the ranks when first asked for.

import { asText, asTags } from './values.js';
import { PROJECT_TYPES, displayTitle, projectType } from './project.js';
import { titleOrder } from './order.js';

// Search text: compatibility forms made plain (𝐊 is K, ｆ is f, ﬁ is fi, Ⅻ is XII) and lower case.
export const searchFold = (text) => text.normalize('NFKC').toLowerCase();

const SORTS = {
  'size-desc': (a, b) => b.size - a.size || a.rank - b.rank,
  'size-asc': (a, b) => a.size - b.size || a.rank - b.rank,
  type: (a, b) => a.typeRank - b.typeRank || a.rank - b.rank,
};

// The state of a project's output as the scan gave it: "none", "outdated", "current", or "".
export const outputState = (f) => asText(f.output && f.output.state);

function outputMatches(f, wanted) {
  if (wanted === 'all') return true;
  const state = outputState(f);
  return wanted === 'pending' ? state === 'none' || state === 'outdated' : state === wanted;
}

export class ProjectList {
  #orders = { title: [] };

  files = [];

  async set(files) {
    const n = files.length;
    const entries = new Array(n);
    const titles = new Array(n);
    for (let i = 0; i < n; i++) {
      const f = files[i];
      const title = displayTitle(f);
      const type = projectType(f);
      let text = `${title}\n${asText(f.dir)}`;
      for (const t of asTags(f.tags)) text += `\n${t}`;
      titles[i] = title;
      entries[i] = { file: f, type, typeRank: PROJECT_TYPES.indexOf(type), size: Number(f.size) || 0, text: searchFold(text), rank: 0 };
    }
    const order = await titleOrder(titles);
    const byTitle = new Array(n);
    for (let r = 0; r < n; r++) {
      const e = entries[order[r]];
      e.rank = r;
      byTitle[r] = e;
    }
    this.#orders = { title: byTitle };
    this.files = files;
  }

  clear() {
    this.#orders = { title: [] };
    this.files = [];
  }

  // The projects of the given type (or all) whose title, folder name or a tag
  // holds the query, in any letter case and letter form, and that keep(file) accepts, in the
  // given order; with `output`, only those whose output is in that state ("pending": none or
  // outdated).
  filtered({ type = 'all', query = '', sort = 'title', output = 'all', keep = null } = {}) {
    const q = searchFold(query);
    const out = [];
    for (const e of this.#ordered(sort)) {
      if ((type === 'all' || e.type === type) && (!q || e.text.includes(q)) && outputMatches(e.file, output) && (!keep || keep(e.file))) out.push(e.file);
    }
    return out;
  }

  #ordered(sort) {
    const orders = this.#orders;
    if (!orders[sort]) orders[sort] = SORTS[sort] ? orders.title.slice().sort(SORTS[sort]) : orders.title;
    return orders[sort];
  }
}
