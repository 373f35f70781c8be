// The country list: search, one row per country with its code, city, server count and ping,
// and the pick that becomes the current server.

import { useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import { invokeCommand } from '../bridge';
import { navigate } from '../router';
import { appStore, t } from '../store';
import '../styles/views.css';
import { BackHeader, onRovingKey, PageFrame, RadioCircle, rovingTabIndex } from './controls';
import { countryCode } from './country-codes';
import {
  countryDisplayName,
  type CountryEntry,
  type CountrySource,
  fallbackCountries,
  filterCountries,
  loadCountries,
  pingText,
  serverSubLine,
} from './servers-logic';
import { measureCountryPings, type PingSources } from './servers-pings';

function SearchIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" fill="none" aria-hidden="true">
      <circle cx="6" cy="6" r="4" stroke="var(--text-dim)" stroke-width="1.4" />
      <path d="M10 10L12.5 12.5" stroke="var(--text-dim)" stroke-width="1.4" stroke-linecap="round" />
    </svg>
  );
}

/** A country with nodes becomes the current server; the dashboard shows again either way. */
function pick(entry: CountryEntry): void {
  if (entry.nodes.length > 0) appStore.setCurrentServer(entry.name);
  navigate('/');
}

function ServerRow({ entry, tabIndex }: { entry: CountryEntry; tabIndex: number }) {
  const language = appStore.settings.value.language;
  const chosen = appStore.currentServer.value === entry.name;
  return (
    <button
      type="button"
      class="server-item"
      data-roving
      tabIndex={tabIndex}
      aria-current={chosen ? 'true' : undefined}
      onClick={() => pick(entry)}
    >
      <span class="country-flag" aria-hidden="true">
        {countryCode(entry.name)}
      </span>
      <div class="server-item-body">
        <div class="server-item-name">{countryDisplayName(entry.name, language)}</div>
        <div class="server-item-sub">{serverSubLine(entry, language)}</div>
      </div>
      <span class="server-item-ping">{pingText(entry.ping, t('unit.ms'))}</span>
      <RadioCircle active={chosen} />
    </button>
  );
}

/** One stop for Tab; the arrow keys walk the rows. */
function ServerList({ entries }: { entries: CountryEntry[] }) {
  if (entries.length === 0) return <div class="list-note">{t('servers.none_found')}</div>;
  const chosenAt = entries.findIndex((e) => e.name === appStore.currentServer.value);
  return (
    <div class="server-list" role="group" aria-label={t('servers.title')} onKeyDown={(e) => onRovingKey(e)}>
      {entries.map((entry, i) => (
        <ServerRow key={`${i}:${entry.name}`} entry={entry} tabIndex={rovingTabIndex(i, chosenAt)} />
      ))}
    </div>
  );
}

/**
 * Loads once per showing, then measures the pings of what the service listed; a request still
 * running when the view is left changes nothing.
 */
function useCountries(source: CountrySource, pings: PingSources): { countries: CountryEntry[]; loading: boolean } {
  const [countries, setCountries] = useState<CountryEntry[]>([]);
  const [loading, setLoading] = useState(true);
  useEffect(() => {
    let shown = true;
    loadCountries(source)
      .catch(() => ({ entries: fallbackCountries(), fromService: false }))
      .then(async ({ entries, fromService }) => {
        if (!shown) return;
        setCountries(entries);
        setLoading(false);
        if (!fromService || entries.length === 0) return;
        const measured = await measureCountryPings(entries, pings, () => shown);
        if (shown) setCountries(measured);
      });
    return () => {
      shown = false;
    };
  }, [source, pings]);
  return { countries, loading };
}

const servicePings: PingSources = {
  generateConfig: (nodeId, protocol, transport) => api.generateConfig(nodeId, protocol, transport),
  invoke: invokeCommand,
};

export function ServersView() {
  const { countries, loading } = useCountries(api, servicePings);
  const [search, setSearch] = useState('');
  return (
    <PageFrame header={<BackHeader title={t('servers.title')} />}>
      <div class="search-wrap">
        <SearchIcon />
        <input
          class="search-input"
          type="text"
          aria-label={t('servers.search')}
          value={search}
          placeholder={`${t('servers.search')}...`}
          spellcheck={false}
          onInput={(e) => setSearch(e.currentTarget.value)}
        />
      </div>
      {loading ? (
        <div class="list-note">{t('servers.loading')}</div>
      ) : (
        <ServerList entries={filterCountries(countries, search, (name) => countryDisplayName(name, appStore.settings.value.language))} />
      )}
    </PageFrame>
  );
}
