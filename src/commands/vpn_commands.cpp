#include "commands/vpn_commands.h"

#include "commands/arguments.h"
#include "vpn/request_reader.h"

namespace corvane::commands {
namespace {

void reply_error(const Dispatcher::Reply& reply, std::string_view text) {
  reply(false, json_string(text));
}

// Waits for a blocking manager operation without holding a worker, then answers.
void run_blocking(Runtime& runtime, std::function<common::Done()> operation, std::string success,
                  Dispatcher::Reply reply) {
  runtime.spawn_blocking<common::Done>(
      std::move(operation), [success = std::move(success),
                             reply = std::move(reply)](common::Outcome<common::Done> joined) {
        if (!joined.ok()) {
          return reply_error(reply, "task join error: " + joined.error());
        }
        const common::Done& result = joined.value();
        if (!result.ok()) {
          return reply_error(reply, result.error());
        }
        reply(true, json_string(success));
      });
}

}  // namespace

void vpn_connect(const common::JsonNode& arguments, vpn::SingBoxManager& manager, Runtime& runtime,
                 Dispatcher::Reply reply) {
  constexpr std::string_view kArgError = "invalid args `params` for command `vpn_connect`: ";
  const common::JsonNode* value = find_argument(arguments, "params");
  if (value == nullptr) {
    return reply_error(reply,
                       std::string(kArgError) + "command vpn_connect missing required key params");
  }
  auto params = vpn::read_connect_params(*value);
  if (!params.ok()) {
    return reply_error(reply, std::string(kArgError) + params.error());
  }
  // Taken before the connect starts: the answer names the server that was asked for.
  std::string success = "Connected to " + params.value().server.name;
  run_blocking(
      runtime, [&manager, request = std::move(params).value()] { return manager.connect(request); },
      std::move(success), std::move(reply));
}

void vpn_disconnect(vpn::SingBoxManager& manager, Runtime& runtime, Dispatcher::Reply reply) {
  run_blocking(
      runtime, [&manager] { return manager.stop(); }, "Disconnected", std::move(reply));
}

void vpn_status(vpn::SingBoxManager& manager, const Dispatcher::Reply& reply) {
  reply(true, vpn::status_json(manager.status()));
}

}  // namespace corvane::commands
