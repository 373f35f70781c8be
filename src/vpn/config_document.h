#pragma once
// The sing-box configuration document for one connection request: a TUN inbound capturing the
// machine's traffic, one outbound to the chosen server, DNS over HTTPS and the routing rules.

#include <string>
#include <string_view>

#include "common/outcome.h"
#include "vpn/config_document_dialect.h"
#include "vpn/records.h"

namespace corvane::vpn {

// Server name sent in every Reality handshake; fixed when the program is built.
std::string_view reality_server_name();

// Stand-in WireGuard client key: no client key is provisioned. Fixed when the program is built.
std::string_view wireguard_placeholder_key();

// The document text in the forms of `dialect`: keys sorted, two-space indentation, no final
// newline. Every dialect routes the same request the same way. Fails only with
// "unsupported protocol: " + protocol, or for VLESS with "unsupported transport: " + transport
// (other than "reality", "tcp" and "" for Reality, "ws" and "grpc").
common::Outcome<std::string> build_config(const ConnectParams& params,
                                          Dialect dialect = Dialect::SingBox1_10);

}  // namespace corvane::vpn
