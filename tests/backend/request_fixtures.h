#pragma once
// Connection requests as the user interface sends them, for tests.

#include <string>

namespace corvane::testing {

inline std::string server_json(const std::string& port = "443", const std::string& id = R"("n1")") {
  return R"({"id":)" + id + R"(,"name":"NL-01","host":"nl1.example.net","port":)" + port +
         R"(,"country":"Netherlands","city":"Amsterdam","xray_uuid":"0b5e7c3a-1111-4222-8333-944455556666",)"
         R"("xray_public_key":"K9xmR1ZbTl0Q2s3yUuVvWwXxYyZz0123456789abcde","xray_short_id":"6ba85179e30d4fc2",)"
         R"("wg_public_key":"wgPeerKey0000000000000000000000000000000000="})";
}

inline std::string params_json(const std::string& protocol = "vless",
                               const std::string& transport = "reality",
                               const std::string& extra = "") {
  return R"({"server":)" + server_json() + R"(,"protocol":")" + protocol + R"(","transport":")" +
         transport + "\"" + extra + "}";
}

// The client's side of a WireGuard configuration, as the page passes it on.
inline const std::string kWireGuardClientKey = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
inline const std::string kWireGuardClient =
    R"(,"wireguard":{"private_key":")" + kWireGuardClientKey + R"(","address":"10.66.3.7/32"})";

// A WireGuard request as the page builds it from the service's configuration: the server's
// endpoint port and the client's key and address.
inline std::string wireguard_params_json(const std::string& extra = "") {
  return R"({"server":)" + server_json("51820") + R"(,"protocol":"wireguard","transport":"udp")" +
         kWireGuardClient + extra + "}";
}

}  // namespace corvane::testing
