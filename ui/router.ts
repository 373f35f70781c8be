// Path routing over the page's own history. The current path is a signal, so the shell
// redraws when a view navigates or the user goes back.

import { signal, type ReadonlySignal } from '@preact/signals';

export const routes = ['/login', '/', '/servers', '/presets', '/settings'] as const;
export type Route = (typeof routes)[number];

function locationPath(): string {
  return typeof location === 'undefined' ? '/' : location.pathname;
}

const path = signal(locationPath());
export const currentPath: ReadonlySignal<string> = path;

if (typeof window !== 'undefined') {
  window.addEventListener('popstate', () => {
    path.value = locationPath();
  });
}

/** The route a path shows: letter case and trailing slashes do not matter. */
export function matchRoute(pathname: string): Route | null {
  const normal = pathname.toLowerCase().replace(/\/+$/, '') || '/';
  return (routes as readonly string[]).includes(normal) ? (normal as Route) : null;
}

/** Goes to a route and adds a history entry. */
export function navigate(to: string): void {
  history.pushState(null, '', to);
  path.value = locationPath();
}

/** Puts a route in place of the current history entry, so going back skips the refused path. */
export function replaceRoute(to: string): void {
  history.replaceState(null, '', to);
  path.value = locationPath();
}
