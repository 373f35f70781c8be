#include "platform/windows/output_drain.h"

#include "platform/errors.h"

namespace corvane::platform::windows {

OutputPipe create_output_pipe() {
  OutputPipe pipe;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (CreatePipe(&read, &write, &inheritable, 0) == 0) {
    pipe.error = system_error_text(static_cast<int>(GetLastError()));
    return pipe;
  }
  pipe.read.reset(read);
  pipe.write.reset(write);
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

OutputDrain::OutputDrain(Handle read, OutputSink sink)
    : thread_([read = std::move(read), sink = std::move(sink)] {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(read.get(), buffer, sizeof(buffer), &got, nullptr) != 0) {
          if (sink && got > 0) sink(std::string_view(buffer, got));
        }
        if (sink) sink({});
      }) {}

OutputDrain::~OutputDrain() {
  join();
}

void OutputDrain::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace corvane::platform::windows
