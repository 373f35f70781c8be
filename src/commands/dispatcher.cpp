/*
 * Maps a command name to a command and runs it on a runtime worker. The task parses the arguments,
 * picks the command's handler and passes it a reply wrapped so it fires at most once. Argument
 * errors, exceptions thrown by a handler and cancellation by a shutting-down runtime all end in
 * that same wrapped reply, as a JSON string.
 */
#include "commands/dispatcher.h"

#include <atomic>
#include <memory>

#include "commands/arguments.h"
#include "commands/figure_commands.h"
#include "commands/vpn_commands.h"

namespace corvane::commands {
namespace {

enum class Command { Connect, Disconnect, Status, Ping, Traffic, AlwaysRequire };

// Exact, case-sensitive comparison; "VPN_STATUS" or a name with a trailing space gives nullopt.
std::optional<Command> match(std::string_view name) {
  if (name == "vpn_connect") {
    return Command::Connect;
  }
  if (name == "vpn_disconnect") {
    return Command::Disconnect;
  }
  if (name == "vpn_status") {
    return Command::Status;
  }
  if (name == "vpn_ping") {
    return Command::Ping;
  }
  if (name == "vpn_traffic") {
    return Command::Traffic;
  }
  if (name == "vpn_always_require") {
    return Command::AlwaysRequire;
  }
  return std::nullopt;
}

// Guarantees a single answer even if a task both fails and is cancelled.
Dispatcher::Reply once(Dispatcher::Reply reply) {
  // The flag is shared by every copy of the returned function, since the task, the cancel path and
  // the handlers each hold a copy.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [answered, reply = std::move(reply)](bool ok, std::string value) {
    // exchange sets the flag and returns the old value atomically, so across threads only the
    // first caller sees false and replies.
    if (!answered->exchange(true)) {
      reply(ok, std::move(value));
    }
  };
}

}  // namespace

Dispatcher::Dispatcher(vpn::TunnelControl& tunnel, Runtime& runtime)
    : tunnel_(tunnel), runtime_(runtime) {}

bool Dispatcher::dispatch(std::string_view name, std::string_view args_json, Reply reply) {
  const auto command = match(name);
  if (!command) {
    return false;
  }
  Reply answer = once(std::move(reply));
  // The task holds the tunnel and the runtime, not the dispatcher: those outlive it.
  auto task = [&tunnel = tunnel_, &runtime = runtime_, command = *command,
               args = std::string(args_json), answer] {
    // The argument text was copied into the capture above because the task runs after dispatch has
    // returned, when the caller's view may no longer point at live text.
    try {
      auto arguments = parse_arguments(args);
      if (!arguments.ok()) {
        return answer(false, json_string(arguments.error()));
      }
      switch (command) {
        case Command::Connect:
          return vpn_connect(arguments.value(), tunnel, answer);
        case Command::Disconnect:
          return vpn_disconnect(tunnel, answer);
        case Command::Status:
          return vpn_status(tunnel, answer);
        case Command::Ping:
          return vpn_ping(arguments.value(), runtime, answer);
        case Command::Traffic:
          return vpn_traffic(answer);
        case Command::AlwaysRequire:
          return vpn_always_require(arguments.value(), tunnel, answer);
      }
    } catch (const std::exception& ex) {
      // Only std::exception is caught here; the reply then carries its text prefixed with "command
      // failed: ".
      answer(false, json_string(std::string("command failed: ") + ex.what()));
    }
  };
  auto cancelled = [answer] {
    answer(false, json_string("command cancelled: the runtime is shutting down"));
  };
  // If the runtime can no longer run the task, the cancelled lambda answers instead, and once()
  // keeps the two from both replying.
  runtime_.spawn(std::move(task), std::move(cancelled));
  return true;
}

}  // namespace corvane::commands
