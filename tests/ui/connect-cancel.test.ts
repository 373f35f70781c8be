// A connect that a later disconnect or connect overtook during its start delay: the back end
// refuses it with its own text, and the page takes that as the user's change of mind.

import { afterEach, describe, expect, it } from 'vitest';
import { CONNECTION_FAILED, CONNECT_CANCELLED, createDashboardOpening } from '../../ui/connect';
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

const allTransports = { reality: { config: link('reality') }, ws: { config: link('ws') }, grpc: { config: link('grpc') } };

describe('a connect overtaken by a later request', () => {
  it.each([
    ['on the first transport, as the bridge rejects', [CONNECT_CANCELLED], ['reality'], []],
    ['on the first transport, wrapped in an Error', [new Error(CONNECT_CANCELLED)], ['reality'], []],
    ['after an ordinary failure', ['failed to start sing-box: denied (os error 13)', CONNECT_CANCELLED], ['reality', 'ws'], ['Reality failed:']],
  ])('stops at once %s', async (_name, refusals, asked, warnings) => {
    const { starting, connectCalls } = slowBackEnd();
    const service = scriptedService(allTransports);
    const { deps, store, log } = makeDeps(service);
    store.setCurrentServer('Germany');
    const opening = createDashboardOpening(deps);

    const done = opening.connectToNode(nodes[0]);
    for (const refusal of refusals) {
      await settle();
      starting.at(-1)!.reject(refusal);
    }
    await done;

    expect(service.generateConfig.mock.calls.map((c) => c[2])).toEqual(asked);
    expect(connectCalls()).toBe(refusals.length);
    expect(log.warn.mock.calls.map((c) => c[0])).toEqual(warnings);
    expect(log.error).not.toHaveBeenCalled();
    expect([opening.busy.value, opening.message.value]).toEqual([false, '']);
    expect([store.connected.value, store.currentServer.value, store.currentProtocol.value]).toEqual([false, 'Germany', null]);
  });

  it.each([
    ['another casing', 'Connection cancelled by a later request'],
    ['more text around it', 'connect failed: connection cancelled by a later request'],
  ])('treats a text that only resembles it (%s) as an ordinary failure', async (_name, text) => {
    const { starting } = slowBackEnd();
    const { deps, log } = makeDeps(scriptedService({ reality: { config: link('reality') } }));
    const opening = createDashboardOpening(deps);
    const done = opening.connectToNode(nodes[0]);
    await settle();
    starting[0]!.reject(text);
    await done;
    expect(log.warn.mock.calls.map((c) => c[0])).toEqual(['Reality failed:', 'WebSocket failed:', 'gRPC failed:', 'WireGuard failed:']);
    expect(opening.message.value).toBe(CONNECTION_FAILED);
  });

  it.each([
    ['the disconnect answers first', true],
    ['the refusal arrives first', false],
  ])('ends disconnected when a disconnect came during the start delay and %s', async (_name, disconnectFirst) => {
    const { starting, connectCalls } = slowBackEnd();
    const { deps, store, log } = makeDeps(scriptedService(allTransports));
    const opening = createDashboardOpening(deps);

    const done = opening.connectToNode(nodes[0]);
    await settle();
    expect(opening.busy.value).toBe(true);
    if (disconnectFirst) await opening.disconnectTunnel();
    starting[0]!.reject(CONNECT_CANCELLED);
    await done;
    if (!disconnectFirst) await opening.disconnectTunnel();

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
    starting[0]!.reject(CONNECT_CANCELLED);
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
