#pragma once
// A child program started with an argument vector. Its standard output and error are drained
// continuously, so a talkative child never blocks, and handed to whoever asked for them (else
// thrown away); it is set to die with us,
// however we end (Linux: SIGTERM, then SIGKILL after a grace period; Windows: a kill-on-close
// Job object); and its end can be heard as it happens.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// How a child ended: normally with a status, or (POSIX) killed by a signal.
struct ExitStatus {
  int code = 0;
  bool signaled = false;
  // "exit code 1" or "signal 9".
  std::string describe() const;
};

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Non-blocking: empty while the child runs, its exit status once it has ended.
  // A failing query also counts as "ended" (returns a status with code -1).
  virtual std::optional<ExitStatus> try_wait() = 0;
  // Asks the child to end: gracefully first, forcefully after `grace`; always reaps it.
  // Returns how it ended. Calling it on an ended child only reaps.
  virtual ExitStatus terminate_and_wait(std::chrono::milliseconds grace) = 0;
  virtual int pid() const = 0;
};

// Receives the child's standard output and error as they come, in pieces of any size; an empty
// piece, last, says the output has ended (the child and all it passed the pipe on to closed it).
using OutputSink = std::function<void(std::string_view)>;

struct SpawnResult {
  std::unique_ptr<ChildProcess> child;  // set on success
  std::string error;                    // system_error_text of the failure otherwise
};

// Starts `program` with `args` (argv[1..]) in the folder `working_dir`; environment and standard
// input are inherited; standard output and error are piped and drained. The working folder is
// set rather than inherited because ours may be anything ("/" when started from a desktop
// launcher) while the child may save files relative to its own.
//
// `on_end`, when given, is called once the child has ended, on a thread that watches the child
// (so nobody has to ask now and then), and never after the child's handle is destroyed. It may
// also come for an end that terminate_and_wait brought about. It may call try_wait, but must
// neither destroy the handle nor wait for anything that waits for the child to be ended.
// `on_output`, when given, gets everything the child writes, on the thread that drains it; it
// must return quickly (the child waits while the pipe is full) and is never called once the
// child's handle is destroyed.
SpawnResult spawn_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::filesystem::path& working_dir,
                        std::function<void()> on_end = nullptr, OutputSink on_output = nullptr);

}  // namespace corvane::platform
