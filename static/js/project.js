// What the pages show of a project record of a scan: its title and its type.

import { asText } from './values.js';
import { tx } from './i18n.js';

// The project types in the order the type sort uses.
export const PROJECT_TYPES = ['scene', 'video', 'web', 'application'];

// The type's name as a text of the tables.
export function typeName(type) {
  return tx(PROJECT_TYPES.includes(type) ? `type.${type}` : 'type.unknown');
}

export function displayTitle(file) {
  return asText(file.title) || asText(file.dir) || asText(file.name);
}

export function projectType(file) {
  if (PROJECT_TYPES.includes(file.type)) return file.type;
  if (file.is_scene) return 'scene';
  if (file.is_video) return 'video';
  if (file.is_web) return 'web';
  if (file.is_application) return 'application';
  return '';
}
