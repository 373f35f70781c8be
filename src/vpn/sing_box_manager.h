#pragma once
// The one object that owns the tunnel: it writes the sing-box document, runs sing-box as a
// child process, stops it again, and keeps the state the user interface is shown.
//
// A connect has the new document judged by sing-box before it touches a running tunnel, then
// starts sing-box and says Connected only on the tunnel's word: sing-box's own start-up line,
// then traffic fetched through the tunnel (startup_watch.h, traffic_check.h).
//
// Calls may overlap (a stop during a connect's start-up, two connects at once). Each connect
// and each stop claims a ticket; the latest ticket owns the tunnel. An earlier call that finds
// itself overtaken leaves the state, the child and the document to the later one and reports
// kCancelledText. So the reported state, the running child and the document on disk always
// come from the same request.
//
// Three locks, always taken in this order, each possibly skipped:
//   launch_     serialises everything that ends or starts a child and writes or deletes the
//               document (ending the previous child, write, spawn, store). Held across a
//               child's terminate-and-wait, so two tunnels never run side by side.
//   connection_ the stored state, its ticket and the notes waiting for the listener.
//   process_    the child slot.
// Nothing sleeps or waits for a child while holding connection_ or process_; status() and
// is_running() take only those two (connection_ then process_), so they answer at once even
// during a start-up or a stop's wait for the child. A child's watch thread, which ending the
// child may wait for, also takes only those two when it reports the child's end.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/outcome.h"
#include "platform/child_process.h"
#include "vpn/control_api.h"
#include "vpn/records.h"
#include "vpn/sing_box_release.h"
#include "vpn/startup_watch.h"

namespace corvane::vpn {

// How long sing-box may take to say it has started: a first start on Windows installs the
// Wintun driver, which takes seconds on a slow machine.
inline constexpr std::chrono::milliseconds kStartLimit{30000};
// How long traffic may take to come back through a started tunnel before the connect fails.
inline constexpr std::chrono::milliseconds kTrafficLimit{10000};
// sing-box closes the tunnel and its routes on SIGTERM; it is killed if it takes longer.
inline constexpr std::chrono::milliseconds kStopGrace{5000};
inline constexpr const char* kConfigFileName = "sing-box-config.json";
// A document being judged lives beside it, for the moment of the check, as
// "sing-box-config.check-N.json".
inline constexpr const char* kJudgedFilePrefix = "sing-box-config.check-";
inline constexpr const char* kJudgedFileExtension = ".json";
// What a connect answers when a later stop or connect took over before it was done.
inline constexpr const char* kCancelledText = "connection cancelled by a later request";

class SingBoxManager {
 public:
  using StateListener = std::function<void(VpnState)>;

  // Data folder and sing-box location from the platform; creates the data folder. Never fails.
  static std::unique_ptr<SingBoxManager> create();
  // The same in `data_dir`, with the tunnel program at `sing_box` when given.
  static std::unique_ptr<SingBoxManager> create_in(
      const std::filesystem::path& data_dir,
      const std::optional<std::filesystem::path>& sing_box = std::nullopt);

  SingBoxManager(std::filesystem::path sing_box_path, const std::filesystem::path& data_dir,
                 std::chrono::milliseconds start_limit = kStartLimit,
                 std::chrono::milliseconds stop_grace = kStopGrace,
                 std::chrono::milliseconds traffic_limit = kTrafficLimit);
  // Stops the tunnel: a sing-box left running would keep the machine's traffic captured.
  ~SingBoxManager();
  SingBoxManager(const SingBoxManager&) = delete;
  SingBoxManager& operator=(const SingBoxManager&) = delete;

