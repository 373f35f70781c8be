/*
 * Wraps tunnel status records and tray requests in one-member JSON objects; any action but
 * "connect" becomes "disconnect".
 */
#include "app/tunnel_messages.h"

namespace corvane::app {

std::string tunnel_message(const vpn::VpnStatus& status) {
  return R"({"tunnel":)" + vpn::status_json(status) + "}";
}

std::string tray_message(std::string_view action) {
  return action == "connect" ? R"({"tray":"connect"})" : R"({"tray":"disconnect"})";
}

}  // namespace corvane::app
