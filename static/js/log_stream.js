// The one follower of the service's event stream "/api/logs". The service sends an event at
// least once a second, so the stream also tells whether the service can be reached: the
// offline banner is shown while it is lost and hidden when it is back. The browser reconnects
// by itself while a stream is CONNECTING; a CLOSED one it gives up, so it is opened anew a
// little later.

import { setOffline } from './notify.js';

const REOPEN_MS = 3000;

// onEvent(data): each event's task snapshot ({ progress, current, logs }); onLost(): the stream
// broke. Returns { live }: whether the stream is open and bringing events, or null without
// EventSource.
export function followLogStream({ onEvent, onLost } = {}) {
  if (typeof EventSource !== 'function') return null;
  const state = { live: false };
  const open = () => {
    const es = new EventSource('/api/logs');
    es.onopen = () => {
      state.live = true;
      setOffline(false);
    };
    es.onmessage = (e) => {
      state.live = true;
      setOffline(false);
      if (!onEvent) return;
      let data;
      try {
        data = JSON.parse(e.data);
      } catch {
        return;
      }
      onEvent(data);
    };
    es.onerror = () => {
      if (es.readyState === EventSource.OPEN) return;
      state.live = false;
      setOffline(true);
      if (onLost) onLost();
      if (es.readyState === EventSource.CLOSED) setTimeout(open, REOPEN_MS);
    };
  };
  open();
  return state;
}
