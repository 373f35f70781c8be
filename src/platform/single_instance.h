#pragma once
// One Corvane per user: the first start holds a per-user claim for as long as it runs; a later
// start asks that one to show its window and steps aside. Decided before any window exists.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace corvane::platform {

// Held by the first copy of the program for as long as it runs.
class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
  // From now on a later start's request runs `wake` on `host`'s main thread. Main thread only;
  // requests that came in before this call are served now.
  virtual void listen(Host& host, std::function<void()> wake) = 0;
  // No request is served after this returns. Main thread only; `host` must still exist.
  virtual void stop() = 0;
};

enum class InstanceRole {
  first,        // `guard` is set: this copy runs
  handed_over,  // another copy runs and has taken the request to show itself
  unanswered,   // another copy holds the claim but did not take the request in time
  unavailable,  // the claim itself could not be made (no usable folder, no lock)
};

struct InstanceClaim {
  InstanceRole role = InstanceRole::unavailable;
  std::unique_ptr<InstanceGuard> guard;
  std::string error;  // for unanswered and unavailable
};

// Claims the program `name` (e.g. "net.corvane.app") for the current user, or hands over to the
// copy that holds it. Linux: a lock file and a socket in $XDG_RUNTIME_DIR, else in the data
// folder. Windows: a named mutex in the user's session and a message to the first copy.
InstanceClaim claim_instance(std::string_view name);

}  // namespace corvane::platform
