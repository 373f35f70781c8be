#include "service/command_desk.h"

#include "commands/arguments.h"
#include "service/messages.h"

namespace corvane::service {

bool CommandDesk::take(std::string_view text, const Send& send) {
  auto request = read_request(text);
  if (!request.ok()) {
    return false;
  }
  const std::uint64_t id = request.value().id;
  const std::string& name = request.value().command;
  const bool known = dispatcher_.dispatch(
      name, request.value().args_json,
      [send, id](bool ok, const std::string& value) { send(answer_json(id, ok, value)); });
  if (!known) {
    send(answer_json(id, false, commands::json_string("unknown command: " + name)));
  }
  return true;
}

}  // namespace corvane::service
