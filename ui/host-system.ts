// Which desktop system the page runs on, read from the web view's user agent (WebView2 names
// Windows; WebKitGTK names X11 and Linux). It only picks the words of a hint, never what a
// command does.

export type HostSystem = 'windows' | 'linux';

export function hostSystem(agent: string = globalThis.navigator?.userAgent ?? ''): HostSystem {
  return /\bWindows\b/.test(agent) ? 'windows' : 'linux';
}
