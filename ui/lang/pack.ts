// What one language module holds: every fixed text, and the counted texts with one form per
// plural category of the language ("{n}" is the number).

import type { TranslationKey } from './en';

export type Table = Record<TranslationKey, string>;

export type PluralForms = Partial<Record<Intl.LDMLPluralRule, string>> & { other: string };

export interface LanguagePack {
  texts: Table;
  counted: Readonly<Record<string, PluralForms>>;
}
