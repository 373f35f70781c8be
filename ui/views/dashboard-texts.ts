// The connection's own messages in the user's language. The connect code keeps its English
// texts as values; they are turned into the user's words only where they are shown.

import { CONNECTION_FAILED, CONNECTION_LOST, NO_SERVERS, PARSE_FAILED } from '../connect';

const MESSAGE_KEYS: ReadonlyArray<readonly [string, string]> = [
  [NO_SERVERS, 'status.no_servers'],
  [CONNECTION_FAILED, 'status.connection_failed'],
  [CONNECTION_LOST, 'status.connection_lost'],
  [PARSE_FAILED, 'status.parse_failed'],
];

/**
 * A known message, alone or followed by its cause (". " and a text already in the user's
 * language), with the known part translated; anything else as it is.
 */
export function translatedMessage(message: string, tr: (key: string) => string): string {
  for (const [english, key] of MESSAGE_KEYS) {
    if (message === english || message.startsWith(`${english}. `)) return tr(key) + message.slice(english.length);
  }
  return message;
}
