import { describe, expect, it } from 'vitest';
import { languageCodes, languageNames, regionName, translate, translateCount } from '../../ui/i18n';
import type { LanguagePack } from '../../ui/lang/pack';

const packs = Object.fromEntries(
  await Promise.all(languageCodes.map(async (code) => [code, ((await import(`../../ui/lang/${code}.ts`)) as { default: LanguagePack }).default] as const)),
);
const englishKeys = Object.keys(packs.en.texts).sort();

describe('translation tables', () => {
  it('hold the same keys, each non-empty, in all six languages', () => {
    for (const code of languageCodes) {
      const table: Record<string, string> = packs[code].texts;
      expect(Object.keys(table).sort(), code).toEqual(englishKeys);
      for (const key of englishKeys) expect(table[key]?.trim(), `${code} ${key}`).toBeTruthy();
    }
  });

  const telling: Record<string, string[]> = {
    'login.title': ['Corvane', 'Corvane', 'Corvane', 'Corvane', 'Corvane', 'Corvane'],
    'btn.connect': ['Connect', 'Подключиться', 'Підключитися', 'Bağlan', '连接', 'Conectar'],
    'status.connecting': ['Connecting...', 'Подключение...', 'Підключення...', 'Bağlanıyor...', '连接中...', 'Conectando...'],
    'status.ip_exposed': ['IP exposed', 'IP открыт', 'IP відкритий', 'IP açık', 'IP 暴露', 'IP expuesta'],
    'meta.trying': ['Trying', 'Пробуем', 'Пробуємо', 'Deneniyor', '正在尝试', 'Intentando'],
    'settings.kill_switch': ['Kill switch', 'Kill switch', 'Kill switch', 'Kill switch', '终止开关', 'Kill switch'],
    'settings.dns': ['DNS', 'DNS', 'DNS', 'DNS', 'DNS', 'DNS'],
    'presets.bypass_desc': Array(6).fill('YouTube, Instagram, Discord, Telegram'),
    'presets.all_traffic_desc': [
      'Everything through VPN',
      'Всё через VPN',
      'Все через VPN',
      'Her şey VPN üzerinden',
      '所有流量通过 VPN',
      'Todo a través de VPN',
    ],
    'login.hint': [
      'Get your account number from Telegram bot',
      'Получите номер аккаунта в Telegram-боте',
      'Отримайте номер в Telegram-боті',
      'Telegram botundan hesap numarası alın',
      '从 Telegram 机器人获取账户号码',
      'Obtén tu número de cuenta del bot de Telegram',
    ],
  };

  it.each(Object.entries(telling))('%s reads exactly as agreed', (key, texts) => {
    expect(languageCodes.map((code) => translate(key, code))).toEqual(texts);
  });

  // Outside names and the three abbreviations are never translated; "..." endings survive.
  const kept = ['VPN', 'DNS', 'IP', 'YouTube', 'Instagram', 'Discord', 'Telegram', 'Steam', 'Epic Games',
    'Xbox Live', 'Netflix', 'Spotify', 'Disney+'];

  it('keep outside names, abbreviations and "..." endings in every language', () => {
    for (const key of englishKeys) {
      const english = translate(key, 'en');
      for (const code of languageCodes) {
        const text = translate(key, code);
        for (const word of kept) if (english.includes(word)) expect(text, `${code} ${key}`).toContain(word);
        expect(text.endsWith('...'), `${code} ${key}`).toBe(english.endsWith('...'));
      }
    }
  });

  it('translate the remaining texts rather than copying the English', () => {
    const sameEverywhere = new Set(['login.title', 'settings.dns', 'settings.kill_switch', 'presets.bypass_desc',
      'presets.gaming_desc', 'presets.streaming_desc']);
    // Units several languages write as English does.
    const sameIn: Record<string, string[]> = { 'unit.mbps': ['tr', 'zh', 'es'], 'unit.ms': ['tr', 'es'] };
    for (const code of languageCodes.filter((c) => c !== 'en')) {
      for (const key of englishKeys.filter((k) => !sameEverywhere.has(k) && !sameIn[k]?.includes(code))) {
        expect(translate(key, code), `${code} ${key}`).not.toBe(translate(key, 'en'));
      }
    }
  });
});

describe('translateCount', () => {
  it.each([
    ['en', 1, '1 server'],
    ['en', 3, '3 servers'],
    ['en', 0, '0 servers'],
    ['ru', 1, '1 сервер'],
    ['ru', 3, '3 сервера'],
    ['ru', 5, '5 серверов'],
    ['ru', 21, '21 сервер'],
    ['uk', 22, '22 сервери'],
    ['uk', 11, '11 серверів'],
    ['tr', 2, '2 sunucu'],
    ['es', 1, '1 servidor'],
    ['de', 2, '2 servers'],
  ])('%s, %d: %j', (language, count, text) => {
    expect(translateCount('servers.count', count, language)).toBe(text);
  });
});

describe('regionName', () => {
  it.each([
    ['NL', 'ru', 'Нидерланды'],
    ['DE', 'es', 'Alemania'],
    ['JP', 'zh', '日本'],
    ['IS', 'en', 'Iceland'],
    ['XX', 'en', null],
    ['not a code', 'en', null],
  ])('%s in %s: %j', (code, language, name) => {
    expect(regionName(code, language)).toBe(name);
  });
});

describe('translate', () => {
  it.each([
    ['btn.connect', 'es', 'Conectar'],
    ['btn.connect', 'de', 'Connect'],
    ['btn.connect', '', 'Connect'],
    ['btn.connect', 'constructor', 'Connect'],
    ['status.unknown', 'en', 'status.unknown'],
    ['status.unknown', 'ru', 'status.unknown'],
    ['toString', 'en', 'toString'],
    ['settings.title', 'zh', '设置'],
  ])('%s in %j gives %j', (key, code, expected) => {
    expect(translate(key, code)).toBe(expected);
  });
});

describe('languageNames', () => {
  it('gives each language its own name and nothing for other codes', () => {
    expect(languageCodes.map((code) => languageNames[code])).toEqual([
      'English',
      'Русский',
      'Українська',
      'Türkçe',
      '中文',
      'Español',
    ]);
    for (const code of ['de', '', 'EN', 'constructor', '__proto__']) expect(languageNames[code]).toBeUndefined();
  });
});
