// Why something failed and what to do, in the user's language: the back end's and the
// service's refusals are read here once, so every view explains a failure the same way.

import { ApiError } from './api';
import { type HostSystem, hostSystem } from './host-system';

type Translate = (key: string) => string;

/** `text` with each "{name}" replaced by its value. */
export function fill(text: string, values: Record<string, string>): string {
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (Object.hasOwn(values, name) ? values[name] : whole));
}

const TUNNEL_MISSING = 'sing-box not found at: ';
/** The back end's words when Corvane's background service does not answer, or will not serve this user. */
export const LOCAL_SERVICE_MISSING = "Corvane's service is not running";
const LOCAL_SERVICE_REFUSED = "Corvane's service refused user ";
/** What to type on Linux to start the background service, or to be let in by it. */
export const START_SERVICE_COMMAND = 'sudo systemctl start corvane';
export const JOIN_GROUP_COMMAND = 'sudo usermod -aG corvane $USER';
const TUNNEL_EXITED = 'sing-box exited during start-up: ';

const textOf = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : '';

/**
 * The fetch API rejects with a TypeError whatever went wrong on the way ("Failed to fetch",
 * "Load failed"; some engines a DOMException named NetworkError); an answer that is no JSON
 * means something else answered.
 */
export function isServiceUnreachable(error: unknown): boolean {
  // By name: the error may come from another realm than this page's TypeError.
  const name = (error as { name?: unknown } | null)?.name;
  return !(error instanceof ApiError) && (name === 'TypeError' || name === 'SyntaxError' || name === 'NetworkError');
}

/** A refusal or failure of the service, explained; `signIn` reads a 401 as a wrong number. */
export function serviceFailureText(error: unknown, t: Translate, signIn = false): string {
  if (error instanceof ApiError) {
    if (error.status === 401) return t(signIn ? 'fail.account_invalid' : 'fail.session_ended');
    if (error.status === 402 || /subscription/i.test(error.message)) return t('fail.subscription_inactive');
    if (error.status >= 500) return t('fail.service_unreachable');
    return fill(t('fail.service_refused'), { reason: error.message });
  }
  const text = textOf(error);
  // An answer the client could not use (no token in it, say) came from a service that answered.
  if (text && !isServiceUnreachable(error)) return fill(t('fail.service_refused'), { reason: text });
  return t('fail.service_unreachable');
}

/** What to do about the background service, in words and, where one helps, a command to type. */
export interface ServiceHelp {
  text: string;
  command: string;
}

/** The service does not answer: Linux starts it with systemd, Windows from Services. */
export function serviceMissingHelp(t: Translate, system: HostSystem = hostSystem()): ServiceHelp {
  return system === 'windows'
    ? { text: `${t('local.missing')} ${t('local.start_hint_windows')}`, command: '' }
    : { text: `${t('local.missing')} ${t('local.start_hint')}`, command: START_SERVICE_COMMAND };
}

/** The service will not serve this user: each system has its own group to join. */
export function serviceRefusedHelp(t: Translate, system: HostSystem = hostSystem()): ServiceHelp {
  return system === 'windows'
    ? { text: t('local.refused_windows'), command: '' }
    : { text: t('local.refused'), command: JOIN_GROUP_COMMAND };
}

const helpLine = ({ text, command }: ServiceHelp) => (command ? `${text} ${command}` : text);

/** A connect's failure: the tunnel program's own trouble, or the service's. */
export function connectFailureText(error: unknown, t: Translate, system: HostSystem = hostSystem()): string {
  if (error instanceof ApiError || isServiceUnreachable(error)) return serviceFailureText(error, t);
  const text = textOf(error);
  if (text === LOCAL_SERVICE_MISSING) return helpLine(serviceMissingHelp(t, system));
  if (text.startsWith(LOCAL_SERVICE_REFUSED)) return helpLine(serviceRefusedHelp(t, system));
  if (text.startsWith(TUNNEL_MISSING)) return fill(t('fail.tunnel_missing'), { path: text.slice(TUNNEL_MISSING.length) });
  if (text.startsWith(TUNNEL_EXITED)) return fill(t('fail.tunnel_refused'), { reason: text.slice(TUNNEL_EXITED.length) });
  return text ? fill(t('fail.tunnel_other'), { reason: text }) : '';
}
