// The service's messages in the page's language. Every log line, reason, failure and notice of
// the service comes with a message key and its parameters beside its Chinese text; the page draws
// the text from its own tables by that key ("msg." + key), a parameter that is itself a message
// ({ key, params }) drawn the same way. Only an entry without a key (or with a key the tables do
// not know) shows the service's own text.

import { tx, svc } from './i18n.js';
import zh from './lang/zh.js';

const isMessage = (v) => Boolean(v) && typeof v === 'object' && typeof v.key === 'string';

export const knownKey = (key) => typeof key === 'string' && key !== '' && `msg.${key}` in zh;

// Parameters that hold a text from outside (a tool's line, the system's or the platform's text):
// shown as they are, in English where lang/service_en.js knows them (the lines of Tarnwick's own
// unpacker, the platform's reasons).
const OUTSIDE_TEXTS = new Set(['line', 'lines', 'text', 'why', 'how']);

// A tool's error line often begins with the prefix that the task puts before it ("错误: 错误: …"):
// said once.
const ERROR_PREFIXES = /^(?:错误: )+/;

function paramsOf(key, params) {
  const out = {};
  if (!params || typeof params !== 'object') return out;
  for (const [name, value] of Object.entries(params)) {
    if (isMessage(value)) out[name] = messageText(value.key, value.params, '');
    else if (OUTSIDE_TEXTS.has(name) && typeof value === 'string') {
      out[name] = svc(key === 'scene.tool_error' && name === 'line' ? value.replace(ERROR_PREFIXES, '') : value);
    } else out[name] = value;
  }
  return out;
}

// The error lines that make a reason, each drawn by its key, one a line, with the mark of the
// lines left out where they lay.
function linesText(params) {
  const list = params.messages.map((m) => (isMessage(m) ? messageText(m.key, m.params, '') : svc(String(m ?? ''))));
  const dropped = Number(params.dropped) || 0;
  if (dropped > 0) {
    const at = Math.max(0, Math.min(list.length, Number(params.dropped_at) || 0));
    list.splice(at, 0, tx('msg.item.lines_left_out', { n: dropped }));
  }
  return list.reduce((a, b) => (a ? tx('msg.item.next_line', { a, b }) : b), null);
}

// A Text for the message key with its params; fallback is the service's text of it.
export function messageText(key, params, fallback) {
  if (key === 'item.reason_lines' && Array.isArray(params?.messages) && params.messages.length) return linesText(params);
  if (knownKey(key)) return tx(`msg.${key}`, paramsOf(key, params));
  return svc(String(fallback ?? '').trim());
}

// The reason of a failed item, the warning of an item, the reason a task ended early.
export const reasonText = (item) => messageText(item.reason_key, item.reason_params, item.reason);
export const warningText = (item) => messageText(item.warning_key, item.warning_params, item.warning);
export const endReasonText = (report) => messageText(report.end_reason_key, report.end_reason_params, report.end_reason);

// A log entry's text by its key (its "message" when the key is unknown).
export const logLineText = (entry) => messageText(entry.key, entry.params, entry.message);

// The failure of an answer ({ error, error_key, error_params }: an envelope, or one item of a
// batch), and the notice of a successful one ({ message, message_key, message_params }).
export const errorMessageText = (answer) => messageText(answer?.error_key, answer?.error_params, answer?.error);
export const noticeText = (answer) => messageText(answer?.message_key, answer?.message_params, answer?.message);
