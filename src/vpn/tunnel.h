#pragma once
// The one owner of the tunnel. Every command (connect, disconnect, quit) and every word from the
// tunnel program (started, failed, lost) becomes an event on one serial queue, handled in turn
// on the tunnel's own thread, so no two of them ever interleave and nothing needs tickets or
// lock ordering. Entering a state puts that state's firewall in place:
//
//   Connecting    block aimed at the request's server (kill switch on), else no block
//   Connected     the same block once more (the tunnel adapter exists only now, and Windows
//                 names it in the block)
//   Reconnecting  block kept                       Blocked   block kept (a leftover one: put
//   Disconnecting block kept                                 back from its record)
//   Disconnected  no block                         Error     no block (there was none)
//
// With "Always require VPN" on, every state is blocked: where the table above lifts the block,
// the tunnel enters Blocked (cause always) instead, closed to every server, and a connect aims
// the block at its server whatever the kill switch says. Only turning the setting off lifts it.
//
// A tunnel that is lost (its program ends, traffic stops, the machine wakes from sleep) is
// started again with the same request, at once and then after growing pauses, until it is up or
// the user disconnects; without a route out of the machine no attempt is spent. Every
// transition is passed to every listener, in order, on the tunnel's thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/outcome.h"
#include "vpn/kill_switch.h"
#include "vpn/reconnect_backoff.h"
#include "vpn/records.h"
#include "vpn/tunnel_control.h"
#include "vpn/tunnel_process.h"

namespace corvane::vpn {

// What a connect answers when a later disconnect or connect took over before it was done.
inline constexpr const char* kConnectCancelledText = "connection cancelled by a later request";
inline constexpr const char* kShutDownText = "the tunnel is shutting down";
inline constexpr const char* kNoKillSwitchText =
    "kill switch unavailable in this program. Turn the kill switch off in Settings to connect "
    "without it.";
inline constexpr const char* kNoAlwaysRequireText =
    "Always require VPN is unavailable in this program: it has no firewall to block with.";
inline constexpr const char* kTunnelInterface = "Corvane";

// What the tunnel asks of the machine, and its clock's pace; tests put their own in.
struct TunnelSeams {
  std::function<bool()> network_up;                      // a route out exists
  std::function<std::chrono::milliseconds()> suspended;  // time spent asleep so far
  Backoff backoff;
  std::chrono::milliseconds tick{250};        // how often timers, network and sleep are looked at
  std::chrono::milliseconds wake_jump{2000};  // a sleep at least this long counts as a loss
};

TunnelSeams system_seams();

class Tunnel : public TunnelControl {
 public:
  // `kill_switch` may be null (a program without a firewall): a connect that asks for the
  // block is then refused.
  Tunnel(TunnelProcess& process, KillSwitch* kill_switch, TunnelSeams seams = system_seams());
  ~Tunnel() override;  // shut_down()
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;

  void add_listener(Listener listener) override;
  void clear_listeners() override;

  // The first event: with "Always require VPN" stored on, the machine is blocked (state Blocked,
  // cause always); otherwise a leftover block is kept (cause leftover) when the kill switch is
  // on, else lifted.
  void start_up(bool kill_switch_on);
  // Turns "Always require VPN" on or off, storing it beside the kill switch's record first.
  // `answer` is called once, on the tunnel's thread.
  void set_always_require(bool on, Answer answer) override;
  // `answer` is called once, on the tunnel's thread: done when the tunnel is up, the reason
  // when it is not, or kConnectCancelledText when a later command took over first. A request that
  // cannot become a tunnel is refused without changing anything.
  void connect(TunnelRequest request, Answer answer) override;
  // Stops the tunnel (and any reconnecting), then lifts the block.
  void disconnect(Answer answer) override;
  // Stop, then lift; later commands are refused. Returns once done.
  void shut_down() override;

  VpnStatus status() const override;

 private:
  void post(std::function<void()> event);
  void run();
  void tick();

  void on_start_up(bool kill_switch_on);
  void on_always_require(bool on, const Answer& answer);
  common::Done change_for_always(bool on);
  common::Done rest();
  void on_connect(TunnelRequest request, Answer answer);
  void on_disconnect(const Answer& answer);
  void on_started(unsigned generation, const common::Done& result);
  void on_lost();

  common::Done enter(VpnState state, std::optional<BlockCause> cause = std::nullopt);
  common::Done firewall_for(VpnState state, std::optional<BlockCause> cause);
  bool blocking() const;
  void publish();
  void begin_attempt();
  void halt_start();
  void take_down();
  void fail_connect(const std::string& text);
  void answer_pending(common::Done result);
  void lose();
  void schedule_retry();
  void try_now();

  TunnelProcess& process_;
  KillSwitch* const kill_switch_;
  const TunnelSeams seams_;

  // The queue, shared with every thread that posts.
  mutable std::mutex queue_mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;  // quit posted: nothing more is taken
  bool finished_ = false;

  // The published record and the listeners, read from any thread.
  mutable std::mutex status_mutex_;
  VpnStatus published_;
  std::optional<std::chrono::steady_clock::time_point> published_since_;
  std::vector<Listener> listeners_;

  // Owned by the tunnel's thread alone.
  VpnState state_ = VpnState::Disconnected;
  std::optional<BlockCause> cause_;
  std::optional<TunnelRequest> request_;  // the last one accepted
  bool always_ = false;                   // "Always require VPN"
  Answer pending_;                        // the connect still waiting for its answer
  unsigned generation_ = 0;               // the start whose word still counts
  bool starting_ = false;
  std::thread starter_;
  unsigned attempt_ = 0;
  bool waiting_for_network_ = false;
  std::optional<std::chrono::steady_clock::time_point> retry_at_;
  std::optional<std::chrono::steady_clock::time_point> connected_at_;
  std::chrono::milliseconds suspended_seen_{0};
  std::chrono::steady_clock::time_point next_tick_;

  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace corvane::vpn
