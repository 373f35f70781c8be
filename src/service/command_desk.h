#pragma once
// Where a client's request becomes a dispatcher call: the answer goes back to that client with
// the request's id, whenever the command ends.

#include <functional>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"

namespace corvane::service {

class CommandDesk {
 public:
  // Called once per request, from whichever thread ends the command.
  using Send = std::function<void(std::string payload)>;

  explicit CommandDesk(commands::Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

  // False when `text` is no request at all: the peer does not speak the protocol and is let go.
  bool take(std::string_view text, const Send& send);

 private:
  commands::Dispatcher& dispatcher_;
};

}  // namespace corvane::service
