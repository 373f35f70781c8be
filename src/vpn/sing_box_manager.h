#pragma once
// The one object that owns the tunnel: it writes the sing-box document, runs sing-box as a
// child process, stops it again, and keeps the state the user interface is shown.
//
// Two locks: `connection_` (state, server, protocol, connect time) and `process_` (the child).
// The only nesting is connection_ then process_, inside status(); nothing takes connection_
// while holding process_.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/child_process.h"
#include "vpn/outcome.h"
#include "vpn/records.h"
#include "vpn/sing_box_release.h"

namespace corvane::vpn {

inline constexpr std::chrono::milliseconds kStartDelay{2000};
// sing-box closes the tunnel and its routes on SIGTERM; it is killed if it takes longer.
inline constexpr std::chrono::milliseconds kStopGrace{5000};
inline constexpr const char* kConfigFileName = "sing-box-config.json";

class SingBoxManager {
 public:
  using StateListener = std::function<void(VpnState)>;

  // Data folder and sing-box location from the platform; creates the data folder. Never fails.
  static std::unique_ptr<SingBoxManager> create();

  SingBoxManager(std::filesystem::path sing_box_path, const std::filesystem::path& data_dir,
                 std::chrono::milliseconds start_delay = kStartDelay,
                 std::chrono::milliseconds stop_grace = kStopGrace);
  // Stops the tunnel: a sing-box left running would keep the machine's traffic captured.
  ~SingBoxManager();
  SingBoxManager(const SingBoxManager&) = delete;
  SingBoxManager& operator=(const SingBoxManager&) = delete;

  // Stops any earlier tunnel, writes the document, starts sing-box and waits the start delay.
  // Fails with "sing-box not found at: ", the release probe's texts (sing_box_release.h),
  // "unsupported protocol: ", "failed to write config: ", "failed to start sing-box: " or
  // "sing-box exited during start-up: " + the cause (+ a note naming a release newer than the
  // supported range).
  Done connect(const ConnectParams& params);
  // Terminates sing-box (gracefully first), waits for it, deletes the document. Never fails.
  Done stop();
  VpnStatus status();
  bool is_running();

  // Called after every change of the stored state, on the thread that made it, never while
  // a lock is held.
  void set_state_listener(StateListener listener);

  const std::filesystem::path& sing_box_path() const { return sing_box_path_; }
  const std::filesystem::path& config_path() const { return config_path_; }

 private:
  struct ConnectionState {
    VpnState state = VpnState::Disconnected;
    std::optional<std::string> server;
    std::optional<std::string> protocol;
    std::optional<std::chrono::steady_clock::time_point> connected_at;
  };
  // The running child and a number that tells one start from the next.
  struct ProcessSlot {
    std::unique_ptr<platform::ChildProcess> child;
    std::uint64_t generation = 0;
  };

  Done fail(std::string text);
  Done launch(const ConnectParams& params);
  std::uint64_t store_child(std::unique_ptr<platform::ChildProcess> child);
  std::optional<platform::ExitStatus> watch_start(std::uint64_t generation);
  void set_state(VpnState state);
  void notify(VpnState state);
  void delete_config();

  const std::filesystem::path sing_box_path_;
  const std::filesystem::path config_path_;
  const std::chrono::milliseconds start_delay_;
  const std::chrono::milliseconds stop_grace_;

  std::mutex connection_mutex_;
  ConnectionState connection_;
  std::mutex process_mutex_;
  ProcessSlot process_;
  SingBoxReleaseProbe release_probe_;
  std::atomic<std::shared_ptr<const StateListener>> listener_;
};

}  // namespace corvane::vpn
