// Follows the extraction task. The task report of "/api/task" tells the state: it reads
// "running" from the moment a start was accepted, and keeps the last task's report, with
// its log, after the task ended or was stopped. While a task runs the "/api/logs" event
// stream brings the log line by line; the report is read once a second for the state and
// the per-project outcomes, and carries the log itself when there is no stream.

import { api } from './api.js';
import { el } from './dom.js';
import { followLogStream } from './log_stream.js';
import { render, tx, onLanguageChange } from './i18n.js';
import { logLineText } from './messages.js';
import { formatTime } from './values.js';

const REPORT_MS = 1000;

const LIVE = new Set(['running', 'stopping']);

export class TaskMonitor {
  // ui: { onReport(report, { streaming }), onLiveLog({ progress, current, logs }) }
  constructor(ui) {
    this.ui = ui;
    this.state = 'idle';
    this.timer = null;
    this.reading = false;
    this.again = false;
    this.stream = null;
  }

  get active() { return LIVE.has(this.state); }

  get stopping() { return this.state === 'stopping'; }

  connect() {
    this.stream = followLogStream({ onEvent: (snap) => this.#onStream(snap) });
    return this.refresh();
  }

  // After the service accepted a start (the report already says "running") or a stop.
  changed() {
    return this.refresh();
  }

  #onStream(snap) {
    const logs = Array.isArray(snap.logs) ? snap.logs : [];
    if (logs.length > 0) {
      if (!this.active) this.refresh(); // a task started elsewhere: another window
      else this.ui.onLiveLog({ progress: snap.progress, current: snap.current, logs });
    } else if (this.active) {
      this.refresh(); // the task's thread is done: its final report
    }
  }

  // Reads the report; while the task is live, again every REPORT_MS.
  async refresh() {
    if (this.reading) { this.again = true; return; }
    this.reading = true;
    clearTimeout(this.timer);
    this.timer = null;
    try {
      const res = await api('/api/task');
      const report = res.data && typeof res.data === 'object' ? res.data : { state: 'idle' };
      this.state = typeof report.state === 'string' ? report.state : 'idle';
      this.ui.onReport(report, { streaming: Boolean(this.stream?.live) });
    } catch {
      // Offline: the banner tells; the next read retries.
    } finally {
      this.reading = false;
    }
    if (this.again) {
      this.again = false;
      return this.refresh();
    }
    if (this.active) this.timer = setTimeout(() => this.refresh(), REPORT_MS);
  }
}

// Renders log entries into the log element, appending when the new snapshot
// continues the old one, and keeps it scrolled to the bottom unless the user
// scrolled up.
export class LogView {
  constructor(box, toBottomButton) {
    this.box = box;
    this.btn = toBottomButton;
    this.entries = [];
    this.follow = true;
    this.local = [];
    box.addEventListener('scroll', () => {
      const atBottom = box.scrollTop + box.clientHeight >= box.scrollHeight - 24;
      this.follow = atBottom;
      this.btn.hidden = atBottom;
    });
    this.btn.addEventListener('click', () => {
      this.follow = true;
      this.btn.hidden = true;
      this.#scroll();
    });
    onLanguageChange(() => this.#redraw());
  }

  clear() {
    this.entries = [];
    this.local = [];
    this.box.replaceChildren();
    this.follow = true;
    this.btn.hidden = true;
  }

  // Lines of the page itself (not from the task), shown in their own colour; message is
  // a table text, written in the page's language of the moment, like the log around it.
  // The note is kept with its place among the task's lines, so that a log drawn anew (a
  // report whose lines do not continue the ones shown) still shows it where it was.
  note(message) {
    const e = { level: 'ui', message: render(message), detail: '', timestamp: formatTime(new Date()) };
    this.local.push({ after: this.entries.length, e });
    this.box.append(this.#line(e));
    this.#scroll();
  }

  show(logs) {
    const old = this.entries;
    const same = (a, b) => a && b && a.timestamp === b.timestamp && a.message === b.message && a.level === b.level && a.detail === b.detail;
    const continues = old.length > 0 && logs.length >= old.length && same(old[0], logs[0]) && same(old[old.length - 1], logs[old.length - 1]);
    if (continues) {
      const frag = document.createDocumentFragment();
      for (let i = old.length; i < logs.length; i++) frag.append(this.#line(logs[i]));
      this.box.append(frag);
    } else if (!(logs.length === old.length && logs.every((e, i) => same(e, old[i])))) {
      const frag = document.createDocumentFragment();
      let n = 0;
      const notesUpTo = (count) => {
        for (; n < this.local.length && this.local[n].after <= count; n++) frag.append(this.#line(this.local[n].e));
      };
      logs.forEach((e, i) => {
        notesUpTo(i);
        frag.append(this.#line(e));
      });
      notesUpTo(Infinity);
      this.box.replaceChildren(frag);
    }
    this.entries = logs.slice();
    this.#scroll();
  }

  text() {
    return this.box.textContent;
  }

  #line(e) {
    const level = ['info', 'success', 'warning', 'error', 'debug', 'ui'].includes(e.level) ? e.level : 'info';
    const msg = el('span', { className: 'msg' });
    const line = el('div', { className: `log-line lvl-${level}` },
      el('span', { className: 'ts', textContent: String(e.timestamp || '') }),
      msg);
    const detail = e.detail ? el('span', { className: 'detail' }) : null;
    if (detail) line.append(detail);
    drawLine(msg, detail, e);
    if (level !== 'ui') drawn.set(line, e);
    return line;
  }

  // The lines of the task drawn again in the page's language; the page's own lines stay.
  #redraw() {
    for (const line of this.box.children) {
      const e = drawn.get(line);
      if (e) drawLine(line.querySelector('.msg'), line.querySelector('.detail'), e);
    }
  }

  #scroll() {
    if (this.follow) this.box.scrollTop = this.box.scrollHeight;
  }
}

// The part of a framed heading a log line is: "top", "middle" (with its title) or "bottom".
function frameOf(text) {
  if (/^╔═+╗$/.test(text)) return { part: 'top' };
  if (/^╚═+╝$/.test(text)) return { part: 'bottom' };
  const m = /^║(.*)║$/.exec(text);
  if (m) return { part: 'middle', title: m[1].trim() };
  return null;
}

// The log entry each drawn line of the task shows.
const drawn = new WeakMap();

// Draws a log entry: its message by its key in the page's language (the service's text for an
// entry without one, and for the page's own lines), indented as the service indents it; the
// time a project took, which the result lines carry as their detail, by its key too.
function drawLine(msg, detail, e) {
  const raw = String(e.message ?? '');
  const text = e.level === 'ui' ? raw : render(logLineText(e));
  const lead = text === raw ? '' : /^\s*/.exec(raw)[0];
  msg.textContent = lead + text;
  msg.classList.remove('frame', 'frame-top', 'frame-middle', 'frame-bottom');
  delete msg.dataset.title;
  const frame = frameOf(text.trim());
  if (frame) {
    // Box-drawing frames line up only where every character has the same width; the page
    // draws the frame itself and keeps the line's text (transparent) for copying.
    msg.classList.add('frame', `frame-${frame.part}`);
    if (frame.title) msg.dataset.title = frame.title;
  }
  if (detail) {
    const seconds = e.params && typeof e.params === 'object' ? e.params.seconds : undefined;
    const timed = (e.key === 'item.ok' || e.key === 'item.failed') && typeof seconds === 'string';
    detail.textContent = timed ? render(tx('msg.item.time', { seconds })) : String(e.detail);
  }
}
