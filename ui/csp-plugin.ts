// The page's Content-Security-Policy, written into the built page as its first element: the
// program's own origin for scripts, styles, fonts and images, the service's origin for
// connections, and nothing else. The page then cannot load or send anything elsewhere, even
// if some text it shows were ever taken for markup.

import type { Plugin } from 'vite';

/** The policy for a page whose service lives at `serviceBaseUrl` (scheme and host). */
export function contentSecurityPolicy(serviceBaseUrl: string): string {
  const service = new URL(serviceBaseUrl).origin;
  // An origin is a scheme, a host and a port; anything else (a ";" in a host) would end the
  // directive and let the rest read as a policy of its own.
  if (!/^https?:\/\/[A-Za-z0-9.\-[\]:]+$/.test(service)) {
    throw new Error(`the service address ${serviceBaseUrl} has no usable origin`);
  }
  return [
    "default-src 'none'",
    "script-src 'self'",
    "style-src 'self'",
    "font-src 'self'",
    "img-src 'self'",
    `connect-src ${service}`,
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}

/** Only the built page carries it: the dev server injects scripts of its own. */
export function cspPlugin(serviceBaseUrl: string): Plugin {
  const policy = contentSecurityPolicy(serviceBaseUrl);
  return {
    name: 'corvane-csp',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler: () => [
        { tag: 'meta', attrs: { 'http-equiv': 'Content-Security-Policy', content: policy }, injectTo: 'head-prepend' },
      ],
    },
  };
}
