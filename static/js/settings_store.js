// The user settings of the service's store. A save replaces every user setting, so the
// whole user object, with members this page does not know, always goes back.

import { api } from './api.js';
import { isObject } from './values.js';
import { DEFAULT_OPTIONS } from './defaults.js';

export async function loadSettings() {
  const res = await api('/api/settings');
  const data = res.data || {};
  const user = isObject(data.user) ? data.user : {};
  const steam = data.steam && typeof data.steam === 'object' ? data.steam : {};
  return { user, steam };
}

export async function saveSettings(user) {
  await api('/api/settings', { method: 'POST', json: { user } });
}

// Reads a boolean option from stored settings, which may hold any JSON value.
export function optionValue(options, key) {
  const v = options && typeof options === 'object' ? options[key] : undefined;
  return typeof v === 'boolean' ? v : DEFAULT_OPTIONS[key];
}
