#include "platform/tcp_probe.h"

#include <map>

#include "platform/sockets/addresses.h"
#include "platform/sockets/pending_connects.h"

namespace corvane::platform {
namespace {

// The first address the system gives for `host`, or nothing.
std::optional<sockets::Address> first_address(const std::string& host) {
  sockets::Resolution resolved = sockets::resolve(host);
  if (resolved.addresses.empty()) {
    return std::nullopt;
  }
  return std::move(resolved.addresses.front());
}

std::int64_t whole_ms(sockets::Clock::duration elapsed) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

}  // namespace

std::vector<ProbeResult> probe_tcp_connect(const std::vector<ProbeTarget>& targets,
                                           std::chrono::milliseconds timeout) {
  std::vector<ProbeResult> results(targets.size());
  if (sockets::start() != 0) {
    return results;
  }
  std::map<std::string, std::optional<sockets::Address>> names;
  for (const auto& target : targets) {
    if (!names.contains(target.host)) {
      names.emplace(target.host, first_address(target.host));
    }
  }

  sockets::PendingConnects connects;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto& resolved = names.at(targets[i].host);
    if (!resolved) {
      continue;
    }
    results[i].address = resolved->text;
    if (const auto took = connects.start(i, sockets::with_port(*resolved, targets[i].port))) {
      results[i].ms = whole_ms(*took);
    }
  }
  connects.wait(sockets::Clock::now() + timeout,
                [&results](std::size_t index, sockets::Clock::duration took) {
                  results[index].ms = whole_ms(took);
                });
  return results;
}

}  // namespace corvane::platform
