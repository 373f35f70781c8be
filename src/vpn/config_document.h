#pragma once
// The sing-box configuration document for one connection request: a TUN inbound capturing the
// machine's traffic, one outbound to the chosen server, DNS over HTTPS and the routing rules.

#include <string>
#include <string_view>

#include "common/outcome.h"
#include "vpn/config_document_dialect.h"
#include "vpn/control_api.h"
#include "vpn/records.h"

namespace corvane::vpn {

// Server name sent in every Reality handshake; fixed when the program is built.
std::string_view reality_server_name();

// The document text in the forms of `dialect`: keys sorted, two-space indentation, no final
// newline. Every dialect routes the same request the same way. With `control`, sing-box also
// logs at level info (so its own start-up line can be read) and opens its control interface for
// the traffic check. Fails with "unsupported protocol: " + protocol, for VLESS with
// "unsupported transport: " + transport (other than "reality", "tcp" and "" for Reality, "ws"
// and "grpc"), or kMissingWireGuardClient.
common::Outcome<std::string> build_config(const ConnectParams& params,
                                          Dialect dialect = Dialect::SingBox1_10,
                                          const ControlApi* control = nullptr);

inline constexpr const char* kMissingWireGuardClient =
    "a WireGuard request needs the client's private key and address";

}  // namespace corvane::vpn
