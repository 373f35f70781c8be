// Fixed interface texts in the six languages the program speaks. English is part of the page's
// own script: it is the default and the fallback. Every other language is a chunk of its own,
// loaded before the page shows it, so the page carries only the texts of the chosen language.
// A lookup never fails: a language not loaded (or that would not load) reads in English.

import { signal } from '@preact/signals';
import en from './lang/en';
import type { LanguagePack } from './lang/pack';

export type { TranslationKey } from './lang/en';

/** The languages in the order the settings offer them. */
export const languageCodes = ['en', 'ru', 'uk', 'tr', 'zh', 'es'] as const;
export type LanguageCode = (typeof languageCodes)[number];

type Chunk = () => Promise<{ default: LanguagePack }>;

// Spelled out one by one: each dynamic import becomes a chunk of its own in the build.
const chunks: Readonly<Record<Exclude<LanguageCode, 'en'>, Chunk>> = {
  ru: () => import('./lang/ru'),
  uk: () => import('./lang/uk'),
  tr: () => import('./lang/tr'),
  zh: () => import('./lang/zh'),
  es: () => import('./lang/es'),
};

// The languages loaded so far. A signal: whatever reads a text is drawn again when one arrives.
const packs = signal<Readonly<Partial<Record<LanguageCode, LanguagePack>>>>({ en });
const loading = new Map<LanguageCode, Promise<boolean>>();

// Own members only, so a stored code such as "constructor" is no language.
function isLanguageCode(language: string): language is LanguageCode {
  return language === 'en' || Object.hasOwn(chunks, language);
}

/**
 * Loads a language's texts. True once they can be shown; false for a code outside the six, or
 * when its chunk would not load: the page then reads English, and a later call tries again.
 */
export function loadLanguage(language: string): Promise<boolean> {
  if (!isLanguageCode(language)) return Promise.resolve(false);
  if (packs.peek()[language]) return Promise.resolve(true);
  const started = loading.get(language);
  if (started) return started;
  const load = chunks[language as Exclude<LanguageCode, 'en'>]()
    .then(
      (module) => {
        packs.value = { ...packs.peek(), [language]: module.default };
        return true;
      },
      () => false,
    )
    .finally(() => loading.delete(language));
  loading.set(language, load);
  return load;
}

/** The language the texts are shown in: the chosen one once its texts are loaded, else English. */
export function shownLanguage(language: string): LanguageCode {
  return isLanguageCode(language) && packs.value[language] ? language : 'en';
}

/** Each language's name for itself. */
// Without a prototype, so a stored code such as "constructor" finds no name.
export const languageNames: Readonly<Record<string, string | undefined>> = Object.freeze(
  Object.assign(Object.create(null) as Record<string, string>, {
    en: 'English',
    ru: 'Русский',
    uk: 'Українська',
    tr: 'Türkçe',
    zh: '中文',
    es: 'Español',
  }),
);

function lookup(language: LanguageCode, key: string): string | undefined {
  const table: Record<string, string> | undefined = packs.value[language]?.texts;
  return table && Object.hasOwn(table, key) ? table[key] : undefined;
}

/** The text of `key` in `language`, else in English, else the key itself. */
export function translate(key: string, language: string): string {
  return lookup(shownLanguage(language), key) || lookup('en', key) || key;
}

/** The counted text of `key` for `count`, in the form the language's plural rules pick. */
export function translateCount(key: string, count: number, language: string): string {
  const code = shownLanguage(language);
  const counted = packs.value[code]!.counted;
  if (!Object.hasOwn(counted, key)) return key;
  const forms = counted[key];
  const form = forms[new Intl.PluralRules(code).select(count)] ?? forms.other;
  return form.replace('{n}', new Intl.NumberFormat(code).format(count));
}

/** A region's name in the language, from its ISO 3166 code; null when the code is unknown. */
export function regionName(code: string, language: string): string | null {
  try {
    const name = new Intl.DisplayNames([shownLanguage(language)], { type: 'region', fallback: 'none' }).of(code);
    return name ?? null;
  } catch {
    return null;
  }
}
