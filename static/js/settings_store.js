// The user settings of the service's store and their defaults, which only the service
// knows. A save replaces every user setting, so the whole user object, with members this
// page does not know, always goes back.

import { api } from './api.js';
import { isObject } from './values.js';

const objectOr = (v) => (isObject(v) ? v : {});

// { user, steam, defaults }: defaults are the user settings of a store that holds none.
export async function loadSettings() {
  const res = await api('/api/settings');
  const data = res.data || {};
  return { user: objectOr(data.user), steam: objectOr(data.steam), defaults: objectOr(data.defaults) };
}

export async function saveSettings(user) {
  await api('/api/settings', { method: 'POST', json: { user } });
}

// The extraction options, named by the defaults, in their order.
export function optionKeys(defaults) {
  return Object.keys(objectOr(defaults.options));
}

// How output folders are named: "id", "title" or "title_id"; anything else stored gives the default.
export const OUTPUT_NAMES = ['id', 'title', 'title_id'];
export function outputNamesValue(options, defaults) {
  const v = isObject(options) ? options.outputNames : undefined;
  if (OUTPUT_NAMES.includes(v)) return v;
  const d = objectOr(defaults.options).outputNames;
  return OUTPUT_NAMES.includes(d) ? d : 'id';
}

// Reads a boolean option from stored settings, which may hold any JSON value.
export function optionValue(options, key, defaults) {
  const v = isObject(options) ? options[key] : undefined;
  return typeof v === 'boolean' ? v : objectOr(defaults.options)[key] === true;
}
