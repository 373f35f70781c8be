// One stand-in service for a whole test file: started before its tests, its faults and request
// log dropped before each test, stopped at the end. The returned object stands for the running
// service, so test files can use it at their top level.

import { afterAll, beforeAll, beforeEach } from 'vitest';
import { startStandIn, type StandIn, type StandInOptions } from './service-harness';

export function useStandIn(options: StandInOptions = {}): StandIn {
  let running: StandIn | undefined;
  beforeAll(async () => {
    running = await startStandIn(options);
  });
  afterAll(async () => {
    await running?.stop();
  });
  beforeEach(async () => {
    await running!.reset();
  });
  return new Proxy({} as StandIn, {
    get(_target, key) {
      if (!running) throw new Error('the stand-in service is not running yet');
      const value: unknown = Reflect.get(running, key);
      return typeof value === 'function' ? value.bind(running) : value;
    },
  });
}
