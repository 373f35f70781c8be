/*
 * Implements the tunnel commands. Each reads its arguments and answers an invalid one at once with
 * a JSON error string; otherwise it hands the request to TunnelControl with a callback from
 * answer_with. That callback turns the tunnel's result into the reply: the error text on failure,
 * or a fixed or server-named success text. vpn_status answers at once from the tunnel's current
 * status.
 */
#include "commands/vpn_commands.h"

#include "commands/arguments.h"
#include "vpn/request_reader.h"

namespace corvane::commands {
namespace {

void reply_error(const Dispatcher::Reply& reply, std::string_view text) {
  reply(false, json_string(text));
}

// `kill_switch` beside `params`: true asks for the block, false or absent for none.
common::Outcome<bool> read_kill_switch(const common::JsonNode& arguments) {
  const common::JsonNode* value = find_argument(arguments, "kill_switch");
  // An absent kill_switch means no block; null or a number is a type error, not false.
  if (value == nullptr) {
    return false;
  }
  if (value->kind != common::JsonNode::Kind::Boolean) {
    return common::Failure{
        "invalid args `kill_switch` for command `vpn_connect`: expected a boolean"};
  }
  return value->boolean;
}

vpn::TunnelControl::Answer answer_with(Dispatcher::Reply reply, std::string success) {
  // The callback may run on the tunnel's thread after this call has returned, so it owns its
  // copies of reply and the success text.
  return [reply = std::move(reply), success = std::move(success)](const common::Done& result) {
    if (!result.ok()) {
      return reply_error(reply, result.error());
    }
    reply(true, json_string(success));
  };
}

}  // namespace

void vpn_connect(const common::JsonNode& arguments, vpn::TunnelControl& tunnel,
                 Dispatcher::Reply reply) {
  constexpr std::string_view kArgError = "invalid args `params` for command `vpn_connect`: ";
  const common::JsonNode* value = find_argument(arguments, "params");
  if (value == nullptr) {
    return reply_error(reply,
                       std::string(kArgError) + "command vpn_connect missing required key params");
  }
  // params is read in full before kill_switch, so when both are wrong only the params error is
  // reported.
  auto params = vpn::read_connect_params(*value);
  if (!params.ok()) {
    return reply_error(reply, std::string(kArgError) + params.error());
  }
  auto wanted = read_kill_switch(arguments);
  if (!wanted.ok()) {
    return reply_error(reply, wanted.error());
  }
  // Taken before the connect starts: the answer names the server that was asked for.
  std::string success = "Connected to " + params.value().server.name;
  // The block choice travels with the parameters in one request, and the reply waits for the
  // result the tunnel hands the callback.
  tunnel.connect({std::move(params).value(), wanted.value()},
                 answer_with(std::move(reply), std::move(success)));
}

void vpn_disconnect(vpn::TunnelControl& tunnel, Dispatcher::Reply reply) {
  tunnel.disconnect(answer_with(std::move(reply), "Disconnected"));
}

void vpn_always_require(const common::JsonNode& arguments, vpn::TunnelControl& tunnel,
                        Dispatcher::Reply reply) {
  constexpr std::string_view kArgError = "invalid args `on` for command `vpn_always_require`: ";
  const common::JsonNode* value = find_argument(arguments, "on");
  if (value == nullptr) {
    return reply_error(
        reply, std::string(kArgError) + "command vpn_always_require missing required key on");
  }
  if (value->kind != common::JsonNode::Kind::Boolean) {
    return reply_error(reply, std::string(kArgError) + "expected a boolean");
  }
  tunnel.set_always_require(value->boolean, answer_with(std::move(reply), "ok"));
}

void vpn_status(const vpn::TunnelControl& tunnel, const Dispatcher::Reply& reply) {
  // Answered from the status at the time of the call, without a callback from the tunnel.
  reply(true, vpn::status_json(tunnel.status()));
}

}  // namespace corvane::commands
