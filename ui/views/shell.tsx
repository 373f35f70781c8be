// The frame around the views: picks the view for the current path, keeps users without a
// session on the login view, follows the theme and language settings, and goes back on Escape.

import { useEffect, useLayoutEffect } from 'preact/hooks';
import { signal, useSignalEffect } from '@preact/signals';
import type { ComponentChildren, ComponentType } from 'preact';
import { appStore } from '../store';
import { shownLanguage } from '../i18n';
import { currentPath, matchRoute, navigate, replaceRoute, type Route } from '../router';
import { LoginView } from './login';
import { DashboardView } from './dashboard';
import { ServersView } from './servers';
import { PresetsView } from './presets';
import { SettingsView } from './settings';

const guardedViews: Record<Exclude<Route, '/login'>, ComponentType> = {
  '/': DashboardView,
  '/servers': ServersView,
  '/presets': PresetsView,
  '/settings': SettingsView,
};

/** Replaces the current route once shown; renders nothing. */
function Redirect({ to }: { to: string }) {
  useLayoutEffect(() => replaceRoute(to), [to]);
  return null;
}

export function SessionGuard({ children }: { children?: ComponentChildren }) {
  return appStore.isLoggedIn.value ? <>{children}</> : <Redirect to="/login" />;
}

/** Light when chosen, or when following a system that prefers light; dark otherwise. */
export function drawsLight(theme: string, systemPrefersLight: boolean): boolean {
  return theme === 'light' || (theme === 'system' && systemPrefersLight);
}

const systemLight = signal(false);
if (typeof window !== 'undefined' && typeof window.matchMedia === 'function') {
  const query = window.matchMedia('(prefers-color-scheme: light)');
  systemLight.value = query.matches;
  query.addEventListener?.('change', (e) => (systemLight.value = e.matches));
}

export function ThemeSwitch({ children }: { children?: ComponentChildren }) {
  useSignalEffect(() => {
    const { theme, language } = appStore.settings.value;
    const root = document.documentElement;
    root.classList.toggle('theme-light', drawsLight(theme, systemLight.value));
    // Screen readers pick their voice by it.
    root.lang = shownLanguage(language);
  });
  return <>{children}</>;
}

const SUB_VIEWS: ReadonlySet<string> = new Set(['/servers', '/presets', '/settings']);

/** Escape leaves a sub-view for the dashboard, as its back button does. */
function useEscapeGoesBack(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      if (!SUB_VIEWS.has(matchRoute(currentPath.peek()) ?? '')) return;
      e.preventDefault();
      navigate('/');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

function RouteView() {
  const route = matchRoute(currentPath.value);
  if (route === null) return <Redirect to="/" />;
  if (route === '/login') return <LoginView />;
  const View = guardedViews[route];
  // Keyed by route so a view's own state starts afresh on every visit.
  return (
    <SessionGuard>
      <View key={route} />
    </SessionGuard>
  );
}

export function Shell() {
  useEscapeGoesBack();
  return (
    <ThemeSwitch>
      <RouteView />
    </ThemeSwitch>
  );
}
