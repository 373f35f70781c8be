#include "vpn/sing_box_manager.h"

#include <system_error>
#include <thread>

#include "platform/paths.h"
#include "vpn/config_document.h"

namespace corvane::vpn {
namespace {

// How often the child is looked at during the start delay.
constexpr std::chrono::milliseconds kStartPoll{20};

std::filesystem::path find_sing_box() {
  const auto exe = platform::own_executable();
  const std::filesystem::path program_dir =
      exe && exe->has_parent_path() ? exe->parent_path() : std::filesystem::path(".");
  const auto candidates = platform::tunnel_program_candidates(program_dir);
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec)) {
      return candidate;
    }
  }
  return candidates.front();  // connect reports that it is missing
}

}  // namespace

std::unique_ptr<SingBoxManager> SingBoxManager::create() {
  const std::filesystem::path base = platform::roaming_data_dir().value_or(".");
  const std::filesystem::path data_dir = base / "Corvane";
  platform::create_private_dir(data_dir);
  return std::make_unique<SingBoxManager>(find_sing_box(), data_dir);
}

SingBoxManager::SingBoxManager(std::filesystem::path sing_box_path,
                               const std::filesystem::path& data_dir,
                               std::chrono::milliseconds start_delay,
                               std::chrono::milliseconds stop_grace)
    : sing_box_path_(std::move(sing_box_path)),
      config_path_(data_dir / kConfigFileName),
      start_delay_(start_delay),
      stop_grace_(stop_grace) {}

SingBoxManager::~SingBoxManager() {
  stop();
}

void SingBoxManager::set_state_listener(StateListener listener) {
  listener_.store(listener ? std::make_shared<const StateListener>(std::move(listener)) : nullptr);
}

void SingBoxManager::notify(VpnState state) {
  if (const auto listener = listener_.load()) {
    (*listener)(state);
  }
}

void SingBoxManager::set_state(VpnState state) {
  {
    std::lock_guard lock(connection_mutex_);
    connection_.state = state;
    if (state == VpnState::Connected) {
      connection_.connected_at = std::chrono::steady_clock::now();
    }
  }
  notify(state);
}

Done SingBoxManager::fail(std::string text) {
  set_state(VpnState::Error);  // server, protocol and connect time stay as connect set them
  return Failure{std::move(text)};
}

void SingBoxManager::delete_config() {
  std::error_code ec;
  std::filesystem::remove(config_path_, ec);
}

Done SingBoxManager::connect(const ConnectParams& params) {
  stop();
  {
    std::lock_guard lock(connection_mutex_);
    connection_ = {VpnState::Connecting, params.server.name, params.protocol, std::nullopt};
  }
  notify(VpnState::Connecting);
  return launch(params);
}

Done SingBoxManager::launch(const ConnectParams& params) {
  std::error_code ec;
  if (!std::filesystem::exists(sing_box_path_, ec)) {
    return fail("sing-box not found at: " + platform::display_path(sing_box_path_));
  }
  // Asked before the document is written: the release decides the forms it is written in.
  const auto release = release_probe_.release(sing_box_path_);
  if (!release.ok()) {
    return fail(release.error());
  }
  auto document = build_config(params, release.value().dialect);
  if (!document.ok()) {
    return fail(document.error());
  }
  if (auto error = platform::write_private_file(config_path_, document.value()); !error.empty()) {
    return fail("failed to write config: " + error);
  }
  const std::u8string config = config_path_.u8string();  // UTF-8 on every platform
  auto spawned = platform::spawn_child(sing_box_path_,
                                       {"run", "-c", std::string(config.begin(), config.end())});
  if (!spawned.child) {
    return fail("failed to start sing-box: " + spawned.error);
  }

  const std::uint64_t generation = store_child(std::move(spawned.child));
  if (const auto exited = watch_start(generation)) {
    delete_config();
    return fail("sing-box exited during start-up: " + exited->describe() +
                unsupported_note(release.value()));
  }
  set_state(VpnState::Connected);
  return done();
}

std::uint64_t SingBoxManager::store_child(std::unique_ptr<platform::ChildProcess> child) {
  std::lock_guard lock(process_mutex_);
  // An overlapping connect may have stored its child since our stop(): end it rather than
  // lose track of a running tunnel.
  if (process_.child) {
    process_.child->terminate_and_wait(stop_grace_);
  }
  process_.child = std::move(child);
  return ++process_.generation;
}

// Waits the whole start delay without holding a lock, looking at the child now and then.
// Returns how it ended if it exited meanwhile (it is then reaped and out of the slot).
std::optional<platform::ExitStatus> SingBoxManager::watch_start(std::uint64_t generation) {
  const auto deadline = std::chrono::steady_clock::now() + start_delay_;
  bool watching = true;
  for (auto now = std::chrono::steady_clock::now(); now < deadline;
       now = std::chrono::steady_clock::now()) {
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(kStartPoll, deadline - now));
    if (!watching) {
      continue;
    }
    std::unique_ptr<platform::ChildProcess> ended;
    std::optional<platform::ExitStatus> status;
    {
      std::lock_guard lock(process_mutex_);
      // Someone else's stop or connect has taken our child over.
      if (!process_.child || process_.generation != generation) {
        watching = false;
        continue;
      }
      status = process_.child->try_wait();
      if (status) {
        ended = std::move(process_.child);
      }
    }
    if (status) {
      return status;
    }
  }
  return std::nullopt;
}

Done SingBoxManager::stop() {
  set_state(VpnState::Disconnecting);
  {
    std::lock_guard lock(process_mutex_);
    if (auto child = std::move(process_.child)) {
      child->terminate_and_wait(stop_grace_);
    }
  }
  delete_config();
  {
    std::lock_guard lock(connection_mutex_);
    connection_ = {};
  }
  notify(VpnState::Disconnected);
  return done();
}

bool SingBoxManager::is_running() {
  std::lock_guard lock(process_mutex_);
  return process_.child && !process_.child->try_wait();
}

VpnStatus SingBoxManager::status() {
  std::lock_guard lock(connection_mutex_);
  VpnStatus status;
  if (connection_.connected_at) {
    const auto elapsed = std::chrono::steady_clock::now() - *connection_.connected_at;
    status.uptime_secs = static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()));
  }
  status.state = connection_.state;
  if (status.state == VpnState::Connected && !is_running()) {
    status.state = VpnState::Disconnected;
  }
  status.server = connection_.server;
  status.protocol = connection_.protocol;
  return status;
}

}  // namespace corvane::vpn
