#pragma once
// What the tunnel needs of the program that carries it: judge a request, start it, stop it, and
// hear when it ends by itself. The tunnel's state lives above this, in vpn/tunnel.h.

#include <functional>

#include "common/outcome.h"
#include "vpn/records.h"

namespace corvane::vpn {

class TunnelProcess {
 public:
  virtual ~TunnelProcess() = default;
  // Whether the request can become a running tunnel at all, without touching the one that runs.
  virtual common::Done judge(const ConnectParams& params) = 0;
  // Replaces whatever runs with a tunnel for `params`; returns once it carries traffic, or why
  // not. Blocks; a stop() from another thread makes it return soon. Only ever asked for a request
  // judge() accepted (a reconnect repeats it, at most dialling a pinned address).
  virtual common::Done start(const ConnectParams& params) = 0;
  // Ends the running program and removes its files. Never fails.
  virtual void stop() = 0;
  virtual bool running() = 0;
  // `lost` is called, from any thread, when a started tunnel stops carrying traffic by itself
  // (the program ended, or no traffic comes back). It may only hand the news on.
  virtual void on_lost(std::function<void()> lost) = 0;
};

}  // namespace corvane::vpn
