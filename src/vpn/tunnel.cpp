#include "vpn/tunnel.h"

#include <future>

#include "platform/network_state.h"
#include "vpn/always_require.h"

namespace corvane::vpn {

using Clock = std::chrono::steady_clock;

TunnelSeams system_seams() {
  TunnelSeams seams;
  seams.network_up = [] { return platform::has_outside_default_route(kTunnelInterface); };
  seams.suspended = platform::time_suspended;
  return seams;
}

Tunnel::Tunnel(TunnelProcess& process, KillSwitch* kill_switch, TunnelSeams seams)
    : process_(process), kill_switch_(kill_switch), seams_(std::move(seams)) {
  suspended_seen_ = seams_.suspended ? seams_.suspended() : std::chrono::milliseconds(0);
  next_tick_ = Clock::now() + seams_.tick;
  process_.on_lost([this] { post([this] { on_lost(); }); });
  thread_ = std::thread([this] { run(); });
}

Tunnel::~Tunnel() {
  shut_down();
  process_.on_lost({});
}

void Tunnel::add_listener(Listener listener) {
  const std::lock_guard lock(status_mutex_);
  listeners_.push_back(std::move(listener));
}

void Tunnel::clear_listeners() {
  const std::lock_guard lock(status_mutex_);
  listeners_.clear();
}

void Tunnel::post(std::function<void()> event) {
  {
    const std::lock_guard lock(queue_mutex_);
    if (closed_) {
      return;
    }
    queue_.push_back(std::move(event));
  }
  wake_.notify_one();
}

void Tunnel::start_up(bool kill_switch_on) {
  post([this, kill_switch_on] { on_start_up(kill_switch_on); });
}

void Tunnel::set_always_require(bool on, Answer answer) {
  {
    const std::lock_guard lock(queue_mutex_);
    if (!closed_) {
      queue_.push_back([this, on, answer = std::move(answer)] { on_always_require(on, answer); });
      wake_.notify_one();
      return;
    }
  }
  answer(common::Failure{kShutDownText});
}

void Tunnel::connect(TunnelRequest request, Answer answer) {
  {
    const std::lock_guard lock(queue_mutex_);
    if (!closed_) {
      queue_.push_back([this, request = std::move(request), answer = std::move(answer)]() mutable {
        on_connect(std::move(request), answer);
      });
      wake_.notify_one();
      return;
    }
  }
  answer(common::Failure{kShutDownText});
}

void Tunnel::disconnect(Answer answer) {
  {
    const std::lock_guard lock(queue_mutex_);
    if (!closed_) {
      queue_.push_back([this, answer = std::move(answer)] { on_disconnect(answer); });
      wake_.notify_one();
      return;
    }
  }
  answer(common::done());  // shutting down stops the tunnel and lifts the block anyway
}

void Tunnel::shut_down() {
  std::promise<void> done;
  {
    const std::lock_guard lock(queue_mutex_);
    if (closed_) {
      return;
    }
    queue_.push_back([this, &done] {
      // Quitting is leaving on purpose: the block goes with the tunnel.
      on_disconnect([](const common::Done&) {});
      finished_ = true;
      done.set_value();
    });
    closed_ = true;
  }
  wake_.notify_one();
  done.get_future().wait();
  thread_.join();
}

void Tunnel::run() {
  std::unique_lock lock(queue_mutex_);
  while (!finished_) {
    if (queue_.empty()) {
      wake_.wait_until(lock, next_tick_);
    }
    if (!queue_.empty()) {
      auto event = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      event();
      lock.lock();
    }
    if (!finished_ && Clock::now() >= next_tick_) {
      next_tick_ = Clock::now() + seams_.tick;
      lock.unlock();
      tick();
      lock.lock();
    }
  }
}

// Timers, the network and sleep are looked at now and then rather than heard: each is one
// cheap question, and the answers only matter while the tunnel is up or coming back.
void Tunnel::tick() {
  bool woke = false;
  if (seams_.suspended) {
    const auto suspended = seams_.suspended();
    woke = suspended - suspended_seen_ >= seams_.wake_jump;
    suspended_seen_ = suspended;
  }
  if (woke && state_ == VpnState::Connected) {
    return lose();  // its connection did not survive the sleep, whatever the program says
  }
  if (state_ != VpnState::Reconnecting || starting_) {
    return;
  }
  if (woke || waiting_for_network_ || (retry_at_ && Clock::now() >= *retry_at_)) {
    try_now();
  }
}

bool Tunnel::blocking() const {
  return request_ && (request_->kill_switch || always_) && kill_switch_ != nullptr;
}

common::Done Tunnel::firewall_for(VpnState state, std::optional<BlockCause> cause) {
  if (kill_switch_ == nullptr) {
    return common::done();
  }
  switch (state) {
    case VpnState::Connecting:
    case VpnState::Connected:
      return blocking() ? kill_switch_->engage(request_->params.server) : kill_switch_->release();
    case VpnState::Blocked:
      if (cause == BlockCause::Always) {
        return kill_switch_->close_all();
      }
      return cause == BlockCause::Leftover ? kill_switch_->keep_leftover() : common::done();
    case VpnState::Disconnected:
      return kill_switch_->release();
    case VpnState::Reconnecting:
    case VpnState::Disconnecting:
    case VpnState::Error:
      break;
  }
  return common::done();
}

// The firewall first, so that what listeners hear is already true of the machine.
common::Done Tunnel::enter(VpnState state, std::optional<BlockCause> cause) {
  auto firewall = firewall_for(state, cause);
  state_ = state;
  cause_ = cause;
  publish();
  return firewall;
}

void Tunnel::publish() {
  VpnStatus status;
  status.state = state_;
  // A block closed to every server is aimed at none.
  const bool closed = state_ == VpnState::Blocked && cause_ == BlockCause::Always;
  if (state_ != VpnState::Disconnected && !closed && request_) {
    status.server = request_->params.server.name;
    status.protocol = request_->params.protocol;
  }
  if (state_ == VpnState::Connected) {
    status.uptime_secs = 0;
  }
  status.cause = cause_;
  if (state_ == VpnState::Reconnecting) {
    status.attempt = attempt_;
    status.waiting_for_network = waiting_for_network_;
  }
  status.kill_switch_engaged =
      kill_switch_ != nullptr && (kill_switch_->engaged() || state_ == VpnState::Blocked);
  std::vector<Listener> listeners;
  {
    const std::lock_guard lock(status_mutex_);
    published_ = status;
    published_since_ = state_ == VpnState::Connected ? connected_at_ : std::nullopt;
    listeners = listeners_;
  }
  for (const auto& listener : listeners) {
    listener(status);
  }
}

VpnStatus Tunnel::status() const {
  const std::lock_guard lock(status_mutex_);
  VpnStatus status = published_;
  if (published_since_) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *published_since_);
    status.uptime_secs = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()));
  }
  return status;
}

