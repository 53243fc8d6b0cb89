// The switch 中文 / English in the top bar of both pages. A choice applies at once, here and
// in the other open pages (through the browser's storage), and is kept in the user
// settings as "language", so that it follows the settings store.

import { language, setLanguage, onLanguageChange, tx } from './i18n.js';
import { errorText } from './api.js';
import { toast } from './notify.js';
import { loadSettings, saveSettings } from './settings_store.js';

// The stored settings are read anew before the save, so that a save of another page in
// the meantime is not undone; resolves to the language saved, or '' when it failed.
async function saveChoice(lang) {
  try {
    const { user } = await loadSettings();
    if (user.language === lang) return lang;
    await saveSettings({ ...user, language: lang });
    return lang;
  } catch (e) {
    toast(tx('lang.saveFailed', { error: errorText(e) }), 'warning');
    return '';
  }
}

// group: the element holding one button per language (data-lang). onSaved(lang) tells the
// page that the store now holds the choice.
export function initLanguageSwitch(group, { onSaved = () => {} } = {}) {
  const buttons = Array.from(group.querySelectorAll('button[data-lang]'));
  const mark = () => {
    for (const b of buttons) b.setAttribute('aria-pressed', String(b.dataset.lang === language()));
  };
  mark();
  onLanguageChange(mark);
  for (const b of buttons) {
    b.addEventListener('click', async () => {
      const lang = b.dataset.lang;
      setLanguage(lang);
      mark();
      if (await saveChoice(lang)) onSaved(lang);
    });
  }
}
