// The country list: search, sort, one row per country with its code, city, server count and
// ping, and the pick that the next connect goes to.

import { useCallback, useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import { invokeCommand } from '../bridge';
import { navigate } from '../router';
import { appStore, t } from '../store';
import { requestReconnect } from '../tray-actions';
import '../styles/views.css';
import { BackHeader, onRovingKey, PageFrame, PrimaryButton, RadioCircle, rovingTabIndex } from './controls';
import { countryCode } from './country-codes';
import {
  countryDisplayName,
  type CountryEntry,
  type CountrySource,
  filterCountries,
  loadCountries,
  pingText,
  serverSubLine,
  sortCountries,
  type SortOrder,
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

/**
 * A country with nodes becomes the pick; a running tunnel moves to it without a question. The
 * dashboard shows again either way.
 */
function pick(entry: CountryEntry): void {
  if (entry.nodes.length > 0 && appStore.pickedCountry.peek() !== entry.name) {
    appStore.setPickedCountry(entry.name);
    requestReconnect();
  }
  navigate('/');
}

function ServerRow({ entry, tabIndex }: { entry: CountryEntry; tabIndex: number }) {
  const language = appStore.settings.value.language;
  const active = appStore.pickedCountry.value === entry.name;
  return (
    <button
      type="button"
      class="server-item"
      data-roving
      tabIndex={tabIndex}
      aria-pressed={active}
      onClick={() => pick(entry)}
    >
      <span class="country-flag" aria-hidden="true">
        {countryCode(entry.name)}
      </span>
      <span class="server-item-body">
        <span class="server-item-name">{countryDisplayName(entry.name, language)}</span>
        <span class="server-item-sub">{serverSubLine(entry, language)}</span>
      </span>
      <span class="server-item-ping">{pingText(entry.ping, t('unit.ms'))}</span>
      <RadioCircle active={active} />
    </button>
  );
}

/** One stop for Tab; the arrow keys walk the rows. */
function ServerList({ entries }: { entries: CountryEntry[] }) {
  if (entries.length === 0) return <div class="list-note">{t('servers.none_found')}</div>;
  const chosenAt = entries.findIndex((e) => e.name === appStore.pickedCountry.value);
  return (
    <div class="server-list" role="group" aria-label={t('servers.title')} onKeyDown={(e) => onRovingKey(e)}>
      {entries.map((entry, i) => (
        <ServerRow key={`${i}:${entry.name}`} entry={entry} tabIndex={rovingTabIndex(i, chosenAt)} />
      ))}
    </div>
  );
}

type Loaded = { state: 'loading' } | { state: 'unreachable' } | { state: 'ready'; countries: CountryEntry[] };

/**
 * Loads once per showing (and again on retry), then measures the pings of what the service
 * listed; a request still running when the view is left changes nothing.
 */
function useCountries(source: CountrySource, pings: PingSources): { loaded: Loaded; retry: () => void } {
  const [loaded, setLoaded] = useState<Loaded>({ state: 'loading' });
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let shown = true;
    void loadCountries(source).then(async ({ entries, fromService }) => {
      if (!shown) return;
      if (!fromService) return setLoaded({ state: 'unreachable' });
      setLoaded({ state: 'ready', countries: entries });
      if (entries.length === 0) return;
      const measured = await measureCountryPings(entries, pings, () => shown);
      if (shown) setLoaded({ state: 'ready', countries: measured });
    });
    return () => {
      shown = false;
    };
  }, [source, pings, attempt]);
  const retry = useCallback(() => {
    setLoaded({ state: 'loading' });
    setAttempt((n) => n + 1);
  }, []);
  return { loaded, retry };
}

const servicePings: PingSources = {
  generateConfig: (nodeId, protocol, transport) => api.generateConfig(nodeId, protocol, transport),
  invoke: invokeCommand,
};

function SortChoice({ order, onChange }: { order: SortOrder; onChange: (order: SortOrder) => void }) {
  const option = (value: SortOrder, key: string) => (
    <button type="button" class="sort-option" aria-pressed={order === value} onClick={() => onChange(value)}>
      {t(key)}
    </button>
  );
  return (
    <div class="sort-row" role="group" aria-label={t('servers.sort')}>
      <span class="sort-label">{t('servers.sort')}</span>
      {option('name', 'servers.sort_name')}
      {option('ping', 'servers.sort_ping')}
    </div>
  );
}

function Unreachable({ onRetry }: { onRetry: () => void }) {
  return (
    <div class="list-note unreachable">
      <p>{t('fail.service_unreachable')}</p>
      <PrimaryButton onClick={onRetry}>{t('btn.try_again')}</PrimaryButton>
    </div>
  );
}

export function ServersView() {
  const { loaded, retry } = useCountries(api, servicePings);
  const [search, setSearch] = useState('');
  const [order, setOrder] = useState<SortOrder>('name');
  const language = appStore.settings.value.language;
  const shownName = (name: string) => countryDisplayName(name, language);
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
      <SortChoice order={order} onChange={setOrder} />
      {loaded.state === 'loading' && <div class="list-note">{t('servers.loading')}</div>}
      {loaded.state === 'unreachable' && <Unreachable onRetry={retry} />}
      {loaded.state === 'ready' && (
        <ServerList entries={sortCountries(filterCountries(loaded.countries, search, shownName), order, language, shownName)} />
      )}
    </PageFrame>
  );
}
