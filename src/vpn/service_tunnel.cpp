#include "vpn/service_tunnel.h"

#include <nlohmann/json.hpp>

#include "service/messages.h"
#include "vpn/request_writer.h"

namespace corvane::vpn {
namespace {

VpnStatus missing() {
  VpnStatus status;
  status.state = VpnState::Error;
  status.service_missing = true;
  return status;
}

VpnStatus refused() {
  VpnStatus status;
  status.state = VpnState::Error;
  status.service_refused = true;
  return status;
}

// An error's value is a JSON string; anything else is shown as it came.
std::string error_text(const std::string& value_json) {
  const auto value = nlohmann::json::parse(value_json, nullptr, false);
  return value.is_string() ? value.get<std::string>() : value_json;
}

}  // namespace

ServiceTunnel::ServiceTunnel(Opener open, std::chrono::milliseconds retry,
                             std::chrono::milliseconds first_wait)
    : open_(std::move(open)),
      retry_(retry),
      status_(missing()),
      status_at_(std::chrono::steady_clock::now()),
      reader_([this] { run(); }) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, first_wait, [this] { return first_try_done_; });
}

ServiceTunnel::~ServiceTunnel() {
  shut_down();
}

void ServiceTunnel::add_listener(Listener listener) {
  const std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void ServiceTunnel::clear_listeners() {
  const std::lock_guard lock(mutex_);
  listeners_.clear();
}

void ServiceTunnel::connect(TunnelRequest request, Answer answer) {
  call("vpn_connect", connect_arguments_json(request), std::move(answer));
}

void ServiceTunnel::disconnect(Answer answer) {
  call("vpn_disconnect", "{}", std::move(answer));
}

void ServiceTunnel::set_always_require(bool on, Answer answer) {
  call("vpn_always_require", on ? R"({"on":true})" : R"({"on":false})", std::move(answer));
}

VpnStatus ServiceTunnel::status() const {
  const std::lock_guard lock(mutex_);
  VpnStatus status = status_;
  // Events come at transitions only; the time up goes on counting between them.
  if (status.uptime_secs) {
    const auto since = std::chrono::steady_clock::now() - status_at_;
    *status.uptime_secs += std::chrono::duration_cast<std::chrono::seconds>(since).count();
  }
  return status;
}

void ServiceTunnel::shut_down() {
  std::shared_ptr<platform::ServiceLink> link;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    link = current_;
  }
  changed_.notify_all();
  if (link) {
    link->close();
  }
  if (reader_.joinable()) {
    reader_.join();
  }
  fail_pending(kServiceMissingText);
}

void ServiceTunnel::call(const std::string& command, const std::string& args_json, Answer answer) {
  std::shared_ptr<platform::ServiceLink> link;
  std::string refusal;
  {
    const std::lock_guard lock(mutex_);
    link = link_;
    refusal = refusal_;
  }
  if (!link) {
    return answer(common::Failure{refusal.empty() ? kServiceMissingText : refusal});
  }
  std::uint64_t id = 0;
  {
    // Taken only while the link still stands: a link that ended since has failed its calls.
    const std::lock_guard lock(mutex_);
    if (link_ == link) {
      id = ++last_id_;
      pending_[id].swap(answer);
    }
  }
  if (id == 0) {
    return answer(common::Failure{kServiceMissingText});
  }
  if (link->send(service::request_json({id, command, args_json})).ok()) {
    return;
  }
  // The reader sees the same end and fails everything else; this call may already be among them.
  Answer unanswered;
  {
    const std::lock_guard lock(mutex_);
    if (auto found = pending_.find(id); found != pending_.end()) {
      unanswered = std::move(found->second);
      pending_.erase(found);
    }
  }
  if (unanswered) {
    unanswered(common::Failure{kServiceMissingText});
  }
}

void ServiceTunnel::run() {
  for (;;) {
    auto opened = open_();
    if (opened.ok()) {
      serve(std::move(opened).value());
    }
    lose_link();
    std::unique_lock lock(mutex_);
    first_try_done_ = true;
    changed_.notify_all();
    if (changed_.wait_for(lock, retry_, [this] { return stopping_; })) {
      return;
    }
  }
}

void ServiceTunnel::serve(const std::shared_ptr<platform::ServiceLink>& link) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) {
      return;
    }
    current_ = link;  // shut_down ends a wait for the first frame too
  }
  // The first frame is the service's status; only then is the link offered to callers, so the
  // first answer a caller sees follows a status that is the service's own.
  auto first = link->receive();
  if (!first.ok()) {
    return;
  }
  // A service that will not serve this user says why in its only frame.
  auto greeting = service::read_incoming(first.value());
  if (greeting.ok() && greeting.value().kind == service::Incoming::Kind::Answer) {
    bool known = false;
    {
      const std::lock_guard lock(mutex_);
      refusal_ = error_text(greeting.value().value_json);
      refused_now_ = true;
      known = status_.service_refused;  // each retry is refused alike: said once
    }
    if (!known) {
      publish(refused());
    }
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    link_ = link;
    refusal_.clear();
  }
  take(first.value());
  {
    const std::lock_guard lock(mutex_);
    first_try_done_ = true;
  }
  changed_.notify_all();
  for (auto frame = link->receive(); frame.ok(); frame = link->receive()) {
    take(frame.value());
  }
}

void ServiceTunnel::take(const std::string& frame) {
  auto incoming = service::read_incoming(frame);
  if (!incoming.ok()) {
    return;  // nothing this end asked for; the next frame may still be
  }
  if (incoming.value().kind == service::Incoming::Kind::Event) {
    return publish(incoming.value().status);
  }
  Answer answer;
  {
    const std::lock_guard lock(mutex_);
    if (auto found = pending_.find(incoming.value().id); found != pending_.end()) {
      answer = std::move(found->second);
      pending_.erase(found);
    }
  }
  if (!answer) {
    return;
  }
  if (incoming.value().ok) {
    return answer(common::done());
  }
  answer(common::Failure{error_text(incoming.value().value_json)});
}

void ServiceTunnel::lose_link() {
  bool known = false;
  {
    const std::lock_guard lock(mutex_);
    link_.reset();
    current_.reset();
    // A closing window needs no news, and a refusal has been told as what it is.
    known = status_.service_missing || stopping_ || refused_now_;
    refused_now_ = false;
  }
  fail_pending(kServiceMissingText);
  if (!known) {
    publish(missing());
  }
}

void ServiceTunnel::publish(const VpnStatus& status) {
  std::vector<Listener> listeners;
  {
    const std::lock_guard lock(mutex_);
    status_ = status;
    status_at_ = std::chrono::steady_clock::now();
    listeners = listeners_;
  }
  for (const auto& listener : listeners) {
    listener(status);
  }
}

void ServiceTunnel::fail_pending(const std::string& text) {
  std::map<std::uint64_t, Answer> pending;
  {
    const std::lock_guard lock(mutex_);
    pending.swap(pending_);
  }
  for (auto& [id, answer] : pending) {
    answer(common::Failure{text});
  }
}

}  // namespace corvane::vpn
