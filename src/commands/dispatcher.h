#pragma once
// The back end's side of the command bridge: matches a call's name against the commands and
// hands matched calls to the command runtime. Adds no state and takes no lock.

#include <functional>
#include <string>
#include <string_view>

#include "commands/runtime.h"
#include "vpn/tunnel_control.h"

namespace corvane::commands {

class Dispatcher {
 public:
  // `ok` tells a result from an error; `json_value` is compact JSON (errors: a JSON string).
  using Reply = std::function<void(bool ok, std::string json_value)>;

  Dispatcher(vpn::TunnelControl& tunnel, Runtime& runtime);

  // False, without calling `reply`, when `name` is none of vpn_connect, vpn_disconnect,
  // vpn_status, vpn_ping, vpn_traffic and vpn_always_require (byte for byte). Otherwise returns at
  // once; `reply` is called exactly once, later, on a runtime thread or the tunnel's.
  bool dispatch(std::string_view name, std::string_view args_json, Reply reply);

 private:
  vpn::TunnelControl& tunnel_;
  Runtime& runtime_;
};

}  // namespace corvane::commands
