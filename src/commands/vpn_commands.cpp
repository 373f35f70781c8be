#include "commands/vpn_commands.h"

#include "commands/arguments.h"
#include "vpn/kill_switch.h"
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

// `kill_switch` beside `params`: true asks for the block, false or absent for none.
common::Outcome<bool> read_kill_switch(const common::JsonNode& arguments) {
  const common::JsonNode* value = find_argument(arguments, "kill_switch");
  if (value == nullptr) {
    return false;
  }
  if (value->kind != common::JsonNode::Kind::Boolean) {
    return common::Failure{
        "invalid args `kill_switch` for command `vpn_connect`: expected a boolean"};
  }
  return value->boolean;
}

// The block goes up before the tunnel program starts and stays when it fails; a connect
// without the switch lifts a block an earlier connect left.
common::Done guard_connect(vpn::KillSwitch* kill_switch, bool block,
                           const vpn::ServerInfo& server) {
  if (kill_switch == nullptr) {
    if (block) {
      return common::Failure{
          "kill switch unavailable in this program. Turn the kill switch off in "
          "Settings to connect without it."};
    }
    return common::done();
  }
  return block ? kill_switch->engage(server) : kill_switch->release();
}

}  // namespace

void vpn_connect(const common::JsonNode& arguments, vpn::SingBoxManager& manager,
                 vpn::KillSwitch* kill_switch, Runtime& runtime, Dispatcher::Reply reply) {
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
  auto wanted = read_kill_switch(arguments);
  if (!wanted.ok()) {
    return reply_error(reply, wanted.error());
  }
  // Taken before the connect starts: the answer names the server that was asked for.
  std::string success = "Connected to " + params.value().server.name;
  run_blocking(
      runtime,
      [&manager, kill_switch, block = wanted.value(),
       request = std::move(params).value()]() mutable {
        auto guarded = guard_connect(kill_switch, block, request.server);
        if (!guarded.ok()) {
          return guarded;
        }
        if (block && kill_switch != nullptr) {
          request.pinned_address = kill_switch->pinned_address();
        }
        auto connected = manager.connect(request);
        // Once more with the tunnel up: where the firewall names the tunnel adapter by its
        // identity (Windows), that adapter exists only now.
        if (connected.ok() && block && kill_switch != nullptr) {
          return kill_switch->engage(request.server);
        }
        return connected;
      },
      std::move(success), std::move(reply));
}

void vpn_disconnect(vpn::SingBoxManager& manager, vpn::KillSwitch* kill_switch, Runtime& runtime,
                    Dispatcher::Reply reply) {
  run_blocking(
      runtime,
      [&manager, kill_switch] {
        manager.stop();
        // The tunnel is down before the block goes, so nothing leaks in between.
        return kill_switch != nullptr ? kill_switch->release() : common::done();
      },
      "Disconnected", std::move(reply));
}

void vpn_status(vpn::SingBoxManager& manager, const vpn::KillSwitch* kill_switch,
                const Dispatcher::Reply& reply) {
  std::string answer = vpn::status_json(manager.status());
  // Only while the block holds, so that the page can say why the machine is offline; the
  // record's other members stay as they are.
  if (kill_switch != nullptr && kill_switch->engaged() && answer.back() == '}') {
    answer.insert(answer.size() - 1, R"(,"kill_switch_engaged":true)");
  }
  reply(true, std::move(answer));
}

}  // namespace corvane::commands
