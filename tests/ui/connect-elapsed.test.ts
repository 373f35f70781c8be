import { expect, it } from 'vitest';
import { elapsedText } from '../../ui/connect-elapsed';

it.each([
  [0, '00:00'],
  [7, '00:07'],
  [59, '00:59'],
  [60, '01:00'],
  [3599, '59:59'],
  [3600, '1:00:00'],
  [3661, '1:01:01'],
  [86399, '23:59:59'],
  [360000, '100:00:00'],
])('%i seconds read %s', (seconds, text) => {
  expect(elapsedText(seconds)).toBe(text);
});