void Tunnel::answer_pending(common::Done result) {
  if (auto answer = std::exchange(pending_, nullptr)) {
    answer(std::move(result));
  }
}

void Tunnel::on_start_up(bool kill_switch_on) {
  if (kill_switch_ == nullptr) {
    return;
  }
  always_ = always_require_stored(kill_switch_->folder());
  // The firewall's hold from boot follows the stored setting, whatever a crash left of it. A
  // refusal leaves the block of this run standing; the next change of the setting tries again.
  (void)kill_switch_->hold_from_boot(always_);
  if (always_) {
    // Whatever a boot run or a crashed run left is replaced by the block closed to everything.
    (void)enter(VpnState::Blocked, BlockCause::Always);
    return;
  }
  // A crashed run's document (user id, keys) went already, when the manager claimed the data
  // folder: a stop here would take the document of another run of ours that holds it.
  if (!kill_switch_->has_leftover()) {
    return;
  }
  if (kill_switch_on) {
    // Until the tunnel is up again or the user disconnects: the crash must not open the machine.
    (void)enter(VpnState::Blocked, BlockCause::Leftover);
  } else {
    (void)kill_switch_->lift_leftover();
  }
}

void Tunnel::on_connect(TunnelRequest request, Answer answer) {
  // Judged before anything changes: a refused request neither re-aims nor lifts a block, nor
  // stops a tunnel that runs.
  if (request.kill_switch && kill_switch_ == nullptr) {
    return answer(common::Failure{kNoKillSwitchText});
  }
  if (auto judged = process_.judge(request.params); !judged.ok()) {
    if (state_ == VpnState::Disconnected || state_ == VpnState::Error) {
      request_ = std::move(request);  // nothing runs or blocks: the status names what failed
      (void)enter(VpnState::Error);
    }
    return answer(judged);
  }
  answer_pending(common::Failure{kConnectCancelledText});
  halt_start();
  request_ = std::move(request);
  pending_ = std::move(answer);
  attempt_ = 0;
  waiting_for_network_ = false;
  retry_at_.reset();
  connected_at_.reset();
  if (auto firewall = enter(VpnState::Connecting); !firewall.ok()) {
    process_.stop();  // an earlier tunnel must not run on behind a block that failed
    return fail_connect(firewall.error());
  }
  begin_attempt();
}

void Tunnel::on_always_require(bool on, const Answer& answer) {
  if (on && kill_switch_ == nullptr) {
    return answer(common::Failure{kNoAlwaysRequireText});
  }
  if (kill_switch_ == nullptr) {
    always_ = false;
    return answer(common::done());
  }
  if (auto refused = store_always_require(kill_switch_->folder(), on); !refused.empty()) {
    return answer(common::Failure{"cannot store the setting: " + refused});
  }
  always_ = on;
  const auto changed = change_for_always(on);
  // The block of this run stands either way; a hold from boot the firewall refused is said.
  const auto held = kill_switch_->hold_from_boot(on);
  answer(changed.ok() ? held : changed);
}

