#pragma once
// The records that cross the command bridge: a connection request and the tunnel's status.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/outcome.h"

namespace corvane::vpn {

struct ServerInfo {
  std::string id;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::string country;
  std::string city;
  std::string xray_uuid;
  std::string xray_public_key;
  std::string xray_short_id;
  std::string wg_public_key;
};

struct RouteRule {
  std::string rule_type;
  std::string value;
  std::string action;
};

// The client's side of a WireGuard tunnel, as the service issued it with the configuration.
// The private key is a secret: it goes into the tunnel document and nowhere else.
struct WireGuardClient {
  std::string private_key;  // base64, as in the configuration's [Interface]
  std::string address;      // the client's tunnel address with its prefix, e.g. "10.66.0.2/32"
};

struct ConnectParams {
  ServerInfo server;
  std::string protocol;
  std::string transport;
  std::optional<std::vector<RouteRule>> preset_rules;
  // The address of the resolver that answers the tunnel's names; absent means the built-in one.
  std::optional<std::string> dns_server;
  // Set when a ws or grpc link asks for TLS: the name the server's certificate is checked
  // against. Absent means the outbound is plain, as the service's own servers are.
  std::optional<std::string> tls_server_name;
  // Only in the object form; a WireGuard request needs it.
  std::optional<WireGuardClient> wireguard;
  // Set while the kill switch blocks: the server's address that the block lets through, dialled
  // in place of the host name (nothing else may leave to look the name up). Never read from a
  // request.
  std::string pinned_address;
};

enum class VpnState {
  Disconnected,
  Connecting,
  Connected,
  Reconnecting,
  Blocked,
  Disconnecting,
  Error
};

// Why the machine is blocked while no tunnel runs: a connect failed with the kill switch on,
// a run that ended without lifting its block (a crash) left it in place, or "Always require
// VPN" is on and no tunnel is wanted.
enum class BlockCause { Failed, Leftover, Always };

// "disconnected", "connecting", ...
std::string_view state_text(VpnState state);
// "failed", "leftover", "always" (the page says what each means)
std::string_view cause_text(BlockCause cause);

struct VpnStatus {
  VpnState state = VpnState::Disconnected;
  std::optional<std::string> server;
  std::optional<std::string> protocol;
  std::optional<std::string> ip;
  std::optional<std::uint64_t> uptime_secs;
  // Blocked only.
  std::optional<BlockCause> cause;
  // Reconnecting only: the attempt under way or waiting, counted from 1 after each loss.
  std::optional<unsigned> attempt;
  // Reconnecting only: no route leaves the machine outside the tunnel, so no attempt is spent.
  bool waiting_for_network = false;
  // The kill switch's block is in place.
  bool kill_switch_engaged = false;
  // Error only, in the window: the service that owns the tunnel does not answer, so nothing
  // about the tunnel is known.
  bool service_missing = false;
  // Error only, in the window: the service answers but will not serve this user, so nothing
  // about the tunnel is known to them either.
  bool service_refused = false;
};

// Compact JSON with the five keys in declaration order; absent values are written as null.
// After them, only where they carry something: "cause" (blocked), "attempt" and
// "waiting_for_network" (reconnecting), "kill_switch_engaged" (true while the block holds),
// "service_missing" (true when the window cannot reach the service), "service_refused" (true when
// the service will not serve this user).
std::string status_json(const VpnStatus& status);
// The record back from status_json's text (the window reads the service's this way).
common::Outcome<VpnStatus> read_status_json(std::string_view text);

}  // namespace corvane::vpn