  // Prepares first: asks sing-box for its release, builds the document in that release's forms
  // and has sing-box judge it; a request that fails here is refused without touching a tunnel
  // that is running or starting. Otherwise stops any earlier tunnel, writes the document, starts
  // sing-box, waits for its start-up line and then for traffic through the tunnel. Fails with
  // "sing-box not found at: ", the release probe's texts (sing_box_release.h), the document's
  // texts (config_document.h), the judge's (document_judge.h), "failed to write config: ",
  // "failed to start sing-box: ", "sing-box exited during start-up: " + sing-box's own reason
  // (or its exit status), "sing-box did not report a start within N s", or "sing-box started,
  // but no traffic came back through the tunnel within N s: " + why (each + a note naming a
  // release newer than the supported range), or with kCancelledText when a later call overtook
  // it (the state is then that call's).
  // `judged` says a judge() of the same request succeeded just before: the release's check is
  // then not run a second time (the document differs at most by the address it dials).
  common::Done connect(const ConnectParams& params, bool judged = false);
  // What connect() does before it touches anything, alone: the document built in the release's
  // forms and checked by sing-box. Fails with the same texts; changes nothing.
  common::Done judge(const ConnectParams& params);
  // Terminates sing-box (gracefully first), waits for it, deletes the document. Never fails.
  common::Done stop();
  VpnStatus status();
  bool is_running();

  // Called with every change of the stored state, in the order of the changes and never while
  // a lock is held: on the thread that made the change, or on one that is already passing an
  // earlier change on. A tunnel program that ends by itself once connected is heard at once,
  // from the thread that watches it, as Connected followed straight by Disconnected (a stop
  // always passes through Disconnecting). The listener may call status(), and nothing else of
  // the manager: it may run on that watch thread, which a stop or connect waits for.
  void set_state_listener(StateListener listener);

  const std::filesystem::path& sing_box_path() const { return sing_box_path_; }
  const std::filesystem::path& config_path() const { return config_path_; }

 private:
  using Ticket = std::uint64_t;
  struct ConnectionState {
    VpnState state = VpnState::Disconnected;
    std::optional<std::string> server;
    std::optional<std::string> protocol;
    std::optional<std::chrono::steady_clock::time_point> connected_at;
  };
  // The running child and the ticket of the connect that started it.
  struct ProcessSlot {
    std::unique_ptr<platform::ChildProcess> child;
    Ticket owner = 0;
  };

  // What a connect needs before it touches anything: the document sing-box accepted.
  struct Prepared {
    std::string document;
    ControlApi control;
    std::string exit_note;
  };

  common::Outcome<Prepared> prepare(const ConnectParams& params, bool check);
  bool tunnel_in_use();
  Ticket claim(const ConnectParams* params);
  bool is_current(Ticket ticket);
  bool update_if_current(Ticket ticket, const std::function<void(ConnectionState&)>& change);
  common::Done fail(Ticket ticket, std::string text);
  common::Done launch(Ticket ticket, const std::string& document,
                      const std::shared_ptr<StartupWatch>& watch);
  common::Done watch_start(Ticket ticket, StartupWatch& watch, const Prepared& prepared);
  common::Done await_ready(Ticket ticket, StartupWatch& watch, const std::string& exit_note);
  common::Done await_traffic(Ticket ticket, StartupWatch& watch, const Prepared& prepared);
  common::Done became_connected(Ticket ticket, StartupWatch& watch, const std::string& exit_note);
  std::optional<platform::ExitStatus> child_exit(Ticket ticket, bool& owned);
  common::Done start_failed(Ticket ticket, std::string text);
  common::Done exited_in_start(Ticket ticket, StartupWatch& watch,
                               const platform::ExitStatus& status, const std::string& exit_note);
  void forget_child(Ticket ticket);
  void child_ended(Ticket ticket);
  std::unique_ptr<platform::ChildProcess> take_child();
  void end_child(std::unique_ptr<platform::ChildProcess> child) const;
  void delete_config();
  void note(VpnState state);
  void deliver_notes();

  const std::filesystem::path sing_box_path_;
  const std::filesystem::path config_path_;
  const std::chrono::milliseconds start_limit_;
  const std::chrono::milliseconds stop_grace_;
  const std::chrono::milliseconds traffic_limit_;

  std::mutex launch_mutex_;

  std::mutex connection_mutex_;
  ConnectionState connection_;
  Ticket ticket_ = 0;  // the latest connect or stop; it alone may change the state
  std::deque<VpnState> notes_;
  bool delivering_ = false;

  std::mutex process_mutex_;
  ProcessSlot process_;

  SingBoxReleaseProbe release_probe_;
  std::atomic<std::uint64_t> judged_count_{0};
  std::atomic<std::shared_ptr<const StateListener>> listener_;
};

}  // namespace corvane::vpn
