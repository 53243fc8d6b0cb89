// Calls of the service's JSON API and the URLs of its file routes.

import { toast, setOffline, OFFLINE_TEXT } from './notify.js';
import { tx, svc, render } from './i18n.js';
import { errorMessageText } from './messages.js';

// text: what the page shows of the failure, a table text or the service's message; key: the
// message key of the service's failure, when it gave one.
export class ApiError extends Error {
  constructor(text, { offline = false, key = '' } = {}) {
    super(render(text));
    this.text = text;
    this.offline = offline;
    this.key = key;
  }
}

// Calls one API route and returns the JSON envelope of a successful answer.
// Throws ApiError with the service's message, drawn by its key, when "success" is false.
export async function api(path, { method = 'GET', json, form } = {}) {
  const init = { method, headers: {} };
  if (json !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(json);
  } else if (form !== undefined) {
    init.body = form;
  }
  let res;
  try {
    res = await fetch(path, init);
  } catch {
    setOffline(true);
    throw new ApiError(OFFLINE_TEXT, { offline: true });
  }
  setOffline(false);
  if (!res.ok) {
    throw new ApiError(tx('api.httpError', { status: String(res.status) }));
  }
  let body;
  try {
    body = await res.json();
  } catch {
    throw new ApiError(tx('api.badData'));
  }
  if (!body || body.success !== true) {
    const err = body && typeof body.error === 'string' && body.error ? errorMessageText(body) : tx('api.failed');
    throw new ApiError(err, { key: typeof body?.error_key === 'string' ? body.error_key : '' });
  }
  return body;
}

// What the page shows of a caught failure.
export function errorText(e) {
  if (e instanceof ApiError) return e.text;
  return svc(e instanceof Error ? e.message : String(e));
}

// Runs an async action with a busy button and turns any failure into an error toast.
// Returns the action's result, or undefined when it failed.
export async function withBusy(button, action) {
  if (button) {
    button.disabled = true;
    button.classList.add('busy');
    button.setAttribute('aria-busy', 'true');
  }
  try {
    return await action();
  } catch (e) {
    toast(errorText(e), 'error');
    return undefined;
  } finally {
    if (button) {
      button.disabled = false;
      button.classList.remove('busy');
      button.removeAttribute('aria-busy');
    }
  }
}

// Percent-encodes a text for the path of a URL. The service writes each byte of a file name
// that is not UTF-8 as a lone \udc80-\udcff; such a character goes back as that byte.
export function encodePathText(value) {
  const text = String(value);
  let out = '';
  let last = 0;
  for (const m of text.matchAll(/(?<![\ud800-\udbff])[\udc80-\udcff]/g)) {
    out += encodeURIComponent(text.slice(last, m.index));
    out += '%' + (m[0].charCodeAt(0) - 0xdc00).toString(16).toUpperCase();
    last = m.index + 1;
  }
  return out + encodeURIComponent(text.slice(last));
}

export function previewUrl(path) {
  return '/api/preview/' + encodePathText(path);
}

export function backgroundUrl(filename) {
  return '/api/background/image/' + encodePathText(filename);
}
