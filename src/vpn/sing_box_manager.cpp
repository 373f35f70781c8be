#include "vpn/sing_box_manager.h"

#include <system_error>
#include <thread>

#include "platform/data_folder.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "vpn/config_document.h"
#include "vpn/leftovers.h"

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

// Replaced whole (written beside it and renamed over it), so a child never reads a half-written
// or truncated document and a crash leaves the old one or the new one. Empty, or the system's
// text.
std::string replace_document(const std::filesystem::path& path, const std::string& text) {
  return platform::write_private_file(path, text);
}

common::Done cancelled() {
  return common::Failure{kCancelledText};
}

}  // namespace

std::unique_ptr<SingBoxManager> SingBoxManager::create() {
  const std::filesystem::path data_dir = platform::data_folder();
  platform::create_private_dir(data_dir);
  // Held until the process ends, so a second run of ours (the command tool beside the program)
  // never takes this run's document for a crashed run's.
  static const std::unique_ptr<platform::FolderClaim> claim = clear_leftovers(data_dir);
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

// Called with connection_ held, so notes queue up in the order of the changes.
void SingBoxManager::note(VpnState state) {
  notes_.push_back(state);
}

// One thread at a time passes the queued notes on, outside the lock, so the listener hears the
// changes in order and a later change is never overtaken by an earlier one.
void SingBoxManager::deliver_notes() {
  std::unique_lock lock(connection_mutex_);
  if (delivering_) {
    return;  // the thread that is delivering also takes ours
  }
  delivering_ = true;
  while (!notes_.empty()) {
    const VpnState state = notes_.front();
    notes_.pop_front();
    lock.unlock();
    try {
      if (const auto listener = listener_.load()) {
        (*listener)(state);
      }
    } catch (...) {
      lock.lock();
      delivering_ = false;
      throw;
    }
    lock.lock();
  }
  delivering_ = false;
}

SingBoxManager::Ticket SingBoxManager::claim(const ConnectParams* params) {
  Ticket ticket = 0;
  {
    std::lock_guard lock(connection_mutex_);
    ticket = ++ticket_;
    if (params != nullptr) {
      connection_ = {VpnState::Connecting, params->server.name, params->protocol, std::nullopt};
    } else {
      connection_.state = VpnState::Disconnecting;
    }
    note(connection_.state);
  }
  deliver_notes();
  return ticket;
}

bool SingBoxManager::is_current(Ticket ticket) {
  std::lock_guard lock(connection_mutex_);
  return ticket_ == ticket;
}

bool SingBoxManager::update_if_current(Ticket ticket,
                                       const std::function<void(ConnectionState&)>& change) {
  bool updated = false;
  {
    std::lock_guard lock(connection_mutex_);
    if (ticket_ == ticket) {
      change(connection_);
      note(connection_.state);
      updated = true;
    }
  }
  deliver_notes();
  return updated;
}

// An overtaken call leaves the state to the call that overtook it.
common::Done SingBoxManager::fail(Ticket ticket, std::string text) {
  // Server, protocol and connect time stay as the connect set them.
  if (!update_if_current(ticket, [](ConnectionState& c) { c.state = VpnState::Error; })) {
    return cancelled();
  }
  return common::Failure{std::move(text)};
}

// True while a connect is starting or its tunnel runs: what a refused request must not end.
bool SingBoxManager::tunnel_in_use() {
  std::lock_guard lock(connection_mutex_);
  if (connection_.state == VpnState::Connecting) {
    return true;
  }
  return connection_.state == VpnState::Connected && is_running();
}

void SingBoxManager::delete_config() {
  std::error_code ec;
  std::filesystem::remove(config_path_, ec);
}

std::unique_ptr<platform::ChildProcess> SingBoxManager::take_child() {
  std::lock_guard lock(process_mutex_);
  process_.owner = 0;
  return std::move(process_.child);
}

void SingBoxManager::end_child(std::unique_ptr<platform::ChildProcess> child) const {
  if (child) {
    child->terminate_and_wait(stop_grace_);
  }
}

common::Done SingBoxManager::connect(const ConnectParams& params) {
  // Built before anything is stopped. When nothing is in use, a refused request goes the way of
  // every failed connect below and leaves the state Error with its server and protocol.
  auto document = build_config(params);
  if (!document.ok() && tunnel_in_use()) {
    return common::Failure{document.error()};
  }
  stop();
  const Ticket ticket = claim(&params);
  std::error_code ec;
  if (!std::filesystem::exists(sing_box_path_, ec)) {
    return fail(ticket, "sing-box not found at: " + platform::display_path(sing_box_path_));
  }
  if (!document.ok()) {
    return fail(ticket, document.error());
  }
  // Asked before the document is written: the release decides the forms it is written in.
  const auto release = release_probe_.release(sing_box_path_);
  if (!release.ok()) {
    return fail(ticket, release.error());
  }
  document = build_config(params, release.value().dialect);
  if (!document.ok()) {
    return fail(ticket, document.error());
  }
  if (common::Done launched = launch(ticket, document.value()); !launched.ok()) {
    return fail(ticket, launched.error());
  }
  return watch_start(ticket, unsupported_note(release.value()));
}

// Under launch_, so the document on disk and the child in the slot always go together.
common::Done SingBoxManager::launch(Ticket ticket, const std::string& document) {
  {
    std::lock_guard launching(launch_mutex_);
    if (!is_current(ticket)) {
      return cancelled();
    }
    // An earlier connect overtaken in its start delay may still have its child in the slot.
    end_child(take_child());
    if (auto error = replace_document(config_path_, document); !error.empty()) {
      delete_config();
      return common::Failure{"failed to write config: " + error};
    }
    const std::u8string config = config_path_.u8string();  // UTF-8 on every platform
    auto spawned = platform::spawn_child(
        sing_box_path_, {"run", "-c", std::string(config.begin(), config.end())},
        config_path_.parent_path(), [this, ticket] { child_ended(ticket); });
    if (!spawned.child) {
      delete_config();
      return common::Failure{"failed to start sing-box: " + spawned.error};
    }
    {
      std::lock_guard lock(connection_mutex_);
      if (ticket_ == ticket) {
        std::lock_guard slot(process_mutex_);
        process_ = {std::move(spawned.child), ticket};
        return common::done();
      }
    }
    // Overtaken while starting: the later call finds an empty slot, so this child is ours to end.
    end_child(std::move(spawned.child));
    delete_config();
  }
  return cancelled();
}

// Waits the start delay without holding a lock, looking at the child now and then. Only the
// call that still owns the tunnel at the end reports Connected.
common::Done SingBoxManager::watch_start(Ticket ticket, const std::string& exit_note) {
  const auto deadline = std::chrono::steady_clock::now() + start_delay_;
  for (auto now = std::chrono::steady_clock::now(); now < deadline;
       now = std::chrono::steady_clock::now()) {
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(kStartPoll, deadline - now));
    // The later call ends our child (its own stop takes it out of the slot).
    if (!is_current(ticket)) {
      return cancelled();
    }
    std::optional<platform::ExitStatus> exited;
    {
      std::lock_guard lock(process_mutex_);
      if (!process_.child || process_.owner != ticket) {
        return cancelled();
      }
      exited = process_.child->try_wait();
    }
    if (exited) {
      forget_exited_child(ticket);
      return fail(ticket, "sing-box exited during start-up: " + exited->describe() + exit_note);
    }
  }
  // The last look goes with the change to Connected under the same lock, so a child that ends
  // from here on finds the state Connected and is heard as lost (child_ended).
  bool connected = false;
  std::optional<platform::ExitStatus> exited;
  {
    std::lock_guard lock(connection_mutex_);
    if (ticket_ == ticket) {
      std::lock_guard slot(process_mutex_);
      if (process_.child && process_.owner == ticket) {
        exited = process_.child->try_wait();
        connected = !exited;
      }
    }
    if (connected) {
      connection_.state = VpnState::Connected;
      connection_.connected_at = std::chrono::steady_clock::now();
      note(VpnState::Connected);
    }
  }
  deliver_notes();
  if (exited) {
    forget_exited_child(ticket);
    return fail(ticket, "sing-box exited during start-up: " + exited->describe() + exit_note);
  }
  return connected ? common::done() : cancelled();
}

