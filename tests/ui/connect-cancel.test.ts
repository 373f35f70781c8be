// A connect that a later disconnect or connect overtook during its start delay: the page knows
// it asked for something later, and takes the refusal as the user's change of mind.

import { afterEach, describe, expect, it } from 'vitest';
import { CONNECTION_FAILED, createDashboardOpening } from '../../ui/connect';
import { installHost, link, makeDeps, nodes, scriptedService, settle } from './connect-fixtures';

afterEach(() => {
  delete window.corvane;
});

interface Starting {
  server: string;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

/** A back end whose connects wait, as in the start delay, until the test ends each one. */
function slowBackEnd() {
  const starting: Starting[] = [];
  const host = installHost({
    vpn_connect: (args) =>
      new Promise((resolve, reject) => {
        const server = (args.params as { server: { name: string } }).server.name;
        starting.push({ server, resolve, reject });
      }),
    vpn_disconnect: () => 'Disconnected',
  });
  const connectCalls = () => host.invoke.mock.calls.filter(([c]) => c === 'vpn_connect').length;
  return { starting, connectCalls };
}

/** What the back end answers a connect that a later request took over. */
const CANCEL_TEXT = 'connection cancelled by a later request';

const allTransports = { reality: { config: link('reality') }, ws: { config: link('ws') }, grpc: { config: link('grpc') } };

describe('a connect overtaken by a later request', () => {
  it.each([
    ["with the back end's own text", CANCEL_TEXT],
    ['with any other text', 'sing-box exited during start-up: exit code 1'],
    ['wrapped in an Error', new Error(CANCEL_TEXT)],
  ])('stops at once when a disconnect came first, whatever the refusal says (%s)', async (_name, refusal) => {
    const { starting, connectCalls } = slowBackEnd();
    const service = scriptedService(allTransports);
    const { deps, store, log } = makeDeps(service);
    store.setCurrentServer('Germany');
    const opening = createDashboardOpening(deps);

    const done = opening.connectToNode(nodes[0]);
    await settle();
    await opening.disconnectTunnel();
    starting[0]!.reject(refusal);
    await done;

    expect(service.generateConfig.mock.calls.map((c) => c[2])).toEqual(['reality']);
    expect(connectCalls()).toBe(1);
    expect(log.warn).not.toHaveBeenCalled();
    expect(log.error).not.toHaveBeenCalled();
    expect([opening.busy.value, opening.message.value]).toEqual([false, '']);
    expect(store.connected.value).toBe(false);
  });

  it("takes the back end's cancel text with no later request as an ordinary failure", async () => {
    const { starting } = slowBackEnd();
    const { deps, log } = makeDeps(scriptedService({ reality: { config: link('reality') } }));
    const opening = createDashboardOpening(deps);
    const done = opening.connectToNode(nodes[0]);
    await settle();
    starting[0]!.reject(CANCEL_TEXT);
    await done;
    expect(log.warn.mock.calls.map((c) => c[0])).toEqual(['Reality failed:', 'WebSocket failed:', 'gRPC failed:', 'WireGuard failed:']);
    expect(opening.message.value).toBe(CONNECTION_FAILED);
  });

  it.each([
    ['the disconnect answers first', true],
    ['the refusal arrives before its answer', false],
  ])('ends disconnected when a disconnect came during the start delay and %s', async (_name, disconnectFirst) => {
    const { starting, connectCalls } = slowBackEnd();
    const { deps, store, log } = makeDeps(scriptedService(allTransports));
    const opening = createDashboardOpening(deps);

    const done = opening.connectToNode(nodes[0]);
    await settle();
    expect(opening.busy.value).toBe(true);
    // Either way the disconnect was asked for before the refusal came.
    const disconnecting = opening.disconnectTunnel();
    if (disconnectFirst) await disconnecting;
    starting[0]!.reject(CANCEL_TEXT);
    await done;
    await disconnecting;

    expect(connectCalls()).toBe(1);
    expect([store.connected.value, store.currentServer.value, store.currentProtocol.value]).toEqual([false, null, null]);
    expect([opening.busy.value, opening.message.value]).toEqual([false, '']);
    expect(log.warn).not.toHaveBeenCalled();
  });

  it.each([
    ['the same opening', false],
    ['a later opening', true],
  ])('leaves the overtaking connect of %s to finish and show its progress', async (_name, reopen) => {
    const { starting } = slowBackEnd();
    const service = scriptedService(allTransports);
    const { deps, store, log } = makeDeps(service);
    const first = createDashboardOpening(deps);
    const second = reopen ? createDashboardOpening(deps) : first;

    const firstDone = first.connectToNode(nodes[0]);
    await settle();
    const secondDone = second.connectToNode(nodes[1]);
    await settle();
    starting[0]!.reject(CANCEL_TEXT);
    await firstDone;

    expect([second.busy.value, second.message.value]).toEqual([true, 'Trying Reality...']);
    expect(store.connected.value).toBe(false);
    starting[1]!.resolve('Connected to DE-01');
    await secondDone;

    expect(starting.map((s) => s.server)).toEqual(['NL-01', 'DE-01']);
    expect([store.connected.value, store.currentServer.value, store.currentProtocol.value]).toEqual([true, 'DE-01', 'Reality']);
    expect([first.busy.value, first.message.value, second.busy.value, second.message.value]).toEqual([false, '', false, '']);
    expect(log.warn).not.toHaveBeenCalled();
  });
});
