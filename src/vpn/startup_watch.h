#pragma once
// Reads what sing-box writes while it starts. sing-box logs "sing-box started (…s)" at level info
// once every inbound, outbound and endpoint is up (box.go, every release 1.10–1.13); that line is
// the tunnel program's own word that it is ready. A start that fails ends with a FATAL (or ERROR)
// line naming the reason, which is kept so the failure can say it.
//
// Fed from the child's output thread, waited on from the connecting one.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

namespace corvane::vpn {

class StartupWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // Everything the child writes, in pieces of any size; an empty piece ends the output.
  void feed(std::string_view chunk);
  // The child has ended: whoever waits stops waiting.
  void ended();

  // Waits until sing-box said it started, the child ended, or `until`; true once it is ready.
  bool wait_ready(Clock::time_point until);
  bool ready();
  // Waits until the output has ended or `until`: a child that ended may still have its last
  // words in the pipe.
  void wait_output_end(Clock::time_point until);
  // The last complaint sing-box made (the message of a FATAL, ERROR or panic line, colours and
  // level taken off), empty when it made none.
  std::string complaint();

 private:
  void take_line(std::string_view line);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string partial_;  // an unfinished line, bounded
  bool ready_ = false;
  bool ended_ = false;
  bool output_ended_ = false;
  std::string complaint_;
};

// One line of sing-box's log read: its level ("INFO", "FATAL", …, or "" when it has none) and its
// message. Colour codes are dropped; a line that does not look like a log line is all message.
struct LogLine {
  std::string level;
  std::string message;
};
LogLine read_log_line(std::string_view line);

}  // namespace corvane::vpn
