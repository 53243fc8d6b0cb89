// What the pages show of a project record of a scan: its title and its type.

import { asText } from './values.js';

// The project types in the order the type sort uses.
export const PROJECT_TYPES = ['scene', 'video', 'web', 'application'];
export const TYPE_NAMES = { scene: '场景', video: '视频', web: '网页', application: '应用' };

export function displayTitle(file) {
  return asText(file.title) || asText(file.dir) || asText(file.name);
}

export function projectType(file) {
  if (TYPE_NAMES[file.type]) return file.type;
  if (file.is_scene) return 'scene';
  if (file.is_video) return 'video';
  if (file.is_web) return 'web';
  if (file.is_application) return 'application';
  return '';
}
