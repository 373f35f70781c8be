#include "vpn/sing_box_manager.h"

#include <system_error>
#include <thread>

#include "platform/data_folder.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "vpn/config_document.h"
#include "vpn/document_judge.h"
#include "vpn/leftovers.h"
#include "vpn/traffic_check.h"

namespace corvane::vpn {
namespace {

// How often a starting connect looks whether a later call overtook it.
constexpr std::chrono::milliseconds kStartPoll{20};
// One traffic check at most this long, so a tunnel slow to carry gets more than one try.
constexpr std::chrono::milliseconds kTrafficAttempt{5000};
// How long an ended child's last output may take to be read.
constexpr std::chrono::milliseconds kLastWordsWait{2000};
// Between two traffic checks that failed at once (the server refused, say).
constexpr std::chrono::milliseconds kTrafficRetry{200};

std::string whole_seconds(std::chrono::milliseconds span) {
  return std::to_string((span.count() + 999) / 1000) + " s";
}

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
  return create_in(platform::data_folder());
}

std::unique_ptr<SingBoxManager> SingBoxManager::create_in(
    const std::filesystem::path& data_dir, const std::optional<std::filesystem::path>& sing_box) {
  platform::create_private_dir(data_dir);
  // Held until the process ends, so a second run of ours (the command tool beside the program)
  // never takes this run's document for a crashed run's.
  static const std::unique_ptr<platform::FolderClaim> claim = clear_leftovers(data_dir);
  return std::make_unique<SingBoxManager>(sing_box.value_or(find_sing_box()), data_dir);
}

SingBoxManager::SingBoxManager(std::filesystem::path sing_box_path,
                               const std::filesystem::path& data_dir,
                               std::chrono::milliseconds start_limit,
                               std::chrono::milliseconds stop_grace,
                               std::chrono::milliseconds traffic_limit)
    : sing_box_path_(std::move(sing_box_path)),
      config_path_(data_dir / kConfigFileName),
      start_limit_(start_limit),
      stop_grace_(stop_grace),
      traffic_limit_(traffic_limit) {}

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

// Asks nothing of the state and touches no tunnel, so its failure can leave a running one alone.
common::Outcome<SingBoxManager::Prepared> SingBoxManager::prepare(const ConnectParams& params,
                                                                  bool check) {
  // Built once without a release first: a request that can never become a document is refused
  // without asking sing-box anything.
  if (auto document = build_config(params); !document.ok()) {
    return common::Failure{document.error()};
  }
  std::error_code ec;
  if (!std::filesystem::exists(sing_box_path_, ec)) {
    return common::Failure{"sing-box not found at: " + platform::display_path(sing_box_path_)};
  }
  // Asked before the document is written: the release decides the forms it is written in.
  const auto release = release_probe_.release(sing_box_path_);
  if (!release.ok()) {
    return common::Failure{release.error()};
  }
  Prepared prepared;
  prepared.control = open_control_api();
  if (prepared.control.port == 0) {
    return common::Failure{"no free loopback port for sing-box's control interface"};
  }
  prepared.exit_note = unsupported_note(release.value());
  auto document = build_config(params, release.value().dialect, &prepared.control);
  if (!document.ok()) {
    return common::Failure{document.error()};
  }
  prepared.document = std::move(document).value();
  if (!check) {
    return prepared;
  }
  // Connects may overlap, so each judges its own copy.
  const std::filesystem::path judged =
      config_path_.parent_path() /
      (kJudgedFilePrefix + std::to_string(++judged_count_) + kJudgedFileExtension);
  if (auto judgement = judge_document(sing_box_path_, judged, prepared.document); !judgement.ok()) {
    return common::Failure{judgement.error() + prepared.exit_note};
  }
  return prepared;
}

common::Done SingBoxManager::judge(const ConnectParams& params) {
  auto prepared = prepare(params, true);
  if (!prepared.ok()) {
    return common::Failure{prepared.error()};
  }
  return common::done();
}

common::Done SingBoxManager::connect(const ConnectParams& params, bool judged) {
  // When nothing is in use, a refused request goes the way of every failed connect below and
  // leaves the state Error with its server and protocol.
  auto prepared = prepare(params, !judged);
  if (!prepared.ok() && tunnel_in_use()) {
    return common::Failure{prepared.error()};
  }
  stop();
  const Ticket ticket = claim(&params);
  if (!prepared.ok()) {
    return fail(ticket, prepared.error());
  }
  const auto watch = std::make_shared<StartupWatch>();
  if (common::Done launched = launch(ticket, prepared.value().document, watch); !launched.ok()) {
    return fail(ticket, launched.error());
  }
  return watch_start(ticket, *watch, prepared.value());
}

// Under launch_, so the document on disk and the child in the slot always go together.
common::Done SingBoxManager::launch(Ticket ticket, const std::string& document,
                                    const std::shared_ptr<StartupWatch>& watch) {
  {
    std::lock_guard launching(launch_mutex_);
    if (!is_current(ticket)) {
      return cancelled();
    }
    // An earlier connect overtaken in its start-up may still have its child in the slot.
    end_child(take_child());
    if (auto error = replace_document(config_path_, document); !error.empty()) {
      delete_config();
      return common::Failure{"failed to write config: " + error};
    }
    const std::u8string config = config_path_.u8string();  // UTF-8 on every platform
    auto spawned = platform::spawn_child(
        sing_box_path_, {"run", "-c", std::string(config.begin(), config.end())},
        config_path_.parent_path(),
        [this, ticket, watch] {
          watch->ended();
          child_ended(ticket);
        },
        [watch](std::string_view output) { watch->feed(output); });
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

// Our child's exit status, if it has ended; `owned` is false once a later call took the slot.
std::optional<platform::ExitStatus> SingBoxManager::child_exit(Ticket ticket, bool& owned) {
  std::lock_guard lock(process_mutex_);
  owned = process_.child && process_.owner == ticket;
  return owned ? process_.child->try_wait() : std::nullopt;
}

// Ends our child (if a later call has not taken it) and reports the failure.
common::Done SingBoxManager::start_failed(Ticket ticket, std::string text) {
  forget_child(ticket);
  return fail(ticket, std::move(text));
}

common::Done SingBoxManager::exited_in_start(Ticket ticket, StartupWatch& watch,
                                             const platform::ExitStatus& status,
                                             const std::string& exit_note) {
  // sing-box's own words when it gave any; they name what the exit status cannot.
  watch.wait_output_end(std::chrono::steady_clock::now() + kLastWordsWait);
  const std::string complaint = watch.complaint();
  return start_failed(ticket, "sing-box exited during start-up: " +
                                  (complaint.empty() ? status.describe() : complaint) + exit_note);
}

// Holds no lock while it waits; only the call that still owns the tunnel at the end reports
// Connected.
common::Done SingBoxManager::watch_start(Ticket ticket, StartupWatch& watch,
                                         const Prepared& prepared) {
  if (common::Done ready = await_ready(ticket, watch, prepared.exit_note); !ready.ok()) {
    return ready;
  }
  if (common::Done carried = await_traffic(ticket, watch, prepared); !carried.ok()) {
    return carried;
  }
  return became_connected(ticket, watch, prepared.exit_note);
}

// Until sing-box says it started, it ends, or the start-up limit passes.
common::Done SingBoxManager::await_ready(Ticket ticket, StartupWatch& watch,
                                         const std::string& exit_note) {
  const auto deadline = std::chrono::steady_clock::now() + start_limit_;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const bool ready = watch.wait_ready(std::min(deadline, now + kStartPoll));
    // The later call ends our child (its own stop takes it out of the slot).
    if (!is_current(ticket)) {
      return cancelled();
    }
    bool owned = false;
    const auto exited = child_exit(ticket, owned);
    if (!owned) {
      return cancelled();
    }
    if (exited) {
      return exited_in_start(ticket, watch, *exited, exit_note);
    }
    if (ready) {
      return common::done();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return start_failed(ticket, "sing-box did not report a start within " +
                                      whole_seconds(start_limit_) + exit_note);
    }
  }
}

// Until traffic comes back through the tunnel or the traffic limit passes. A stop meanwhile ends
// the child, which ends the check under way at once.
common::Done SingBoxManager::await_traffic(Ticket ticket, StartupWatch& watch,
                                           const Prepared& prepared) {
  const auto deadline = std::chrono::steady_clock::now() + traffic_limit_;
  const std::string url = traffic_check_url();
  std::string why = "no check finished";
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return start_failed(ticket,
                          "sing-box started, but no traffic came back through the tunnel within " +
                              whole_seconds(traffic_limit_) + ": " + why + prepared.exit_note);
    }
    const auto attempt_started = std::chrono::steady_clock::now();
    const common::Done carried =
        check_traffic(prepared.control, url, std::min(left, kTrafficAttempt));
    if (!is_current(ticket)) {
      return cancelled();
    }
    bool owned = false;
    const auto exited = child_exit(ticket, owned);
    if (!owned) {
      return cancelled();
    }
    if (exited) {
      return exited_in_start(ticket, watch, *exited, prepared.exit_note);
    }
    if (carried.ok()) {
      return common::done();
    }
    why = carried.error();
    if (std::chrono::steady_clock::now() - attempt_started < kTrafficRetry) {
      std::this_thread::sleep_for(kTrafficRetry);
    }
  }
}

// The last look goes with the change to Connected under the same lock, so a child that ends
// from here on finds the state Connected and is heard as lost (child_ended).
common::Done SingBoxManager::became_connected(Ticket ticket, StartupWatch& watch,
                                              const std::string& exit_note) {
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
    return exited_in_start(ticket, watch, *exited, exit_note);
  }
  return connected ? common::done() : cancelled();
}

// Heard from the child's own watch thread. Only the running tunnel of the call that still owns
// the state turns Disconnected: an end during start-up is watch_start's to report, and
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

// Takes our child out of the slot, ends it if it still runs and deletes its document, unless a
// later call already has.
void SingBoxManager::forget_child(Ticket ticket) {
  std::unique_ptr<platform::ChildProcess> ours;
  std::lock_guard launching(launch_mutex_);
  {
    std::lock_guard lock(process_mutex_);
    if (process_.child && process_.owner == ticket) {
      ours = std::move(process_.child);
      process_.owner = 0;
    }
  }
  if (ours) {
    end_child(std::move(ours));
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