common::Done Tunnel::change_for_always(bool on) {
  const bool tunnel_wanted = state_ == VpnState::Connecting || state_ == VpnState::Connected ||
                             state_ == VpnState::Reconnecting;
  if (tunnel_wanted) {
    if (request_->kill_switch) {
      return common::done();  // its block stays as the kill switch put it
    }
    // Without the kill switch the block comes and goes with the setting, aimed at the server.
    auto firewall = on ? kill_switch_->engage(request_->params.server) : kill_switch_->release();
    publish();
    return firewall;
  }
  if (on) {
    return enter(VpnState::Blocked, BlockCause::Always);
  }
  if (state_ == VpnState::Blocked && cause_ == BlockCause::Always) {
    return rest();
  }
  return common::done();
}

// Where no tunnel is wanted any more: the block lifted, or closed to everything while "Always
// require VPN" holds it.
common::Done Tunnel::rest() {
  if (always_) {
    return enter(VpnState::Blocked, BlockCause::Always);
  }
  if (kill_switch_ != nullptr) {
    if (auto lifted = kill_switch_->release(); !lifted.ok()) {
      // The block is still there: say so rather than claim an open machine.
      (void)enter(VpnState::Blocked, BlockCause::Failed);
      return lifted;
    }
  }
  return enter(VpnState::Disconnected);
}

void Tunnel::fail_connect(const std::string& text) {
  if (always_) {
    (void)enter(VpnState::Blocked, BlockCause::Always);
    return answer_pending(common::Failure{text});
  }
  const bool held = blocking() && kill_switch_->engaged();
  (void)(held ? enter(VpnState::Blocked, BlockCause::Failed) : enter(VpnState::Error));
  answer_pending(common::Failure{text});
}

void Tunnel::begin_attempt() {
  const unsigned generation = ++generation_;
  if (starter_.joinable()) {
    starter_.join();  // its start has reported already
  }
  starting_ = true;
  ConnectParams params = request_->params;
  if (blocking()) {
    // The block lets no name lookup out: the tunnel dials the address the block permits.
    params.pinned_address = kill_switch_->pinned_address();
  }
  starter_ = std::thread([this, generation, params = std::move(params)] {
    auto result = process_.start(params);
    post([this, generation, result = std::move(result)] { on_started(generation, result); });
  });
}

// A start under way is told to stop and its word will no longer count.
void Tunnel::halt_start() {
  ++generation_;
  if (starting_) {
    process_.stop();
  }
  if (starter_.joinable()) {
    starter_.join();
  }
  starting_ = false;
}

void Tunnel::on_started(unsigned generation, const common::Done& result) {
  if (generation != generation_) {
    return;  // a disconnect or a later connect came first; it owns the tunnel and the block
  }
  starting_ = false;
  const bool first = state_ == VpnState::Connecting;
  if (result.ok()) {
    connected_at_ = Clock::now();
    attempt_ = 0;
    waiting_for_network_ = false;
    retry_at_.reset();
    if (auto firewall = enter(VpnState::Connected); !firewall.ok()) {
      process_.stop();
      connected_at_.reset();
      if (first) {
        return fail_connect(firewall.error());
      }
      return lose();
    }
    return answer_pending(common::done());
  }
  if (first) {
    return fail_connect(result.error());
  }
  schedule_retry();
}

void Tunnel::on_lost() {
  // Only the running tunnel can be lost; the word of one that a later start replaced is late.
  if (state_ == VpnState::Connected && !process_.running()) {
    lose();
  }
}

void Tunnel::lose() {
  connected_at_.reset();
  attempt_ = 1;
  retry_at_ = Clock::now();
  (void)enter(VpnState::Reconnecting);
  try_now();
}

void Tunnel::schedule_retry() {
  retry_at_ = Clock::now() + seams_.backoff.after(attempt_);
  ++attempt_;
  (void)enter(VpnState::Reconnecting);
}

void Tunnel::try_now() {
  const bool network = !seams_.network_up || seams_.network_up();
  if (!network) {
    if (!waiting_for_network_) {
      waiting_for_network_ = true;
      (void)enter(VpnState::Reconnecting);
    }
    return;
  }
  if (waiting_for_network_) {
    waiting_for_network_ = false;
    (void)enter(VpnState::Reconnecting);
  }
  retry_at_.reset();
  begin_attempt();
}

void Tunnel::take_down() {
  answer_pending(common::Failure{kConnectCancelledText});
  halt_start();
  attempt_ = 0;
  waiting_for_network_ = false;
  retry_at_.reset();
  connected_at_.reset();
  (void)enter(VpnState::Disconnecting);
  process_.stop();  // the tunnel is down before the block goes, so nothing leaks in between
}

void Tunnel::on_disconnect(const Answer& answer) {
  take_down();
  answer(rest());
}

}  // namespace corvane::vpn
