// Follows the extraction task: the "/api/logs" event stream while a task runs,
// one "/api/progress" read when the stream turns idle (only that answer holds the
// final statistics), and polling of "/api/progress" when the stream is unavailable.

import { api, el, setOffline } from './common.js';

const POLL_MS = 600;
const START_GRACE_MS = 8000;

export class TaskMonitor {
  // ui: { onShow(), onSnapshot({progress, current, logs}), onFinish(kind, snapshot) }
  constructor(ui) {
    this.ui = ui;
    this.active = false;
    this.stopping = false;
    this.seenRunning = false;
    this.startedAt = 0;
    this.finalizing = false;
    this.pollTimer = null;
    this.es = null;
    this.streamOk = false;
  }

  connect() {
    if (typeof EventSource !== 'function') {
      this._startPolling();
      return;
    }
    const es = new EventSource('/api/logs');
    this.es = es;
    es.onopen = () => { this.streamOk = true; setOffline(false); this._stopPolling(); };
    es.onmessage = (e) => {
      this.streamOk = true;
      let snap;
      try { snap = JSON.parse(e.data); } catch { return; }
      this._onStream(snap);
    };
    es.onerror = () => {
      // The browser reconnects by itself while CONNECTING; a CLOSED stream is gone for good.
      this.streamOk = false;
      if (es.readyState === EventSource.CONNECTING) setOffline(true);
      if (es.readyState === EventSource.CLOSED) {
        this.es = null;
        this._startPolling();
      } else if (this.active) {
        this._startPolling();
      }
    };
  }

  // Called after the service accepted a start request.
  started() {
    this.active = true;
    this.stopping = false;
    this.seenRunning = false;
    this.finalizing = false;
    this.startedAt = Date.now();
    this.ui.onShow();
    if (!this.streamOk) this._startPolling();
    // A task can end before the stream ever shows it running: look once shortly after.
    setTimeout(() => { if (this.active && !this.seenRunning) this._finalize(); }, 400);
  }

  requestedStop() {
    this.stopping = true;
  }

  _onStream(snap) {
    const logs = Array.isArray(snap.logs) ? snap.logs : [];
    if (logs.length > 0) {
      if (!this.active) {
        // A task started elsewhere (another window, or before a reload).
        this.active = true;
        this.stopping = false;
        this.startedAt = Date.now();
        this.ui.onShow();
      }
      this.seenRunning = true;
      this.ui.onSnapshot({ progress: snap.progress, current: snap.current, logs });
    } else if (this.active) {
      this._finalize();
    }
  }

  async _finalize() {
    if (this.finalizing || !this.active) return;
    this.finalizing = true;
    try {
      const res = await api('/api/progress');
      const d = res.data || {};
      const logs = Array.isArray(d.logs) ? d.logs : [];
      if (d.isRunning) {
        this.seenRunning = true;
        this.ui.onSnapshot({ progress: d.progress, current: d.current, logs });
        return;
      }
      if (logs.length > 0) {
        this._finish(this.stopping ? 'stopped' : 'done', { progress: d.progress, current: '', logs });
        return;
      }
      if (this.stopping) {
        this._finish('stopped', null);
        return;
      }
      if (!this.seenRunning && Date.now() - this.startedAt < START_GRACE_MS) {
        // The task's thread has not begun yet: look again shortly.
        setTimeout(() => this._finalize(), 250);
        return;
      }
      this._finish('gone', null);
    } catch {
      // Offline or refused: the banner or toast already tells; the next event retries.
      setTimeout(() => this._finalize(), 1000);
    } finally {
      this.finalizing = false;
    }
  }

  _finish(kind, snapshot) {
    this.active = false;
    this.stopping = false;
    // Polling goes on only where there is no working stream (it idles while no task runs).
    if (this.es && this.streamOk) this._stopPolling();
    this.ui.onFinish(kind, snapshot);
  }

  _startPolling() {
    if (this.pollTimer) return;
    this.pollTimer = setInterval(() => this._poll(), POLL_MS);
  }

  _stopPolling() {
    if (this.pollTimer) clearInterval(this.pollTimer);
    this.pollTimer = null;
  }

  async _poll() {
    if (this.streamOk && this.es) { this._stopPolling(); return; }
    if (!this.active || this.finalizing) return;
    try {
      const res = await api('/api/progress');
      const d = res.data || {};
      const logs = Array.isArray(d.logs) ? d.logs : [];
      if (d.isRunning) {
        this.seenRunning = true;
        this.ui.onSnapshot({ progress: d.progress, current: d.current, logs });
      } else {
        this._finalize();
      }
    } catch {
      /* next tick retries */
    }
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
      this._scroll();
    });
  }

  clear() {
    this.entries = [];
    this.local = [];
    this.box.replaceChildren();
    this.follow = true;
    this.btn.hidden = true;
  }

  // Lines of the page itself (not from the task), shown in their own colour.
  note(message) {
    const now = new Date();
    const ts = [now.getHours(), now.getMinutes(), now.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
    this.box.append(this._line({ level: 'ui', message, detail: '', timestamp: ts }));
    this._scroll();
  }

  show(logs) {
    const old = this.entries;
    const same = (a, b) => a && b && a.timestamp === b.timestamp && a.message === b.message && a.level === b.level && a.detail === b.detail;
    const continues = old.length > 0 && logs.length >= old.length && same(old[0], logs[0]) && same(old[old.length - 1], logs[old.length - 1]);
    if (continues) {
      const frag = document.createDocumentFragment();
      for (let i = old.length; i < logs.length; i++) frag.append(this._line(logs[i]));
      this.box.append(frag);
    } else if (!(logs.length === old.length && logs.every((e, i) => same(e, old[i])))) {
      const frag = document.createDocumentFragment();
      for (const e of logs) frag.append(this._line(e));
      this.box.replaceChildren(frag);
    }
    this.entries = logs.slice();
    this._scroll();
  }

  text() {
    return this.box.textContent;
  }

  _line(e) {
    const level = ['info', 'success', 'warning', 'error', 'debug', 'ui'].includes(e.level) ? e.level : 'info';
    const line = el('div', { className: `log-line lvl-${level}` },
      el('span', { className: 'ts', textContent: String(e.timestamp || '') }),
      el('span', { className: 'msg', textContent: String(e.message ?? '') }));
    if (e.detail) line.append(el('span', { className: 'detail', textContent: String(e.detail) }));
    return line;
  }

  _scroll() {
    if (this.follow) this.box.scrollTop = this.box.scrollHeight;
  }
}
