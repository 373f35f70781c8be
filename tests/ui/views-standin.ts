// Sends the shared client's requests to a stand-in service for the view tests, with the
// client's own token, and keeps track of which requests were open at the same time.

import { afterAll, afterEach, vi } from 'vitest';
import { cleanup } from '@testing-library/preact';
import { removeFakeHost } from './fake-host';
import { api, ApiClient, type RequestOptions } from '../../ui/api';
import { startStandIn, type StandIn, type StandInOptions } from './service-harness';

export interface RoutedService {
  service: StandIn;
  /** Paths requested through the shared client, in the order they were started. */
  started: string[];
  /** Paths whose requests have ended, answered or failed, in the order they ended. */
  settled: string[];
  /** The most requests that were open at once since the last `resetCounts`. */
  maxOpen(): number;
  resetCounts(): void;
  /** Makes requests whose path passes `test` fail on the client side, as an unreachable service would. */
  failWhere(test: (path: string) => boolean): void;
}

export async function routeApiToStandIn(options: StandInOptions = {}): Promise<RoutedService> {
  const service = await startStandIn(options);
  const remote = new ApiClient(service.baseURL);
  const started: string[] = [];
  const settled: string[] = [];
  let open = 0;
  let most = 0;
  let failing: (path: string) => boolean = () => false;
  vi.spyOn(api, 'request').mockImplementation(async (path: string, opts?: RequestOptions) => {
    started.push(path);
    open += 1;
    most = Math.max(most, open);
    try {
      if (failing(path)) throw new TypeError('Failed to fetch');
      remote.setToken(api.getToken());
      return await remote.request(path, opts);
    } finally {
      open -= 1;
      settled.push(path);
    }
  });
  return {
    service,
    started,
    settled,
    maxOpen: () => most,
    resetCounts: () => {
      started.length = 0;
      settled.length = 0;
      most = 0;
      failing = () => false;
    },
    failWhere: (test) => {
      failing = test;
    },
  };
}

/** The clean-up every view test file needs: unmount after each test and drop the counts and
 * faults; at the end stop the service and take the fake host away. */
export function cleanUpViewTests(routed: () => RoutedService): void {
  afterEach(async () => {
    cleanup();
    routed().resetCounts();
    await routed().service.reset();
  });
  afterAll(async () => {
    vi.restoreAllMocks();
    await routed().service.stop();
    removeFakeHost();
  });
}
