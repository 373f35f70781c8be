// The window's tunnel when the service owns it, over links the test plays the service on.
#include "vpn/service_tunnel.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "request_fixtures.h"
#include "service/messages.h"

namespace corvane::vpn {
namespace {

using namespace std::chrono_literals;

// One connection as the test sees it: what the window sent, and frames to hand it.
class FakeLink final : public platform::ServiceLink {
 public:
  common::Done send(std::string_view payload) override {
    const std::lock_guard lock(mutex_);
    if (closed_) {
      return common::Failure{"closed"};
    }
    sent_.emplace_back(payload);
    changed_.notify_all();
    return common::done();
  }
  common::Outcome<std::string> receive() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || !incoming_.empty(); });
    if (incoming_.empty()) {
      return common::Failure{"closed"};
    }
    std::string next = std::move(incoming_.front());
    incoming_.pop_front();
    return next;
  }
  void close() override {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  void push(std::string frame) {
    const std::lock_guard lock(mutex_);
    incoming_.push_back(std::move(frame));
    changed_.notify_all();
  }
  // The request the window sent as its `index`-th, once it has.
  service::Request sent(std::size_t index) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 5s, [&] { return sent_.size() > index; }));
    if (sent_.size() <= index) {
      return {};
    }
    return service::read_request(sent_[index]).value();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> incoming_;
  std::vector<std::string> sent_;
  bool closed_ = false;
};

// The service: up (each open gets a new link that greets with `greeting`) or down.
class FakeService {
 public:
  ServiceTunnel::Opener opener() {
    return [this]() -> common::Outcome<std::unique_ptr<platform::ServiceLink>> {
      const std::lock_guard lock(mutex_);
      if (!up_) {
        return common::Failure{"no service"};
      }
      auto link = std::make_unique<FakeLink>();
      if (refusal_.empty()) {
        link->push(service::event_json(greeting_));
      } else {
        // A refusal is the connection's only frame: an answer to no request, then the end.
        link->push(service::answer_json(0, false, nlohmann::json(refusal_).dump()));
        link->close();
      }
      links_.push_back(link.get());
      opened_.notify_all();
      return std::unique_ptr<platform::ServiceLink>(std::move(link));
    };
  }
  void set_up(bool up, VpnStatus greeting = {}) {
    const std::lock_guard lock(mutex_);
    up_ = up;
    greeting_ = std::move(greeting);
    refusal_.clear();
  }
  void refuse(std::string reason) {
    const std::lock_guard lock(mutex_);
    up_ = true;
    refusal_ = std::move(reason);
  }
  FakeLink* link(std::size_t index) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(opened_.wait_for(lock, 5s, [&] { return links_.size() > index; }));
    return links_.size() > index ? links_[index] : nullptr;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool up_ = false;
  VpnStatus greeting_;
  std::string refusal_;
  std::vector<FakeLink*> links_;  // owned by the tunnel
};

VpnStatus connected() {
  VpnStatus status;
  status.state = VpnState::Connected;
  status.server = "NL-01";
  status.protocol = "vless";
  status.uptime_secs = 0;
  return status;
}

std::string answer_of(ServiceTunnel& tunnel, bool connect) {
  std::promise<common::Done> answered;
  auto future = answered.get_future();
  auto take = [&answered](common::Done result) { answered.set_value(std::move(result)); };
  if (connect) {
    TunnelRequest request;
    request.params.server.name = "NL-01";
    tunnel.connect(request, take);
  } else {
    tunnel.disconnect(take);
  }
  if (future.wait_for(5s) != std::future_status::ready) {
    return "no answer";
  }
  const auto result = future.get();
  return result.ok() ? "done" : result.error();
}

// Waits for the listener's `count`-th status.
class Heard {
 public:
  TunnelControl::Listener listener() {
    return [this](const VpnStatus& status) {
      const std::lock_guard lock(mutex_);
      heard_.push_back(status_json(status));
      changed_.notify_all();
    };
  }
  std::string nth(std::size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return heard_.size() > index; });
    return heard_.size() > index ? heard_[index] : "nothing heard";
  }
  std::size_t count() {
    const std::lock_guard lock(mutex_);
    return heard_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> heard_;
};

TEST(ServiceTunnel, WithoutTheServiceStatusSaysSoAndCommandsFail) {
  FakeService service;
  ServiceTunnel tunnel(service.opener(), 50ms);
  EXPECT_EQ(tunnel.status().state, VpnState::Error);
  EXPECT_TRUE(tunnel.status().service_missing);
  EXPECT_EQ(answer_of(tunnel, true), kServiceMissingText);
  EXPECT_EQ(answer_of(tunnel, false), kServiceMissingText);
}

