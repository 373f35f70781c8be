#pragma once
// The child's standard output and error share one pipe. A thread reads it to the end, so a
// talkative child never blocks on a full pipe, and hands what it reads to the sink, if any.

#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/windows/handle.h"

namespace corvane::platform::windows {

struct OutputPipe {
  Handle read;        // ours, not inheritable
  Handle write;       // the child's, inheritable
  std::string error;  // system_error_text when the pipe could not be made
};

OutputPipe create_output_pipe();

class OutputDrain {
 public:
  // Reads until every write end is closed (the child and anything it passed the pipe to ended).
  OutputDrain(Handle read, OutputSink sink);
  OutputDrain(const OutputDrain&) = delete;
  OutputDrain& operator=(const OutputDrain&) = delete;
  ~OutputDrain();
  void join();

 private:
  std::thread thread_;
};

}  // namespace corvane::platform::windows
