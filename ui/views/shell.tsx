// The frame around the views: picks the view for the current path, keeps users without a
// session on the login view, and follows the theme setting.

import { useLayoutEffect } from 'preact/hooks';
import { useSignalEffect } from '@preact/signals';
import type { ComponentChildren, ComponentType } from 'preact';
import { appStore } from '../store';
import { currentPath, matchRoute, replaceRoute, type Route } from '../router';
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

export function ThemeSwitch({ children }: { children?: ComponentChildren }) {
  useSignalEffect(() => {
    document.documentElement.classList.toggle('theme-light', appStore.settings.value.theme === 'light');
  });
  return <>{children}</>;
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
  return (
    <ThemeSwitch>
      <RouteView />
    </ThemeSwitch>
  );
}