// Heard from the child's own watch thread. Only the running tunnel of the call that still owns
// the state turns Disconnected: an end during the start delay is watch_start's to report, and
// a late word from a child an earlier call started changes nothing. The ended child stays in
// the slot for the next stop or connect to clear with its document, since ending or clearing
// a child here would wait on the very thread this runs on.
void SingBoxManager::child_ended(Ticket ticket) {
  {
    std::lock_guard lock(connection_mutex_);
    if (ticket_ != ticket || connection_.state != VpnState::Connected) {
      return;
    }
    {
      std::lock_guard slot(process_mutex_);
      if (!process_.child || process_.owner != ticket || !process_.child->try_wait()) {
        return;
      }
    }
    connection_.state = VpnState::Disconnected;
    note(VpnState::Disconnected);
  }
  deliver_notes();
}

// Takes our ended child out of the slot with its document, unless a later call already has.
void SingBoxManager::forget_exited_child(Ticket ticket) {
  std::unique_ptr<platform::ChildProcess> ended;
  std::lock_guard launching(launch_mutex_);
  {
    std::lock_guard lock(process_mutex_);
    if (process_.child && process_.owner == ticket) {
      ended = std::move(process_.child);
      process_.owner = 0;
    }
  }
  if (ended) {
    delete_config();
  }
}

common::Done SingBoxManager::stop() {
  const Ticket ticket = claim(nullptr);
  {
    std::lock_guard launching(launch_mutex_);
    end_child(take_child());
    delete_config();
  }
  // A connect that came in meanwhile owns the state now.
  update_if_current(ticket, [](ConnectionState& c) { c = {}; });
  return common::done();
}

bool SingBoxManager::is_running() {
  std::lock_guard lock(process_mutex_);
  return process_.child && !process_.child->try_wait();
}

VpnStatus SingBoxManager::status() {
  std::lock_guard lock(connection_mutex_);
  VpnStatus status;
  status.state = connection_.state;
  if (status.state == VpnState::Connected && !is_running()) {
    status.state = VpnState::Disconnected;
  }
  // No tunnel, no uptime: a tunnel that ended by itself does not keep counting.
  if (connection_.connected_at && status.state != VpnState::Disconnected) {
    const auto elapsed = std::chrono::steady_clock::now() - *connection_.connected_at;
    status.uptime_secs = static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()));
  }
  status.server = connection_.server;
  status.protocol = connection_.protocol;
  return status;
}

}  // namespace corvane::vpn
