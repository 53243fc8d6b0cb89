// The language the pages are shown in: "zh" or "en". Kept apart so that the formatting
// helpers and the text tables both read it without importing each other.

export const LANGUAGES = ['zh', 'en'];
const TAGS = { zh: 'zh-CN', en: 'en' };

let current = 'zh';

export function language() {
  return current;
}

export function setCurrentLanguage(lang) {
  current = LANGUAGES.includes(lang) ? lang : 'zh';
}

// The BCP 47 tag of the language, for <html lang> and Intl.
export function localeTag(lang = current) {
  return TAGS[lang] || TAGS.zh;
}

// The page's language for the browser's list of preferred languages: the first of them that
// is Chinese (any "zh") or English decides; English when there is neither.
export function browserLanguage(list) {
  for (const tag of list || []) {
    const l = String(tag).toLowerCase();
    if (l === 'zh' || l.startsWith('zh-')) return 'zh';
    if (l === 'en' || l.startsWith('en-')) return 'en';
  }
  return 'en';
}
