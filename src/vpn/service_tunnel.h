#pragma once
// The tunnel as the window sees it when the privileged service owns it: commands go to the
// service over its socket, and the last status the service pushed is kept to answer status at
// once. While the service cannot be reached, status says so (state error, service_missing) and
// commands fail with kServiceMissingText (or the service's refusal of this user); the
// connection is tried again until it comes back.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/outcome.h"
#include "platform/service_link.h"
#include "vpn/tunnel_control.h"

namespace corvane::vpn {

inline constexpr const char* kServiceMissingText = "Corvane's service is not running";

class ServiceTunnel final : public TunnelControl {
 public:
  using Opener = std::function<common::Outcome<std::unique_ptr<platform::ServiceLink>>()>;

  // Tries the service at once, and waits up to `first_wait` for its first word, so the first
  // status is already the service's when it is up. Then every `retry` while it is not.
  explicit ServiceTunnel(Opener open,
                         std::chrono::milliseconds retry = std::chrono::milliseconds(1000),
                         std::chrono::milliseconds first_wait = std::chrono::milliseconds(2000));
  ~ServiceTunnel() override;  // shut_down()
  ServiceTunnel(const ServiceTunnel&) = delete;
  ServiceTunnel& operator=(const ServiceTunnel&) = delete;

  void add_listener(Listener listener) override;
  void clear_listeners() override;
  void connect(TunnelRequest request, Answer answer) override;
  void disconnect(Answer answer) override;
  void set_always_require(bool on, Answer answer) override;
  VpnStatus status() const override;
  // Ends the connection (the service's tunnel stays as it is); unanswered calls fail.
  void shut_down() override;

 private:
  void call(const std::string& command, const std::string& args_json, Answer answer);
  void run();
  void serve(const std::shared_ptr<platform::ServiceLink>& link);
  void take(const std::string& frame);
  void lose_link();
  void publish(const VpnStatus& status);
  void fail_pending(const std::string& text);

  const Opener open_;
  const std::chrono::milliseconds retry_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<platform::ServiceLink> current_;  // the connection, from its first moment
  std::shared_ptr<platform::ServiceLink> link_;     // the same, once the service has spoken
  std::map<std::uint64_t, Answer> pending_;
  std::uint64_t last_id_ = 0;
  VpnStatus status_;
  std::chrono::steady_clock::time_point status_at_;
  std::vector<Listener> listeners_;
  std::string refusal_;       // why the service last refused this user, until it serves them
  bool refused_now_ = false;  // the connection that just ended was a refusal
  bool first_try_done_ = false;
  bool stopping_ = false;

  std::thread reader_;  // last: starts once everything above exists
};

}  // namespace corvane::vpn
