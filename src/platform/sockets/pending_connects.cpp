#include "platform/sockets/pending_connects.h"

namespace corvane::platform::sockets {

std::optional<Clock::duration> PendingConnects::start(std::size_t index, const Address& where) {
  Socket socket(open_stream(where.address.ss_family));
  if (socket.get() == kNoHandle) {
    return std::nullopt;
  }
  bind_past_tunnel(socket.get(), where);
  const auto started = Clock::now();
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&where.address), where.length) ==
      0) {
    return Clock::now() - started;
  }
  if (connect_under_way()) {
    pending_.push_back({index, std::move(socket), started});
  }
  return std::nullopt;
}

}  // namespace corvane::platform::sockets