TEST(ServiceTunnel, StartsFromTheServicesStatusAndFollowsItsEvents) {
  FakeService service;
  service.set_up(true, connected());
  ServiceTunnel tunnel(service.opener(), 50ms);
  EXPECT_EQ(status_json(tunnel.status()), status_json(connected()));
  Heard heard;
  tunnel.add_listener(heard.listener());
  VpnStatus next;
  next.state = VpnState::Disconnecting;
  next.server = "NL-01";
  service.link(0)->push(service::event_json(next));
  EXPECT_EQ(heard.nth(0), status_json(next));
  EXPECT_EQ(status_json(tunnel.status()), status_json(next));
}

TEST(ServiceTunnel, SendsTheCommandAndTakesTheAnswerWithItsId) {
  FakeService service;
  service.set_up(true);
  ServiceTunnel tunnel(service.opener(), 50ms);
  FakeLink* link = service.link(0);
  auto connect = std::async(std::launch::async, [&] { return answer_of(tunnel, true); });
  const service::Request sent = link->sent(0);
  EXPECT_EQ(sent.command, "vpn_connect");
  EXPECT_NE(sent.args_json.find(R"("kill_switch":false)"), std::string::npos) << sent.args_json;
  // An answer for another call changes nothing; the failure's text reaches the caller.
  link->push(service::answer_json(sent.id + 100, true, "null"));
  link->push(service::answer_json(sent.id, false, R"("sing-box not found at: /x")"));
  EXPECT_EQ(connect.get(), "sing-box not found at: /x");

  auto disconnect = std::async(std::launch::async, [&] { return answer_of(tunnel, false); });
  const service::Request second = link->sent(1);
  EXPECT_EQ(second.command, "vpn_disconnect");
  EXPECT_NE(second.id, sent.id);
  link->push(service::answer_json(second.id, true, R"("Disconnected")"));
  EXPECT_EQ(disconnect.get(), "done");
}

TEST(ServiceTunnel, ALostServiceFailsWhatWaitsAndIsFoundAgainWhenItIsBack) {
  FakeService service;
  service.set_up(true, connected());
  Heard heard;  // outlives the tunnel, which may still speak while it ends
  ServiceTunnel tunnel(service.opener(), 50ms);
  tunnel.add_listener(heard.listener());
  auto waiting = std::async(std::launch::async, [&] { return answer_of(tunnel, false); });
  (void)service.link(0)->sent(0);
  service.set_up(false);
  service.link(0)->close();
  EXPECT_EQ(waiting.get(), kServiceMissingText);
  EXPECT_NE(heard.nth(0).find(R"("service_missing":true)"), std::string::npos) << heard.nth(0);
  EXPECT_TRUE(tunnel.status().service_missing);

  service.set_up(true, connected());
  EXPECT_EQ(heard.nth(1), status_json(connected()));
  EXPECT_FALSE(tunnel.status().service_missing);
  auto again = std::async(std::launch::async, [&] { return answer_of(tunnel, false); });
  const service::Request sent = service.link(1)->sent(0);
  service.link(1)->push(service::answer_json(sent.id, true, R"("Disconnected")"));
  EXPECT_EQ(again.get(), "done");
}

// A user the service will not serve is told so, not that the service is missing: it runs, and
// asking again is no use until an administrator lets them in.
TEST(ServiceTunnel, AUserTheServiceRefusesIsToldWhyAndNotThatItIsMissing) {
  const std::string reason =
      "Corvane's service refused user eve: not a member of the group corvane";
  FakeService service;
  service.refuse(reason);
  Heard heard;
  ServiceTunnel tunnel(service.opener(), 10ms);  // returns once its first try is over
  tunnel.add_listener(heard.listener());
  VpnStatus refused;
  refused.state = VpnState::Error;
  refused.service_refused = true;
  EXPECT_EQ(status_json(tunnel.status()), status_json(refused));
  EXPECT_EQ(answer_of(tunnel, true), reason);
  // Every retry is refused alike: nothing new to tell.
  ASSERT_NE(service.link(3), nullptr);
  EXPECT_EQ(heard.count(), 0u) << heard.nth(0);

  // The service stops: now it is missing. Back and serving: its status.
  service.set_up(false);
  EXPECT_NE(heard.nth(0).find(R"("service_missing":true)"), std::string::npos) << heard.nth(0);
  EXPECT_FALSE(tunnel.status().service_refused);
  service.set_up(true, connected());
  EXPECT_EQ(heard.nth(1), status_json(connected()));
}

}  // namespace
}  // namespace corvane::vpn
